#include "tests/platform/dshow/runtime/graph_filters.h"

#include <algorithm>
#include <cstring>

namespace graphtest {

namespace {

constexpr HRESULT kPropSetUnsupported = HRESULT_FROM_WIN32(1168);
constexpr HRESULT kPropIdUnsupported = HRESULT_FROM_WIN32(1170);

std::string Narrow(LPCWSTR text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

}  // namespace

void Trace::Add(std::string line) {
  std::lock_guard hold(mutex);
  lines.push_back(std::move(line));
}

std::vector<std::string> Trace::Lines() {
  std::lock_guard hold(mutex);
  return lines;
}

std::vector<std::string> Trace::Matching(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& line : Lines())
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameTime) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  *vih = VIDEOINFOHEADER{};
  vih->AvgTimePerFrame = frameTime;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  const bool packed = subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY;
  vih->bmiHeader.biBitCount = packed ? 16 : 12;
  vih->bmiHeader.biCompression = subtype.Data1;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * vih->bmiHeader.biBitCount / 8);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

REFERENCE_TIME FrameTimeOf(const AM_MEDIA_TYPE& mt) {
  if (!(mt.formattype == FORMAT_VideoInfo) || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return -1;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
}

// ---- output pin -------------------------------------------------------------------------------

TestOutputPin::TestOutputPin(TestFilter* filter, LPCWSTR name, const GUID& category, HRESULT* phr)
    : CBaseOutputPin("TestOutputPin", filter, filter->pStateLock(), phr, name), owner_(filter), category_(category) {}

HRESULT TestOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IKsPropertySet && !(category_ == GUID_NULL))
    return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TestOutputPin::CheckMediaType(const CMediaType* mt) {
  if (!(mt->majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
  for (auto& p : proposes)
    if (p.subtype == mt->subtype) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (static_cast<std::size_t>(position) >= proposes.size()) return VFW_S_NO_MORE_ITEMS;
  *mt = proposes[static_cast<std::size_t>(position)];
  return S_OK;
}

HRESULT TestOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want{2, std::max<LONG>(4096, LONG(CurrentMediaType().lSampleSize)), 1, 0}, actual{};
  if (request->cbAlign > want.cbAlign) want.cbAlign = request->cbAlign;
  return allocator->SetProperties(&want, &actual);
}

HRESULT TestOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  if (reconnectUpstream) {
    TestInputPin* input = In(owner_);
    if (input && input->IsConnected() && CurrentMediaType() != input->CurrentMediaType())
      hr = owner_->ReconnectPin(input->GetConnected(), &CurrentMediaType());
  }
  owner_->trace().Add(owner_->tag() + "." + Narrow(Name().c_str()) + " connected");
  return hr;
}

HRESULT TestOutputPin::Push(LONG length, int fill) {
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  if (fill >= 0 && SUCCEEDED(sample->GetPointer(&data)))
    std::memset(data, fill, static_cast<std::size_t>(std::min(length, sample->GetSize())));
  sample->SetActualDataLength(length);
  lastPushed = sample;
  hr = Deliver(sample);
  sample->Release();
  return hr;
}

HRESULT TestOutputPin::Push(const std::vector<std::uint8_t>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop) {
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < LONG(bytes.size())) {
    sample->Release();
    return E_FAIL;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  sample->SetActualDataLength(LONG(bytes.size()));
  sample->SetTime(&start, &stop);
  lastPushed = sample;
  hr = Deliver(sample);
  sample->Release();
  return hr;
}

STDMETHODIMP TestOutputPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataBytes, DWORD* returned) {
  if (!(set == AMPROPSETID_Pin)) return kPropSetUnsupported;
  if (id != AMPROPERTY_PIN_CATEGORY) return kPropIdUnsupported;
  if (!data || dataBytes < sizeof(GUID)) return E_POINTER;
  std::memcpy(data, &category_, sizeof(GUID));
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

STDMETHODIMP TestOutputPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!(set == AMPROPSETID_Pin)) return kPropSetUnsupported;
  if (id != AMPROPERTY_PIN_CATEGORY) return kPropIdUnsupported;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// ---- input pin --------------------------------------------------------------------------------

TestInputPin::TestInputPin(TestFilter* filter, LPCWSTR name, HRESULT* phr)
    : CBaseInputPin("TestInputPin", filter, filter->pStateLock(), phr, name), owner_(filter) {}

