#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/detector/overlay.h"

namespace {

// The digit font as the system describes it, row by row from the top.
const char* const kFont[7][10] = {
    {".##.", "..#.", "###.", ".##.", "#.#.", "####", ".##.", "####", ".##.", ".##."},
    {"#..#", ".##.", "...#", "#..#", "#.#.", "#...", "#..#", "#..#", "#..#", "#..#"},
    {"#..#", "..#.", "...#", "...#", "#.#.", "#...", "#...", "...#", "#..#", "#..#"},
    {"#..#", "..#.", "####", ".##.", "####", "###.", "###.", "...#", ".##.", ".###"},
    {"#..#", "..#.", "#...", "...#", "..#.", "...#", "#..#", "...#", "#..#", "...#"},
    {"#..#", "..#.", "#...", "#..#", "..#.", "...#", "#..#", "...#", "#..#", "...#"},
    {".##.", ".###", "####", ".##.", "..#.", "###.", ".##.", "...#", ".##.", ".##."},
};

constexpr BYTE kGrey = 128;

// The expected picture on the 320 x 240 canvas, drawn point by point from the description.
struct Canvas {
  Canvas(int width, int height) : w(width), h(height), px(w * h, kGrey) {}
  void Put(int x, int y, BYTE v) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[x + y * w] = v;
  }
  void Text(const std::string& digits, int x, int y) {
    for (std::size_t n = 0; n < digits.size(); ++n) {
      const int d = digits[n] - '0';
      const int cx = x + 5 * static_cast<int>(n);
      for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 4; ++c)
          if (kFont[r][d][c] == '#')
            for (int dy : {-1, 1})
              for (int dx : {-1, 1}) Put(cx + c + dx, y + r + dy, 0);
      for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 4; ++c)
          if (kFont[r][d][c] == '#') Put(cx + c, y + r, 255);
    }
  }
  void Box(int x, int y) {
    for (int r = 0; r < 7; ++r) Put(x - 1, y + r, 0), Put(x + 4, y + r, 0);
    for (int c = 0; c < 4; ++c) Put(x + c, y - 1, 0), Put(x + c, y + 7, 0);
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 4; ++c) Put(x + c, y + r, 255);
  }
  void Dot(int x, int y) {
    for (int c = 0; c < 4; ++c) Put(x + c, y + 4, 0), Put(x + c, y + 7, 0);
    for (int r : {5, 6}) Put(x, y + r, 0), Put(x + 3, y + r, 0);
    for (int r : {5, 6})
      for (int c : {1, 2}) Put(x + c, y + r, 255);
  }
  void Colon(int x, int y) {
    Put(x + 2, y + 2, 0), Put(x + 1, y + 3, 0), Put(x + 2, y + 5, 0), Put(x + 1, y + 6, 0);
    Put(x + 1, y + 2, 255), Put(x + 1, y + 5, 255);
  }
  // The same picture with every point a 2 x 2 block, as a 640 x 480 frame shows it.
  std::vector<BYTE> Doubled() const {
    std::vector<BYTE> out(4 * w * h);
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x) out[x + y * 2 * w] = px[x / 2 + (y / 2) * w];
    return out;
  }
  int w, h;
  std::vector<BYTE> px;
};

struct Frame {
  Frame(int width, int height, int lumaStep = 1, int lumaOffset = 0)
      : w(width), h(height), step(lumaStep), offset(lumaOffset), bytes(w * h * step, kGrey) {
    if (step == 2)
      for (int i = 0; i < w * h; ++i) bytes[2 * i + 1 - offset] = 0x55;  // chroma
  }
  LumaPlane Plane() { return LumaPlane{bytes.data() + offset, step, w, h}; }
  std::vector<BYTE> Luma() const {
    std::vector<BYTE> l(w * h);
    for (int i = 0; i < w * h; ++i) l[i] = bytes[i * step + offset];
    return l;
  }
  int w, h, step, offset;
  std::vector<BYTE> bytes;
};

// Index of the first differing pixel, for a readable failure.
std::string FirstDifference(const std::vector<BYTE>& got, const std::vector<BYTE>& want, int w) {
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "at (" + std::to_string(i % w) + "," + std::to_string(i / w) + ") got " +
             std::to_string(got[i]) + " want " + std::to_string(want[i]);
  return "";
}

OverlayRecord LevelsRecord(int count, int maximum, bool countOver, bool levelOver) {
  OverlayRecord r;
  r.count = count;
  r.maximum = maximum;
  r.countOver = countOver;
  r.levelOver = levelOver;
  return r;
}

