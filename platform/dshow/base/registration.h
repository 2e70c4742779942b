// Registering filters with the system's filter mapper from their setup data.
#pragma once

#include "platform/dshow/base/interfaces.h"


// Registers (bRegister TRUE) or unregisters the filter with the mapper. Registration writes
// version-1 filter data (merit and pins) in the setup's category, the DirectShow filters
// (CLSID_LegacyAmFilterCategory) when it names none; unregistration names no category. A mapper
// answer of ERROR_FILE_NOT_FOUND (the filter was not registered) counts as success.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper, BOOL bRegister);
// The same through the older mapper: the filter with its name and merit, then each pin with its
// flags and connects-to names, then each pin's media types.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper, BOOL bRegister);
// Creates the system's mapper (IFilterMapper2, else IFilterMapper) and does one of the above; the
// calling thread must have initialised COM.
HRESULT AMovieSetupRegisterFilterWithMapper(const AMOVIESETUP_FILTER* setup, BOOL bRegister);
