#include "filter/detector/spot_mask.h"
#include "filter/detector/vector_clones.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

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
  const bool paint = s.paint != 0 && live.luma != nullptr;
  const BYTE value = static_cast<BYTE>(s.paint);
  for (int r = 0; r < fp.rowCount; ++r) {
    const int yy = y + fp.rows[r].dy;
    if (yy < 0 || yy >= s.height) continue;
    const int x0 = std::max(x + fp.rows[r].dxFirst, 0);
    const int x1 = std::min(x + fp.rows[r].dxLast, s.width - 1);
    BYTE* row = mask + Index(x0, yy, s.width);
    for (int k = 0; k <= x1 - x0; ++k) row[k] = 1;
    if (paint) {
      BYTE* out = &live.At(x0, yy);
      const int step = live.step;
      for (int k = 0; k <= x1 - x0; ++k) out[k * step] = value;
    }
  }
}


// The background holds luma x 16384 for luma 0..255 (it starts at 0 and only ever averages luma
// in), so every value, G and H lie in 0 .. kBackgroundLimit - 1.
constexpr std::int32_t kBackgroundLimit = 256 * 16384;

// H = (W - G) / 24 with W - G never negative, so the division is an unsigned one.
inline std::int32_t NeighbourMean(std::int32_t w, std::int32_t g) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(w - g) / kNeighbours);
}

// The level half of the spot test, G >= H + L, without the division: for the integer G - L,
// (W - G) / 24 <= G - L holds exactly when W - G < 24 x (G - L + 1), that is W <= 25 G + bound
// with bound = 23 - 24 L. G - H lies within +-kBackgroundLimit, so a level beyond that decides
// exactly as one at the limit does, and the clamped level keeps the coarse bound below in 16 bits.
std::int64_t LevelBound(std::int64_t level) {
  return 23 - 24 * std::clamp<std::int64_t>(level, -kBackgroundLimit, kBackgroundLimit);
}

// Most centres fail the level test by far, so the search first runs it on a coarse copy of the
// background in 16-bit lanes, c = b / 4096 (0..1023), and takes the exact test only where that
// one passes. With q = 4096, q c <= b <= q c + q - 1 for every value, so the coarse window sum Wc
// and centre cG give q Wc <= W and 25 G <= 25 q cG + 25 (q - 1): every centre with
// W <= 25 G + bound has Wc - 25 cG <= (25 (q - 1) + bound) / q, rounded down. Wc - 25 cG lies
// within +-25 x 1023 and the coarse bound within +-24601, so both fit 16 bits.
constexpr int kCoarseShift = 12;
constexpr int kCoarseRows = 6;  // the five rows of a window and the one entering it

std::int16_t CoarseBound(std::int64_t bound) {
  return static_cast<std::int16_t>((25 * ((std::int64_t{1} << kCoarseShift) - 1) + bound) >> kCoarseShift);
}

SKYVANE_VECTOR_CLONES void CoarseRow(const std::int32_t* __restrict bg, std::int16_t* __restrict coarse, int n) {
  for (int k = 0; k < n; ++k) coarse[k] = static_cast<std::int16_t>(bg[k] >> kCoarseShift);
}

// The coarse test over one centre row: marks and counts the candidates and writes a zero contrast
// everywhere (the few spots overwrite theirs afterwards). It also moves the coarse column sums down
// one row for the columns it covers: the row below the window enters (taken into the coarse rows
// on the way) and the top one leaves.
SKYVANE_VECTOR_CLONES int CandidateRow(const std::int16_t* __restrict cs, const std::int16_t* __restrict centre,
                                       const std::int32_t* __restrict enterBackground,
                                       std::int16_t* __restrict enter, const std::int16_t* __restrict leave,
                                       std::int16_t* __restrict nextCs, std::int32_t* __restrict contrast,
                                       BYTE* __restrict candidates, int n, std::int16_t bound) {
  std::uint16_t count = 0;  // a row has at most 900 centres
  for (int k = 0; k < n; ++k) {
    // Window of the centre k + 2 of the area's columns: columns k .. k + 4.
    const auto excess = static_cast<std::int16_t>(cs[k] + cs[k + 1] + cs[k + 2] + cs[k + 3] + cs[k + 4] -
                                                  25 * centre[k]);
    const BYTE candidate = excess <= bound;
    candidates[k] = candidate;
    count = static_cast<std::uint16_t>(count + candidate);
    contrast[k] = 0;
    const auto entering = static_cast<std::int16_t>(enterBackground[k] >> kCoarseShift);
    enter[k] = entering;
    nextCs[k] = static_cast<std::int16_t>(cs[k] + entering - leave[k]);
  }
  return count;
}

