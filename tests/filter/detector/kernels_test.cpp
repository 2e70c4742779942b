#include <gtest/gtest.h>

#include <vector>

#include "filter/detector/compare_kernels.h"

namespace {

// Small frames for one comparison: luma stored at the given step, with images of frame size.
struct Bench {
  Bench(int width, int height, int lumaStep = 1)
      : w(width), h(height), step(lumaStep), cur(w * h * step, 0), ref(w * h * step, 0),
        mask(w * h, 0), peak(w * h, 0), background(w * h, 0) {}

  void Set(std::vector<BYTE>& f, int x, int y, BYTE v) { f[(x + y * w) * step] = v; }
  void Fill(std::vector<BYTE>& f, BYTE v) {
    for (int i = 0; i < w * h; ++i) f[i * step] = v;
  }

  CompareTally Run(CompareVariant variant, std::vector<PixelArea> areas, int level = 100,
                   bool gate = true) {
    CompareInputs in;
    in.cur = cur.data();
    in.ref = ref.data();
    in.step = step;
    in.width = w;
    in.height = h;
    in.level = level;
    in.brightnessGate = gate;
    in.spotMask = mask.data();
    in.peak = peak.data();
    in.background = background.data();
    CompareTally t;
    for (const PixelArea& a : areas) CompareArea(variant, in, a, scratch, t);
    return t;
  }

  int w, h, step;
  std::vector<BYTE> cur, ref, mask, peak;
  std::vector<std::int32_t> background;
  CompareScratch scratch;
};

constexpr CompareVariant kAll[] = {CompareVariant::PlainPixel, CompareVariant::PlainBlock,
                                   CompareVariant::BackgroundPixel, CompareVariant::BackgroundBlock};

TEST(CompareVariant, ChosenByThreeFlags) {
  struct {
    DWORD flags;
    CompareVariant variant;
  } cases[] = {
      {MD_NO_SPOTS | MD_NO_BRIGHTNESS_GATE | MD_PER_PIXEL, CompareVariant::PlainPixel},
      {MD_NO_SPOTS | MD_NO_BRIGHTNESS_GATE, CompareVariant::PlainBlock},
      {MD_NO_SPOTS | MD_PER_PIXEL, CompareVariant::BackgroundPixel},
      {MD_NO_BRIGHTNESS_GATE | MD_PER_PIXEL, CompareVariant::BackgroundPixel},
      {MD_NO_SPOTS, CompareVariant::BackgroundBlock},
      {0, CompareVariant::BackgroundBlock},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectCompareVariant(c.flags), c.variant) << c.flags;
}

TEST(Compare, IdenticalFramesGiveNothingAtOrigin) {
  for (CompareVariant v : kAll) {
    Bench b(8, 6);
    b.Fill(b.cur, 77);
    b.Fill(b.ref, 77);
    const CompareTally t = b.Run(v, {{1, 1, 7, 5}}, 1);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.maxDiff, 0);
    EXPECT_EQ(t.maxX, 0);
    EXPECT_EQ(t.maxY, 0);
  }
}

// A pixel that went from `from` to `to` in a frame of 8 x 6, everything else unchanged at 0.
struct PixelCase {
  CompareVariant variant;
  BYTE from, to;
  std::int32_t background;
  bool gate;
  int count, maxDiff;
  BYTE peak;
};

TEST(Compare, SinglePixelChange) {
  const PixelCase cases[] = {
      // Plain pixel counts darkening too, peaking at the new value.
      {CompareVariant::PlainPixel, 200, 90, 0, true, 1, 110, 90},
      {CompareVariant::PlainPixel, 90, 200, 0, true, 1, 110, 200},
      {CompareVariant::PlainPixel, 90, 189, 0, true, 0, 99, 0},
      // The background variants count brightening only.
      {CompareVariant::BackgroundPixel, 200, 90, 0, true, 0, 0, 0},
      // 90 -> 200 passes the gate when 290 >= background / 8192.
      {CompareVariant::BackgroundPixel, 90, 200, 290 * 8192 + 8191, true, 1, 110, 200},
      {CompareVariant::BackgroundPixel, 90, 200, 291 * 8192, true, 0, 0, 0},
      {CompareVariant::BackgroundPixel, 90, 200, 291 * 8192, false, 1, 110, 200},
  };
  for (const PixelCase& c : cases) {
    Bench b(8, 6);
    b.Set(b.ref, 3, 2, c.from);
    b.Set(b.cur, 3, 2, c.to);
    b.background[3 + 2 * 8] = c.background;
    const CompareTally t = b.Run(c.variant, {{0, 0, 8, 6}}, 100, c.gate);
    SCOPED_TRACE(testing::Message() << int(c.variant) << " " << int(c.from) << "->" << int(c.to));
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.maxDiff, c.maxDiff);
    EXPECT_EQ(b.peak[3 + 2 * 8], c.peak);
    if (c.maxDiff > 0) {
      EXPECT_EQ(t.maxX, 3);
      EXPECT_EQ(t.maxY, 2);
    }
  }
}

