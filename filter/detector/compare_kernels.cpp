#include "filter/detector/compare_kernels.h"
#include "filter/detector/vector_clones.h"

#include <algorithm>
#include <cstddef>
#include <utility>

// Every kernel is one loop over a row, or over a run of whole rows, written for the vectoriser
// (selects instead of branches, the narrowest lanes that hold the values): it gates, counts, raises
// the peak, updates the background and leaves each position's difference in a buffer. The maximum
// is located in that buffer only when it beats the running maximum, which keeps the first-position
// tie rule exact. The block variants first sum horizontal pairs once per row, and each pair row
// serves the blocks of two rows.

namespace {

template <class T>
void NoteRowMax(const T* diff, int rowMax, int x0, int y, CompareTally& t) {
  if (rowMax <= t.maxDiff) return;
  int k = 0;
  while (diff[k] != rowMax) ++k;
  t.maxDiff = rowMax;
  t.maxX = x0 + k;
  t.maxY = y;
}

static_assert(kCompareRunPixels > kMaxSpotColumns && kCompareRunPixels <= 65535,
              "a pass holds a row and counts in 16 bits");

std::ptrdiff_t Index(int x, int y, int width) { return static_cast<std::ptrdiff_t>(y) * width + x; }

// Counting compares a difference of at most 255 with the level; outside 1..255 the level counts
// everything (level <= 0) or nothing (level > 255), which these two bytes express.
struct ByteLevel {
  explicit ByteLevel(int level)
      : value(static_cast<BYTE>(std::clamp(level, 0, 255))), enabled(level > 255 ? 0 : 1) {}
  BYTE value;
  BYTE enabled;
};

struct RowResult {
  int count;
  int rowMax;
};


template <int Step>
SKYVANE_VECTOR_CLONES RowResult PlainPixelRow(const BYTE* __restrict c, const BYTE* __restrict r,
                                              BYTE* __restrict pk, BYTE* __restrict diff, int n,
                                              ByteLevel level) {
  std::uint16_t count = 0;  // a pass has fewer than 65536 pixels
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const BYTE cv = c[k * Step];
    const BYTE rv = r[k * Step];
    const BYTE d = static_cast<BYTE>(std::max(cv, rv) - std::min(cv, rv));
    diff[k] = d;
    rowMax = rowMax > d ? rowMax : d;
    const BYTE counted = static_cast<BYTE>((d >= level.value) & level.enabled);
    count = static_cast<std::uint16_t>(count + counted);
    // max with 0 leaves an uncounted pixel's peak as it was
    pk[k] = std::max(pk[k], static_cast<BYTE>(cv & -counted));
  }
  return {count, rowMax};
}

// The background is never negative (it starts at 0 and only ever averages luma in, so it stays
// below 256 x 16384): its truncating divisions by powers of two are shifts, and the gate thresholds
// fit 16 bits. Each background row loop does everything in one pass: gate (from the background as
// it was), difference, count, peak, and the background update.

template <int Step, bool Gate>
SKYVANE_VECTOR_CLONES RowResult BackgroundPixelRow(const BYTE* __restrict c, const BYTE* __restrict r,
                                                   const BYTE* __restrict mask, BYTE* __restrict pk,
                                                   std::int32_t* __restrict bg, BYTE* __restrict diff, int n,
                                                   ByteLevel level) {
  std::uint16_t count = 0;
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const BYTE cv = c[k * Step];
    const BYTE rv = r[k * Step];
    const std::int32_t b = bg[k];
    // The mean of the two frames must reach the pixel's long-term mean, background / 8192.
    const BYTE open =
        Gate ? static_cast<BYTE>(static_cast<std::uint16_t>(cv + rv) >= static_cast<std::uint16_t>(b >> 13)) : 1;
    const BYTE pass = static_cast<BYTE>(open & (mask[k] == 0));
    // Only brightening counts; the saturating form keeps the loop vectorisable.
    const BYTE rise = static_cast<BYTE>(cv - std::min(cv, rv));
    const BYTE d = static_cast<BYTE>(rise & -pass);
    diff[k] = d;
    rowMax = rowMax > d ? rowMax : d;
    const BYTE counted = static_cast<BYTE>(pass & (d >= level.value) & level.enabled);
    count = static_cast<std::uint16_t>(count + counted);
    // max with 0 leaves an uncounted pixel's peak as it was
    pk[k] = std::max(pk[k], static_cast<BYTE>(cv & -counted));
    bg[k] = ((b << 8) - b + (std::int32_t{cv} << 14) + 128) >> 8;
  }
  return {count, rowMax};
}

