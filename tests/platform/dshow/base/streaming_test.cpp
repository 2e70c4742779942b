// Streaming through the base classes: the input pin's receive checks, the output queue's modes
// and kept answer, end of stream, flushing and new segments passed in order, the seeking
// pass-through, and a source stream's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/platform/dshow/base/test_filters.h"

using namespace dshow_test;
using namespace std::chrono_literals;

namespace {

// Names make a failed comparison readable.
std::string Name(HRESULT hr) { return HResultName(hr); }

// source -> pass -> sink, connected and paused.
struct Chain {
  ComPtr<SourceFilter> source = Make<SourceFilter>();
  ComPtr<PassFilter> pass = Make<PassFilter>();
  ComPtr<SinkFilter> sink = Make<SinkFilter>();

  // The sink's answer and the batch settings are put in place before the pins connect and before
  // anything is paused, so the output queue is set up from them.
  explicit Chain(HRESULT sinkCanBlock, LONG batchSize = 1, BOOL batchExact = FALSE) {
    source->pin->rules.proposes = {MEDIASUBTYPE_UYVY};
    sink->pin->canBlock = sinkCanBlock;
    pass->output->batchSize = batchSize;
    pass->output->batchExact = batchExact;
    EXPECT_EQ(source->pin->Connect(pass->input, nullptr), S_OK);
    EXPECT_EQ(pass->output->Connect(sink->pin, nullptr), S_OK);
  }
  // Goes from the sink up to the source, so that each filter is ready before the one feeding it
  // can send.
  void Pause() {
    EXPECT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(pass->Pause(), S_OK);
    EXPECT_EQ(source->Pause(), S_OK);
  }
  // The source stops first so that nothing new enters the chain. Pins refuse to disconnect while
  // their filter runs, and Disconnect clears just the side it is called on, so all four pins are
  // told; a side left connected would keep its peer alive.
  ~Chain() {
    source->Stop();
    pass->Stop();
    sink->Stop();
    source->pin->Disconnect();
    pass->input->Disconnect();
    pass->output->Disconnect();
    sink->pin->Disconnect();
  }
};

using Events = std::vector<std::string>;

}  // namespace

TEST(InputPinReceive, BaseChecksRefuseSamplesOutsideStreaming) {
  Chain chain(S_FALSE);
  // Stopped.
  EXPECT_EQ(Name(chain.source->pin->Push(4)), Name(VFW_E_NOT_COMMITTED));
  chain.Pause();
  IMediaSample* sample = nullptr;
  // One sample, taken while the allocator is committed, serves all the cases below. They hand it
  // straight to the input pin, so the pin's own checks are what answers.
  ASSERT_EQ(chain.source->pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);

  struct Case {
    const char* name;
    void (*setup)(Chain&);
    HRESULT expected;
  };
  const Case cases[] = {
      {"streaming", [](Chain&) {}, S_OK},
      {"flushing", [](Chain& c) { c.pass->input->BeginFlush(); }, S_FALSE},
      {"after the flush", [](Chain& c) { c.pass->input->EndFlush(); }, S_OK},
      {"stopped", [](Chain& c) { c.pass->Stop(); }, VFW_E_WRONG_STATE},
  };
  // The order matters, since each case starts from the state the previous one left: the third ends
  // the flush that the second began, and the last stops the filter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(chain);
    EXPECT_EQ(Name(chain.pass->input->Receive(sample)), Name(c.expected));
  }
  sample->Release();

  // An input pin that is not connected takes nothing.
  auto lone = Make<SinkFilter>();
  lone->Pause();
  // The filter is paused, so the missing connection, not the filter state, is what gets reported.
  CMediaSample own("own", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Name(lone->pin->Receive(&own)), Name(VFW_E_NOT_CONNECTED));
}

