// The capture graph builder's class.
#pragma once

#include "platform/dshow/base/interfaces.h"

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv);
