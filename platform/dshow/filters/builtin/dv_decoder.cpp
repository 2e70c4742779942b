#include "platform/dshow/filters/builtin/dv_decoder.h"

#include "platform/dshow/base/filter.h"
#include "platform/dshow/filters/builtin/create_filter.h"

namespace {

class DvDecoder;

class DvInput final : public CBaseInputPin {
 public:
  DvInput(DvDecoder* filter, CCritSec* lock, HRESULT* phr);
  // Nothing is accepted: frames could not be decoded (see dv_decoder.h).
  HRESULT CheckMediaType(const CMediaType*) override { return VFW_E_TYPE_NOT_ACCEPTED; }
};

class DvOutput final : public CBaseOutputPin {
 public:
  DvOutput(DvDecoder* filter, CCritSec* lock, HRESULT* phr);
  // An output follows its input, which never connects.
  HRESULT CheckMediaType(const CMediaType*) override { return VFW_E_NOT_CONNECTED; }
  HRESULT GetMediaType(int position, CMediaType*) override {
    return position < 0 ? E_INVALIDARG : VFW_E_NOT_CONNECTED;
  }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return VFW_E_NOT_CONNECTED; }
};

class DvDecoder final : public CBaseFilter, public IIPDVDec {
 public:
  DvDecoder(IUnknown* outer, HRESULT* phr)
      : CBaseFilter("DV Video Decoder", outer, &lock_, CLSID_DVVideoCodec, phr), input_(this, &lock_, phr),
        output_(this, &lock_, phr) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IIPDVDec) return GetInterface(static_cast<IIPDVDec*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &input_;
    if (n == 1) return &output_;
    return nullptr;
  }

  // IIPDVDec
  STDMETHODIMP get_IPDisplay(int* displayPix) override {
    if (!displayPix) return E_POINTER;
    CAutoLock hold(&lock_);
    *displayPix = resolution_;
    return S_OK;
  }
  STDMETHODIMP put_IPDisplay(int displayPix) override {
    switch (displayPix) {
      case DVRESOLUTION_FULL:
      case DVRESOLUTION_HALF:
      case DVRESOLUTION_QUARTER:
      case DVRESOLUTION_DC: {
        CAutoLock hold(&lock_);
        resolution_ = displayPix;
        return S_OK;
      }
      default:
        return E_INVALIDARG;
    }
  }

 private:
  CCritSec lock_;
  DvInput input_;
  DvOutput output_;
  int resolution_ = DVRESOLUTION_FULL;
};

DvInput::DvInput(DvDecoder* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("DV Video Decoder input", filter, lock, phr, L"Input") {}

DvOutput::DvOutput(DvDecoder* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("DV Video Decoder output", filter, lock, phr, L"Output") {}

}  // namespace

HRESULT CreateDvDecoder(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateBaseFilterObject<DvDecoder>(outer, riid, ppv);
}