// A streaming thread checks the pin's state without the filter lock while the graph's thread
// pauses, flushes and stops the filter; the thread sanitizer build sees any unguarded access.
TEST(InputPinReceive, StreamingChecksSeeStateChangesFromAnotherThread) {
  Chain chain(S_FALSE);
  SinkPin* pin = chain.sink->pin;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::thread streaming([&] {
    while (!stop) {
      const HRESULT hr = pin->CheckStreaming();
      // The three allowed answers match paused, flushing and stopped. The pins stay connected
      // throughout, so an answer about the connection would count as unexpected.
      if (hr != S_OK && hr != S_FALSE && hr != VFW_E_WRONG_STATE) ++unexpected;
    }
  });
  // Each round takes the pin through all three states while the other thread keeps asking.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(chain.sink->Pause(), S_OK);
    pin->BeginFlush();
    pin->EndFlush();
    EXPECT_EQ(chain.sink->Stop(), S_OK);
  }
  stop = true;
  // Joined before the chain goes away, because the thread uses the sink's pin through a plain
  // pointer.
  streaming.join();
  EXPECT_EQ(unexpected, 0);
}

TEST(InputPinReceive, SamplePropertiesAndARefusedFormatChange) {
  Chain chain(S_FALSE);
  // Set after the pins have connected, so here it decides which format changes on a sample are let
  // through.
  chain.sink->pin->rules.accepts = {MEDIASUBTYPE_UYVY};
  chain.Pause();

  IMediaSample* sample = nullptr;
  ASSERT_EQ(chain.source->pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 100, stop = 200;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(TRUE);
  sample->SetActualDataLength(7);
  // Given directly to the sink's pin, past the pass-through filter, so that the properties read
  // below come from this very sample.
  ASSERT_EQ(chain.sink->pin->Receive(sample), S_OK);
  const AM_SAMPLE2_PROPERTIES* props = chain.sink->pin->SampleProps();
  EXPECT_EQ(props->tStart, 100);
  EXPECT_EQ(props->tStop, 200);
  // The valid length, not the size of the buffer.
  EXPECT_EQ(props->lActual, 7);
  EXPECT_EQ(props->dwSampleFlags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT |
                                    AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_PREROLL | AM_SAMPLE_TYPECHANGED),
            AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY);

  // A new format the pin accepts passes; one it refuses ends the stream with a run-time error.
  CMediaType accepted = VideoType(MEDIASUBTYPE_UYVY, 16, 8);
  // Same subtype with another size: the pin judges by its accepted subtypes, so this passes.
  sample->SetMediaType(&accepted);
  EXPECT_EQ(chain.sink->pin->Receive(sample), S_OK);
  CMediaType refused = VideoType(MEDIASUBTYPE_RGB24);
  sample->SetMediaType(&refused);
  EXPECT_EQ(Name(chain.sink->pin->Receive(sample)), Name(VFW_E_INVALIDMEDIATYPE));
  // On refusing the format the pin signals end of stream to itself, so what is downstream of it
  // does not wait for more data.
  EXPECT_EQ(chain.sink->pin->log.Events().back(), "EOS");
  // Takes the refused type off the sample, so the next failure can come from the remembered error
  // alone.
  sample->SetMediaType(nullptr);
  EXPECT_EQ(Name(chain.sink->pin->Receive(sample)), Name(VFW_E_RUNTIME_ERROR));
  // A flush clears the error.
  chain.sink->pin->BeginFlush();
  chain.sink->pin->EndFlush();
  EXPECT_EQ(chain.sink->pin->Receive(sample), S_OK);
  sample->Release();
}