TEST(Overlay, LevelsLineAt320x240) {
  Frame f(320, 240);
  OverlayState st;
  st.flags = MD_SHOW_LEVELS;
  st.textRow = 232;
  DrawOverlay(f.Plane(), LevelsRecord(123456, 67, true, true), st, false);
  Canvas want(320, 240);
  want.Box(180, 232);
  want.Text("23456", 185, 232);  // six digits shown in five lose the first
  want.Dot(220, 232);
  want.Text("067", 225, 232);
  EXPECT_EQ(FirstDifference(f.Luma(), want.px, 320), "");
  // Digits occupy rows 232 to 238, their dark edges one more on each side.
  EXPECT_EQ(f.Luma()[186 + 232 * 320], 255);  // top of the '2'
  EXPECT_EQ(f.Luma()[186 + 238 * 320], 255);  // its bottom bar
  EXPECT_EQ(f.Luma()[186 + 239 * 320], 0);
  EXPECT_EQ(f.Luma()[186 + 230 * 320], kGrey);
}

TEST(Overlay, ClockLineWithOffsetMark) {
  Frame f(320, 240);
  OverlayRecord r;
  r.clockShifted = 1;
  r.year = 2024, r.month = 3, r.day = 5, r.hour = 21, r.minute = 7, r.second = 9;
  OverlayState st;
  st.flags = MD_SHOW_CLOCK;
  st.textRow = 200;
  DrawOverlay(f.Plane(), r, st, true);
  Canvas want(320, 240);
  want.Dot(0, 198);
  want.Text("2024", 5, 200);
  want.Text("03", 27, 200);
  want.Text("05", 39, 200);
  want.Text("21", 55, 200);
  want.Colon(65, 200);
  want.Text("07", 68, 200);
  want.Colon(78, 200);
  want.Text("09", 81, 200);
  EXPECT_EQ(FirstDifference(f.Luma(), want.px, 320), "");
}

TEST(Overlay, EventNumberAndFramesWithRecordingMark) {
  OverlayState st;
  st.flags = MD_SHOW_EVENT_NUMBER | MD_SHOW_EVENT_FRAMES;
  st.textRow = 100;
  st.eventNumber = 42;
  st.eventFrames = 7;
  st.maxEventFrames = -2;
  for (bool mark : {true, false}) {
    Frame f(320, 240);
    DrawOverlay(f.Plane(), OverlayRecord{}, st, mark);
    Canvas want(320, 240);
    want.Text("0042", 95, 100);
    if (mark) want.Box(120, 100);
    want.Text("00007", 125, 100);
    EXPECT_EQ(FirstDifference(f.Luma(), want.px, 320), "") << mark;
  }
  // Past the recording limit the mark goes; with no event open the count goes too.
  st.maxEventFrames = 7;
  Frame limited(320, 240);
  DrawOverlay(limited.Plane(), OverlayRecord{}, st, true);
  EXPECT_EQ(limited.Luma()[121 + 101 * 320], kGrey);
  st.eventFrames = 0;
  Frame closed(320, 240);
  DrawOverlay(closed.Plane(), OverlayRecord{}, st, true);
  Canvas want(320, 240);
  want.Text("0042", 95, 100);
  EXPECT_EQ(FirstDifference(closed.Luma(), want.px, 320), "");
}

TEST(Overlay, At640x480EveryPointIsDoubled) {
  Frame f(640, 480);
  OverlayState st;
  st.flags = MD_SHOW_LEVELS;
  st.textRow = 232;
  DrawOverlay(f.Plane(), LevelsRecord(305, 9, false, false), st, false);
  Canvas want(320, 240);
  want.Text("00305", 185, 232);
  want.Text("009", 225, 232);
  EXPECT_EQ(FirstDifference(f.Luma(), want.Doubled(), 640), "");
  // The line lands on rows 464 to 477.
  EXPECT_EQ(f.Luma()[2 * 191 + 464 * 640], 255);  // top of the '3'
  EXPECT_EQ(f.Luma()[2 * 191 + 477 * 640], 255);  // its bottom row, doubled
}