TEST(Compare, PeakOnlyRises) {
  Bench b(4, 4);
  b.Set(b.cur, 1, 1, 150);
  b.peak[1 + 4] = 180;
  b.Set(b.cur, 2, 1, 150);
  b.peak[2 + 4] = 120;
  EXPECT_EQ(b.Run(CompareVariant::PlainPixel, {{0, 0, 4, 4}}).count, 2);
  EXPECT_EQ(b.peak[1 + 4], 180);
  EXPECT_EQ(b.peak[2 + 4], 150);
}

TEST(Compare, FirstPositionInVisitingOrderWinsATie) {
  Bench b(8, 6);
  b.Set(b.cur, 6, 1, 120);  // row 1 is visited before row 3
  b.Set(b.cur, 2, 3, 120);
  CompareTally t = b.Run(CompareVariant::PlainPixel, {{0, 0, 8, 6}});
  EXPECT_EQ(t.maxX, 6);
  EXPECT_EQ(t.maxY, 1);
  // Areas are visited in order: the second area's pixel comes after the first area's.
  Bench c(8, 6);
  c.Set(c.cur, 6, 1, 120);
  c.Set(c.cur, 2, 3, 120);
  t = c.Run(CompareVariant::PlainPixel, {{0, 2, 8, 6}, {0, 0, 8, 2}});
  EXPECT_EQ(t.maxX, 2);
  EXPECT_EQ(t.maxY, 3);
  EXPECT_EQ(t.count, 2);
}

// A whole-width area is taken in passes of many rows: the position and the tie rule hold across
// the boundary between two passes.
TEST(Compare, MaximumAcrossPassesOfAWholeWidthArea) {
  struct {
    BYTE before, after;  // the rises at the last pixel of one pass and the first of the next
    int maxX, maxY;
  } cases[] = {{40, 41, 92, 81}, {41, 41, 91, 81}, {41, 40, 91, 81}};
  for (CompareVariant v : {CompareVariant::PlainPixel, CompareVariant::BackgroundPixel})
    for (const auto& c : cases) {
      Bench b(100, 100);
      b.cur[kCompareRunPixels - 1] = c.before;
      b.cur[kCompareRunPixels] = c.after;
      const CompareTally t = b.Run(v, {{0, 0, 100, 100}}, 1, false);
      EXPECT_EQ(t.count, 2);
      EXPECT_EQ(t.maxDiff, 41);
      EXPECT_EQ(t.maxX, c.maxX);
      EXPECT_EQ(t.maxY, c.maxY);
    }
}

TEST(Compare, OverlappingAreasCountTwice) {
  Bench b(8, 6);
  b.Set(b.cur, 3, 3, 200);
  EXPECT_EQ(b.Run(CompareVariant::PlainPixel, {{0, 0, 5, 5}, {2, 2, 8, 6}}).count, 2);
}

// A change of 0 -> 255 at one pixel: which block origins see it.
struct BlockCase {
  const char* name;
  CompareVariant variant;
  int frameW, frameH;
  PixelArea area;
  int x, y;  // the changed pixel
  int count;
  int maxX, maxY;
};

TEST(Compare, BlockOrigins) {
  const BlockCase cases[] = {
      // The area's last column and row are never plain block origins: only (2, 2) holds (3, 3).
      {"PlainCorner", CompareVariant::PlainBlock, 4, 4, {0, 0, 4, 4}, 3, 3, 1, 2, 2},
      // Nor do plain blocks reach outside the area.
      {"PlainOutside", CompareVariant::PlainBlock, 6, 6, {0, 0, 4, 4}, 4, 4, 0, 0, 0},
      // Background blocks start at every pixel; on the frame's last column and row they take the
      // previous ones, so four blocks hold the corner pixel.
      {"BackgroundCorner", CompareVariant::BackgroundBlock, 4, 4, {0, 0, 4, 4}, 3, 3, 4, 2, 2},
      // Inside a larger frame the last column and row take the next ones from outside the area.
      {"BackgroundOutside", CompareVariant::BackgroundBlock, 6, 6, {0, 0, 4, 4}, 4, 4, 1, 3, 3},
      {"BackgroundInterior", CompareVariant::BackgroundBlock, 6, 6, {0, 0, 6, 6}, 2, 3, 4, 1, 2},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(c.frameW, c.frameH);
    b.Set(b.cur, c.x, c.y, 255);
    const CompareTally t = b.Run(c.variant, {c.area}, 60, false);
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.maxDiff, c.count > 0 ? 63 : 0);  // 255 / 4, truncated
    EXPECT_EQ(t.maxX, c.maxX);
    EXPECT_EQ(t.maxY, c.maxY);
  }
}

