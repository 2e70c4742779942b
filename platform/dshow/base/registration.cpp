#include "platform/dshow/base/registration.h"

#include "platform/com/com.h"
#include "platform/com/comptr.h"

namespace {

constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT NotRegisteredIsSuccess(HRESULT hr) { return hr == kNotRegistered ? S_OK : hr; }

}  // namespace

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper, BOOL bRegister) {
  if (!setup) return S_FALSE;
  if (!mapper || !setup->clsID) return E_POINTER;
  HRESULT hr;
  if (bRegister) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = setup->dwMerit;
    rf2.cPins = setup->nPins;
    rf2.rgPins = setup->lpPin;
    const CLSID* category = setup->filterCategory ? setup->filterCategory : &CLSID_LegacyAmFilterCategory;
    hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, category, nullptr, &rf2);
  } else {
    hr = mapper->UnregisterFilter(nullptr, nullptr, *setup->clsID);
  }
  return NotRegisteredIsSuccess(hr);
}

HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper, BOOL bRegister) {
  if (!setup) return S_FALSE;
  if (!mapper || !setup->clsID) return E_POINTER;
  const CLSID& clsid = *setup->clsID;
  if (!bRegister) return NotRegisteredIsSuccess(mapper->UnregisterFilter(clsid));
  HRESULT hr = mapper->RegisterFilter(clsid, setup->strName, setup->dwMerit);
  for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup->lpPin[p];
    hr = mapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                             pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL,
                             pin.strConnectsToPin);
  }
  for (UINT p = 0; SUCCEEDED(hr) && p < setup->nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup->lpPin[p];
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
      hr = mapper->RegisterPinType(clsid, pin.strName, type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                   type.clsMinorType ? *type.clsMinorType : GUID_NULL);
    }
  }
  return NotRegisteredIsSuccess(hr);
}

HRESULT AMovieSetupRegisterFilterWithMapper(const AMOVIESETUP_FILTER* setup, BOOL bRegister) {
  if (!setup) return S_FALSE;
  ComPtr<IFilterMapper2> mapper2;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper2.PutVoid());
  if (SUCCEEDED(hr) && mapper2) return AMovieSetupRegisterFilter2(setup, mapper2.Get(), bRegister);
  ComPtr<IFilterMapper> mapper;
  hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper.PutVoid());
  if (FAILED(hr) || !mapper) return FAILED(hr) ? hr : E_NOINTERFACE;
  return AMovieSetupRegisterFilter(setup, mapper.Get(), bRegister);
}
