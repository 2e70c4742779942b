#include "filter/detector/detection_settings.h"

#include <algorithm>

namespace {

LONG HalveAtHalfRate(const DetectionSettings& s, LONG value) {
  return s.FullRate() ? value : value / 2;
}

}  // namespace

SettingsEffects ApplySettings(DetectionSettings& s, const SettingsArguments& a) {
  SettingsEffects effects;

  s.notifyWindow = a.notifyWindow;  // 0 included: it silences the event message
  if (a.flags != 0) s.flags = a.flags;
  if (a.width != 0) s.width = a.width;
  if (a.height != 0) s.height = a.height;
  if (a.minChangedPixels != 0) s.minChangedPixels = a.minChangedPixels;
  if (a.level != 0) s.level = a.level;
  if (a.compareDistance != 0) s.compareDistance = std::clamp<LONG>(a.compareDistance, 1, kMaxFramesBack);
  if (a.preFrames != 0) {
    LONG pre = a.preFrames;
    if (!s.FullRate()) {
      pre = a.preFrames / 2;
      // The delayed frame must lie behind the reference frame of the comparison.
      if (pre <= s.compareDistance) pre = s.compareDistance + 1;
    }
    s.preFrames = std::clamp<LONG>(pre, 0, kMaxFramesBack);
  }
  if (a.postFrames != 0) s.postFrames = HalveAtHalfRate(s, a.postFrames);
  if (a.startSkip != 0) s.startSkip = HalveAtHalfRate(s, a.startSkip);
  if (a.eventNumber != 0) s.eventNumber = std::max<LONG>(a.eventNumber, 0);
  if (a.spotLevel != 0) s.spotLevel = a.spotLevel;
  if (a.spotRatio != 0) s.spotRatio = a.spotRatio;
  if (a.spotSize < 0) {
    effects.backgroundReset = true;
    effects.warmupFrames = s.FullRate() ? kWarmupFullRate : kWarmupHalfRate;
  } else if (a.spotSize > 0) {
    s.spotSize = a.spotSize;
  }
  if (a.clockOffsetLow != 0 || a.clockOffsetHigh != 0) {
    s.clockOffset = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.clockOffsetHigh)) << 32) |
        static_cast<std::uint32_t>(a.clockOffsetLow));
  }
  if (a.maxEventFrames != 0) s.maxEventFrames = a.maxEventFrames == -1 ? 0 : a.maxEventFrames;
  if (a.areas != nullptr) std::copy(a.areas, a.areas + kAreaCount, s.areas);
  if (a.textOffset != 0) s.textOffset = std::max<LONG>(a.textOffset, 0);
  if (a.viewGainAndPeakWeight != 0) {
    s.viewGain = a.viewGainAndPeakWeight / 100;
    s.peakWeight = a.viewGainAndPeakWeight % 100;
  }
  return effects;
}
