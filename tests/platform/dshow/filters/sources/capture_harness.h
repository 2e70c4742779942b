// A capture filter between a stand-in graph (which records the events the filter puts) and a
// sink that keeps a copy of every frame it receives.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/base/baseclasses.h"

// Like the base classes they derive from, these classes stay inside the library that links them.
#pragma GCC visibility push(hidden)

namespace sources::testing_support {

struct ReceivedFrame {
  std::vector<std::uint8_t> bytes;
  REFERENCE_TIME start = 0, end = 0;
  LONGLONG mediaStart = 0;
  bool discontinuity = false;
};

struct GraphEvent {
  LONG code;
  LONG_PTR param1, param2;
};

// The graph as a filter sees it: an event sink, nothing else.
class EventRecorder final : public IFilterGraph, public IMediaEventSink {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) *ppv = static_cast<IFilterGraph*>(this);
    else if (riid == IID_IMediaEventSink) *ppv = static_cast<IMediaEventSink*>(this);
    else return *ppv = nullptr, E_NOINTERFACE;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard lock(mutex);
    events.push_back({code, p1, p2});
    changed.notify_all();
    return S_OK;
  }

  // Waits up to 5 s for an event with that code; false if none came.
  bool WaitFor(LONG code) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const GraphEvent& e : events)
        if (e.code == code) return true;
      return false;
    });
  }
  std::vector<LONG> Codes() {
    std::lock_guard lock(mutex);
    std::vector<LONG> codes;
    for (const GraphEvent& e : events) codes.push_back(e.code);
    return codes;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<GraphEvent> events;
};

class FrameSink;

class SinkPin final : public CBaseInputPin {
 public:
  SinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr) : CBaseInputPin("Sink", filter, lock, phr, L"In") {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReceivedFrame> frames;
  bool endOfStream = false;

  // Waits up to 5 s for the count of frames; false if they did not come.
  bool WaitForFrames(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return frames.size() >= count || endOfStream; }) &&
           frames.size() >= count;
  }
  bool WaitForEnd() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return endOfStream; });
  }
};

class FrameSink final : public CBaseFilter {
 public:
  FrameSink() : CBaseFilter("Sink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, &hr_) {
    NonDelegatingAddRef();  // owned by the test
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  SinkPin& Pin() { return pin_; }

 private:
  CCritSec lock_;
  HRESULT hr_ = S_OK;
  SinkPin pin_;
};

inline STDMETHODIMP SinkPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  ReceivedFrame f;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  f.bytes.assign(data, data + sample->GetActualDataLength());
  sample->GetTime(&f.start, &f.end);
  LONGLONG mediaEnd = 0;
  sample->GetMediaTime(&f.mediaStart, &mediaEnd);
  f.discontinuity = sample->IsDiscontinuity() == S_OK;
  std::lock_guard lock(mutex);
  frames.push_back(std::move(f));
  changed.notify_all();
  return S_OK;
}

inline STDMETHODIMP SinkPin::EndOfStream() {
  std::lock_guard lock(mutex);
  endOfStream = true;
  changed.notify_all();
  return S_OK;
}

// The first pin of a filter, with a reference.
inline ComPtr<IPin> FirstPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Put());
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  pins->Next(1, pin.Put(), &fetched);
  return pin;
}

}  // namespace sources::testing_support

#pragma GCC visibility pop
