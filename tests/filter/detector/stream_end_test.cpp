// The end of the stream while an event is open: the event gets the delayed frames it would have
// recorded up to the last frame received, and closes as if its countdown had run out.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "detector_rig.h"

namespace {

constexpr int kW = 32;
constexpr int kH = 24;
constexpr REFERENCE_TIME kPeriod = 333667;
HWND const kWindow = reinterpret_cast<HWND>(0x1234);
// The frame in which the dot appears; the frames before it are sky.
constexpr int kFirst = 60;

LPARAM Packed(int maxDiff, int frames) { return static_cast<LPARAM>(std::uint32_t(maxDiff) * 16777216u + frames); }

SettingsArguments PlainArgs() {
  SettingsArguments a;
  a.notifyWindow = kWindow;
  a.flags = kPlainFlags;
  a.minChangedPixels = 1;
  a.level = 100;
  return a;  // preFrames 30, postFrames 30, compareDistance 1, startSkip 2 by default
}

// How a rig is set up and fed. With `timed`, frames come 40 ms apart at a nominal 20 ms: frame
// step 2.
struct Feed {
  const char* name;
  SettingsArguments args;
  bool timed = false;
};

std::unique_ptr<DetectorRig> MakeRig(const Feed& s) {
  auto rig = std::make_unique<DetectorRig>(kW, kH, s.args);
  if (s.timed) rig->type = VideoType(MEDIASUBTYPE_YUY2, kW, kH, 200000);
  EXPECT_EQ(rig->detector.SetFormat(&rig->type), S_OK);
  rig->Run();
  return rig;
}

// Frame n of the night: sky of 10, a dot of 200 at (5, 5) from kFirst on and another at (6, 6)
// one frame later, so that kFirst and kFirst + 1 are detected (and nothing after).
HRESULT PushNightFrame(DetectorRig& r, const Feed& s) {
  const int n = r.frameNumber;
  if (s.timed) r.host.ms = (n * 40) % 1000;
  std::vector<BYTE> f = r.Frame(10);
  if (n >= kFirst) f[5 + 5 * kW] = 200;
  if (n >= kFirst + 1) f[6 + 6 * kW] = 200;
  return r.Push(f);
}

void ExpectSameCapture(const RecordingHost::Capture& got, const RecordingHost::Capture& want) {
  EXPECT_EQ(got.tag, want.tag);
  EXPECT_EQ(got.start, want.start);
  EXPECT_EQ(got.stop, want.stop);
  EXPECT_EQ(got.mediaStart, want.mediaStart);
  EXPECT_EQ(got.mediaStop, want.mediaStop);
}

TEST(StreamEnd, AnOpenEventGetsItsLastFramesAndItsMessage) {
  Feed s{"plain", PlainArgs()};
  auto r = MakeRig(s);
  const int last = kFirst + 9;  // the stream's last frame, ten frames into the event
  while (r->frameNumber <= last) ASSERT_EQ(PushNightFrame(*r, s), S_OK);
  ASSERT_EQ(r->host.captures.size(), 10u);
  ASSERT_TRUE(r->host.messages.empty());

  EXPECT_EQ(r->detector.EndOfStream(), S_OK);
  // Every frame from preFrames before the first detection to the last one received, in order, on
  // the capture clock's one time line.
  ASSERT_EQ(r->host.captures.size(), static_cast<std::size_t>(last - (kFirst - 30) + 1));
  for (std::size_t i = 0; i < r->host.captures.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = r->host.captures[i];
    EXPECT_EQ(c.tag, kFirst - 30 + static_cast<int>(i));
    EXPECT_EQ(c.start, 3 * kPeriod + static_cast<REFERENCE_TIME>(i) * kPeriod);
    EXPECT_EQ(c.stop, 4 * (kPeriod - 250) + static_cast<REFERENCE_TIME>(i) * kPeriod);
    EXPECT_EQ(c.mediaStart, 1 + static_cast<LONGLONG>(i));
    EXPECT_EQ(c.mediaStop, 2 + static_cast<LONGLONG>(i));
  }
  EXPECT_EQ(r->detector.RecordStart(), 3 * kPeriod + 40 * kPeriod);

  // Detections in frames 60 and 61: the event would have lasted to 61 + 60, 62 frames, and says
  // so, so that the program sees its detected span of two frames.
  ASSERT_EQ(r->host.messages.size(), 1u);
  const auto& m = r->host.messages[0];
  EXPECT_EQ(m.window, kWindow);
  EXPECT_EQ(m.frame, last);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, Packed(190, 62));
  EXPECT_EQ(r->detector.EventFrames(), 0);
  EXPECT_EQ(r->detector.Countdown(), 0);
  EXPECT_TRUE(r->detector.EventEnded());

  // Once closed, a second end changes nothing.
  EXPECT_EQ(r->detector.EndOfStream(), S_OK);
  EXPECT_EQ(r->host.captures.size(), 40u);
  EXPECT_EQ(r->host.messages.size(), 1u);
}

