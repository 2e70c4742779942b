// Small filters for building real graphs in tests: a source with any number of output pins (each
// with its own category and types), a pass-through that, like the motion filter, proposes a type of
// its own downstream and asks the graph to reconnect its upstream with it, and a sink whose
// ReceiveCanBlock and Receive answers the test chooses. Every filter writes its state changes and
// connection steps into a trace shared by the test, in the order they happen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/base/baseclasses.h"

namespace graphtest {

// A marker interface that only the test filters offer, for FindInterface.
struct ITestMarker : IUnknown {
  static constexpr IID iid = MakeGuid("{3C1D4E0A-7B2F-4C61-9A55-0E6D7F8A9B10}");
  STDMETHOD_(const char*, Tag)() = 0;
};
inline constexpr IID IID_ITestMarker = ITestMarker::iid;

struct Trace {
  void Add(std::string line);
  std::vector<std::string> Lines();
  // The lines that begin with prefix, in order.
  std::vector<std::string> Matching(const std::string& prefix);

  std::mutex mutex;
  std::vector<std::string> lines;
};

// A YUV video type with a VIDEOINFOHEADER of width x height at the given frame time.
CMediaType VideoType(const GUID& subtype, LONG width = 16, LONG height = 8, REFERENCE_TIME frameTime = 333667);
REFERENCE_TIME FrameTimeOf(const AM_MEDIA_TYPE& mt);

class TestFilter;

class TestOutputPin : public CBaseOutputPin, public IKsPropertySet {
 public:
  TestOutputPin(TestFilter* filter, LPCWSTR name, const GUID& category, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Accepts a video type of one of the proposed subtypes, whatever its format.
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(IPin* receivePin) override;

  // One buffer with `length` bytes of data (each byte `fill` when it is 0 to 255), downstream.
  HRESULT Push(LONG length, int fill = -1);
  // One buffer holding these bytes and stamped with these times, downstream.
  HRESULT Push(const std::vector<std::uint8_t>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop);

  // IKsPropertySet: the pin category, when the pin has one.
  STDMETHODIMP Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return HRESULT_FROM_WIN32(1170); }
  STDMETHODIMP Get(REFGUID set, DWORD id, void* instance, DWORD instanceBytes, void* data, DWORD dataBytes,
                   DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  std::vector<CMediaType> proposes;
  IMediaSample* lastPushed = nullptr;  // not referenced
  // Set on the pass-through's output: once connected with a type other than its input's, it asks
  // the graph to reconnect the pin upstream of its input with its own type.
  bool reconnectUpstream = false;

 private:
  TestFilter* owner_;
  GUID category_;
};

class TestInputPin : public CBaseInputPin {
 public:
  TestInputPin(TestFilter* filter, LPCWSTR name, HRESULT* phr);

  // Any video type whose subtype is in `accepts` (any video type when it is empty).
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override { return forwardTo ? CBaseInputPin::ReceiveCanBlock() : canBlock; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override { return CBaseInputPin::BeginFlush(); }
  STDMETHODIMP EndFlush() override { return CBaseInputPin::EndFlush(); }

  std::vector<GUID> accepts;
  HRESULT canBlock = S_FALSE;  // a sink's answer; the pass-through asks downstream
  HRESULT answer = S_OK;          // what Receive answers after the base checks passed
  std::atomic<int> received{0};
  std::atomic<IMediaSample*> last{nullptr};  // the sample received last (not referenced)
  // When set, a sink keeps a copy of the last sample's data and its times.
  bool keepData = false;
  std::vector<std::uint8_t> lastData;
  REFERENCE_TIME lastStart = -1, lastStop = -1;
  // The pass-through's input hands every sample and end of stream on to this pin.
  TestOutputPin* forwardTo = nullptr;

 private:
  TestFilter* owner_;
};

class TestFilter : public CBaseFilter, public ITestMarker {
 public:
  TestFilter(std::string tag, std::shared_ptr<Trace> trace);
  ~TestFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(const char*) Tag() override { return tag_.c_str(); }

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;

  TestOutputPin* AddOutput(LPCWSTR name, const GUID& category = GUID_NULL);
  TestInputPin* AddInput(LPCWSTR name);

  REFERENCE_TIME RunStart() const { return m_tStart; }
  IReferenceClock* Clock() const { return m_pClock; }
  IFilterGraph* Graph() const { return m_pGraph; }
  Trace& trace() { return *trace_; }
  const std::string& tag() const { return tag_; }

  // "Pause" or "Run": that call is traced and then answered with E_FAIL.
  std::string refuses;

 private:
  std::string tag_;
  std::shared_ptr<Trace> trace_;
  CCritSec lock_;
  std::vector<std::unique_ptr<CBasePin>> pins_;
};

// A filter with one reference for the caller.
ComPtr<TestFilter> MakeFilter(const std::string& tag, std::shared_ptr<Trace> trace);

// The usual three: a source proposing the subtypes, a pass-through (input then output) and a sink.
ComPtr<TestFilter> MakeSource(const std::string& tag, std::shared_ptr<Trace> trace, std::vector<GUID> subtypes,
                              const GUID& category = GUID_NULL);
ComPtr<TestFilter> MakePass(const std::string& tag, std::shared_ptr<Trace> trace);
ComPtr<TestFilter> MakeSink(const std::string& tag, std::shared_ptr<Trace> trace, std::vector<GUID> accepts = {});

TestOutputPin* Out(TestFilter* filter, int n = 0);
TestInputPin* In(TestFilter* filter, int n = 0);

}  // namespace graphtest
