#include "platform/dshow/filters/sources/video_frame.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace sources {
namespace {

// The 4:2:2 layouts from 4:2:0 planes against the layouts' definition, pixel pair by pixel pair,
// at widths that end inside and between the vectors of every path.
TEST(PackFrame, Packs420IntoYuy2AndUyvyAtAnyWidth) {
  for (int width : {2, 14, 30, 32, 64, 98, 322}) {
    const int height = 4, cw = width / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height), u(cw * height / 2), v(cw * height / 2);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<std::uint8_t>(i * 5 + 100);
      v[i] = static_cast<std::uint8_t>(i * 11 + 200);
    }
    PlanarFrame src;
    src.y = y.data();
    src.u = u.data();
    src.v = v.data();
    src.yStride = width;
    src.uvStride = cw;
    src.chromaRowsShift = 1;
    for (const bool uyvy : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << (uyvy ? " UYVY" : " YUY2"));
      std::vector<std::uint8_t> out(FrameBytes(uyvy ? VideoSubtype::UYVY : VideoSubtype::YUY2, width, height));
      PackFrame(src, width, height, uyvy ? VideoSubtype::UYVY : VideoSubtype::YUY2, out.data());
      int wrong = 0;
      for (int row = 0; row < height; ++row) {
        for (int pair = 0; pair < cw; ++pair) {
          const std::uint8_t* quad = out.data() + (static_cast<std::size_t>(row) * width + 2 * pair) * 2;
          const std::uint8_t y0 = y[row * width + 2 * pair], y1 = y[row * width + 2 * pair + 1];
          const std::uint8_t cu = u[(row / 2) * cw + pair], cv = v[(row / 2) * cw + pair];
          const std::uint8_t expected[4] = {uyvy ? cu : y0, uyvy ? y0 : cu, uyvy ? cv : y1, uyvy ? y1 : cv};
          for (int k = 0; k < 4; ++k) wrong += quad[k] != expected[k];
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace sources