// The block variants share their sums between neighbours: a row's horizontal pairs (a pixel and
// the one to its right) serve the blocks of that row and of the row above, and a block sum is
// the pairs of its two rows added.
template <int Step>
SKYVANE_VECTOR_CLONES void RowPairs(const BYTE* __restrict row, std::uint16_t* __restrict pairs, int n) {
  for (int k = 0; k < n; ++k) pairs[k] = static_cast<std::uint16_t>(row[k * Step] + row[(k + 1) * Step]);
}

// Plain blocks: S and R from the pairs of rows y and y + 1.
SKYVANE_VECTOR_CLONES RowResult PlainBlockRow(const std::uint16_t* __restrict cur0,
                                              const std::uint16_t* __restrict cur1,
                                              const std::uint16_t* __restrict ref0,
                                              const std::uint16_t* __restrict ref1, BYTE* __restrict pk,
                                              BYTE* __restrict diff, int n, ByteLevel level) {
  std::uint16_t count = 0;
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const auto sc = static_cast<std::uint16_t>(cur0[k] + cur1[k]);
    const auto sr = static_cast<std::uint16_t>(ref0[k] + ref1[k]);
    // abs((S - R) / 4) with the division truncating toward zero.
    const BYTE d = static_cast<BYTE>((std::max(sc, sr) - std::min(sc, sr)) >> 2);
    diff[k] = d;
    rowMax = rowMax > d ? rowMax : d;
    const BYTE counted = static_cast<BYTE>((d >= level.value) & level.enabled);
    count = static_cast<std::uint16_t>(count + counted);
    pk[k] = std::max(pk[k], static_cast<BYTE>((sc >> 2) & -counted));
  }
  return {count, rowMax};
}

// Background blocks: S and R from the pairs of rows y and y2, the gate threshold background / 2048,
// and the update with S x 4096.
template <bool Gate>
SKYVANE_VECTOR_CLONES RowResult BackgroundBlockRow(const std::uint16_t* __restrict cur0,
                                                   const std::uint16_t* __restrict cur1,
                                                   const std::uint16_t* __restrict ref0,
                                                   const std::uint16_t* __restrict ref1,
                                                   const BYTE* __restrict mask, BYTE* __restrict pk,
                                                   std::int32_t* __restrict bg, BYTE* __restrict diff, int n,
                                                   ByteLevel level) {
  std::uint16_t count = 0;
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const auto sc = static_cast<std::uint16_t>(cur0[k] + cur1[k]);
    const auto sr = static_cast<std::uint16_t>(ref0[k] + ref1[k]);
    const std::int32_t b = bg[k];
    const BYTE open =
        Gate ? static_cast<BYTE>(static_cast<std::uint16_t>(sc + sr) >= static_cast<std::uint16_t>(b >> 11)) : 1;
    const BYTE pass = static_cast<BYTE>(open & (mask[k] == 0));
    // max((S - R) / 4, 0): only brightening counts.
    const BYTE rise = static_cast<BYTE>((sc - std::min(sc, sr)) >> 2);
    const BYTE d = static_cast<BYTE>(rise & -pass);
    diff[k] = d;
    rowMax = rowMax > d ? rowMax : d;
    const BYTE counted = static_cast<BYTE>(pass & (d >= level.value) & level.enabled);
    count = static_cast<std::uint16_t>(count + counted);
    pk[k] = std::max(pk[k], static_cast<BYTE>((sc >> 2) & -counted));
    bg[k] = ((b << 8) - b + (std::int32_t{sc} << 12) + 128) >> 8;
  }
  return {count, rowMax};
}