TEST(Overlay, Width720MapsTextByTwoAndOutlinesExactly) {
  Frame f(720, 480);
  OverlayState st;
  st.flags = MD_SHOW_AREAS | MD_SHOW_EVENT_NUMBER;
  st.textRow = 100;
  st.eventNumber = 1;
  const RECT areas[4] = {{0, 0, 720, 480}, {}, {}, {}};
  st.areas = areas;
  DrawOverlay(f.Plane(), OverlayRecord{}, st, false);
  const std::vector<BYTE> l = f.Luma();
  // The '1' of "0001" at canvas x 110: its stem column 112 lands at frame column 224.
  EXPECT_EQ(l[224 + 200 * 720], 255);
  EXPECT_EQ(l[225 + 201 * 720], 255);
  // Top edge: canvas points 0, 1, 2, 3, 4, 5 at frame columns 0, 2, 4, 6, 9, 11 (x 2.25).
  const int columns[] = {0, 2, 4, 6, 9, 11};
  for (int n = 0; n < 6; ++n) {
    const BYTE want = n % 2 == 0 ? 255 : 0;
    EXPECT_EQ(l[columns[n]], want) << columns[n];
    EXPECT_EQ(l[columns[n] + 1 + 720], want) << columns[n];
  }
  EXPECT_EQ(l[8], kGrey);
  // The bottom edge at canvas row 240 lies outside the frame; the right edge at canvas column 320
  // too: only the top and left edges show.
  EXPECT_EQ(l[719 + 100 * 720], kGrey);
  EXPECT_EQ(l[0 + 4 * 720], 255);  // left edge, canvas row 2
  EXPECT_EQ(l[0 + 2 * 720], 0);    // canvas row 1
}

TEST(Overlay, NothingDrawnWithEveryOverlayBitClear) {
  Frame f(320, 240);
  OverlayState st;
  st.flags = ~(MD_SHOW_CLOCK | MD_SHOW_EVENT_NUMBER | MD_SHOW_EVENT_FRAMES | MD_SHOW_LEVELS | MD_SHOW_AREAS);
  st.textRow = 232;
  st.eventFrames = 5;
  const RECT areas[4] = {{0, 0, 320, 240}, {}, {}, {}};
  st.areas = areas;
  OverlayRecord r = LevelsRecord(99, 99, true, true);
  r.clockShifted = 1;
  DrawOverlay(f.Plane(), r, st, true);
  EXPECT_EQ(FirstDifference(f.Luma(), std::vector<BYTE>(320 * 240, kGrey), 320), "");
}

TEST(Overlay, PackedLayoutsTouchOnlyLuma) {
  OverlayState st;
  st.flags = MD_SHOW_LEVELS | MD_SHOW_AREAS;
  st.textRow = 232;
  const RECT areas[4] = {{10, 10, 100, 50}, {}, {}, {}};
  st.areas = areas;
  Frame planar(320, 240);
  DrawOverlay(planar.Plane(), LevelsRecord(4321, 100, true, false), st, false);
  for (int offset : {0, 1}) {  // YUY2, UYVY
    Frame packed(320, 240, 2, offset);
    DrawOverlay(packed.Plane(), LevelsRecord(4321, 100, true, false), st, false);
    EXPECT_EQ(FirstDifference(packed.Luma(), planar.Luma(), 320), "");
    for (int i = 0; i < 320 * 240; ++i) ASSERT_EQ(packed.bytes[2 * i + 1 - offset], 0x55) << i;
  }
}

TEST(Overlay, PointsOutsideTheFrameAreDropped) {
  // A text row above the frame and an area reaching far outside it: nothing lands out of bounds.
  Frame f(32, 24);
  OverlayState st;
  st.flags = MD_SHOW_LEVELS | MD_SHOW_AREAS | MD_SHOW_CLOCK;
  st.textRow = -2147483000;
  const RECT areas[4] = {{-2000000000, -2000000000, 2000000000, 2000000000}, {3, 3, 40, 30}, {}, {}};
  st.areas = areas;
  DrawOverlay(f.Plane(), LevelsRecord(5, 5, true, true), st, false);
  // Area 1 maps to canvas (30, 30)-(400, 300): its top edge dots land on frame row 30, outside a
  // 24-row frame (rows are not scaled below width 640); its left edge at column 30 from row 30 on
  // is outside too. Only the huge area's edges, outside the frame, remain: nothing is drawn.
  EXPECT_EQ(FirstDifference(f.Luma(), std::vector<BYTE>(32 * 24, kGrey), 32), "");
}

TEST(Overlay, SmallFramesScaleTextByZero) {
  // Below 320 columns the whole factor is 0: every text point lands on column 0.
  Frame f(160, 120);
  OverlayState st;
  st.flags = MD_SHOW_EVENT_NUMBER;
  st.textRow = 50;
  st.eventNumber = 8;
  DrawOverlay(f.Plane(), OverlayRecord{}, st, false);
  const std::vector<BYTE> l = f.Luma();
  for (int y = 0; y < 120; ++y)
    for (int x = 1; x < 160; ++x) ASSERT_EQ(l[x + y * 160], kGrey);
  EXPECT_EQ(l[50 * 160], 255);
}

}  // namespace