// Exact column sums moved down one row: the row below the window enters, the top one leaves.
SKYVANE_VECTOR_CLONES void SlideColumnSums(const std::int32_t* __restrict cs, const std::int32_t* __restrict enter,
                                           const std::int32_t* __restrict leave, std::int32_t* __restrict nextCs,
                                           int n) {
  for (int k = 0; k < n; ++k) nextCs[k] = cs[k] + enter[k] - leave[k];
}

// Exact column sums of the five rows of a centre row's window, for rows with many candidates.
SKYVANE_VECTOR_CLONES void ColumnSums(const std::int32_t* __restrict top, int width, std::int32_t* __restrict cs,
                                      int n) {
  for (int k = 0; k < n; ++k)
    cs[k] = top[k] + top[k + width] + top[k + 2 * width] + top[k + 3 * width] + top[k + 4 * width];
}

// The exact window sum of the centre k + 2 of an area's columns: columns k .. k + 4.
inline std::int32_t WindowSum(const std::int32_t* cs, int k) {
  return cs[k] + cs[k + 1] + cs[k + 2] + cs[k + 3] + cs[k + 4];
}

// The exact spot test for every centre of a row, for rows with many candidates; T is wide enough
// for G x 100 and H x spotRatio.
template <class T>
SKYVANE_VECTOR_CLONES int ContrastRow(const std::int32_t* __restrict cs, const std::int32_t* __restrict g,
                                      std::int32_t* __restrict contrast, BYTE* __restrict spots, int n,
                                      T level, T ratio) {
  int passing = 0;  // centres that pass the level test
  for (int k = 0; k < n; ++k) {
    const std::int32_t gv = g[k];
    const std::int32_t h = NeighbourMean(WindowSum(cs, k), gv);
    const bool levelled = T(gv) >= T(h) + level;
    const bool spot = levelled && T(gv) * 100 > T(h) * ratio;
    contrast[k] = spot ? gv - h : 0;
    spots[k] = spot;
    passing += levelled;
  }
  return passing;
}

// The 5 x 5 sum whose top-left value is at `top`.
inline std::int32_t BlockSum(const std::int32_t* top, int width) {
  std::int32_t sum = 0;
  for (int dy = 0; dy < 5; ++dy)
    for (int dx = 0; dx < 5; ++dx) sum += top[dy * width + dx];
  return sum;
}

