// The update rules of the detection parameters: which argument changes which field, in which order,
// and what the detector must do afterwards.
#pragma once

#include "filter/detector/motion_control.h"

// The twenty arguments of SetDetectionSettings, as they arrive.
struct SettingsArguments {
  HWND notifyWindow = nullptr;
  LONG width = 0;
  LONG height = 0;
  LONG minChangedPixels = 0;
  LONG level = 0;
  LONG preFrames = 0;
  LONG postFrames = 0;
  LONG compareDistance = 0;
  LONG startSkip = 0;
  DWORD flags = 0;
  LONG eventNumber = 0;
  LONG spotLevel = 0;
  LONG spotRatio = 0;
  LONG spotSize = 0;
  LONG maxEventFrames = 0;
  LONG textOffset = 0;
  LONG viewGainAndPeakWeight = 0;
  LONG clockOffsetLow = 0;
  LONG clockOffsetHigh = 0;
  const RECT* areas = nullptr;
};

// Offsets into the frame ring must name a slot behind the newest one: 0..148 frames back.
inline constexpr LONG kMaxFramesBack = kFrameRingSlots - 1;

// Frames without detection after a background reset.
inline constexpr int kWarmupFullRate = 128;
inline constexpr int kWarmupHalfRate = 64;

struct SettingsEffects {
  // A negative spotSize asked for the background to be zeroed and this warm-up to start.
  bool backgroundReset = false;
  int warmupFrames = 0;
};

// Applies the arguments in the order 1, 10, 2, 3, 4, 5, 8, 6, 7, 9, 11 to 14, 18 and 19, 15, 20,
// 16, 17, so that the half-rate rules see the new flag word and preFrames the new compareDistance.
// compareDistance and preFrames are kept within 1..148 and 0..148 so that every slot they name
// lies in the ring.
SettingsEffects ApplySettings(DetectionSettings& s, const SettingsArguments& a);

// The overlay's text row, in its 240-line coordinates.
inline LONG TextRow(const DetectionSettings& s) {
  return (s.height < 240 ? s.height : 240) - s.textOffset - 8;
}