TEST(OutputQueue, DeliversOnAWorkerOnlyWhenTheReceiverMayBlock) {
  for (HRESULT canBlock : {S_OK, S_FALSE}) {
    SCOPED_TRACE(canBlock == S_OK ? "may block" : "never blocks");
    Chain chain(canBlock);
    chain.Pause();
    ASSERT_NE(chain.pass->output->queue, nullptr);
    // Turns a BOOL into a bool before comparing, since a BOOL that is true may hold any nonzero
    // value.
    EXPECT_EQ(chain.pass->output->queue->IsQueued() != FALSE, canBlock == S_OK);
    // The pass-through's input answers for what its output feeds.
    EXPECT_EQ(chain.pass->input->ReceiveCanBlock(), canBlock);
    // The number pushed becomes the sample's data length, and the sink logs it: a length of 2
    // shows up as "S2".
    for (LONG n = 1; n <= 3; ++n) EXPECT_EQ(chain.source->pin->Push(n), S_OK);
    ASSERT_TRUE(chain.sink->pin->log.WaitFor(3));
    EXPECT_EQ(chain.sink->pin->log.Events(), (Events{"S1", "S2", "S3"}));
    // With a worker the calls arrive on another thread; without one the sink runs inside Push, on
    // the test's own thread.
    for (std::thread::id id : chain.sink->pin->log.Threads()) {
      if (canBlock == S_OK) {
        EXPECT_NE(id, std::this_thread::get_id());
      } else {
        EXPECT_EQ(id, std::this_thread::get_id());
      }
    }
  }
}

TEST(OutputQueue, KeepsANonOkAnswerUntilTheEndOfAFlush) {
  for (HRESULT canBlock : {S_OK, S_FALSE}) {
    for (HRESULT answer : {S_FALSE, E_FAIL}) {
      SCOPED_TRACE(std::string(canBlock == S_OK ? "queued, " : "direct, ") + Name(answer));
      Chain chain(canBlock);
      // One answer per sample in turn: the first is taken, the second gets the answer that the
      // queue must then keep.
      chain.sink->pin->answers = {S_OK, answer};
      chain.Pause();
      COutputQueue* queue = chain.pass->output->queue;
      EXPECT_EQ(chain.source->pin->Push(1), S_OK);
      HRESULT second = chain.source->pin->Push(2);
      // With a worker, Push may return before the sink has seen the sample, so its result says
      // nothing certain yet. Direct delivery returns the sink's own answer.
      if (canBlock == S_FALSE) {
        EXPECT_EQ(Name(second), Name(answer));
      }
      ASSERT_TRUE(chain.sink->pin->log.WaitFor(2));
      // Wait for the worker to record the answer.
      for (int i = 0; i < 100 && queue->LastResult() == S_OK; ++i) std::this_thread::sleep_for(5ms);
      EXPECT_EQ(Name(queue->LastResult()), Name(answer));

      // From now on nothing passes: no samples, no end of stream, no new segment.
      EXPECT_EQ(Name(chain.source->pin->Push(3)), Name(answer));
      chain.pass->input->NewSegment(10, 20, 1.0);
      chain.pass->input->EndOfStream();
      // There is no event to wait for when nothing should arrive; the pause gives a worker time to
      // deliver something wrongly.
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(chain.sink->pin->log.Events(), (Events{"S1", "S2"}));

      // The end of a flush clears it.
      chain.pass->input->BeginFlush();
      chain.pass->input->EndFlush();
      EXPECT_EQ(queue->LastResult(), S_OK);
      EXPECT_EQ(chain.source->pin->Push(4), S_OK);
      chain.pass->input->EndOfStream();
      // Six events in all: the two from before, the flush's begin and end, then S4 and the end of
      // stream. S3, the segment and the first end of stream are lost for good, not held back until
      // the flush.
      ASSERT_TRUE(chain.sink->pin->log.WaitFor(6));
      EXPECT_EQ(chain.sink->pin->log.Events(), (Events{"S1", "S2", "BF", "EF", "S4", "EOS"}));
    }
  }
}

