#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dshow/filters/sources/source_timeline.h"

namespace sources {
namespace {

using namespace std::chrono_literals;
using Next = SourceTimeline::Next;

std::shared_ptr<SourceTimeline> Make(bool fast, std::uint64_t frames, bool loop, std::int64_t intervalHns = 100'000) {
  SourceTimeline::Params p;
  p.id = "test";
  p.frameIntervalHns = intervalHns;
  p.frameCount = frames;
  p.fast = fast;
  p.loop = loop;
  return std::make_shared<SourceTimeline>(p);
}

// Takes up to `count` frames from a new run; the media frames it saw.
std::vector<std::uint64_t> TakeFrames(SourceTimeline& t, int count, Next* last = nullptr) {
  StopSignal stop;
  auto run = t.StartRun();
  std::vector<std::uint64_t> seen;
  SourceTimeline::Frame f;
  Next n = Next::Frame;
  while (static_cast<int>(seen.size()) < count && (n = run.WaitNext(stop, &f)) == Next::Frame) {
    seen.push_back(f.mediaFrame);
    run.Delivered();
  }
  if (last) *last = n;
  return seen;
}

TEST(SourceTimeline, FastModeSeesEveryFrameOnceAcrossRunsThenEnds) {
  auto t = Make(true, 7, false);
  EXPECT_EQ(TakeFrames(*t, 3), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(TakeFrames(*t, 2), (std::vector<std::uint64_t>{3, 4}));
  Next last;
  EXPECT_EQ(TakeFrames(*t, 10, &last), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(last, Next::Ended);
  EXPECT_TRUE(t->Ended());
  EXPECT_TRUE(TakeFrames(*t, 10, &last).empty()) << "an ended source stays ended";
  EXPECT_EQ(t->FramesDelivered(), 7u);
}

TEST(SourceTimeline, AFrameNotDeliveredIsOfferedAgain) {
  auto t = Make(true, 0, false);
  StopSignal stop;
  {
    auto run = t->StartRun();
    SourceTimeline::Frame f;
    ASSERT_EQ(run.WaitNext(stop, &f), Next::Frame);
    run.Delivered();
    ASSERT_EQ(run.WaitNext(stop, &f), Next::Frame);
    EXPECT_EQ(f.mediaFrame, 1u);
    // downstream refused frame 1; the graph stops
  }
  EXPECT_EQ(TakeFrames(*t, 1), (std::vector<std::uint64_t>{1}));
}

TEST(SourceTimeline, LoopStartsAgainAtTheEnd) {
  auto t = Make(true, 3, true);
  EXPECT_EQ(TakeFrames(*t, 7), (std::vector<std::uint64_t>{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_FALSE(t->Ended());
}

// A file cut shorter between graphs: the next run goes by what is left.
TEST(SourceTimeline, ANewFrameCountHoldsFromTheNextRun) {
  auto looping = Make(true, 5, true);
  EXPECT_EQ(TakeFrames(*looping, 3), (std::vector<std::uint64_t>{0, 1, 2}));
  looping->SetFrameCount(2);
  EXPECT_EQ(TakeFrames(*looping, 3), (std::vector<std::uint64_t>{1, 0, 1})) << "frames 3, 4, 5 of two";
  auto once = Make(true, 5, false);
  TakeFrames(*once, 3);
  once->SetFrameCount(2);
  Next last;
  EXPECT_TRUE(TakeFrames(*once, 3, &last).empty());
  EXPECT_EQ(last, Next::Ended) << "already past the end of what is left";
}

// A run at half rate is handed frames 0, 2, 4; the source's time moves on by six frames.
TEST(SourceTimeline, AHalfRateRunPassesTwoFramesForEachOneDelivered) {
  auto t = Make(true, 0, false);
  StopSignal stop;
  auto run = t->StartRun(2);
  std::vector<std::uint64_t> seen;
  SourceTimeline::Frame f;
  for (int i = 0; i < 3 && run.WaitNext(stop, &f) == Next::Frame; ++i) {
    seen.push_back(f.mediaFrame);
    run.Delivered();
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 2, 4}));
  EXPECT_EQ(t->FramesDelivered(), 3u);
  EXPECT_EQ(t->Position(), 6u);
}

// A user interface whose messages are posted and handled as the test says.
struct TestLockstep final : UiLockstep {
  std::atomic<std::uint64_t> posted{0};
  std::atomic<std::uint64_t> handledUpTo{0};
  std::uint64_t PostMark() override { return posted.load(); }
  bool Handled(std::uint64_t mark) override { return handledUpTo.load() >= mark; }
};

TEST(SourceTimeline, FastModeWaitsForTheUserInterfaceToCatchUp) {
  auto ui = std::make_shared<TestLockstep>();
  ui->posted = 1;  // a message is waiting when the first frame is delivered
  auto t = Make(true, 0, false);
  StopSignal stop;
  auto run = t->StartRun(1, ui);
  SourceTimeline::Frame f;
  ASSERT_EQ(run.WaitNext(stop, &f), Next::Frame);
  run.Delivered();
  std::atomic<bool> gotSecond{false};
  std::thread streaming([&] {
    SourceTimeline::Frame g;
    if (run.WaitNext(stop, &g) == Next::Frame) gotSecond = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(gotSecond) << "the next frame waits for the message to be handled";
  ui->handledUpTo = 1;
  streaming.join();
  EXPECT_TRUE(gotSecond);

  // Stop cuts the wait short: nothing hangs when the user interface tears the graph down.
  run.Delivered();
  ui->posted = 2;
  run.Delivered();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.Request();
  });
  EXPECT_EQ(run.WaitNext(stop, &f), Next::Stopped);
  stopper.join();
}

TEST(StopSignal, AWaitEndsAtItsTimeOrAtTheStopWhicheverComesFirst) {
  using Clock = std::chrono::steady_clock;
  StopSignal stop;
  const auto start = Clock::now();
  EXPECT_FALSE(stop.WaitUntil(start + 20ms));
  EXPECT_GE(Clock::now(), start + 20ms) << "a wait that runs its course lasts until its time";
  EXPECT_FALSE(stop.WaitUntil(start)) << "a time gone by";

  // A stop from another thread ends a long wait, and every wait after it, until it is reset.
  const auto far = Clock::now() + 60s;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.Request();
  });
  EXPECT_TRUE(stop.WaitUntil(far));
  EXPECT_LT(Clock::now(), far);
  stopper.join();
  EXPECT_TRUE(stop.WaitUntil(far));
  stop.Reset();
  EXPECT_FALSE(stop.Requested());
  EXPECT_FALSE(stop.WaitUntil(Clock::now() + 5ms));
}

TEST(SourceTimeline, RealTimeDropsTheFramesThatPassWhileNoGraphRuns) {
  auto t = Make(false, 0, false, 100'000);  // 10 ms frames
  const auto first = TakeFrames(*t, 3);
  EXPECT_EQ(first.front(), 0u);
  std::this_thread::sleep_for(100ms);
  const auto second = TakeFrames(*t, 2);
  EXPECT_GE(second.front(), first.back() + 8) << "about ten frames went by with no graph";

  StopSignal stop;
  auto run = t->StartRun();
  SourceTimeline::Frame f;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.WaitNext(stop, &f), Next::Frame);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms) << "paced at the frame rate";
  EXPECT_GE(f.streamTimeHns, 400'000);
}

TEST(SourceTimeline, RealTimeFiniteSourceEndsAfterItsLastFrame) {
  auto t = Make(false, 3, false, 100'000);
  Next last;
  EXPECT_EQ(TakeFrames(*t, 10, &last).size(), 3u);
  EXPECT_EQ(last, Next::Ended);
  EXPECT_TRUE(t->Ended());
}

TEST(SourceTimeline, StatusListsRegisteredSources) {
  SourceTimeline::Params p;
  p.id = "y4m:/x.y4m?fast";
  p.friendlyName = "Y4M file x.y4m (fast)";
  p.frameCount = 2;
  p.fast = true;
  auto t = SourceTimeline::For(p);
  EXPECT_EQ(SourceTimeline::For(p), t) << "one timeline per device";
  EXPECT_FALSE(FiniteSourceEnded(p.id));
  TakeFrames(*t, 5);
  EXPECT_TRUE(FiniteSourceEnded(p.id));
  EXPECT_FALSE(FiniteSourceEnded("y4m:/never-made.y4m"));
  bool found = false;
  for (const SourceStatus& s : SourceStatuses()) {
    if (s.id != p.id) continue;
    found = true;
    EXPECT_TRUE(s.finite);
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.framesDelivered, 2u);
    EXPECT_EQ(s.friendlyName, p.friendlyName);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace sources