HRESULT TestInputPin::CheckMediaType(const CMediaType* mt) {
  if (!(mt->majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (accepts.empty()) return S_OK;
  for (auto& g : accepts)
    if (g == mt->subtype) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  if (SUCCEEDED(hr))
    owner_->trace().Add(owner_->tag() + "." + Narrow(Name().c_str()) + " type " + std::to_string(FrameTimeOf(*mt)));
  return hr;
}

STDMETHODIMP TestInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  ++received;
  last = sample;
  if (keepData) {
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data)
      lastData.assign(data, data + std::max<LONG>(sample->GetActualDataLength(), 0));
    sample->GetTime(&lastStart, &lastStop);
  }
  if (forwardTo) return forwardTo->Deliver(sample);
  return answer;
}

STDMETHODIMP TestInputPin::EndOfStream() {
  if (forwardTo) return forwardTo->DeliverEndOfStream();
  owner_->trace().Add(owner_->tag() + " EOS");
  return owner_->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// ---- filter -----------------------------------------------------------------------------------

TestFilter::TestFilter(std::string tag, std::shared_ptr<Trace> trace)
    : CBaseFilter("TestFilter", nullptr, &lock_, GUID_NULL), tag_(std::move(tag)), trace_(std::move(trace)) {}

TestFilter::~TestFilter() = default;

HRESULT TestFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_ITestMarker) return GetInterface(static_cast<ITestMarker*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* TestFilter::GetPin(int n) {
  return n >= 0 && n < GetPinCount() ? pins_[static_cast<std::size_t>(n)].get() : nullptr;
}

STDMETHODIMP TestFilter::Stop() {
  trace_->Add(tag_ + ":Stop");
  return CBaseFilter::Stop();
}

STDMETHODIMP TestFilter::Pause() {
  trace_->Add(tag_ + ":Pause");
  if (refuses == "Pause") return E_FAIL;
  return CBaseFilter::Pause();
}

STDMETHODIMP TestFilter::Run(REFERENCE_TIME start) {
  trace_->Add(tag_ + ":Run");
  if (refuses == "Run") return E_FAIL;
  return CBaseFilter::Run(start);
}

TestOutputPin* TestFilter::AddOutput(LPCWSTR name, const GUID& category) {
  HRESULT hr = S_OK;
  auto* pin = new TestOutputPin(this, name, category, &hr);
  pins_.emplace_back(pin);
  IncrementPinVersion();
  return pin;
}

TestInputPin* TestFilter::AddInput(LPCWSTR name) {
  HRESULT hr = S_OK;
  auto* pin = new TestInputPin(this, name, &hr);
  pins_.emplace_back(pin);
  IncrementPinVersion();
  return pin;
}

ComPtr<TestFilter> MakeFilter(const std::string& tag, std::shared_ptr<Trace> trace) {
  return ComPtr<TestFilter>(new TestFilter(tag, std::move(trace)));
}

ComPtr<TestFilter> MakeSource(const std::string& tag, std::shared_ptr<Trace> trace, std::vector<GUID> subtypes,
                              const GUID& category) {
  auto f = MakeFilter(tag, std::move(trace));
  TestOutputPin* out = f->AddOutput(L"Out", category);
  for (auto& s : subtypes) out->proposes.push_back(VideoType(s));
  return f;
}

ComPtr<TestFilter> MakePass(const std::string& tag, std::shared_ptr<Trace> trace) {
  auto f = MakeFilter(tag, std::move(trace));
  TestInputPin* in = f->AddInput(L"In");
  in->forwardTo = f->AddOutput(L"Out");
  return f;
}

ComPtr<TestFilter> MakeSink(const std::string& tag, std::shared_ptr<Trace> trace, std::vector<GUID> accepts) {
  auto f = MakeFilter(tag, std::move(trace));
  f->AddInput(L"In")->accepts = std::move(accepts);
  return f;
}

TestOutputPin* Out(TestFilter* filter, int n) {
  for (int i = 0; i < filter->GetPinCount(); ++i) {
    CBasePin* pin = filter->GetPin(i);
    if (pin->Direction() == PINDIR_OUTPUT && n-- == 0) return static_cast<TestOutputPin*>(pin);
  }
  return nullptr;
}

TestInputPin* In(TestFilter* filter, int n) {
  for (int i = 0; i < filter->GetPinCount(); ++i) {
    CBasePin* pin = filter->GetPin(i);
    if (pin->Direction() == PINDIR_INPUT && n-- == 0) return static_cast<TestInputPin*>(pin);
  }
  return nullptr;
}

}  // namespace graphtest
