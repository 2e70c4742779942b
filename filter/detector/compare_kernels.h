// The four ways of comparing a frame with its reference inside one area. Each visits the area's
// rows top to bottom and pixels left to right, counts the changed pixels (or 2 x 2 blocks), raises
// the peak image where a pixel counts and tracks the largest difference, the first position in
// visiting order winning a tie. The background variants also update the running background.
#pragma once

#include <cstdint>

#include "filter/detector/frame_geometry.h"

enum class CompareVariant { PlainPixel, PlainBlock, BackgroundPixel, BackgroundBlock };

CompareVariant SelectCompareVariant(DWORD flags);

// Results gathered over the areas of one frame, in visiting order.
struct CompareTally {
  int count = 0;
  int maxDiff = 0;
  int maxX = 0;
  int maxY = 0;
};

struct CompareInputs {
  const BYTE* cur = nullptr;  // luma of pixel (0, 0) of the current frame
  const BYTE* ref = nullptr;  // the same in the reference frame
  int step = 1;
  int width = 0;
  int height = 0;
  int level = 0;
  bool brightnessGate = true;
  const BYTE* spotMask = nullptr;   // background variants
  BYTE* peak = nullptr;
  std::int32_t* background = nullptr;  // background variants
};

// Pixels the pixel variants take in one pass where an area is as wide as the frame.
inline constexpr int kCompareRunPixels = 8192;

// Room for the differences of one pass and two rows of pair sums per frame; width never exceeds
// kMaxSpotColumns.
struct CompareScratch {
  BYTE diff8[kCompareRunPixels];
  std::uint16_t curPairs[2][kMaxSpotColumns + 1];
  std::uint16_t refPairs[2][kMaxSpotColumns + 1];
};

void CompareArea(CompareVariant variant, const CompareInputs& in, const PixelArea& area,
                 CompareScratch& scratch, CompareTally& tally);
