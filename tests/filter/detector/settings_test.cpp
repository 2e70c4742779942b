/*
 * Checks how ApplySettings merges a set of caller arguments into stored detection settings, and
 * how TextRow places the text line. Each test starts from default settings, fills in a few
 * arguments, applies them and compares the result with the defaults plus the expected change. An
 * all-zero argument block leaves defaults such as width 320 in place, so a test sets just the
 * values it is about. The call also returns whether the background is reset and how many warm-up
 * frames follow, which one test examines separately.
 */
#include <gtest/gtest.h>

#include <functional>

#include "filter/detector/detection_settings.h"

namespace {

// The number is just a distinguishable handle value to compare; no test here passes it to a window
// function.
HWND Window(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

// Compares field by field, so a new member of DetectionSettings has to be added here or a change
// to it goes unnoticed.
bool SameSettings(const DetectionSettings& a, const DetectionSettings& b) {
  // RECT has no equality operator, hence the comparison by coordinate.
  for (int n = 0; n < kAreaCount; ++n)
    if (a.areas[n].left != b.areas[n].left || a.areas[n].top != b.areas[n].top ||
        a.areas[n].right != b.areas[n].right || a.areas[n].bottom != b.areas[n].bottom)
      return false;
  return a.notifyWindow == b.notifyWindow && a.width == b.width && a.height == b.height &&
         a.minChangedPixels == b.minChangedPixels && a.level == b.level && a.preFrames == b.preFrames &&
         a.postFrames == b.postFrames && a.compareDistance == b.compareDistance &&
         a.startSkip == b.startSkip && a.flags == b.flags && a.eventNumber == b.eventNumber &&
         a.spotLevel == b.spotLevel && a.spotRatio == b.spotRatio && a.spotSize == b.spotSize &&
         a.maxEventFrames == b.maxEventFrames && a.textOffset == b.textOffset &&
         a.viewGain == b.viewGain && a.peakWeight == b.peakWeight && a.clockOffset == b.clockOffset;
}

TEST(DetectionSettings, InitialValues) {
  DetectionSettings s;
  EXPECT_EQ(s.notifyWindow, nullptr);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 240);
  EXPECT_EQ(s.minChangedPixels, 50);
  EXPECT_EQ(s.level, 100);
  EXPECT_EQ(s.preFrames, 30);
  EXPECT_EQ(s.postFrames, 30);
  EXPECT_EQ(s.compareDistance, 1);
  EXPECT_EQ(s.startSkip, 2);
  // All bits set means MD_FULL_RATE is on, so cases that give no flags run at full rate.
  EXPECT_EQ(s.flags, 0xFFFFFFFFu);
  EXPECT_EQ(s.eventNumber, 0);
  EXPECT_EQ(s.spotLevel, 2);
  EXPECT_EQ(s.spotRatio, 120);
  EXPECT_EQ(s.spotSize, 4);
  EXPECT_EQ(s.maxEventFrames, -2);
  EXPECT_EQ(s.textOffset, 0);
  EXPECT_EQ(s.viewGain, 1);
  EXPECT_EQ(s.peakWeight, 0);
  EXPECT_EQ(s.clockOffset, 0);
  EXPECT_EQ(TextRow(s), 232);
}

// The window handle is the exception to the rule that zero keeps the old value: null replaces a
// stored handle.
TEST(DetectionSettings, OnlyTheWindowChangesWhenEverythingElseIsZero) {
  DetectionSettings s;
  // A non-zero rectangle makes it visible if a null areas pointer were to clear the stored areas.
  s.areas[0] = RECT{0, 0, 320, 240};
  SettingsArguments a;  // all zero, null areas
  a.notifyWindow = Window(7);
  DetectionSettings expected = s;
  expected.notifyWindow = Window(7);
  ApplySettings(s, a);
  EXPECT_TRUE(SameSettings(s, expected));
  a.notifyWindow = nullptr;  // 0 is stored too
  ApplySettings(s, a);
  expected.notifyWindow = nullptr;
  EXPECT_TRUE(SameSettings(s, expected));
}

// The name becomes part of the gtest test name, so it must be unique and made of letters, digits
// or underscores.
struct RuleCase {
  const char* name;
  std::function<void(SettingsArguments&)> set;
  std::function<void(DetectionSettings&)> expect;  // what the defaults become
};

class SettingsRule : public testing::TestWithParam<RuleCase> {};

// Fields outside this list, such as height, level or the areas, are not compared; a case that
// changes one needs its own expectation here.
TEST_P(SettingsRule, Applies) {
  DetectionSettings s;
  SettingsArguments a;
  GetParam().set(a);
  ApplySettings(s, a);
  // Starting from the defaults also checks that the listed fields a case does not mention stay as
  // they were.
  DetectionSettings expected;
  GetParam().expect(expected);
  EXPECT_EQ(s.width, expected.width);
  EXPECT_EQ(s.preFrames, expected.preFrames);
  EXPECT_EQ(s.postFrames, expected.postFrames);
  EXPECT_EQ(s.startSkip, expected.startSkip);
  EXPECT_EQ(s.compareDistance, expected.compareDistance);
  EXPECT_EQ(s.flags, expected.flags);
  EXPECT_EQ(s.eventNumber, expected.eventNumber);
  EXPECT_EQ(s.spotSize, expected.spotSize);
  EXPECT_EQ(s.maxEventFrames, expected.maxEventFrames);
  EXPECT_EQ(s.textOffset, expected.textOffset);
  EXPECT_EQ(s.viewGain, expected.viewGain);
  EXPECT_EQ(s.peakWeight, expected.peakWeight);
  EXPECT_EQ(s.clockOffset, expected.clockOffset);
}

// Some bit has to be set, because flags of 0 would keep the stored full-rate value. At half rate a
// given frame count is halved, rounding down: postFrames 31 becomes 15. preFrames must also end
// above compareDistance: 10 halves to 5, but with compareDistance 6 it is raised to 7. Counts not
// given are not halved, so postFrames stays 30 when just preFrames is passed.
constexpr DWORD kHalfRate = MD_NTSC;  // MD_FULL_RATE clear

// Since 0 keeps the old value, maxEventFrames needs -1 to store 0. The combined gain and weight
// splits at the hundreds: 1005 / 100 gives gain 10, the remainder gives weight 5. The low clock
// half is taken as unsigned, so low -1 with high 0 yields 0xFFFFFFFF and not -1; a negative offset
// needs high -1 as well.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsRule,
    testing::Values(
        RuleCase{"MaxEventFramesMinusOneRecordsNothing", [](auto& a) { a.maxEventFrames = -1; },
                 [](auto& e) { e.maxEventFrames = 0; }},
        RuleCase{"MaxEventFramesMinusTwoIsUnlimited", [](auto& a) { a.maxEventFrames = -2; },
                 [](auto& e) { e.maxEventFrames = -2; }},
        RuleCase{"HalfRatePreFramesNotAboveCompareDistance",
                 [](auto& a) { a.flags = kHalfRate; a.preFrames = 3; },
                 [](auto& e) { e.flags = kHalfRate; e.preFrames = 2; }},
        RuleCase{"HalfRatePreFramesHalved", [](auto& a) { a.flags = kHalfRate; a.preFrames = 10; },
                 [](auto& e) { e.flags = kHalfRate; e.preFrames = 5; }},
        RuleCase{"HalfRateSeesTheNewCompareDistance",
                 [](auto& a) { a.flags = kHalfRate; a.compareDistance = 6; a.preFrames = 10; },
                 [](auto& e) { e.flags = kHalfRate; e.compareDistance = 6; e.preFrames = 7; }},
        RuleCase{"FullRatePreFramesKept", [](auto& a) { a.preFrames = 3; a.compareDistance = 5; },
                 [](auto& e) { e.preFrames = 3; e.compareDistance = 5; }},
        RuleCase{"HalfRatePostFramesAndStartSkipHalved",
                 [](auto& a) { a.flags = kHalfRate; a.postFrames = 31; a.startSkip = 5; },
                 [](auto& e) { e.flags = kHalfRate; e.postFrames = 15; e.startSkip = 2; }},
        RuleCase{"NegativeEventNumberStoredAsZero",
                 [](auto& a) { a.eventNumber = -5; }, [](auto& e) { e.eventNumber = 0; }},
        RuleCase{"NegativeTextOffsetStoredAsZero", [](auto& a) { a.textOffset = -3; },
                 [](auto& e) { e.textOffset = 0; }},
        RuleCase{"ViewGainAndPeakWeight", [](auto& a) { a.viewGainAndPeakWeight = 1005; },
                 [](auto& e) { e.viewGain = 10; e.peakWeight = 5; }},
        RuleCase{"ClockOffsetHalvesTogether",
                 [](auto& a) { a.clockOffsetLow = -1; a.clockOffsetHigh = 0; },
                 [](auto& e) { e.clockOffset = 0xFFFFFFFFll; }},
        RuleCase{"ClockOffsetNegative",
                 [](auto& a) { a.clockOffsetLow = -3600; a.clockOffsetHigh = -1; },
                 [](auto& e) { e.clockOffset = -3600; }},
        RuleCase{"NegativeSpotSizeNotStored", [](auto& a) { a.spotSize = -1; },
                 [](auto& e) { e.spotSize = 4; }},
        RuleCase{"PositiveSpotSizeStored", [](auto& a) { a.spotSize = 7; },
                 [](auto& e) { e.spotSize = 7; }},
        // Offsets into the ring are held to 1..148 and 0..148 behind the newest frame.
        RuleCase{"CompareDistanceBeyondTheRing", [](auto& a) { a.compareDistance = 500; },
                 [](auto& e) { e.compareDistance = 148; }},
        RuleCase{"NegativeCompareDistance", [](auto& a) { a.compareDistance = -4; },
                 [](auto& e) { e.compareDistance = 1; }},
        RuleCase{"PreFramesBeyondTheRing", [](auto& a) { a.preFrames = 149; },
                 [](auto& e) { e.preFrames = 148; }},
        RuleCase{"NegativePreFrames", [](auto& a) { a.preFrames = -30; },
                 [](auto& e) { e.preFrames = 0; }}),
    [](const testing::TestParamInfo<RuleCase>& p) { return p.param.name; });

