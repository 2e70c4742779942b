#include "filter/framework/motion_filter.h"
#include "filter/framework/video_output_type.h"
#include "platform/dshow/base/pospassthru.h"

// ---- MotionOutputPin --------------------------------------------------------------------------

MotionOutputPin::MotionOutputPin(const char* objectName, MotionFilter* filter, CCritSec* lock, HRESULT* phr,
                                 LPCWSTR name)
    : CBaseOutputPin(objectName, filter, lock, phr, name), filter_(filter) {}

MotionOutputPin::~MotionOutputPin() {
  delete queue_;
  queue_ = nullptr;
  GiveUpSeeking();
}

void MotionOutputPin::GiveUpSeeking() {
  if (holdsSeeking_) {
    InterlockedExchange(filter_->CanSeekFlag(), 1);
    holdsSeeking_ = FALSE;
  }
  if (passThrough_ != nullptr) {
    passThrough_->Release();
    passThrough_ = nullptr;
  }
}

HRESULT MotionOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (!(riid == IID_IMediaSeeking) && !(riid == IID_IMediaPosition))
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);

  CAutoLock hold(m_pLock);
  if (passThrough_ == nullptr) {
    // Seeking commands must reach one upstream only: the first output asked takes it.
    if (InterlockedExchange(filter_->CanSeekFlag(), 0) == 0) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    IUnknown* object = nullptr;
    const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, Source(), &object);
    if (object == nullptr) {
      InterlockedExchange(filter_->CanSeekFlag(), 1);
      *ppv = nullptr;
      return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
      InterlockedExchange(filter_->CanSeekFlag(), 1);
      object->Release();
      *ppv = nullptr;
      return hr;
    }
    passThrough_ = object;
    holdsSeeking_ = TRUE;
  }
  if (!holdsSeeking_) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return passThrough_->QueryInterface(riid, ppv);
}

// The count is kept with interlocked operations rather than under the filter lock: a downstream
// pin takes and drops its reference on this pin while it holds its own filter's lock (connecting,
// disconnecting, ConnectedTo), and connecting from this side takes the two locks the other way
// round, so counting under the filter lock could leave two threads each waiting for the other.
ULONG MotionOutputPin::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG MotionOutputPin::NonDelegatingRelease() {
  // The pin lives as long as its filter, whatever its count says; the count stops at zero.
  LONG seen = InterlockedCompareExchange(&refs_, 0, 0);
  while (seen > 0) {
    const LONG before = InterlockedCompareExchange(&refs_, seen - 1, seen);
    if (before == seen) return static_cast<ULONG>(seen - 1);
    seen = before;
  }
  return 0;
}

HRESULT MotionOutputPin::Active() {
  CAutoLock hold(m_pLock);
  if (!IsConnected()) return S_OK;
  if (queue_ == nullptr) {
    HRESULT hr = S_OK;
    // Automatic mode: a worker thread only for a downstream pin that says it may block.
    queue_ = new (std::nothrow)
        COutputQueue(GetConnected(), &hr, TRUE, FALSE, 1, FALSE, kQueueListSize, THREAD_PRIORITY_NORMAL);
    if (queue_ == nullptr) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete queue_;
      queue_ = nullptr;
      return hr;
    }
  }
  // The allocator is the upstream's; committing it is the upstream's business.
  CBaseOutputPin::Active();
  return S_OK;
}

HRESULT MotionOutputPin::Inactive() {
  CAutoLock hold(m_pLock);
  // Samples still queued are the queue's to release.
  delete queue_;
  queue_ = nullptr;
  CBaseOutputPin::Inactive();
  return S_OK;
}

HRESULT MotionOutputPin::CheckMediaType(const CMediaType* type) { return Source()->CheckMediaType(type); }

