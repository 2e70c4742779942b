#include <algorithm>
#include <thread>

#include "platform/win/user.h"
#include "tests/filter/framework/framework_fixture.h"

namespace skyvane::test {
namespace {

using OutputDelivery = MotionFilterFixture;

bool IsRingSlot(MotionFilter* filter, IMediaSample* sample) {
  for (int i = 0; i < kFrameRingSlots; ++i)
    if (filter->Frames().Slot(i) == sample) return true;
  return false;
}

TEST_F(OutputDelivery, EventFramesGoToCaptureAndEveryFrameToPreview) {
  ConnectVideo();
  HWND window = CreateWindowEx(0, "Static", "events", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  graph->UseEventSettings(window);
  ASSERT_HR(S_OK, graph->Run());

  for (HRESULT hr : PushEvent(5)) EXPECT_HR(S_OK, hr);
  const int quiet = MotionGraph::QuietFrames();

  // Preview: every frame, the upstream's own sample, live.
  const auto preview = graph->preview.pin.Samples();
  ASSERT_EQ(preview.size(), static_cast<std::size_t>(quiet + 5));
  for (std::size_t i = 0; i < preview.size(); ++i) {
    EXPECT_FALSE(IsRingSlot(filter, preview[i].identity));
    EXPECT_EQ(preview[i].data.at(0), i < static_cast<std::size_t>(quiet) ? kDark : kBright) << i;
    EXPECT_EQ(preview[i].thread, std::this_thread::get_id());
  }

  // Capture: the frames from two before the trigger to one after the last detected frame, as
  // ring slots stamped with the capture clock (three frame periods in, then one period apart).
  const auto capture = graph->capture.pin.Samples();
  ASSERT_EQ(capture.size(), 4u);
  const BYTE expected[] = {kDark, kDark, kBright, kBright};
  for (std::size_t k = 0; k < capture.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(IsRingSlot(filter, capture[k].identity));
    ASSERT_EQ(capture[k].data.size(), static_cast<std::size_t>(kTestFrameBytes));
    EXPECT_EQ(capture[k].data[0], expected[k]);
    ASSERT_TRUE(capture[k].timed);
    EXPECT_EQ(capture[k].start, 1200000 + 400000 * static_cast<REFERENCE_TIME>(k));
    EXPECT_EQ(capture[k].stop, 1599000 + 400000 * static_cast<REFERENCE_TIME>(k));
  }

  // The end of the event was posted, not sent, to the window: largest count, difference and
  // frame count.
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, window, WM_MOTION_END, WM_MOTION_END, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(kTestWidth * kTestHeight));
  EXPECT_EQ(msg.lParam, static_cast<LPARAM>((kBright - kDark) * 16777216u + 4u));
  EXPECT_FALSE(PeekMessage(&msg, window, WM_MOTION_END, WM_MOTION_END, PM_REMOVE));
  DestroyWindow(window);
}

TEST_F(OutputDelivery, CaptureRefusalGoesUpstreamAndKeepsTheFrameFromPreview) {
  ConnectVideo();
  graph->capture.pin.answer = S_FALSE;
  ASSERT_HR(S_OK, graph->Run());
  const auto answers = PushEvent(2);
  EXPECT_HR(S_FALSE, answers[0]);
  // The queue keeps the refusal: the next event frame is refused without being delivered.
  EXPECT_HR(S_FALSE, answers[1]);
  EXPECT_EQ(graph->capture.pin.Samples().size(), 1u);
  EXPECT_EQ(graph->preview.pin.Samples().size(), static_cast<std::size_t>(MotionGraph::QuietFrames()));
}

TEST_F(OutputDelivery, NothingLeavesAStoppedFilter) {
  ConnectVideo();
  IMediaSample* slot = filter->Frames().Slot(0);
  for (int n = 0; n < 2; ++n) EXPECT_HR(S_OK, filter->VideoOutput(n)->Deliver(slot));
  EXPECT_HR(S_OK, filter->AudioOutput().Deliver(filter->Sound().Slot(0)));
  EXPECT_HR(E_POINTER, filter->VideoOutput(0)->Deliver(nullptr));
  // Frames that arrive while stopped are refused by the input.
  ComPtr<IMemInputPin> input;
  ASSERT_HR(S_OK, graph->FilterPin(0)->QueryInterface(IID_IMemInputPin, input.PutVoid()));
  EXPECT_HR(VFW_E_WRONG_STATE, input->Receive(filter->Frames().Slot(1)));
  EXPECT_TRUE(graph->preview.pin.Samples().empty());
  EXPECT_TRUE(graph->capture.pin.Samples().empty());
}

TEST_F(OutputDelivery, StreamNoticesReachOnlyTheOutputsOfTheirInput) {
  ConnectVideo();
  ASSERT_HR(S_OK, graph->ConnectAudio(true));
  ASSERT_HR(S_OK, graph->Pause());
  SinkPin* videoSinks[] = {&graph->preview.pin, &graph->capture.pin};
  SinkPin& sound = graph->sound.pin;
  const struct {
    const char* what;
    HRESULT (*send)(IPin*);
    int (SinkPin::*count)();
  } notices[] = {
      {"end of stream", [](IPin* p) { return p->EndOfStream(); }, &SinkPin::EndOfStreams},
      {"flush", [](IPin* p) {
         HRESULT hr = p->BeginFlush();
         return SUCCEEDED(hr) ? p->EndFlush() : hr;
       }, &SinkPin::Flushes},
      {"new segment", [](IPin* p) { return p->NewSegment(0, 1000, 1.0); }, &SinkPin::Segments},
  };
  for (const auto& n : notices) {
    SCOPED_TRACE(n.what);
    const int before = (sound.*n.count)();
    EXPECT_HR(S_OK, n.send(graph->FilterPin(0)));
    for (SinkPin* sink : videoSinks) EXPECT_EQ((sink->*n.count)(), 1);
    EXPECT_EQ((sound.*n.count)(), before);
    EXPECT_HR(S_OK, n.send(graph->FilterPin(3)));
    EXPECT_EQ((sound.*n.count)(), before + 1);
    for (SinkPin* sink : videoSinks) EXPECT_EQ((sink->*n.count)(), 1);
  }
}

TEST_F(OutputDelivery, SeekingBelongsToTheOutputAskedFirst) {
  ConnectVideo();
  ComPtr<IMediaSeeking> seeking;
  ASSERT_HR(S_OK, graph->VideoOutPin(1)->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()));
  // The pass-through asks the pin upstream of the video input.
  DWORD caps = 0;
  EXPECT_HR(S_OK, seeking->GetCapabilities(&caps));
  EXPECT_EQ(caps, SourcePin::kSourceSeekingCaps);
  ComPtr<IMediaPosition> position;
  EXPECT_HR(S_OK, graph->VideoOutPin(1)->QueryInterface(IID_IMediaPosition, position.PutVoid()));
  // Part of the pin: its interfaces lead back to it.
  ComPtr<IPin> back;
  EXPECT_HR(S_OK, seeking->QueryInterface(IID_IPin, back.PutVoid()));
  EXPECT_EQ(back.Get(), graph->VideoOutPin(1));

