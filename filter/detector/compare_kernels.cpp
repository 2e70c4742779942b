#include "filter/detector/compare_kernels.h"

#include <algorithm>
#include <cstddef>

// Every kernel works a row at a time in short passes written for the vectoriser (selects instead of
// branches, the narrowest lanes that hold the values): they count, raise the peak, update the
// background and leave each position's difference in a row buffer. The row's maximum is located in
// that buffer only when it beats the running maximum, which keeps the first-position tie rule exact.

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

// The row loops are built twice, for the x86-64-v2 base and for AVX2, and the wider one is chosen
// at load time where the processor has it; both give the same integers.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SKYVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SKYVANE_VECTOR_CLONES
#endif

template <int Step>
SKYVANE_VECTOR_CLONES RowResult PlainPixelRow(const BYTE* __restrict c, const BYTE* __restrict r,
                                              BYTE* __restrict pk, BYTE* __restrict diff, int n,
                                              ByteLevel level) {
  std::uint16_t count = 0;  // a row has at most 904 pixels
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const BYTE cv = c[k * Step];
    const BYTE rv = r[k * Step];
    const BYTE d = static_cast<BYTE>(cv > rv ? cv - rv : rv - cv);
    diff[k] = d;
    rowMax = rowMax > d ? rowMax : d;
    const BYTE counted = static_cast<BYTE>((d >= level.value) & level.enabled);
    count = static_cast<std::uint16_t>(count + counted);
    // max with 0 leaves an uncounted pixel's peak as it was
    pk[k] = std::max(pk[k], static_cast<BYTE>(cv & -counted));
  }
  return {count, rowMax};
}

// The background variants work in two passes over a row. The first, in 32-bit lanes, notes each
// pixel's gate threshold from the background as it was and then updates the background; the second
// does everything else in 16-bit lanes. The background is never negative (it starts at 0 and only
// ever averages luma in, so it stays below 256 x 16384): its truncating divisions by powers of two
// are shifts, and the thresholds fit 16 bits.

// Gate thresholds background / 8192 and the update with the pixel's luma.
template <int Step, bool Gate>
SKYVANE_VECTOR_CLONES void BackgroundPixelUpdate(const BYTE* __restrict c, std::int32_t* __restrict bg,
                                                 std::uint16_t* __restrict gate, int n) {
  for (int k = 0; k < n; ++k) {
    const std::int32_t b = bg[k];
    if (Gate) gate[k] = static_cast<std::uint16_t>(b >> 13);
    bg[k] = (b * 255 + c[k * Step] * 16384 + 128) >> 8;
  }
}

template <int Step, bool Gate>
SKYVANE_VECTOR_CLONES RowResult BackgroundPixelRow(const BYTE* __restrict c, const BYTE* __restrict r,
                                                   const BYTE* __restrict mask, BYTE* __restrict pk,
                                                   const std::uint16_t* __restrict gate,
                                                   BYTE* __restrict diff, int n, ByteLevel level) {
  std::uint16_t count = 0;
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const BYTE cv = c[k * Step];
    const BYTE rv = r[k * Step];
    // The mean of the two frames must reach the pixel's long-term mean.
    const BYTE open = Gate ? static_cast<BYTE>(static_cast<std::uint16_t>(cv + rv) >= gate[k]) : 1;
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
  }
  return {count, rowMax};
}

// Sums of a column pair of rows (the pixel and the one below or above), for n + 1 columns.
template <int Step>
SKYVANE_VECTOR_CLONES void ColumnPairs(const BYTE* __restrict a, const BYTE* __restrict b,
                                       std::uint16_t* __restrict out, int n) {
  for (int k = 0; k <= n; ++k) out[k] = static_cast<std::uint16_t>(a[k * Step] + b[k * Step]);
}