TEST(OutputQueue, PassesSamplesSegmentsAndEndOfStreamInOrder) {
  Chain chain(S_OK);
  chain.Pause();
  chain.source->pin->Push(1);
  // Sent between two samples: the worker must not let it overtake S1, nor let S2 go ahead of it.
  // The log shows its start time, hence "NS500".
  chain.pass->input->NewSegment(500, 900, 1.0);
  chain.source->pin->Push(2);
  chain.pass->input->EndOfStream();
  ASSERT_TRUE(chain.sink->pin->log.WaitFor(4));
  EXPECT_EQ(chain.sink->pin->log.Events(), (Events{"S1", "NS500", "S2", "EOS"}));
  EXPECT_EQ(chain.sink->pin->CurrentStartTime(), 500);
  EXPECT_EQ(chain.sink->pin->CurrentStopTime(), 900);
}

TEST(OutputQueue, AFlushFreesAWorkerHeldByTheReceiverAndDropsWhatWasQueued) {
  Chain chain(S_OK);
  chain.Pause();
  // From here Receive does not return until a flush lets it go, which keeps the worker inside the
  // sink.
  chain.sink->pin->BlockReceives();
  chain.source->pin->Push(1);  // held in the sink
  // The source's allocator has two buffers; the pass-through queue holds the next one.
  chain.source->pin->Push(2);
  while (chain.sink->pin->calls < 1) std::this_thread::sleep_for(1ms);

  // Run on another thread so that the wait below can notice a flush stuck behind the held worker.
  auto flush = std::async(std::launch::async, [&] {
    chain.pass->input->BeginFlush();
    chain.pass->input->EndFlush();
  });
  ASSERT_EQ(flush.wait_for(2s), std::future_status::ready);
  Events events = chain.sink->pin->log.Events();
  // S1 comes back from the sink after BeginFlush let it go; S2 was dropped.
  EXPECT_EQ(std::count(events.begin(), events.end(), "S2"), 0);
  // Nothing may reach the sink after the end of the flush, so a late delivery from the worker
  // would show up here.
  EXPECT_EQ(events.back(), "EF");
  EXPECT_TRUE(chain.pass->output->queue->IsIdle());
  // Both buffers are back with the allocator.
  auto* allocator = static_cast<CBaseAllocator*>(chain.source->pin->Allocator());
  // A dropped sample has to be released as well; otherwise its buffer would stay out and a later
  // GetBuffer could wait forever.
  EXPECT_EQ(allocator->SamplesOutstanding(), 0);
}

TEST(OutputQueue, ExactBatchesWaitUntilFullOrSentAnyway) {
  Chain chain(S_OK, 2, TRUE);
  // Allocator settings are agreed while pins connect. The connection made by Chain is therefore
  // undone on both sides and made again.
  chain.source->pin->wanted = {4, 16, 1, 0};
  chain.source->pin->DisconnectInternal();
  chain.pass->input->DisconnectInternal();
  ASSERT_EQ(chain.source->pin->Connect(chain.pass->input, nullptr), S_OK);
  chain.Pause();
  chain.source->pin->Push(1);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(chain.sink->pin->log.Events().empty());
  // Completes the batch of two, so both samples go out together.
  chain.source->pin->Push(2);
  ASSERT_TRUE(chain.sink->pin->log.WaitFor(2));
  // Starts a new batch that stays one short, so it waits until SendAnyway pushes it out.
  chain.source->pin->Push(3);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(chain.sink->pin->log.Events().size(), 2u);
  chain.pass->output->queue->SendAnyway();
  ASSERT_TRUE(chain.sink->pin->log.WaitFor(3));
  EXPECT_EQ(chain.sink->pin->log.Events(), (Events{"S1", "S2", "S3"}));
}

