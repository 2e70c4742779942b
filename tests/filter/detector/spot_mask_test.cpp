#include <gtest/gtest.h>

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
