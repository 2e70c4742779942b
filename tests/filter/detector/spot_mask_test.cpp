#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/detector/spot_mask.h"

namespace {

constexpr std::int32_t kScale = 16384;

// Pictures are rows of '#' (1) and '.' (0).
std::vector<BYTE> Picture(const std::vector<std::string>& rows) {
  std::vector<BYTE> p;
  for (const std::string& r : rows)
    for (char c : r) p.push_back(c == '#' ? 1 : 0);
  return p;
}

std::string Show(const std::vector<BYTE>& img, int w) {
  std::string s;
  for (std::size_t i = 0; i < img.size(); ++i) {
    s += img[i] ? '#' : '.';
    if ((i + 1) % w == 0) s += '\n';
  }
  return s;
}

// A footprint drawn by hand, placed with its centre at (cx, cy) in a w x h picture, clipped.
std::vector<BYTE> Stamp(int w, int h, int cx, int cy, const std::vector<std::string>& shape) {
  std::vector<BYTE> p(w * h, 0);
  const int half = static_cast<int>(shape.size()) / 2;
  for (int r = 0; r < static_cast<int>(shape.size()); ++r)
    for (int c = 0; c < static_cast<int>(shape[r].size()); ++c) {
      const int x = cx + c - half;
      const int y = cy + r - half;
      if (shape[r][c] == '#' && x >= 0 && y >= 0 && x < w && y < h) p[x + y * w] = 1;
    }
  return p;
}

const std::vector<std::string> kClass6 = {
    "...#...",
    ".#####.",
    ".#####.",
    "#######",
    ".#####.",
    ".#####.",
    "...#...",
};

struct SpotBench {
  SpotBench(int width, int height, int luma)
      : w(width), h(height), background(w * h, luma * kScale), contrast(w * h, -7), mask(w * h, 0),
        live(w * h, 50) {}

  void Rebuild(LONG spotSize = 4, DWORD flags = 0, std::vector<PixelArea> areas = {}) {
    if (areas.empty()) areas.push_back({0, 0, w, h});
    SpotSearch s;
    s.width = w;
    s.height = h;
    s.spotLevel = 2;
    s.spotRatio = 120;
    s.spotSize = spotSize;
    s.paint = SpotPaintValue(flags);
    RebuildSpotMask(s, areas.data(), static_cast<int>(areas.size()), background.data(),
                    contrast.data(), mask.data(), LumaPlane{live.data(), 1, w, h}, scratch);
  }
  std::int32_t& Bg(int x, int y) { return background[x + y * w]; }

  int w, h;
  std::vector<std::int32_t> background, contrast;
  std::vector<BYTE> mask, live;
  SpotScratch scratch;
};

TEST(SpotMask, SingleBrightPixelGetsTheLargeFootprintOfItsSize) {
  SpotBench b(16, 16, 100);
  b.Bg(8, 8) = 200 * kScale;
  b.Rebuild();
  EXPECT_EQ(b.contrast[8 + 8 * 16], 100 * kScale);
  const std::vector<BYTE> expected = Stamp(16, 16, 8, 8, kClass6);
  EXPECT_EQ(Show(b.mask, 16), Show(expected, 16));
  int marked = 0;
  for (BYTE m : b.mask) marked += m;
  EXPECT_EQ(marked, 29);
  // Painted with luma 1 at the same places; the rest of the live frame is untouched.
  for (int i = 0; i < 16 * 16; ++i) EXPECT_EQ(b.live[i], expected[i] ? 1 : 50) << i;
  // Every other searched centre has contrast 0; the band outside the interior keeps its value.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool interior = x >= 2 && x < 14 && y >= 2 && y < 14;
      const std::int32_t want = (x == 8 && y == 8) ? 100 * kScale : interior ? 0 : -7;
      EXPECT_EQ(b.contrast[x + y * 16], want) << x << "," << y;
    }
}