TEST(Compare, BlockDifferenceTruncatesTowardZero) {
  // S - R = -7 gives abs(-7 / 4) = 1 in the plain block, and 0 (darkening) in the background one.
  Bench b(2, 2);
  b.ref = {7, 0, 0, 0};
  const CompareTally plain = b.Run(CompareVariant::PlainBlock, {{0, 0, 2, 2}}, 1);
  EXPECT_EQ(plain.maxDiff, 1);
  EXPECT_EQ(plain.count, 1);
  const CompareTally background = b.Run(CompareVariant::BackgroundBlock, {{0, 0, 2, 2}}, 1, false);
  EXPECT_EQ(background.maxDiff, 0);
  EXPECT_EQ(background.count, 0);
}

TEST(Compare, BackgroundUpdatesEveryVisitedPixelMaskedOrNot) {
  Bench b(4, 2);
  b.Fill(b.cur, 100);
  b.mask[1] = 1;
  b.background[2] = 6400;
  b.Run(CompareVariant::BackgroundPixel, {{0, 0, 3, 1}});
  // (B x 255 + cur x 16384 + 128) / 256
  EXPECT_EQ(b.background[0], 6400);
  EXPECT_EQ(b.background[1], 6400);
  EXPECT_EQ(b.background[2], 12775);
  EXPECT_EQ(b.background[3], 0);  // outside the area
  // The block variant feeds the sum of four: S x 4096.
  Bench c(4, 2);
  c.Fill(c.cur, 100);
  c.Run(CompareVariant::BackgroundBlock, {{0, 0, 4, 2}});
  EXPECT_EQ(c.background[0], 6400);
  EXPECT_EQ(c.background[7], 6400);
}

TEST(Compare, MaskedPixelsNeitherCountNorMaximise) {
  for (CompareVariant v : {CompareVariant::BackgroundPixel, CompareVariant::BackgroundBlock}) {
    Bench b(4, 4);
    b.Set(b.cur, 1, 1, 250);
    for (BYTE& m : b.mask) m = 1;
    const CompareTally t = b.Run(v, {{0, 0, 4, 4}}, 1, false);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.maxDiff, 0);
  }
}

TEST(Compare, PackedLumaGivesThePlanarResult) {
  for (CompareVariant v : kAll) {
    Bench planar(9, 5, 1);
    Bench packed(9, 5, 2);
    for (Bench* b : {&planar, &packed}) {
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
          b->Set(b->ref, x, y, static_cast<BYTE>((x * 37 + y * 11) % 256));
          b->Set(b->cur, x, y, static_cast<BYTE>((x * 53 + y * 29) % 256));
        }
      if (b->step == 2)
        for (std::size_t i = 1; i < b->cur.size(); i += 2) b->cur[i] = 0xEE;  // chroma is never read
    }
    const CompareTally a = planar.Run(v, {{1, 0, 9, 5}}, 40, false);
    const CompareTally c = packed.Run(v, {{1, 0, 9, 5}}, 40, false);
    EXPECT_EQ(a.count, c.count);
    EXPECT_EQ(a.maxDiff, c.maxDiff);
    EXPECT_EQ(a.maxX, c.maxX);
    EXPECT_EQ(a.maxY, c.maxY);
    EXPECT_EQ(planar.peak, packed.peak);
    EXPECT_EQ(planar.background, packed.background);
    EXPECT_GT(a.count, 0);
  }
}

}  // namespace