  void* none = &caps;
  EXPECT_HR(E_NOINTERFACE, graph->VideoOutPin(0)->QueryInterface(IID_IMediaSeeking, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_HR(E_NOINTERFACE, graph->FilterPin(4)->QueryInterface(IID_IMediaPosition, &none));
  EXPECT_HR(E_POINTER, graph->VideoOutPin(1)->QueryInterface(IID_IMediaSeeking, nullptr));
  EXPECT_TRUE(filter->VideoOutput(1)->HoldsSeeking());
  EXPECT_EQ(*filter->CanSeekFlag(), 0);
}

TEST_F(OutputDelivery, QualityNoticesFromPreviewAndAudioGoUpstream) {
  ConnectVideo();
  ASSERT_HR(S_OK, graph->ConnectAudio(true));
  const Quality late{Famine, 800, 10000, 0};
  auto notify = [&](int pin) {
    ComPtr<IQualityControl> quality;
    EXPECT_HR(S_OK, graph->FilterPin(pin)->QueryInterface(IID_IQualityControl, quality.PutVoid()));
    return quality->Notify(nullptr, late);
  };
  EXPECT_HR(S_OK, notify(2));
  EXPECT_EQ(graph->video.pin.qualityNotices, 0);
  EXPECT_HR(S_OK, notify(1));
  EXPECT_EQ(graph->video.pin.qualityNotices, 1);
  EXPECT_EQ(graph->video.pin.lastQualitySender, base.Get());
  EXPECT_HR(S_OK, notify(4));
  EXPECT_EQ(graph->audio.pin.qualityNotices, 1);
  EXPECT_EQ(graph->video.pin.qualityNotices, 1);
}

TEST_F(OutputDelivery, QualityWithoutAnUpstreamIsNotFound) {
  EXPECT_HR(VFW_E_NOT_FOUND, filter->VideoOutput(0)->Notify(nullptr, Quality{}));
  EXPECT_HR(S_OK, filter->VideoOutput(1)->Notify(nullptr, Quality{}));
}

TEST_F(OutputDelivery, ADownstreamThatMayBlockIsServedByAWorkerThread) {
  graph->preview.pin.canBlock = true;
  ConnectVideo();
  ASSERT_HR(S_OK, graph->Run());
  EXPECT_TRUE(filter->VideoOutput(0)->DeliversFromWorker());
  EXPECT_FALSE(filter->VideoOutput(1)->DeliversFromWorker());
  PushEvent(1);
  ASSERT_TRUE(graph->preview.pin.WaitForSamples(MotionGraph::QuietFrames() + 1));
  for (const auto& s : graph->preview.pin.Samples()) EXPECT_NE(s.thread, std::this_thread::get_id());
  const auto capture = graph->capture.pin.Samples();
  ASSERT_EQ(capture.size(), 1u);
  EXPECT_EQ(capture[0].thread, std::this_thread::get_id());
  ASSERT_HR(S_OK, graph->Stop());
  EXPECT_FALSE(filter->VideoOutput(0)->DeliversFromWorker());
}

}  // namespace
}  // namespace skyvane::test