TEST(SpotMask, ThreeStepsAboveIsNoSpot) {
  SpotBench b(12, 12, 100);
  b.Bg(6, 6) = 103 * kScale;
  b.Rebuild();
  EXPECT_EQ(b.contrast[6 + 6 * 12], 0);
  EXPECT_EQ(Show(b.mask, 12), Show(std::vector<BYTE>(144, 0), 12));
}

TEST(SpotMask, RebuildClearsOldFootprintsInInteriorsOnly) {
  SpotBench b(12, 12, 100);
  for (BYTE& m : b.mask) m = 1;
  b.Rebuild();
  // The uniform background has no spot: the interior is cleared, the border band stays.
  std::vector<BYTE> expected(144, 1);
  for (int y = 2; y < 10; ++y)
    for (int x = 2; x < 10; ++x) expected[x + y * 12] = 0;
  EXPECT_EQ(Show(b.mask, 12), Show(expected, 12));
}

TEST(SpotMask, SizeZeroRecordsContrastButMasksNothing) {
  SpotBench b(12, 12, 100);
  b.Bg(6, 6) = 200 * kScale;
  b.Rebuild(0);
  EXPECT_EQ(b.contrast[6 + 6 * 12], 100 * kScale);
  EXPECT_EQ(Show(b.mask, 12), Show(std::vector<BYTE>(144, 0), 12));
}

TEST(SpotMask, FootprintIsClippedAtTheFrameEdge) {
  SpotBench b(12, 12, 100);
  b.Bg(5, 2) = 200 * kScale;  // two pixels below the top edge: the row above the frame is dropped
  b.Rebuild();
  EXPECT_EQ(Show(b.mask, 12), Show(Stamp(12, 12, 5, 2, kClass6), 12));
}

TEST(SpotMask, FootprintReachingIntoAnotherAreaSurvivesItsClearing) {
  SpotBench b(20, 12, 100);
  b.Bg(7, 6) = 200 * kScale;
  // The spot of area 0 reaches past area 0's right edge into area 1's interior.
  b.Rebuild(4, 0, {{0, 0, 10, 12}, {8, 0, 20, 12}});
  EXPECT_EQ(b.mask[10 + 6 * 20], 1);
}