// The pixel variants visit an area in memory order, so an area as wide as the frame is one run of
// consecutive pixels, taken in passes of kCompareRunPixels; any other area is taken a row at a
// time. `pass(i, n)` handles the n pixels from index i and leaves their differences in diff.
template <class Pass>
void ForEachPass(const CompareInputs& in, const PixelArea& a, const BYTE* diff, CompareTally& t, Pass pass) {
  auto note = [&](std::ptrdiff_t i, int n, RowResult r) {
    t.count += r.count;
    if (r.rowMax <= t.maxDiff) return;
    const std::ptrdiff_t at = i + (std::find(diff, diff + n, r.rowMax) - diff);
    t.maxDiff = r.rowMax;
    t.maxX = static_cast<int>(at % in.width);
    t.maxY = static_cast<int>(at / in.width);
  };
  if (a.left == 0 && a.right == in.width) {
    const std::ptrdiff_t end = Index(0, a.bottom, in.width);
    for (std::ptrdiff_t i = Index(0, a.top, in.width); i < end; i += kCompareRunPixels) {
      const int n = static_cast<int>(std::min<std::ptrdiff_t>(kCompareRunPixels, end - i));
      note(i, n, pass(i, n));
    }
    return;
  }
  for (int y = a.top; y < a.bottom; ++y) {
    const std::ptrdiff_t i = Index(a.left, y, in.width);
    note(i, a.Width(), pass(i, a.Width()));
  }
}

template <int Step>
void PlainPixel(const CompareInputs& in, const PixelArea& a, CompareScratch& s, CompareTally& t) {
  const ByteLevel level(in.level);
  ForEachPass(in, a, s.diff8, t, [&](std::ptrdiff_t i, int n) {
    return PlainPixelRow<Step>(in.cur + i * Step, in.ref + i * Step, in.peak + i, s.diff8, n, level);
  });
}

// The pairs of one area row in the current and the reference frame; the scratch keeps two such
// rows, the ones of the block rows being compared.
struct RowPairBuffers {
  std::uint16_t* cur;
  std::uint16_t* ref;
};

// Blocks have their top-left pixel at every position but the area's last column and row, so every
// block lies inside the area.
template <int Step>
void PlainBlock(const CompareInputs& in, const PixelArea& a, CompareScratch& s, CompareTally& t) {
  const ByteLevel level(in.level);
  const int n = a.Width() - 1;
  if (n <= 0 || a.Height() < 2) return;
  RowPairBuffers upper{s.curPairs[0], s.refPairs[0]};
  RowPairBuffers lower{s.curPairs[1], s.refPairs[1]};
  auto pairs = [&](int y, RowPairBuffers into) {
    const std::ptrdiff_t i0 = Index(a.left, y, in.width) * Step;
    RowPairs<Step>(in.cur + i0, into.cur, n);
    RowPairs<Step>(in.ref + i0, into.ref, n);
  };
  pairs(a.top, upper);
  for (int y = a.top; y < a.bottom - 1; ++y) {
    pairs(y + 1, lower);
    const std::ptrdiff_t i0 = Index(a.left, y, in.width);
    const RowResult row =
        PlainBlockRow(upper.cur, lower.cur, upper.ref, lower.ref, in.peak + i0, s.diff8, n, level);
    t.count += row.count;
    NoteRowMax(s.diff8, row.rowMax, a.left, y, t);
    std::swap(upper, lower);
  }
}

template <int Step, bool Gate>
void BackgroundPixel(const CompareInputs& in, const PixelArea& a, CompareScratch& s,
                     CompareTally& t) {
  const ByteLevel level(in.level);
  ForEachPass(in, a, s.diff8, t, [&](std::ptrdiff_t i, int n) {
    return BackgroundPixelRow<Step, Gate>(in.cur + i * Step, in.ref + i * Step, in.spotMask + i, in.peak + i,
                                          in.background + i, s.diff8, n, level);
  });
}