namespace {

// The comparison written out directly from its description, one position at a time, to check the
// row kernels (and whichever vector width the processor runs) on irregular frames.
CompareTally Reference(CompareVariant v, Bench& b, const PixelArea& a, int level, bool gate) {
  CompareTally t;
  auto cur = [&](int x, int y) { return int(b.cur[(x + y * b.w) * b.step]); };
  auto ref = [&](int x, int y) { return int(b.ref[(x + y * b.w) * b.step]); };
  auto note = [&](int d, int x, int y) {
    if (d > t.maxDiff) t.maxDiff = d, t.maxX = x, t.maxY = y;
  };
  auto count = [&](int i, int value) {
    ++t.count;
    if (value > b.peak[i]) b.peak[i] = static_cast<BYTE>(value);
  };
  const bool block = v == CompareVariant::PlainBlock || v == CompareVariant::BackgroundBlock;
  const int yEnd = v == CompareVariant::PlainBlock ? a.bottom - 1 : a.bottom;
  const int xEnd = v == CompareVariant::PlainBlock ? a.right - 1 : a.right;
  for (int y = a.top; y < yEnd; ++y)
    for (int x = a.left; x < xEnd; ++x) {
      const int i = x + y * b.w;
      int x2 = x + 1, y2 = y + 1;
      if (v == CompareVariant::BackgroundBlock) {
        if (x == b.w - 1) x2 = x - 1;
        if (y == b.h - 1) y2 = y - 1;
      }
      const int s = block ? cur(x, y) + cur(x2, y) + cur(x, y2) + cur(x2, y2) : cur(x, y);
      const int r = block ? ref(x, y) + ref(x2, y) + ref(x, y2) + ref(x2, y2) : ref(x, y);
      switch (v) {
        case CompareVariant::PlainPixel: {
          const int d = std::abs(s - r);
          note(d, x, y);
          if (d >= level) count(i, s);
          break;
        }
        case CompareVariant::PlainBlock: {
          const int d = std::abs((s - r) / 4);
          note(d, x, y);
          if (d >= level) count(i, s / 4);
          break;
        }
        case CompareVariant::BackgroundPixel:
        case CompareVariant::BackgroundBlock: {
          const std::int32_t bg = b.background[i];
          const bool pixel = v == CompareVariant::BackgroundPixel;
          const bool pass = b.mask[i] == 0 && (!gate || s + r >= bg / (pixel ? 8192 : 2048));
          if (pass) {
            const int d = std::max(pixel ? s - r : (s - r) / 4, 0);
            note(d, x, y);
            if (d >= level) count(i, pixel ? s : s / 4);
          }
          b.background[i] = (bg * 255 + s * (pixel ? 16384 : 4096) + 128) / 256;
          break;
        }
      }
    }
  return t;
}

TEST(Compare, KernelsAgreeWithTheDescriptionOnIrregularFrames) {
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (CompareVariant v : kAll)
    for (int step : {1, 2})
      for (int round = 0; round < 6; ++round) {
        // The last round is larger than one pass of the pixel variants over a whole-width area.
        const int w = round == 5 ? 131 : 37 + static_cast<int>(next() % 60);
        const int h = round == 5 ? 67 : 5 + static_cast<int>(next() % 9);
        Bench mine(w, h, step), theirs(w, h, step);
        for (int i = 0; i < w * h; ++i) {
          const BYTE base = static_cast<BYTE>(next());
          mine.Set(mine.ref, i % w, i / w, base);
          mine.Set(mine.cur, i % w, i / w, static_cast<BYTE>(next() % 4 == 0 ? next() : base));
          mine.mask[i] = next() % 7 == 0;
          mine.peak[i] = static_cast<BYTE>(next());
          mine.background[i] = static_cast<std::int32_t>(next() % 256) * 16384 + static_cast<std::int32_t>(next() % 16384);
        }
        theirs.cur = mine.cur, theirs.ref = mine.ref, theirs.mask = mine.mask;
        theirs.peak = mine.peak, theirs.background = mine.background;
        // One area touching the right and bottom edges, one inside, and the whole frame.
        const std::vector<PixelArea> areas = {{static_cast<int>(next() % 10), 1, w, h}, {2, 0, w - 3, h - 1}, {0, 0, w, h}};
        const int level = 1 + static_cast<int>(next() % 120);
        const bool gate = next() % 2 == 0;
        const CompareTally got = mine.Run(v, areas, level, gate);
        CompareTally want;
        for (const PixelArea& a : areas) {
          const CompareTally part = Reference(v, theirs, a, level, gate);
          want.count += part.count;
          if (part.maxDiff > want.maxDiff) want.maxDiff = part.maxDiff, want.maxX = part.maxX, want.maxY = part.maxY;
        }
        SCOPED_TRACE(testing::Message() << "variant " << int(v) << " step " << step << " round " << round);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.maxDiff, want.maxDiff);
        EXPECT_EQ(got.maxX, want.maxX);
        EXPECT_EQ(got.maxY, want.maxY);
        EXPECT_EQ(mine.peak, theirs.peak);
        EXPECT_EQ(mine.background, theirs.background);
      }
}

}  // namespace