// Plain blocks over column pairs: S = cur[k] + cur[k + 1], R likewise.
SKYVANE_VECTOR_CLONES RowResult PlainBlockRow(const std::uint16_t* __restrict cur,
                                              const std::uint16_t* __restrict ref, BYTE* __restrict pk,
                                              BYTE* __restrict diff, int n, ByteLevel level) {
  std::uint16_t count = 0;
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const std::uint16_t sc = static_cast<std::uint16_t>(cur[k] + cur[k + 1]);
    const std::uint16_t sr = static_cast<std::uint16_t>(ref[k] + ref[k + 1]);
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

// Gate thresholds background / 2048 and the update with the block sum S = pairs[k] + pairs[k2].
template <bool Gate>
SKYVANE_VECTOR_CLONES void BackgroundBlockUpdate(const std::uint16_t* __restrict pairs,
                                                 std::int32_t* __restrict bg,
                                                 std::uint16_t* __restrict gate, int n) {
  for (int k = 0; k < n; ++k) {
    const std::int32_t b = bg[k];
    if (Gate) gate[k] = static_cast<std::uint16_t>(b >> 11);
    const std::int32_t sc = pairs[k] + pairs[k + 1];
    bg[k] = (b * 255 + sc * 4096 + 128) >> 8;
  }
}

template <bool Gate>
SKYVANE_VECTOR_CLONES RowResult BackgroundBlockRow(const std::uint16_t* __restrict cur,
                                                   const std::uint16_t* __restrict ref,
                                                   const BYTE* __restrict mask, BYTE* __restrict pk,
                                                   const std::uint16_t* __restrict gate,
                                                   BYTE* __restrict diff, int n, ByteLevel level) {
  std::uint16_t count = 0;
  BYTE rowMax = 0;
  for (int k = 0; k < n; ++k) {
    const std::uint16_t sc = static_cast<std::uint16_t>(cur[k] + cur[k + 1]);
    const std::uint16_t sr = static_cast<std::uint16_t>(ref[k] + ref[k + 1]);
    const BYTE open = Gate ? static_cast<BYTE>(static_cast<std::uint16_t>(sc + sr) >= gate[k]) : 1;
    const BYTE pass = static_cast<BYTE>(open & (mask[k] == 0));
    // max((S - R) / 4, 0): only brightening counts.
    const BYTE rise = static_cast<BYTE>((sc - std::min(sc, sr)) >> 2);
    const BYTE d = static_cast<BYTE>(rise & -pass);
    diff[k] = d;
    rowMax = rowMax > d ? rowMax : d;
    const BYTE counted = static_cast<BYTE>(pass & (d >= level.value) & level.enabled);
    count = static_cast<std::uint16_t>(count + counted);
    pk[k] = std::max(pk[k], static_cast<BYTE>((sc >> 2) & -counted));
  }
  return {count, rowMax};
}

template <int Step>
void PlainPixel(const CompareInputs& in, const PixelArea& a, CompareScratch& s, CompareTally& t) {
  const ByteLevel level(in.level);
  for (int y = a.top; y < a.bottom; ++y) {
    const std::ptrdiff_t i0 = Index(a.left, y, in.width);
    const RowResult row = PlainPixelRow<Step>(in.cur + i0 * Step, in.ref + i0 * Step, in.peak + i0,
                                              s.diff8, a.Width(), level);
    t.count += row.count;
    NoteRowMax(s.diff8, row.rowMax, a.left, y, t);
  }
}

// Blocks have their top-left pixel at every position but the area's last column and row, so every
// block lies inside the area.
template <int Step>
void PlainBlock(const CompareInputs& in, const PixelArea& a, CompareScratch& s, CompareTally& t) {
  const ByteLevel level(in.level);
  const std::ptrdiff_t below = static_cast<std::ptrdiff_t>(in.width) * Step;
  const int n = a.Width() - 1;
  for (int y = a.top; y < a.bottom - 1; ++y) {
    const std::ptrdiff_t i0 = Index(a.left, y, in.width);
    const BYTE* c0 = in.cur + i0 * Step;
    const BYTE* r0 = in.ref + i0 * Step;
    ColumnPairs<Step>(c0, c0 + below, s.curPairs, n);
    ColumnPairs<Step>(r0, r0 + below, s.refPairs, n);
    const RowResult row = PlainBlockRow(s.curPairs, s.refPairs, in.peak + i0, s.diff8, n, level);
    t.count += row.count;
    NoteRowMax(s.diff8, row.rowMax, a.left, y, t);
  }
}

template <int Step, bool Gate>
void BackgroundPixel(const CompareInputs& in, const PixelArea& a, CompareScratch& s,
                     CompareTally& t) {
  const ByteLevel level(in.level);
  for (int y = a.top; y < a.bottom; ++y) {
    const std::ptrdiff_t i0 = Index(a.left, y, in.width);
    const BYTE* c = in.cur + i0 * Step;
    BackgroundPixelUpdate<Step, Gate>(c, in.background + i0, s.gate, a.Width());
    const RowResult row = BackgroundPixelRow<Step, Gate>(c, in.ref + i0 * Step, in.spotMask + i0,
                                                         in.peak + i0, s.gate, s.diff8, a.Width(), level);
    t.count += row.count;
    NoteRowMax(s.diff8, row.rowMax, a.left, y, t);
  }
}

// Every pixel of the area is a block origin; the block takes the next column and row, from outside
// the area if need be, or the previous ones on the frame's last column and row.
template <int Step, bool Gate>
void BackgroundBlock(const CompareInputs& in, const PixelArea& a, CompareScratch& s,
                     CompareTally& t) {
  const ByteLevel level(in.level);
  const int n = a.Width();
  const bool lastColumn = a.right == in.width;
  // Positions whose partner is the next column; on the frame's last column it is the previous one.
  const int nNext = lastColumn ? n - 1 : n;
  for (int y = a.top; y < a.bottom; ++y) {
    const int y2 = y + 1 < in.height ? y + 1 : std::max(y - 1, 0);
    const std::ptrdiff_t i0 = Index(a.left, y, in.width);
    const std::ptrdiff_t below = (static_cast<std::ptrdiff_t>(y2) - y) * in.width * Step;
    const BYTE* c0 = in.cur + i0 * Step;
    const BYTE* r0 = in.ref + i0 * Step;
    std::int32_t* bg = in.background + i0;
    // Column pairs of the area's columns and the partner of the last position handled by the loop.
    ColumnPairs<Step>(c0, c0 + below, s.curPairs, nNext);
    ColumnPairs<Step>(r0, r0 + below, s.refPairs, nNext);
    BackgroundBlockUpdate<Gate>(s.curPairs, bg, s.gate, nNext);
    RowResult row = BackgroundBlockRow<Gate>(s.curPairs, s.refPairs, in.spotMask + i0, in.peak + i0,
                                             s.gate, s.diff8, nNext, level);
    if (lastColumn) {
      const int k = n - 1;
      const int k2 = a.left + k > 0 ? k - 1 : k;
      const int sc = c0[k * Step] + c0[k2 * Step] + c0[below + k * Step] + c0[below + k2 * Step];
      const int sr = r0[k * Step] + r0[k2 * Step] + r0[below + k * Step] + r0[below + k2 * Step];
      const std::int32_t b = bg[k];
      const bool pass = in.spotMask[i0 + k] == 0 && (!Gate || sc + sr >= (b >> 11));
      const int d = pass && sc > sr ? (sc - sr) >> 2 : 0;
      s.diff8[k] = static_cast<BYTE>(d);
      if (pass && d >= in.level) {
        ++row.count;
        BYTE& p = in.peak[i0 + k];
        p = std::max(p, static_cast<BYTE>(sc >> 2));
      }
      row.rowMax = std::max(row.rowMax, d);
      bg[k] = (b * 255 + sc * 4096 + 128) >> 8;
    }
    t.count += row.count;
    NoteRowMax(s.diff8, row.rowMax, a.left, y, t);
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
