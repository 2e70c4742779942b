// Small filters for testing the base classes pin to pin: a source whose output proposes and
// accepts a list of types, a pass-through with an output queue and a seeking pass-through, and a
// sink whose ReceiveCanBlock and Receive answers are set by the test and which records what
// reached it, in order, with the thread it came on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/base/baseclasses.h"

namespace dshow_test {

inline constexpr CLSID kSourceClsid = MakeGuid("{5B0F3C6A-1D2E-4F50-8A61-7C8D9EAFB001}");
inline constexpr CLSID kPassClsid = MakeGuid("{5B0F3C6A-1D2E-4F50-8A61-7C8D9EAFB002}");
inline constexpr CLSID kSinkClsid = MakeGuid("{5B0F3C6A-1D2E-4F50-8A61-7C8D9EAFB003}");

// A video type of the given subtype with a VIDEOINFOHEADER of width x height.
CMediaType VideoType(const GUID& subtype, LONG width = 8, LONG height = 4);

// What reached a pin, in order: "S<n>" a sample with actual data length n, "EOS", "BF", "EF",
// "NS<start>".
struct EventLog {
  void Add(std::string event, std::thread::id thread = std::this_thread::get_id());
  std::vector<std::string> Events();
  std::vector<std::thread::id> Threads();
  // Waits up to a second for at least n events.
  bool WaitFor(std::size_t n);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
};

// Accepts the subtypes in `accepts` (any when empty); proposes `proposes` in order.
struct TypeRules {
  std::vector<GUID> accepts;
  std::vector<GUID> proposes;
  HRESULT Check(const CMediaType* pmt) const;
  HRESULT Get(int position, CMediaType* pmt) const;
};

class SourceFilter;

class SourcePin : public CBaseOutputPin, public IMediaSeeking {
 public:
  SourcePin(SourceFilter* filter, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override { return rules.Check(pmt); }
  HRESULT GetMediaType(int position, CMediaType* pmt) override { return rules.Get(position, pmt); }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

  // A buffer of the negotiated allocator with `length` bytes of data, delivered downstream.
  HRESULT Push(LONG length);

  // IMediaSeeking: a stream of fixed duration that records the rate it is given.
  STDMETHODIMP GetCapabilities(DWORD* p) override;
  STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDuration(LONGLONG* p) override;
  STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  TypeRules rules;
  ALLOCATOR_PROPERTIES wanted{2, 64, 1, 0};
  static constexpr LONGLONG kDuration = 12345678;
  double rateSet = 0;
};

class SourceFilter : public CBaseFilter {
 public:
  SourceFilter();
  ~SourceFilter() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }

  CCritSec lock;
  SourcePin* pin;
};

class SinkFilter;

class SinkPin : public CBaseInputPin {
 public:
  SinkPin(SinkFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override { return rules.Check(pmt); }
  HRESULT GetMediaType(int position, CMediaType* pmt) override { return rules.Get(position, pmt); }

  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override { return canBlock; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Holds every Receive until BeginFlush or Unblock.
  void BlockReceives();
  void Unblock();

  TypeRules rules;
  HRESULT canBlock = S_FALSE;
  // The answer to the nth sample (0-based); S_OK beyond the list.
  std::vector<HRESULT> answers;
  std::atomic<int> received{0};
  std::atomic<int> calls{0};  // Receive calls, including those the base checks refused
  EventLog log;

 private:
  std::mutex blockMutex_;
  std::condition_variable blockChanged_;
  bool blocking_ = false;
};

class SinkFilter : public CBaseFilter {
 public:
  SinkFilter();
  ~SinkFilter() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }

  CCritSec lock;
  SinkPin* pin;
};

class PassFilter;

class PassInputPin : public CBaseInputPin {
 public:
  PassInputPin(PassFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  PassFilter* filter_;
};

// Delivers through a queue in automatic mode; offers seeking through a pass-through bound to the
// input pin.
class PassOutputPin : public CBaseOutputPin {
 public:
  PassOutputPin(PassFilter* filter, CCritSec* lock, HRESULT* phr);
  ~PassOutputPin() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Deliver(IMediaSample* sample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  COutputQueue* queue = nullptr;
  LONG batchSize = 1;
  BOOL batchExact = FALSE;

 private:
  PassFilter* filter_;
  IUnknown* seeking_ = nullptr;  // the aggregated pass-through's inner unknown
};

class PassFilter : public CBaseFilter {
 public:
  PassFilter();
  ~PassFilter() override;
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(input) : n == 1 ? output : nullptr; }

  CCritSec lock;
  PassInputPin* input;
  PassOutputPin* output;
};

// Creates a filter with one reference held by the returned pointer.
template <class F>
ComPtr<F> Make() {
  auto* f = new F();
  return ComPtr<F>(f);
}

}  // namespace dshow_test