TEST(SpotMask, FootprintClassPerSize) {
  // G x 100 against H x R2 and H x R3 with spotRatio 120: R2 = 141, R3 = 182.
  struct {
    int size;
    std::int64_t g, h;
    int cls;
  } cases[] = {
      {1, 300, 100, 1}, {2, 140, 100, 1}, {2, 150, 100, 2}, {2, 190, 100, 3}, {3, 190, 100, 5},
      {4, 150, 100, 4}, {5, 141, 100, 3}, {6, 150, 100, 5}, {7, 190, 100, 7}, {0, 190, 100, 0},
      {8, 190, 100, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FootprintClass(c.size, c.g, c.h, 120), c.cls) << c.size;
  const int pixels[7] = {1, 5, 9, 13, 21, 29, 45};
  for (int cls = 1; cls <= 7; ++cls) {
    const Footprint& f = FootprintOfClass(cls);
    int n = 0;
    for (int r = 0; r < f.rowCount; ++r) n += f.rows[r].dxLast - f.rows[r].dxFirst + 1;
    EXPECT_EQ(n, pixels[cls - 1]) << cls;
  }
}

TEST(SpotMask, PaintValue) {
  EXPECT_EQ(SpotPaintValue(0), 1);
  EXPECT_EQ(SpotPaintValue(MD_SPOT_MARK_BRIGHT), 254);
  EXPECT_EQ(SpotPaintValue(MD_SPOT_MARK_BRIGHT | MD_SPOT_MARK_OFF), 0);
  EXPECT_EQ(SpotPaintValue(MD_SPOT_MARK_OFF), 1);
}

TEST(SpotMask, BorderBand) {
  std::vector<BYTE> mask(10 * 9, 0);
  const PixelArea areas[] = {{1, 1, 9, 8}, {0, 0, 3, 0}};
  MarkAreaBorders(areas, 2, 10, mask.data());
  EXPECT_EQ(Show(mask, 10), Show(Picture({
                                     "..........",
                                     ".########.",
                                     ".########.",
                                     ".##....##.",
                                     ".##....##.",
                                     ".##....##.",
                                     ".########.",
                                     ".########.",
                                     "..........",
                                 }),
                                 10));
  // An area four pixels high is band all through.
  std::vector<BYTE> thin(6 * 4, 0);
  const PixelArea low{0, 0, 6, 4};
  MarkAreaBorders(&low, 1, 6, thin.data());
  EXPECT_EQ(Show(thin, 6), Show(std::vector<BYTE>(24, 1), 6));
}

struct ViewCase {
  const char* name;
  bool noSpots;
  LONG gain, weight;
  std::int32_t background, contrast;
  BYTE peak;
  BYTE expected;
};

TEST(LiveView, Values) {
  const ViewCase cases[] = {
      {"BlackWithoutSpots", false, 1, 0, 100 * kScale, 0, 200, 0},
      {"Contrast", false, 1, 0, 0, 100 * kScale, 0, 100},
      {"ContrastAndPeak", false, 1, 5, 0, 100 * kScale, 10, 150},
      {"ClampedHigh", false, 1, 5, 0, 100 * kScale, 100, 255},
      {"ClampedLow", false, -1, 0, 0, 100 * kScale, 0, 0},
      {"MeanTimesGainOverTen", true, 10, 0, 100 * kScale, 0, 0, 100},
      {"MeanTimesGainOverTenTruncated", true, 15, 0, 101 * kScale, 0, 0, 152},
      {"MeanClamped", true, 30, 0, 100 * kScale, 0, 0, 255},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 4, h = 3;
    std::vector<std::int32_t> bg(w * h, c.background), ct(w * h, c.contrast);
    std::vector<BYTE> pk(w * h, c.peak), live(w * h * 2, 77);
    LiveViewInputs in{c.noSpots, c.gain, c.weight, bg.data(), ct.data(), pk.data()};
    const PixelArea area{1, 1, 3, 3};
    DrawLiveView(in, &area, 1, LumaPlane{live.data(), 2, w, h});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= 1 && x < 3 && y >= 1;
        EXPECT_EQ(live[2 * (x + y * w)], inside ? c.expected : 77) << x << "," << y;
        EXPECT_EQ(live[2 * (x + y * w) + 1], 77);  // chroma untouched
      }
  }
}

}  // namespace

namespace {

// The spot rebuild written out directly from its description (column sums moved down row by row,
// the window sum slid along each row, H by a truncating division), to check the search with its
// shortcuts on irregular backgrounds.
void ReferenceRebuild(const SpotSearch& s, const std::vector<PixelArea>& areas, const std::vector<std::int32_t>& bg,
                      std::vector<std::int32_t>& contrast, std::vector<BYTE>& mask, std::vector<BYTE>& live) {
  const int w = s.width;
  auto interior = [](const PixelArea& a) { return a.Width() >= 5 && a.Height() >= 5; };
  for (const PixelArea& a : areas)
    if (interior(a))
      for (int y = a.top + 2; y < a.bottom - 2; ++y)
        for (int x = a.left + 2; x < a.right - 2; ++x) mask[x + y * w] = 0;
  const std::int64_t level = std::int64_t{s.spotLevel} * 16384;
  for (const PixelArea& a : areas) {
    if (!interior(a)) continue;
    std::vector<std::int64_t> column(w, 0);
    for (int x = a.left; x < a.right; ++x)
      for (int y = a.top; y < a.top + 5; ++y) column[x] += bg[x + y * w];
    for (int y = a.top + 2; y < a.bottom - 2; ++y) {
      std::int64_t window = 0;
      for (int x = a.left; x < a.left + 5; ++x) window += column[x];
      for (int x = a.left + 2; x < a.right - 2; ++x) {
        const std::int64_t g = bg[x + y * w];
        const std::int64_t h = (window - g) / 24;
        if (g >= h + level && g * 100 > h * s.spotRatio) {
          contrast[x + y * w] = static_cast<std::int32_t>(g - h);
          const int cls = FootprintClass(s.spotSize, g, h, s.spotRatio);
          if (cls != 0) {
            const Footprint& f = FootprintOfClass(cls);
            for (int r = 0; r < f.rowCount; ++r)
              for (int dx = f.rows[r].dxFirst; dx <= f.rows[r].dxLast; ++dx) {
                const int xx = x + dx, yy = y + f.rows[r].dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= s.height) continue;
                mask[xx + yy * w] = 1;
                if (s.paint != 0) live[xx + yy * w] = static_cast<BYTE>(s.paint);
              }
          }
        } else {
          contrast[x + y * w] = 0;
        }
        if (x + 3 < a.right) window += column[x + 3] - column[x - 2];
      }
      if (y + 3 < a.bottom)
        for (int x = a.left; x < a.right; ++x) column[x] += bg[x + (y + 3) * w] - bg[x + (y - 2) * w];
    }
  }
}

