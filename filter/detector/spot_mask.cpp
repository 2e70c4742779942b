#include "filter/detector/spot_mask.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr Footprint kFootprints[7] = {
    {1, {{0, 0, 0}}},
    {3, {{-1, 0, 0}, {0, -1, 1}, {1, 0, 0}}},
    {3, {{-1, -1, 1}, {0, -1, 1}, {1, -1, 1}}},
    {5, {{-2, 0, 0}, {-1, -1, 1}, {0, -2, 2}, {1, -1, 1}, {2, 0, 0}}},
    {5, {{-2, -1, 1}, {-1, -2, 2}, {0, -2, 2}, {1, -2, 2}, {2, -1, 1}}},
    {7, {{-3, 0, 0}, {-2, -2, 2}, {-1, -2, 2}, {0, -3, 3}, {1, -2, 2}, {2, -2, 2}, {3, 0, 0}}},
    {7, {{-3, -2, 2}, {-2, -3, 3}, {-1, -3, 3}, {0, -3, 3}, {1, -3, 3}, {2, -3, 3}, {3, -2, 2}}},
};

// Small, normal and large class for each spotSize 1..7.
constexpr int kClassBySize[7][3] = {
    {1, 1, 1}, {1, 2, 3}, {1, 3, 5}, {1, 4, 6}, {3, 5, 6}, {4, 5, 7}, {5, 6, 7},
};

constexpr std::int32_t kNeighbours = 24;

std::ptrdiff_t Index(int x, int y, int width) { return static_cast<std::ptrdiff_t>(y) * width + x; }

bool HasInterior(const PixelArea& a) { return a.Width() >= 5 && a.Height() >= 5; }

void MarkFootprint(const SpotSearch& s, int cls, int x, int y, BYTE* mask, const LumaPlane& live) {
  const Footprint& fp = kFootprints[cls - 1];
  for (int r = 0; r < fp.rowCount; ++r) {
    const int yy = y + fp.rows[r].dy;
    if (yy < 0 || yy >= s.height) continue;
    const int x0 = std::max(x + fp.rows[r].dxFirst, 0);
    const int x1 = std::min(x + fp.rows[r].dxLast, s.width - 1);
    for (int xx = x0; xx <= x1; ++xx) {
      mask[Index(xx, yy, s.width)] = 1;
      if (s.paint != 0 && live.luma != nullptr) live.At(xx, yy) = static_cast<BYTE>(s.paint);
    }
  }
}

// The row loops are built for the x86-64-v2 base and for AVX2, chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SKYVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SKYVANE_VECTOR_CLONES
#endif

// One centre row: the contrast of every centre, spot or not, with the window sums taken from the
// column sums; T is wide enough for G x 100 and H x spotRatio. Returns whether any centre is a spot.
// The background is never negative, so W - G is not either and the division can be unsigned.
template <class T>
SKYVANE_VECTOR_CLONES bool ContrastRow(const std::int32_t* __restrict cs, const std::int32_t* __restrict g,
                 std::int32_t* __restrict contrast, BYTE* __restrict spots, int n, T level,
                 T ratio) {
  int any = 0;
  for (int k = 0; k < n; ++k) {
    // Window of the centre k + 2 of the area's columns: columns k .. k + 4.
    const std::int32_t w = cs[k] + cs[k + 1] + cs[k + 2] + cs[k + 3] + cs[k + 4];
    const std::int32_t gv = g[k];
    const std::int32_t h = static_cast<std::int32_t>(static_cast<std::uint32_t>(w - gv) / kNeighbours);
    const bool spot = T(gv) >= T(h) + level && T(gv) * 100 > T(h) * ratio;
    contrast[k] = spot ? gv - h : 0;
    spots[k] = spot;
    any |= spot;
  }
  return any != 0;
}

// Moves the column sums down one row: the row below the window enters, the top one leaves.
SKYVANE_VECTOR_CLONES void SlideColumnSums(std::int32_t* __restrict cs, const std::int32_t* __restrict enter,
                                           const std::int32_t* __restrict leave, int cols) {
  for (int k = 0; k < cols; ++k) cs[k] += enter[k] - leave[k];
}

}  // namespace

const Footprint& FootprintOfClass(int footprintClass) { return kFootprints[footprintClass - 1]; }

int FootprintClass(int spotSize, std::int64_t g, std::int64_t h, std::int64_t spotRatio) {
  if (spotSize < 1 || spotSize > 7) return 0;
  const std::int64_t r2 = 2 * spotRatio - 99;
  const std::int64_t r3 = 4 * spotRatio - 298;
  const int* classes = kClassBySize[spotSize - 1];
  if (g * 100 <= h * r2) return classes[0];
  if (g * 100 > h * r3) return classes[2];
  return classes[1];
}

int SpotPaintValue(DWORD flags) {
  if (!(flags & MD_SPOT_MARK_BRIGHT)) return 1;
  return (flags & MD_SPOT_MARK_OFF) ? 0 : 254;
}