TEST(DetectionSettings, BackgroundResetAndWarmupFollowTheNewRate) {
  DetectionSettings s;
  SettingsArguments a;
  // A negative size is not stored as a size, but it does request the background reset.
  a.spotSize = -1;
  EXPECT_TRUE(ApplySettings(s, a).backgroundReset);
  s = DetectionSettings{};
  EXPECT_EQ(ApplySettings(s, a).warmupFrames, 128);
  // The same call that clears full rate already returns 64, so the warm-up is worked out from the
  // new flags, not the previous ones.
  a.flags = kHalfRate;
  EXPECT_EQ(ApplySettings(s, a).warmupFrames, 64);
  a.spotSize = 3;
  EXPECT_FALSE(ApplySettings(s, a).backgroundReset);
}

TEST(DetectionSettings, AreasCopiedOnlyWhenGiven) {
  DetectionSettings s;
  const RECT areas[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 0}, {9, 10, 11, 12}};
  SettingsArguments a;
  a.areas = areas;
  ApplySettings(s, a);
  // The last rectangle arrives although the one before it is all zero, so an empty area does not
  // end the copy.
  EXPECT_EQ(s.areas[3].right, 11);
  a.areas = nullptr;
  ApplySettings(s, a);
  EXPECT_EQ(s.areas[1].left, 5);
}

// The expected rows fit min(height, 240) - 8 - textOffset: height 480 with offset 10 gives 240 - 8
// - 10 = 222, and height 120 gives 112.
TEST(DetectionSettings, TextRow) {
  DetectionSettings s;
  s.height = 480;
  s.textOffset = 10;
  EXPECT_EQ(TextRow(s), 222);
  s.height = 120;
  s.textOffset = 0;
  EXPECT_EQ(TextRow(s), 112);
}

}  // namespace
