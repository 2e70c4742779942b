// A recorded night that ends while a meteor's event is still open: the station keeps that clip,
// with every frame from the pre-trigger frames to the last frame of the file, and then closes by
// itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/night.h"
#include "tests/e2e/station_run.h"

namespace skyvane::e2e {
namespace {

using namespace std::chrono_literals;

// With mdt_min 8 an event is kept when its detected span (a streak of d frames is seen in d + 2
// frames) is at least 8 frames.
constexpr int kMinFrames = 8;
constexpr int kNightFrames = 600;

// An ordinary meteor first, so that the last one is seen by a graph built after an event; the
// last one begins 1 s (30 frames) before the end of the file.
constexpr Meteor kEarly{150, 8, 40, 30, 200, 110};
constexpr Meteor kLast{kNightFrames - 30, 8, 280, 40, 180, 120};

std::string BitmapPath(const std::string& clip, const char* suffix) {
  return clip.substr(0, clip.size() - 4) + suffix;
}

class StationNightEnd : public StationTest {
 protected:
  void SetUp() override {
    WriteNight(work.File("night.y4m"), kNightFrames, {kEarly, kLast});
    RegisterModule();
    WriteSettings([](SettingsStore& s) { s.mdt_min = kMinFrames; });
  }
};

TEST_F(StationNightEnd, KeepsTheClipOfAnEventOpenAtTheEndOfTheFile) {
  const StationResult run = Run("y4m:" + work.File("night.y4m") + "?fast", 120s);
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("closing: the source has ended"), std::string::npos) << run.log;

  // Two clips and no capture file left over.
  const std::vector<std::string> clips = Clips();
  ASSERT_EQ(clips.size(), 2u) << run.log;
  EXPECT_EQ(Files("", ".avi"), clips);
  EXPECT_LT(ClipNameTime(clips[0]), ClipNameTime(clips[1]));

  // The early one as always: its detected span with the pre- and post-trigger frames.
  EXPECT_EQ(ProbeFrameCount(clipDir.File(clips[0])), kEarly.frames + 2 + kLeapFrames + kTailFrames);
  // The last one from its pre-trigger frames to the end of the file.
  const std::string last = clipDir.File(clips[1]);
  EXPECT_EQ(ProbeFrameCount(last), kNightFrames - (kLast.first - kLeapFrames)) << run.log;
  EXPECT_NE(run.log.find("clip: " + clips[1]), std::string::npos) << run.log;

  // Its bitmaps, with the trail where the meteor went: the event's images were handed over.
  Bitmap plain, map, detector;
  ASSERT_TRUE(ReadBitmap(BitmapPath(last, ".bmp"), &plain));
  ASSERT_TRUE(ReadBitmap(BitmapPath(last, "M.bmp"), &map));
  ASSERT_TRUE(ReadBitmap(BitmapPath(last, "C.bmp"), &detector));
  for (double t : {0.4, 0.6, 0.8}) {
    int trail = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) trail = std::max<int>(trail, map.Channel(kLast.X(t) + dx, kLast.Y(t) + dy, 2));
    EXPECT_GE(trail, 200) << "trail at " << t << " of the path";
  }
}

}  // namespace
}  // namespace skyvane::e2e
