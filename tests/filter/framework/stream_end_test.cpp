// End of stream on the video input while an event is open: the event's last frames reach the
// capture output before the end does, and the program hears of the event.
#include <chrono>
#include <thread>

#include "platform/win/user.h"
#include "tests/filter/framework/framework_fixture.h"

namespace skyvane::test {
namespace {

bool WaitForEndOfStream(SinkPin& pin) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (pin.EndOfStreams() == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class StreamEnd : public MotionFilterFixture {
 protected:
  // One bright frame opens an event (two frames back, one after); the capture output has the
  // frame two before it when the stream ends.
  void EndInsideAnEvent(bool worker) {
    graph->capture.pin.canBlock = worker;
    ConnectVideo();
    HWND window = CreateWindowEx(0, "Static", "events", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    graph->UseEventSettings(window);
    ASSERT_HR(S_OK, graph->Run());

    for (HRESULT hr : PushEvent(1)) EXPECT_HR(S_OK, hr);
    ASSERT_TRUE(graph->capture.pin.WaitForSamples(1));
    EXPECT_HR(S_OK, graph->FilterPin(0)->EndOfStream());

    ASSERT_TRUE(WaitForEndOfStream(graph->capture.pin));
    ASSERT_TRUE(WaitForEndOfStream(graph->preview.pin));
    const auto capture = graph->capture.pin.Samples();
    ASSERT_EQ(capture.size(), 3u);
    EXPECT_EQ(graph->capture.pin.SamplesBeforeEndOfStream(), 3u);
    const BYTE expected[] = {kDark, kDark, kBright};
    for (std::size_t k = 0; k < capture.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(capture[k].data.at(0), expected[k]);
      ASSERT_TRUE(capture[k].timed);
      EXPECT_EQ(capture[k].start, 1200000 + 400000 * static_cast<REFERENCE_TIME>(k));
    }
    EXPECT_EQ(graph->preview.pin.Samples().size(), static_cast<std::size_t>(MotionGraph::QuietFrames() + 1));

    // The event had four frames to run: it says so.
    MSG msg{};
    ASSERT_TRUE(PeekMessage(&msg, window, WM_MOTION_END, WM_MOTION_END, PM_REMOVE));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(kTestWidth * kTestHeight));
    EXPECT_EQ(msg.lParam, static_cast<LPARAM>((kBright - kDark) * 16777216u + 4u));
    EXPECT_FALSE(PeekMessage(&msg, window, WM_MOTION_END, WM_MOTION_END, PM_REMOVE));

    // A second end has no event to close.
    EXPECT_HR(S_OK, graph->FilterPin(0)->EndOfStream());
    EXPECT_FALSE(PeekMessage(&msg, window, WM_MOTION_END, WM_MOTION_END, PM_REMOVE));
    ASSERT_HR(S_OK, graph->Stop());
    EXPECT_EQ(graph->capture.pin.Samples().size(), 3u);
    DestroyWindow(window);
  }
};

TEST_F(StreamEnd, TheOpenEventIsRecordedToTheLastFrameBeforeTheEnd) { EndInsideAnEvent(false); }
TEST_F(StreamEnd, AQueuedCaptureOutputGetsTheFramesBeforeTheEndToo) { EndInsideAnEvent(true); }

}  // namespace
}  // namespace skyvane::test
