#include "app/images/event_render.h"

#include <gtest/gtest.h>

#include "tests/app/images/image_test_support.h"

namespace {

using images_test::Bgr;
using images_test::BuildFrame;
using images_test::TestMediaType;
using images_test::ViewPixel;
using images_test::Yuv;

constexpr Bgr kFrameGrey{100, 100, 100};
constexpr Bgr kBlack{0, 0, 0};
constexpr Bgr kGrey254{254, 254, 254};
constexpr Bgr kCyan{254, 254, 0};
constexpr Bgr kRed{0, 0, 255};

// A 16 x 12 grey frame with one area of 2..14 x 2..10, whose inner part is columns 4..11 and rows
// 4..7. Spots and trail pixels are placed by each test.
class EventRenderTest : public testing::Test {
 protected:
  static constexpr LONG kW = 16;
  static constexpr LONG kH = 12;

  EventRenderTest()
      : type_(MEDIASUBTYPE_I420, kW, kH),
        frame_(BuildFrame(MEDIASUBTYPE_I420, kW, kH, [](int, int) { return Yuv{100, 128, 128}; })) {
    in_.frameType = &type_.get();
    in_.frameData = frame_;
    in_.frameValid = true;
    in_.images = &images_;
    in_.width = kW;
    in_.height = kH;
    in_.areas = {RECT{2, 2, 14, 10}, RECT{}, RECT{}, RECT{}};
    in_.avrgain = 50;
    in_.avrdiff = 10;
  }

  std::size_t At(int x, int y) const { return static_cast<std::size_t>(x + y * kW); }
  Bgr Pixel(int x, int y) const { return ViewPixel(view_, kW, kH, x, y); }
  void FillViewWithWhite() { std::fill_n(view_.Pixels(), kMaxFramePixels, 0xFFFFFFFFu); }

  TestMediaType type_;
  std::vector<BYTE> frame_;
  DetectorImages images_;
  RenderInputs in_;
  ViewBitmap view_;
};

TEST_F(EventRenderTest, SpotMarksFollowTheFlagWord) {
  images_.SpotMask()[At(5, 5)] = 1;
  images_.SpotMask()[At(3, 5)] = 1;  // in the area's margin
  struct Case {
    DWORD etc;
    Bgr mark;
  };
  const Case cases[] = {
      {0, kBlack},
      {MD_SPOT_MARK_BRIGHT, kGrey254},
      {MD_SPOT_MARK_OFF, kBlack},
      {MD_SPOT_MARK_OFF | MD_SPOT_MARK_BRIGHT, kFrameGrey},
      {0xFFFFFFFF, kFrameGrey},  // the default flag word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "etc 0x" << c.etc);
    in_.etc = c.etc;
    RenderMarkedFrame(in_, view_);
    EXPECT_EQ(Pixel(5, 5), c.mark);
    EXPECT_EQ(Pixel(3, 5), kFrameGrey);
  }
}

TEST_F(EventRenderTest, TrailColourAndEventMarkFollowTheStorageWord) {
  images_.Peak()[At(6, 4)] = 200;
  images_.Peak()[At(11, 7)] = 1;
  images_.Peak()[At(12, 7)] = 200;  // in the margin
  in_.eventPosition = POINT{8, 6};
  struct Case {
    DWORD store;
    std::optional<Bgr> trail;  // none: no trail and no event mark
  };
  const Case cases[] = {
      {0x50, kCyan}, {0x57, kCyan}, {0x90, kCyan}, {0xB0, kCyan},
      {0x80, kBlack}, {0xA1, kBlack},
      {0x20, kGrey254}, {0x27, kGrey254},
      {0x40, std::nullopt}, {0x07, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "store 0x" << c.store);
    in_.store = c.store;
    RenderMarkedFrame(in_, view_);
    EXPECT_EQ(Pixel(6, 4), c.trail.value_or(kFrameGrey));
    EXPECT_EQ(Pixel(11, 7), c.trail.value_or(kFrameGrey));
    EXPECT_EQ(Pixel(12, 7), kFrameGrey);
    EXPECT_EQ(Pixel(8, 6), c.trail ? kRed : kFrameGrey);
  }
}

// The event mark sits where the filter says the event began; a position outside the frame (the
// filter's -1, -1 before its first event) leaves every pixel as it was.
TEST_F(EventRenderTest, EventMarkOnlyInsideTheFrame) {
  in_.store = 0x10;
  for (const POINT at : {POINT{-1, -1}, POINT{kW, 0}, POINT{0, kH}}) {
    in_.eventPosition = at;
    RenderMarkedFrame(in_, view_);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(Pixel(x, y), kFrameGrey) << x << "," << y;
  }
  in_.eventPosition = POINT{0, 0};
  RenderMarkedFrame(in_, view_);
  EXPECT_EQ(Pixel(0, 0), kRed);
}

// Unused areas are skipped, areas reaching past the frame are clipped to it, and every used area
// is painted.
TEST_F(EventRenderTest, AreasAreClippedAndUnusedOnesSkipped) {
  std::fill_n(images_.Peak(), DetectorImages::kPixels, BYTE{9});
  in_.store = 0x20;
  in_.areas = {RECT{-100, -100, 5, 4}, RECT{0, 0, kW, 0}, RECT{12, 8, 1000, 1000}, RECT{}};
  RenderMarkedFrame(in_, view_);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool inner = (x < 3 && y < 2) || (x >= 14 && y >= 10);
      ASSERT_EQ(Pixel(x, y), inner ? kGrey254 : kFrameGrey) << x << "," << y;
    }
  }
}

