// The spot mask, the contrast image and the live view: small steady bright spots of the background
// are searched with a 5 x 5 neighbourhood mean and masked out of detection, a two-pixel band along
// every area's edge is masked as well, and the live frame's area pixels can show the detector's
// working images.
#pragma once

#include <cstdint>

#include "filter/detector/frame_geometry.h"

// Footprint classes 1..7: the pixels marked around a spot centre, as row offsets with the column
// offsets they cover.
struct FootprintRow {
  int dy;
  int dxFirst;
  int dxLast;
};
struct Footprint {
  int rowCount;
  FootprintRow rows[7];
};
const Footprint& FootprintOfClass(int footprintClass);  // 1..7

// The class a spot gets under spotSize: 0 (no footprint) outside 1..7.
int FootprintClass(int spotSize, std::int64_t g, std::int64_t h, std::int64_t spotRatio);

// Luma value that footprints are painted with: 1, 254, or 0 for no painting.
int SpotPaintValue(DWORD flags);

struct SpotSearch {
  int width = 0;
  int height = 0;
  LONG spotLevel = 0;
  LONG spotRatio = 0;
  LONG spotSize = 0;
  int paint = 0;  // luma of painted footprints, 0: none
};

// Marks the border band of every area: its two top and bottom rows and two pixels at each end of
// the other rows.
void MarkAreaBorders(const PixelArea* areas, int areaCount, int width, BYTE* spotMask);

// Scratch of the search, one entry per frame column.
struct SpotScratch {
  std::int16_t coarseRows[7][kMaxSpotColumns];  // a window's five rows, the entering one, a spare
  std::int16_t coarseSums[kMaxSpotColumns];
  std::int16_t nextCoarseSums[kMaxSpotColumns];
  std::int32_t columnSums[kMaxSpotColumns];
  std::int32_t nextColumnSums[kMaxSpotColumns];
  BYTE spots[kMaxSpotColumns];
};

// Clears every area's interior, then searches each interior of at least one pixel for spots:
// writes the contrast image over the interiors and marks footprints in the mask (and paints them
// into live, when live.luma is not null), only inside the frame. Areas are at most
// kMaxSpotColumns wide.
void RebuildSpotMask(const SpotSearch& search, const PixelArea* areas, int areaCount,
                     const std::int32_t* background, std::int32_t* contrast, BYTE* spotMask,
                     const LumaPlane& live, SpotScratch& scratch);

// Replaces the area pixels of the live frame by the long-term mean (noSpots) or by the spot
// contrast plus the weighted peak, clamped to 0..255.
struct LiveViewInputs {
  bool noSpots = false;
  LONG viewGain = 1;
  LONG peakWeight = 0;
  const std::int32_t* background = nullptr;
  const std::int32_t* contrast = nullptr;
  const BYTE* peak = nullptr;
};
void DrawLiveView(const LiveViewInputs& in, const PixelArea* areas, int areaCount,
                  const LumaPlane& live);

// Zeroes the peak image over every area.
void ClearPeak(const PixelArea* areas, int areaCount, int width, BYTE* peak);