TEST(Allocator, GetBufferWaitsForAFreeSampleAndDecommitReleasesTheWait) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(CreateMemoryAllocator(allocator.Put()), S_OK);
  // One buffer of 32 bytes. The alignment of 3 is not a power of two and is refused; 1 is
  // accepted.
  ALLOCATOR_PROPERTIES want{1, 32, 3, 0}, actual{};
  EXPECT_EQ(Name(allocator->SetProperties(&want, &actual)), Name(VFW_E_BADALIGN));
  want.cbAlign = 1;
  ASSERT_EQ(allocator->SetProperties(&want, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* first = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  IMediaSample* none = nullptr;
  // The single buffer is out, so a call that may not wait fails at once.
  EXPECT_EQ(Name(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT)), Name(VFW_E_TIMEOUT));
  EXPECT_EQ(Name(allocator->SetProperties(&want, &actual)), Name(VFW_E_ALREADY_COMMITTED));

  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    HRESULT hr = allocator->GetBuffer(&s, nullptr, nullptr, 0);
    // Gives the buffer back, so that the test can take it again for the decommit part.
    if (s) s->Release();
    return hr;
  });
  // A timeout is the expected outcome here: the call is still waiting because the buffer has not
  // come back.
  EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
  first->Release();
  ASSERT_EQ(waiter.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), S_OK);

  // Takes the one buffer again, so the next request has to wait and can be ended by Decommit
  // alone.
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  auto decommitted = std::async(std::launch::async, [&] {
    IMediaSample* s = nullptr;
    return allocator->GetBuffer(&s, nullptr, nullptr, 0);
  });
  // Gives the other thread time to start waiting. If it is late and asks after the decommit, the
  // answer is the same.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ASSERT_EQ(decommitted.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(Name(decommitted.get()), Name(VFW_E_NOT_COMMITTED));
  // The buffer that is out keeps the allocator; its release completes the decommit.
  allocator = nullptr;
  first->Release();
}

TEST(Allocator, SamplesOverTheirOwnersBuffersStayTheOwners) {
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator("ring owner", nullptr, &hr);
  // The test's own reference, dropped at the very end because both samples point at this
  // allocator.
  allocator->NonDelegatingAddRef();
  static BYTE storage[2][64];
  CMediaSample* ring[2];
  for (int i = 0; i < 2; ++i) {
    ring[i] = new CMediaSample("slot", allocator, &hr, storage[i], 64);
    // The ring's own reference. Passing a sample on adds to it, so the release that follows takes
    // the count from 2 back to 1, not to zero.
    ring[i]->AddRef();
  }
  // Passed downstream and back; releases never put them in the allocator's free list.
  ring[0]->AddRef();
  ring[0]->Release();
  // One byte more than the 64 the slot holds.
  EXPECT_EQ(Name(ring[0]->SetActualDataLength(65)), Name(VFW_E_BUFFER_OVERFLOW));
  EXPECT_EQ(ring[0]->SetActualDataLength(10), S_OK);
  REFERENCE_TIME t0 = 5;
  ring[1]->SetTime(&t0, nullptr);
  REFERENCE_TIME a = 0, b = 0;
  // With no stop time given, the stop is reported as the start plus one: 5 becomes 6, with a
  // success code that says so.
  EXPECT_EQ(ring[1]->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(Name(ring[0]->GetTime(&a, &b)), Name(VFW_E_SAMPLE_TIME_NOT_SET));
  EXPECT_EQ(allocator->SamplesOutstanding(), 0);
  for (CMediaSample* sample : ring) {
    sample->Release();
    // Dropping the last reference does not destroy a sample, so the owner of the ring deletes it.
    delete sample;
  }
  allocator->NonDelegatingRelease();
}

TEST(SeekingPassThru, RequestsGoUpstreamThroughTheInputPin) {
  Chain chain(S_FALSE);
  ComPtr<IMediaSeeking> seeking;
  // The output pin answers with its helper object, which passes each request to whatever pin is
  // connected to the filter's input.
  ASSERT_EQ(chain.pass->output->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, SourcePin::kDuration);
  EXPECT_EQ(seeking->SetRate(2.0), S_OK);
  EXPECT_EQ(chain.source->pin->rateSet, 2.0);
  // One identity: the pass-through answers for the pin that aggregates it.
  ComPtr<IPin> pin;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, pin.PutVoid()), S_OK);
  // The cast selects the pin's IPin base, so that the two addresses can be compared.
  EXPECT_EQ(pin.Get(), static_cast<IPin*>(chain.pass->output));
  // The upstream pin offers no IMediaPosition.
  ComPtr<IMediaPosition> position;
  // The interface is there whatever the upstream pin supports; the lack shows up when a method is
  // called.
  ASSERT_EQ(chain.pass->output->QueryInterface(IID_IMediaPosition, position.PutVoid()), S_OK);
  REFTIME length = 0;
  EXPECT_EQ(Name(position->get_Duration(&length)), Name(E_NOTIMPL));

  chain.source->pin->Disconnect();
  chain.pass->input->Disconnect();
  // The interface pointer is still valid, but with the input disconnected there is nobody upstream
  // to ask.
  EXPECT_EQ(Name(seeking->GetDuration(&duration)), Name(E_NOTIMPL));
}