TEST_F(EventRenderTest, DetectorViewScalesContrastOrBackground) {
  struct Case {
    const char* name;
    DWORD etc;
    LONG contrast, background;
    BYTE peak;
    LONG avrgain, avrdiff;
    int grey;
  };
  const Case cases[] = {
      {"contrast 0 at the default gain", 0, 0, 0, 0, 50, 10, 25},
      {"two luma steps of contrast", 0, 2 * 16384, 0, 0, 50, 10, 125},
      {"capped at 255", 0, 100 * 16384, 0, 0, 50, 10, 255},
      {"contrast that cancels the rounding", 0, -8192, 0, 0, 50, 10, 0},
      {"negative contrast wraps to bright", 0, -16384, 0, 0, 50, 10, 255},
      {"product past 32 bits wraps", 0, 85893856, 0, 0, 50, 10, 8},
      {"peak laid over the contrast", 0, 0, 0, 100, 50, 20, 200},
      {"peak over 255", 0, 0, 0, 200, 50, 20, 255},
      {"peak that scales to 0 keeps the contrast", 0, 0, 0, 3, 50, 3, 25},
      {"background when spots are off", MD_NO_SPOTS, 0, 100 * 16384, 200, 10, 20, 100},
      {"background capped", MD_NO_SPOTS, 0, 250 * 16384, 0, 50, 10, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_.etc = c.etc;
    in_.avrgain = c.avrgain;
    in_.avrdiff = c.avrdiff;
    images_.Contrast()[At(7, 5)] = c.contrast;
    images_.Background()[At(7, 5)] = c.background;
    images_.Peak()[At(7, 5)] = c.peak;
    RenderDetectorView(in_, view_);
    EXPECT_EQ(Pixel(7, 5), (Bgr{c.grey, c.grey, c.grey}));
  }
}

// Outside the inner parts the view is black; the event mark is red; the header is the frame's.
TEST_F(EventRenderTest, DetectorViewIsBlackOutsideTheAreas) {
  in_.eventPosition = POINT{1, 1};
  FillViewWithWhite();
  RenderDetectorView(in_, view_);
  EXPECT_EQ(view_.Header().biWidth, kW);
  EXPECT_EQ(view_.Header().biHeight, kH);
  EXPECT_EQ(view_.Header().biBitCount, 32);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool inner = x >= 4 && x < 12 && y >= 4 && y < 8;
      const Bgr expected = x == 1 && y == 1 ? kRed : inner ? Bgr{25, 25, 25} : kBlack;
      ASSERT_EQ(Pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(EventRenderTest, DetectorViewLeavesTheViewAloneForOtherFormats) {
  FillViewWithWhite();
  type_.get().formattype = FORMAT_None;
  RenderDetectorView(in_, view_);
  EXPECT_EQ(view_.Header().biSize, 0u);
  EXPECT_EQ(Pixel(7, 5), (Bgr{255, 255, 255}));
}

}  // namespace