TEST(SpotMask, SearchAgreesWithTheDescriptionOnIrregularBackgrounds) {
  unsigned seed = 2024;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
  // Levels and ratios around the usual ones and far outside them (negative, huge), so that rows
  // with no, few and many candidates all occur.
  const LONG levels[] = {2, 1, 3, -2, 0x7FFFFFFF, -0x7FFFFFFF, 40};
  const LONG ratios[] = {120, 100, 0, -40, 600, 0x7FFFFFFF};
  for (int round = 0; round < 84; ++round) {
    const int w = 9 + static_cast<int>(next() % 170), h = 9 + static_cast<int>(next() % 14);
    std::vector<std::int32_t> bg(w * h);
    // Three kinds of background: whole luma steps (exact ties between G - H and the level), values
    // at the two ends of a 4096 step (the extremes the first coarse test has to allow for), and
    // anything in range.
    const int kind = round % 3;
    const int base = 20 + static_cast<int>(next() % 200);
    for (std::int32_t& v : bg) {
      const int luma = std::clamp(base + static_cast<int>(next() % 7) - 3 + (next() % 23 == 0 ? 60 : 0), 0, 255);
      if (kind == 0) v = luma * kScale;
      else if (kind == 1) v = std::min(luma * 4, 1023) * 4096 + (next() % 2 ? 4095 : 0);
      else v = static_cast<std::int32_t>(next() % (255 * kScale + 1));
    }
    SpotSearch s;
    s.width = w;
    s.height = h;
    s.spotLevel = levels[round % 7];
    s.spotRatio = ratios[(round / 7) % 6];
    s.spotSize = static_cast<LONG>(next() % 9);
    s.paint = round % 2 ? 254 : 0;
    // One area along the right and bottom edges, one inside overlapping it, one too thin to search.
    const std::vector<PixelArea> areas = {
        {static_cast<int>(next() % 4), static_cast<int>(next() % 3), w, h},
        {1, 1, w - 2, h - 3},
        {0, 0, w, 4},
    };
    std::vector<std::int32_t> contrast(w * h), wantContrast;
    std::vector<BYTE> mask(w * h), live(w * h), wantMask, wantLive;
    for (int i = 0; i < w * h; ++i) {
      contrast[i] = static_cast<std::int32_t>(next());
      mask[i] = next() % 2;
      live[i] = static_cast<BYTE>(next());
    }
    wantContrast = contrast, wantMask = mask, wantLive = live;
    SpotScratch scratch;
    RebuildSpotMask(s, areas.data(), static_cast<int>(areas.size()), bg.data(), contrast.data(), mask.data(),
                    LumaPlane{live.data(), 1, w, h}, scratch);
    ReferenceRebuild(s, areas, bg, wantContrast, wantMask, wantLive);
    SCOPED_TRACE(testing::Message() << "round " << round << " level " << s.spotLevel << " ratio " << s.spotRatio);
    EXPECT_EQ(contrast, wantContrast);
    EXPECT_EQ(Show(mask, w), Show(wantMask, w));
    EXPECT_EQ(live, wantLive);
  }
}