// The end of the stream at any frame of an event after its last detection gives what the stream
// going on would have given, as far as the frames were received: the same recorded frames with
// the same stamps, and the same message.
TEST(StreamEnd, ClosesTheEventAsItsCountdownWould) {
  std::vector<Feed> feeds;
  feeds.push_back({"plain", PlainArgs()});
  SettingsArguments twoFrame = PlainArgs();
  twoFrame.flags &= ~MD_SINGLE_FRAME_TRIGGER;
  feeds.push_back({"two-frame trigger", twoFrame});
  SettingsArguments stepTwo = PlainArgs();
  stepTwo.flags = kPlainFlags & ~(MD_NO_TIMING | MD_NTSC);
  feeds.push_back({"frame step 2", stepTwo, true});
  SettingsArguments limited = PlainArgs();
  limited.maxEventFrames = 15;
  feeds.push_back({"maxEventFrames 15", limited});
  SettingsArguments none = PlainArgs();
  none.maxEventFrames = -1;  // stored as 0: nothing is recorded
  feeds.push_back({"maxEventFrames 0", none});

  for (const Feed& s : feeds) {
    SCOPED_TRACE(s.name);
    auto reference = MakeRig(s);
    while (reference->host.messages.empty() && reference->frameNumber < kFirst + 200)
      ASSERT_EQ(PushNightFrame(*reference, s), S_OK);
    ASSERT_EQ(reference->host.messages.size(), 1u);
    const int closing = reference->host.messages[0].frame;

    // From the last detected frame to the event's last; past postFrames after the detection the
    // clip is complete.
    for (int last : {kFirst + 1, kFirst + 2, kFirst + 9, kFirst + 16, kFirst + 31, kFirst + 32, kFirst + 45, closing - 1}) {
      if (last >= closing) continue;
      SCOPED_TRACE(last);
      auto r = MakeRig(s);
      while (r->frameNumber <= last) ASSERT_EQ(PushNightFrame(*r, s), S_OK);
      EXPECT_EQ(r->detector.EndOfStream(), S_OK);

      std::vector<RecordingHost::Capture> expected;
      for (const auto& c : reference->host.captures)
        if (c.tag <= last) expected.push_back(c);
      ASSERT_EQ(r->host.captures.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) ExpectSameCapture(r->host.captures[i], expected[i]);

      ASSERT_EQ(r->host.messages.size(), 1u);
      EXPECT_EQ(r->host.messages[0].wParam, reference->host.messages[0].wParam);
      EXPECT_EQ(r->host.messages[0].lParam, reference->host.messages[0].lParam);
      EXPECT_TRUE(r->detector.EventEnded());
      EXPECT_EQ(r->detector.EventFrames(), 0);
    }
  }
}

TEST(StreamEnd, MaxEventFramesLimitsTheLastFrames) {
  const struct {
    LONG maxEventFrames;  // as sent
    std::size_t recorded;
  } cases[] = {
      {15, 14},  // frames while eventFrames is 1 to 14
      {5, 4},    // the limit was reached before the end
      {-1, 0},   // 0: nothing recorded
      {-2, 40},  // negative: no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxEventFrames);
    Feed s{"limited", PlainArgs()};
    s.args.maxEventFrames = c.maxEventFrames;
    auto r = MakeRig(s);
    while (r->frameNumber <= kFirst + 9) ASSERT_EQ(PushNightFrame(*r, s), S_OK);
    EXPECT_EQ(r->detector.EndOfStream(), S_OK);
    ASSERT_EQ(r->host.captures.size(), c.recorded);
    for (std::size_t i = 0; i < c.recorded; ++i) EXPECT_EQ(r->host.captures[i].tag, kFirst - 30 + static_cast<int>(i));
    // The clock runs on for the frames not recorded.
    EXPECT_EQ(r->detector.RecordStart(), 3 * kPeriod + 40 * kPeriod);
    ASSERT_EQ(r->host.messages.size(), 1u);
    EXPECT_EQ(r->host.messages[0].lParam, Packed(190, 62));
  }
}

TEST(StreamEnd, WithoutAnOpenEventNothingHappens) {
  SettingsArguments twoFrame = PlainArgs();
  twoFrame.flags &= ~MD_SINGLE_FRAME_TRIGGER;
  const struct {
    const char* when;
    Feed feed;
    int frames;  // received before the end
  } cases[] = {
      {"during the skip", {"plain", PlainArgs()}, 1},
      {"before any detection", {"plain", PlainArgs()}, kFirst},
      {"armed by one detected frame", {"two-frame", twoFrame}, kFirst + 1},
      {"after the event closed", {"plain", PlainArgs()}, kFirst + 1 + 61 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    auto r = MakeRig(c.feed);
    while (r->frameNumber < c.frames) ASSERT_EQ(PushNightFrame(*r, c.feed), S_OK);
    const std::size_t captures = r->host.captures.size();
    const std::size_t messages = r->host.messages.size();
    const REFERENCE_TIME clock = r->detector.RecordStart();
    const bool ended = r->detector.EventEnded();
    const int trigger = r->detector.TriggerState();
    EXPECT_EQ(r->detector.EndOfStream(), S_OK);
    EXPECT_EQ(r->host.captures.size(), captures);
    EXPECT_EQ(r->host.messages.size(), messages);
    EXPECT_EQ(r->detector.RecordStart(), clock);
    EXPECT_EQ(r->detector.EventEnded(), ended);
    EXPECT_EQ(r->detector.TriggerState(), trigger);
  }
}

TEST(StreamEnd, ARefusedFrameStopsTheRecordingButTheEventStillCloses) {
  Feed s{"plain", PlainArgs()};
  auto r = MakeRig(s);
  while (r->frameNumber <= kFirst + 9) ASSERT_EQ(PushNightFrame(*r, s), S_OK);
  r->host.captureResult = S_FALSE;
  EXPECT_EQ(r->detector.EndOfStream(), S_FALSE);
  EXPECT_EQ(r->host.captures.size(), 11u);  // the first of the last frames, refused; no more offered
  ASSERT_EQ(r->host.messages.size(), 1u);
  EXPECT_EQ(r->host.messages[0].lParam, Packed(190, 62));
  EXPECT_TRUE(r->detector.EventEnded());
  EXPECT_EQ(r->detector.EventFrames(), 0);
}

}  // namespace