HRESULT MotionOutputPin::SetMediaType(const CMediaType* type) {
  if (!Source()->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::SetMediaType(type);
}

HRESULT MotionOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  if (m_mt != ReferenceType()) {
    // The input must then carry this pin's type too, so that both sides agree.
    IPin* upstream = Source()->GetConnected();
    if (upstream == nullptr) return VFW_E_NOT_CONNECTED;
    hr = filter_->ReconnectPin(upstream, &m_mt);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT MotionOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  CheckPointer(pin, E_POINTER);
  CheckPointer(allocator, E_POINTER);
  CAutoLock hold(m_pLock);
  *allocator = nullptr;
  IMemAllocator* upstream = filter_->UpstreamAllocator();
  // Without an allocator from upstream there is nothing to offer downstream.
  if (upstream == nullptr) return VFW_E_NO_ALLOCATOR;
  const HRESULT hr = pin->NotifyAllocator(upstream, TRUE);
  if (FAILED(hr)) return hr;
  upstream->AddRef();
  *allocator = upstream;
  return S_OK;
}

HRESULT MotionOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) { return S_OK; }

HRESULT MotionOutputPin::Deliver(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  CAutoLock hold(m_pLock);
  if (queue_ == nullptr) return S_OK;
  // The queue releases its reference once the sample is delivered or refused.
  sample->AddRef();
  return queue_->Receive(sample);
}

HRESULT MotionOutputPin::DeliverEndOfStream() {
  CAutoLock hold(m_pLock);
  if (queue_ != nullptr) queue_->EOS();
  return S_OK;
}

HRESULT MotionOutputPin::DeliverBeginFlush() {
  CAutoLock hold(m_pLock);
  if (queue_ != nullptr) queue_->BeginFlush();
  return S_OK;
}

HRESULT MotionOutputPin::DeliverEndFlush() {
  CAutoLock hold(m_pLock);
  if (queue_ != nullptr) queue_->EndFlush();
  return S_OK;
}

HRESULT MotionOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock hold(m_pLock);
  if (queue_ != nullptr) queue_->NewSegment(start, stop, rate);
  return S_OK;
}

// ---- VideoOutputPin ---------------------------------------------------------------------------

VideoOutputPin::VideoOutputPin(MotionFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : MotionOutputPin("Video output", filter, lock, phr, name) {}

VideoOutputPin::~VideoOutputPin() = default;

HRESULT VideoOutputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = MotionOutputPin::CompleteConnect(receivePin);
  if (FAILED(hr)) return hr;
  // Only when an output could not be made with the filter.
  if (filter_->VideoOutputCount() < kVideoOutputPins && filter_->AddVideoOutputPin())
    filter_->IncrementPinVersion();
  return S_OK;
}

HRESULT VideoOutputPin::GetMediaType(int position, CMediaType* type) {
  CAutoLock hold(m_pLock);
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return BuildOutputVideoType(filter_->VideoType(), filter_->VideoInput().Detector().Settings().flags, type);
}

STDMETHODIMP VideoOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (!filter_->VideoInput().IsConnected()) {
    *ppEnum = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  return MotionOutputPin::EnumMediaTypes(ppEnum);
}

STDMETHODIMP VideoOutputPin::Notify(IBaseFilter*, Quality q) {
  if (filter_->VideoOutput(0) != this) return S_OK;
  return filter_->VideoInput().PassNotify(q);
}

MotionInputPin* VideoOutputPin::Source() { return &filter_->VideoInput(); }

const CMediaType& VideoOutputPin::ReferenceType() { return filter_->VideoInput().CurrentMediaType(); }

// ---- AudioOutputPin ---------------------------------------------------------------------------

AudioOutputPin::AudioOutputPin(MotionFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : MotionOutputPin("Audio output", filter, lock, phr, name) {}

AudioOutputPin::~AudioOutputPin() = default;

HRESULT AudioOutputPin::GetMediaType(int position, CMediaType* type) {
  CAutoLock hold(m_pLock);
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!filter_->AudioInput().IsConnected()) return VFW_E_NOT_CONNECTED;
  return type->Set(filter_->AudioType());
}

STDMETHODIMP AudioOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  CAutoLock hold(m_pLock);
  IPin* upstream = filter_->AudioInput().GetConnected();
  if (upstream == nullptr) {
    *ppEnum = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  return upstream->EnumMediaTypes(ppEnum);
}

STDMETHODIMP AudioOutputPin::Notify(IBaseFilter*, Quality q) { return filter_->AudioInput().PassNotify(q); }

MotionInputPin* AudioOutputPin::Source() { return &filter_->AudioInput(); }

const CMediaType& AudioOutputPin::ReferenceType() { return filter_->AudioType(); }