// The worst case for the search's first, coarse test: the centre at the top of a 4096 step and its
// neighbours at the bottom of theirs, with the neighbours' sum N just at the level (G - H = L with
// H = N / 24) and one step past it.
TEST(SpotMask, LevelEdgeIsFoundWhateverTheRoundingOfTheValues) {
  for (LONG spotLevel : {1, 2, 7, -1})
    for (std::int32_t cell : {10, 200, 1018}) {
      const std::int32_t g = cell * 4096 + 4095;
      const std::int64_t most = (24 * (g - std::int64_t{spotLevel} * kScale) + 23) / 4096;  // in 4096 steps
      if (most < 0 || most > 24 * 1020) continue;
      for (std::int64_t steps : {most, most + 1}) {
        SpotBench b(5, 5, 0);
        int neighbour = 0;
        for (int i = 0; i < 25; ++i)
          b.background[i] = i == 12 ? g : static_cast<std::int32_t>((steps / 24 + (neighbour++ < steps % 24)) * 4096);
        SpotSearch s;
        s.width = s.height = 5;
        s.spotLevel = spotLevel;
        s.spotRatio = 1;
        s.spotSize = 1;
        const PixelArea area{0, 0, 5, 5};
        RebuildSpotMask(s, &area, 1, b.background.data(), b.contrast.data(), b.mask.data(), LumaPlane{}, b.scratch);
        const std::int64_t h = steps * 4096 / 24;
        const bool spot = g - h >= std::int64_t{spotLevel} * kScale;
        EXPECT_EQ(spot, steps == most) << spotLevel << " " << cell;
        EXPECT_EQ(b.contrast[12], spot ? g - h : 0) << spotLevel << " " << cell << " " << steps;
        EXPECT_EQ(b.mask[12], spot ? 1 : 0);
      }
    }
}

// The same edge case below a band whose centres mostly pass the level test, where the search
// moves its coarse sums on without testing: the spot is still found exactly as described.
TEST(SpotMask, LevelEdgeBelowACrowdedBand) {
  const int w = 100, h = 14;
  const LONG spotLevel = 1;
  const std::int32_t g = 200 * 4096 + 4095;
  const std::int64_t most = (24 * (g - std::int64_t{spotLevel} * kScale) + 23) / 4096;
  for (std::int64_t steps : {most, most + 1}) {
    std::vector<std::int32_t> bg(w * h, static_cast<std::int32_t>(most / 24) * 4096);
    // Rows 0 to 8: a checkerboard of 100 and 104 luma, where every 104 centre stands 2 above its
    // neighbourhood.
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < w; ++x) bg[x + y * w] = ((x + y) % 2 ? 104 : 100) * kScale;
    int neighbour = 0;
    for (int y = 9; y < 14; ++y)
      for (int x = 48; x < 53; ++x)
        bg[x + y * w] = x == 50 && y == 11 ? g
                                           : static_cast<std::int32_t>((steps / 24 + (neighbour++ < steps % 24)) * 4096);
    SpotSearch s;
    s.width = w;
    s.height = h;
    s.spotLevel = spotLevel;
    s.spotRatio = 1;
    s.spotSize = 1;
    const std::vector<PixelArea> areas = {{0, 0, w, h}};
    std::vector<std::int32_t> contrast(w * h, 0), wantContrast(w * h, 0);
    std::vector<BYTE> mask(w * h, 0), wantMask(w * h, 0), live(w * h, 0), wantLive(w * h, 0);
    SpotScratch scratch;
    RebuildSpotMask(s, areas.data(), 1, bg.data(), contrast.data(), mask.data(), LumaPlane{}, scratch);
    ReferenceRebuild(s, areas, bg, wantContrast, wantMask, wantLive);
    EXPECT_EQ(contrast, wantContrast) << steps;
    EXPECT_EQ(Show(mask, w), Show(wantMask, w));
    EXPECT_EQ(wantMask[50 + 11 * w], steps == most ? 1 : 0);
  }
}

}  // namespace