// Every pixel of the area is a block origin; the block takes the next column and row, from outside
// the area if need be, or the previous ones on the frame's last column and row.
template <int Step, bool Gate>
void BackgroundBlock(const CompareInputs& in, const PixelArea& a, CompareScratch& s,
                     CompareTally& t) {
  const ByteLevel level(in.level);
  const int n = a.Width();
  // Positions whose partner is the next column; on the frame's last column it is the previous one.
  const bool lastColumn = a.right == in.width;
  const int nNext = lastColumn ? n - 1 : n;
  const int lastPartner = a.left + n - 1 > 0 ? n - 2 : n - 1;
  auto pairs = [&](int y, RowPairBuffers into) {
    const std::ptrdiff_t i0 = Index(a.left, y, in.width) * Step;
    const BYTE* c = in.cur + i0;
    const BYTE* r = in.ref + i0;
    RowPairs<Step>(c, into.cur, nNext);
    RowPairs<Step>(r, into.ref, nNext);
    if (lastColumn) {
      const int k = n - 1;
      into.cur[k] = static_cast<std::uint16_t>(c[k * Step] + c[lastPartner * Step]);
      into.ref[k] = static_cast<std::uint16_t>(r[k * Step] + r[lastPartner * Step]);
    }
  };
  // The partner row of y: the next one, or the previous one on the frame's last row.
  auto partner = [&](int y) { return y + 1 < in.height ? y + 1 : std::max(y - 1, 0); };
  RowPairBuffers own{s.curPairs[0], s.refPairs[0]};
  RowPairBuffers other{s.curPairs[1], s.refPairs[1]};
  pairs(a.top, own);
  pairs(partner(a.top), other);
  for (int y = a.top; y < a.bottom; ++y) {
    const std::ptrdiff_t i0 = Index(a.left, y, in.width);
    const RowResult row = BackgroundBlockRow<Gate>(own.cur, other.cur, own.ref, other.ref, in.spotMask + i0,
                                                   in.peak + i0, in.background + i0, s.diff8, n, level);
    t.count += row.count;
    NoteRowMax(s.diff8, row.rowMax, a.left, y, t);
    if (y + 1 == a.bottom) break;
    // Row y + 1 pairs with y + 2, or on the frame's last row with y, whose pairs are at hand.
    std::swap(own, other);
    if (partner(y + 1) != y) pairs(partner(y + 1), other);
  }
}

template <int Step>
void Dispatch(CompareVariant variant, const CompareInputs& in, const PixelArea& area,
              CompareScratch& scratch, CompareTally& tally) {
  switch (variant) {
    case CompareVariant::PlainPixel: return PlainPixel<Step>(in, area, scratch, tally);
    case CompareVariant::PlainBlock: return PlainBlock<Step>(in, area, scratch, tally);
    case CompareVariant::BackgroundPixel:
      return in.brightnessGate ? BackgroundPixel<Step, true>(in, area, scratch, tally)
                               : BackgroundPixel<Step, false>(in, area, scratch, tally);
    case CompareVariant::BackgroundBlock:
      return in.brightnessGate ? BackgroundBlock<Step, true>(in, area, scratch, tally)
                               : BackgroundBlock<Step, false>(in, area, scratch, tally);
  }
}

}  // namespace

CompareVariant SelectCompareVariant(DWORD flags) {
  const bool perPixel = (flags & MD_PER_PIXEL) != 0;
  if ((flags & MD_NO_SPOTS) && (flags & MD_NO_BRIGHTNESS_GATE))
    return perPixel ? CompareVariant::PlainPixel : CompareVariant::PlainBlock;
  return perPixel ? CompareVariant::BackgroundPixel : CompareVariant::BackgroundBlock;
}

void CompareArea(CompareVariant variant, const CompareInputs& in, const PixelArea& area,
                 CompareScratch& scratch, CompareTally& tally) {
  if (area.Empty()) return;
  if (in.step == 1)
    Dispatch<1>(variant, in, area, scratch, tally);
  else
    Dispatch<2>(variant, in, area, scratch, tally);
}
