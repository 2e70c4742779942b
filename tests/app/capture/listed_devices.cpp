#include "tests/app/capture/listed_devices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/dshow/base/baseclasses.h"
#include "platform/dshow/runtime/device_enum.h"

namespace capture_test {
namespace {

constexpr REFERENCE_TIME kNtscPeriodHns = 333667;
constexpr LONG kDvFrameBytes = 120000;

// ---- The camcorder ------------------------------------------------------------------------------

class CamcorderPin final : public CSourceStream, public IAMStreamConfig, public IKsPropertySet {
 public:
  CamcorderPin(HRESULT* phr, CSource* filter, std::vector<FormatTrial>* trials,
               std::shared_ptr<const std::vector<std::uint8_t>> tape)
      : CSourceStream("DV", phr, filter, L"DV"), trials_(trials), tape_(std::move(tape)) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  static void DvType(CMediaType* mt) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&MEDIASUBTYPE_dvsd);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetSampleSize(kDvFrameBytes);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    *vih = {};
    vih->AvgTimePerFrame = kNtscPeriodHns;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = 720;
    vih->bmiHeader.biHeight = 480;
    vih->bmiHeader.biCompression = MEDIASUBTYPE_dvsd.Data1;
    vih->bmiHeader.biSizeImage = kDvFrameBytes;
  }
  static bool IsDv(const AM_MEDIA_TYPE& mt) {
    if (mt.subtype != MEDIASUBTYPE_dvsd || mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER))
      return false;
    const auto& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    return bmi.biWidth == 720 && bmi.biHeight == 480;
  }

  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    DvType(mt);
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* mt) override { return IsDv(*mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 2;
    request->cbBuffer = kDvFrameBytes;
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
  }
  HRESULT OnThreadStartPlay() override {
    start_ = std::chrono::steady_clock::now();
    delivered_ = 0;
    return S_OK;
  }
  // The next frame of the tape (its last again once played), when its time has come.
  HRESULT FillBuffer(IMediaSample* sample) override {
    const std::size_t frames = tape_ ? tape_->size() / kDvFrameBytes : 0;
    BYTE* data = nullptr;
    if (frames == 0 || FAILED(sample->GetPointer(&data)) || sample->GetSize() < kDvFrameBytes) return E_UNEXPECTED;
    std::this_thread::sleep_until(start_ + std::chrono::microseconds(delivered_ * kNtscPeriodHns / 10));
    const std::size_t frame = std::min<std::size_t>(std::size_t(delivered_), frames - 1);
    std::memcpy(data, tape_->data() + frame * kDvFrameBytes, kDvFrameBytes);
    sample->SetActualDataLength(kDvFrameBytes);
    REFERENCE_TIME begin = delivered_ * kNtscPeriodHns, end = begin + kNtscPeriodHns;
    sample->SetTime(&begin, &end);
    sample->SetSyncPoint(TRUE);
    ++delivered_;
    return S_OK;
  }

  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override {
    const auto& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader;
    if (trials_) trials_->push_back({pmt->subtype, bmi.biWidth, bmi.biHeight});
    return IsDv(*pmt) ? S_OK : VFW_E_INVALIDMEDIATYPE;
  }
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override {
    CMediaType mt;
    DvType(&mt);
    *ppmt = CreateMediaType(&mt);
    return S_OK;
  }
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override {
    *count = 1;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  STDMETHODIMP GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

  STDMETHODIMP Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD size, DWORD* returned) override {
    if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY || size < sizeof(GUID)) return E_NOTIMPL;
    *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

 private:
  std::vector<FormatTrial>* trials_;
  std::shared_ptr<const std::vector<std::uint8_t>> tape_;
  std::chrono::steady_clock::time_point start_;
  std::int64_t delivered_ = 0;
};

class Camcorder final : public CSource {
 public:
  static HRESULT Create(std::vector<FormatTrial>* trials, IBaseFilter** out,
                        std::shared_ptr<const std::vector<std::uint8_t>> tape) {
    HRESULT hr = S_OK;
    auto* filter = new Camcorder(&hr);
    new CamcorderPin(&hr, filter, trials, std::move(tape));  // owned by the filter's pin list
    if (FAILED(hr)) {
      delete filter;
      return hr;
    }
    return filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(out));
  }

 private:
  explicit Camcorder(HRESULT* phr) : CSource("Camcorder", nullptr, GUID_NULL, phr) {}
};

// ---- A device enumerator of the test's own ------------------------------------------------------

std::vector<ListedDevice> g_listed;

template <class Interface>
class Counted : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != Interface::iid) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Counted() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

class ListedBag final : public Counted<IPropertyBag> {
 public:
  explicit ListedBag(const ListedDevice& device) : device_(device) {}
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (std::wstring(name) != L"FriendlyName" || device_.friendlyName.empty()) return E_FAIL;
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(device_.friendlyName.c_str());
    return S_OK;
  }
  STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

 private:
  ListedDevice device_;
};

class ListedMoniker final : public Counted<IMoniker> {
 public:
  explicit ListedMoniker(const ListedDevice& device) : device_(device) {}
  STDMETHODIMP GetClassID(CLSID* clsid) override { return *clsid = GUID_NULL, S_OK; }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    ComPtr<IBaseFilter> filter;
    if (HRESULT hr = device_.bind(filter.Put()); FAILED(hr)) return hr;
    return filter->QueryInterface(riid, ppv);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    *ppv = static_cast<IPropertyBag*>(new ListedBag(device_));
    return S_OK;
  }

 private:
  ListedDevice device_;
};

class ListedMonikers final : public Counted<IEnumMoniker> {
 public:
  STDMETHODIMP Next(ULONG count, IMoniker** out, ULONG* fetched) override {
    ULONG n = 0;
    for (; n < count && next_ < g_listed.size(); ++n) out[n] = new ListedMoniker(g_listed[next_++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    next_ = std::min(g_listed.size(), next_ + count);
    return S_OK;
  }
  STDMETHODIMP Reset() override { return next_ = 0, S_OK; }
  STDMETHODIMP Clone(IEnumMoniker**) override { return E_NOTIMPL; }

 private:
  std::size_t next_ = 0;
};

class ListedDeviceEnum final : public Counted<ICreateDevEnum> {
 public:
  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
    *out = nullptr;
    if (category != CLSID_VideoInputDeviceCategory || g_listed.empty()) return S_FALSE;
    *out = new ListedMonikers;
    return S_OK;
  }
};

HRESULT CreateListedDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* devices = new ListedDeviceEnum;
  const HRESULT hr = devices->QueryInterface(riid, ppv);
  devices->Release();
  return hr;
}

}  // namespace

HRESULT CreateCamcorder(std::vector<FormatTrial>* trials, IBaseFilter** out,
                        std::shared_ptr<const std::vector<std::uint8_t>> tape) {
  return Camcorder::Create(trials, out, std::move(tape));
}

ListedDevices::ListedDevices(std::vector<ListedDevice> devices) {
  g_listed = std::move(devices);
  CoRegisterBuiltinClass(CLSID_SystemDeviceEnum, &CreateListedDeviceEnum);
}

ListedDevices::~ListedDevices() {
  CoRegisterBuiltinClass(CLSID_SystemDeviceEnum, &CreateSystemDeviceEnum);
  g_listed.clear();
}


}  // namespace capture_test