namespace {

// A source pin that sends a fixed number of samples with lengths 1, 2, 3 and so on. The base class
// runs the thread and calls these overrides.
class CountingStream : public CSourceStream {
 public:
  CountingStream(CSource* filter, HRESULT* phr, int frames)
      : CSourceStream("CountingStream", phr, filter, L"Capture"), frames_(frames) {}
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    // One type at position 0; past it the list ends, which is a success code and not an error.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = VideoType(MEDIASUBTYPE_YUY2);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
    // Two buffers of 64 bytes, alignment 1, no prefix, whatever the other side asked for.
    ALLOCATOR_PROPERTIES want{2, 64, 1, 0}, actual{};
    return alloc->SetProperties(&want, &actual);
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    // S_FALSE tells the base class that the stream is over, and it then sends the end of stream.
    // With three frames the fourth call gets here.
    if (sent_ == frames_) return S_FALSE;
    sample->SetActualDataLength(++sent_);
    return S_OK;
  }
  std::thread::id threadId;

 protected:
  // Runs on the new thread before the first FillBuffer, so the identifier is set by the time the
  // sink has logged a sample.
  HRESULT OnThreadCreate() override {
    threadId = std::this_thread::get_id();
    return S_OK;
  }

 private:
  int frames_;
  // Not reset between runs: after a complete run, another one would send just the end of stream.
  int sent_ = 0;
};

class CountingSource : public CSource {
 public:
  explicit CountingSource(int frames) : CSource("CountingSource", nullptr, kSourceClsid, &hr) {
    // The stream adds itself to the filter's pins in its constructor and the filter deletes it, so
    // this pointer is not an owning one.
    stream = new CountingStream(this, &hr, frames);
  }
  HRESULT hr = S_OK;
  CountingStream* stream;
};

}  // namespace

TEST(SourceStream, PushesFromItsOwnThreadUntilEndOfStream) {
  ComPtr<CountingSource> source(new CountingSource(3));
  auto sink = Make<SinkFilter>();
  ASSERT_EQ(source->GetPinCount(), 1);
  ComPtr<IPin> found;
  ASSERT_EQ(source->FindPin(L"Capture", found.Put()), S_OK);
  ASSERT_EQ(source->stream->Connect(sink->pin, nullptr), S_OK);
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  // Three samples and the end of stream.
  ASSERT_TRUE(sink->pin->log.WaitFor(4));
  EXPECT_EQ(sink->pin->log.Events(), (Events{"S1", "S2", "S3", "EOS"}));
  // There is no queue in between, so the end of stream arrives on the stream's thread too, just
  // like the samples.
  for (std::thread::id id : sink->pin->log.Threads()) EXPECT_EQ(id, source->stream->threadId);
  EXPECT_NE(source->stream->threadId, std::this_thread::get_id());
  EXPECT_EQ(source->Stop(), S_OK);
  // Stop returns after the worker has ended, so the pins can be disconnected without a delivery
  // still under way.
  EXPECT_FALSE(source->stream->ThreadExists());
  sink->Stop();
  source->stream->Disconnect();
  sink->pin->Disconnect();
}