void MarkAreaBorders(const PixelArea* areas, int areaCount, int width, BYTE* spotMask) {
  for (int n = 0; n < areaCount; ++n) {
    const PixelArea& a = areas[n];
    if (a.Empty()) continue;
    for (int y = a.top; y < a.bottom; ++y) {
      BYTE* row = spotMask + Index(0, y, width);
      if (y < a.top + 2 || y >= a.bottom - 2) {
        std::memset(row + a.left, 1, a.Width());
        continue;
      }
      const int band = std::min(2, a.Width());
      std::memset(row + a.left, 1, band);
      std::memset(row + a.right - band, 1, band);
    }
  }
}

void RebuildSpotMask(const SpotSearch& s, const PixelArea* areas, int areaCount,
                     const std::int32_t* background, std::int32_t* contrast, BYTE* spotMask,
                     const LumaPlane& live, SpotScratch& scratch) {
  const int w = s.width;
  // Every interior is cleared before any search, so a footprint reaching into another area
  // survives that area's clearing.
  for (int n = 0; n < areaCount; ++n) {
    const PixelArea& a = areas[n];
    if (!HasInterior(a)) continue;
    for (int y = a.top + 2; y < a.bottom - 2; ++y)
      std::memset(spotMask + Index(a.left + 2, y, w), 0, a.Width() - 4);
  }

  const std::int64_t level = static_cast<std::int64_t>(s.spotLevel) * 16384;
  const std::int64_t ratio = s.spotRatio;
  // G <= 255 x 16384 and H as well, so 32-bit compares hold while these stay moderate.
  const bool narrow = level >= -(1 << 30) && level <= (1 << 30) && ratio >= -500 && ratio <= 500;

  for (int n = 0; n < areaCount; ++n) {
    const PixelArea& a = areas[n];
    if (!HasInterior(a)) continue;
    const int cols = a.Width();
    std::int32_t* cs = scratch.columnSums;
    BYTE* spots = scratch.spots;
    for (int k = 0; k < cols; ++k) cs[k] = 0;
    for (int y = a.top; y < a.top + 5; ++y) {
      const std::int32_t* bg = background + Index(a.left, y, w);
      for (int k = 0; k < cols; ++k) cs[k] += bg[k];
    }
    const int centres = cols - 4;
    for (int y = a.top + 2; y < a.bottom - 2; ++y) {
      const std::ptrdiff_t i0 = Index(a.left + 2, y, w);
      const bool any =
          narrow ? ContrastRow<std::int32_t>(cs, background + i0, contrast + i0, spots, centres,
                                             static_cast<std::int32_t>(level),
                                             static_cast<std::int32_t>(ratio))
                 : ContrastRow<std::int64_t>(cs, background + i0, contrast + i0, spots, centres,
                                             level, ratio);
      if (any) {
        // Spots are few: jump from one to the next.
        for (const BYTE* hit = static_cast<const BYTE*>(std::memchr(spots, 1, centres)); hit != nullptr;
             hit = static_cast<const BYTE*>(std::memchr(hit + 1, 1, spots + centres - hit - 1))) {
          const int k = static_cast<int>(hit - spots);
          const std::int32_t wsum = cs[k] + cs[k + 1] + cs[k + 2] + cs[k + 3] + cs[k + 4];
          const std::int32_t g = background[i0 + k];
          const std::int32_t h = (wsum - g) / kNeighbours;
          const int cls = FootprintClass(s.spotSize, g, h, ratio);
          if (cls != 0) MarkFootprint(s, cls, a.left + 2 + k, y, spotMask, live);
        }
      }
      if (y + 1 < a.bottom - 2)
        SlideColumnSums(cs, background + Index(a.left, y + 3, w), background + Index(a.left, y - 2, w), cols);
    }
  }
}

void DrawLiveView(const LiveViewInputs& in, const PixelArea* areas, int areaCount,
                  const LumaPlane& live) {
  const std::int64_t gain = in.viewGain;
  const std::int64_t weight = in.peakWeight;
  for (int n = 0; n < areaCount; ++n) {
    const PixelArea& a = areas[n];
    if (a.Empty()) continue;
    for (int y = a.top; y < a.bottom; ++y) {
      const std::ptrdiff_t i0 = Index(a.left, y, live.width);
      BYTE* out = &live.At(a.left, y);
      const int step = live.step;
      const int cols = a.Width();
      if (in.noSpots) {
        const std::int32_t* bg = in.background + i0;
        for (int k = 0; k < cols; ++k) {
          const std::int64_t v = (bg[k] + std::int64_t{8192}) * gain / 163840;
          out[k * step] = static_cast<BYTE>(std::clamp<std::int64_t>(v, 0, 255));
        }
      } else {
        const std::int32_t* ct = in.contrast + i0;
        const BYTE* pk = in.peak + i0;
        for (int k = 0; k < cols; ++k) {
          const std::int64_t v = (ct[k] + std::int64_t{8192}) * gain / 16384 + pk[k] * weight;
          out[k * step] = static_cast<BYTE>(std::clamp<std::int64_t>(v, 0, 255));
        }
      }
    }
  }
}

void ClearPeak(const PixelArea* areas, int areaCount, int width, BYTE* peak) {
  for (int n = 0; n < areaCount; ++n) {
    const PixelArea& a = areas[n];
    if (a.Empty()) continue;
    for (int y = a.top; y < a.bottom; ++y) std::memset(peak + Index(a.left, y, width), 0, a.Width());
  }
}