// Rows with at most this many candidates sum their windows one by one; rows with more take the
// exact vector test.
constexpr int kFewCandidates = 40;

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
  auto clearInteriorRow = [&](const PixelArea& a, int y) {
    std::memset(spotMask + Index(a.left + 2, y, w), 0, a.Width() - 4);
  };
  // Every interior is cleared before any search, so a footprint reaching into another area
  // survives that area's clearing. Nothing is marked before the first search, so the first
  // searched area clears its rows as the search reaches them, while they are still in cache for
  // its own footprints (which reach three rows down).
  int first = -1;
  for (int n = 0; n < areaCount; ++n) {
    const PixelArea& a = areas[n];
    if (!HasInterior(a)) continue;
    if (first < 0) {
      first = n;
      continue;
    }
    for (int y = a.top + 2; y < a.bottom - 2; ++y) clearInteriorRow(a, y);
  }

  const std::int64_t level = static_cast<std::int64_t>(s.spotLevel) * 16384;
  const std::int64_t ratio = s.spotRatio;
  const std::int16_t coarseBound = CoarseBound(LevelBound(level));
  // G and H stay below kBackgroundLimit, so 32-bit compares hold while these stay moderate.
  const bool narrow = level >= -(1 << 30) && level <= (1 << 30) && ratio >= -500 && ratio <= 500;

  for (int n = 0; n < areaCount; ++n) {
    const PixelArea& a = areas[n];
    if (!HasInterior(a)) continue;
    const int cols = a.Width();
    const int centres = cols - 4;
    // Coarse rows live in slot (row - top) % 6; the column sums cover the current window.
    static_assert(std::extent_v<decltype(SpotScratch::coarseRows)> == kCoarseRows + 1);
    auto coarse = [&](int y) { return scratch.coarseRows[(y - a.top) % kCoarseRows]; };
    std::int16_t* cs = scratch.coarseSums;
    std::int16_t* nextCs = scratch.nextCoarseSums;
    BYTE* found = scratch.spots;
    // Rows whose centres mostly pass the level test (a background with much fixed-pattern noise,
    // or a level of at most 0) gain nothing from the coarse test, and their neighbours usually
    // fare the same: after such a row the search carries exact column sums down instead, until a
    // row has few centres passing again and the coarse sums are rebuilt for the next one.
    auto rebuildCoarse = [&](int top) {
      for (int k = 0; k < cols; ++k) cs[k] = 0;
      for (int y = top; y < top + 5; ++y) {
        std::int16_t* row = coarse(y);
        CoarseRow(background + Index(a.left, y, w), row, cols);
        for (int k = 0; k < cols; ++k) cs[k] = static_cast<std::int16_t>(cs[k] + row[k]);
      }
    };
    rebuildCoarse(a.top);
    std::int32_t* exact = scratch.columnSums;
    std::int32_t* nextExact = scratch.nextColumnSums;
    bool crowded = false;
    int uncleared = n == first ? a.top + 2 : a.bottom - 2;
    for (int y = a.top + 2; y < a.bottom - 2; ++y) {
      for (; uncleared < std::min(y + 4, a.bottom - 2); ++uncleared) clearInteriorRow(a, uncleared);
      const std::ptrdiff_t i0 = Index(a.left + 2, y, w);
      const std::int32_t* g = background + i0;
      const std::int32_t* windowTop = background + Index(a.left, y - 2, w);
      const bool last = y + 1 == a.bottom - 2;
      bool few = false;
      if (!crowded) {
        // After the last centre row the sums are not needed: the row itself stands in for the one
        // that would enter (which may lie below the frame), into a spare coarse row.
        const std::int32_t* entering = background + Index(a.left, last ? y : y + 3, w);
        std::int16_t* enter = last ? scratch.coarseRows[kCoarseRows] : coarse(y + 3);
        const std::int16_t* leave = coarse(y - 2);
        const int candidates = CandidateRow(cs, coarse(y) + 2, entering, enter, leave, nextCs, contrast + i0,
                                            found, centres, coarseBound);
        for (int k = centres; k < cols; ++k) {
          enter[k] = static_cast<std::int16_t>(entering[k] >> kCoarseShift);
          nextCs[k] = static_cast<std::int16_t>(cs[k] + enter[k] - leave[k]);
        }
        std::swap(cs, nextCs);
        if (candidates == 0) continue;
        // A few candidates take their window sums straight from the background.
        few = candidates <= kFewCandidates;
        if (!few) ColumnSums(windowTop, w, exact, cols);
      }
      const std::int32_t* rowSums = exact;
      if (!few) {
        const int passing =
            narrow ? ContrastRow<std::int32_t>(exact, g, contrast + i0, found, centres,
                                               static_cast<std::int32_t>(level), static_cast<std::int32_t>(ratio))
                   : ContrastRow<std::int64_t>(exact, g, contrast + i0, found, centres, level, ratio);
        const bool stays = passing > kFewCandidates;
        if (!last && stays) {
          SlideColumnSums(exact, background + Index(a.left, y + 3, w), windowTop, nextExact, cols);
          std::swap(exact, nextExact);
        } else if (!last && crowded) {
          rebuildCoarse(y - 1);
        }
        crowded = stays;
      }
      // Candidates (or, after the vector test, spots) are few: jump from one to the next.
      for (const BYTE* hit = static_cast<const BYTE*>(std::memchr(found, 1, centres)); hit != nullptr;
           hit = static_cast<const BYTE*>(std::memchr(hit + 1, 1, found + centres - hit - 1))) {
        const int k = static_cast<int>(hit - found);
        const std::int32_t window = few ? BlockSum(windowTop + k, w) : WindowSum(rowSums, k);
        const std::int32_t gv = g[k];
        const std::int32_t h = NeighbourMean(window, gv);
        if (gv < h + level || std::int64_t{gv} * 100 <= std::int64_t{h} * ratio) continue;
        contrast[i0 + k] = gv - h;
        const int cls = FootprintClass(s.spotSize, gv, h, ratio);
        if (cls != 0) MarkFootprint(s, cls, a.left + 2 + k, y, spotMask, live);
      }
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
