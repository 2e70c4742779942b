#include "platform/dshow/filters/sources/stream/letterbox.h"

#include <algorithm>

namespace sources {

namespace {

int EvenDown(std::int64_t v) { return static_cast<int>(v & ~std::int64_t{1}); }

}  // namespace

bool ScaledSizeAllowed(const VideoFormat& f) {
  return FrameBytes(f.subtype, f.width, f.height) != 0 && f.width <= kMaxScaledWidth &&
         static_cast<std::int64_t>(f.width) * f.height <= kMaxScaledPixels;
}

Placement Letterbox(int width, int height, int sarNum, int sarDen, int frameWidth, int frameHeight) {
  if (sarNum <= 0 || sarDen <= 0) sarNum = sarDen = 1;
  Placement p{0, 0, frameWidth, frameHeight};
  if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return p;
  // The picture's display width is width x sarNum / sarDen; compare the two shapes exactly.
  const std::int64_t displayWidth = static_cast<std::int64_t>(width) * sarNum;
  const std::int64_t displayHeight = static_cast<std::int64_t>(height) * sarDen;
  if (frameWidth * displayHeight <= frameHeight * displayWidth) {
    // As wide as the frame: bars above and below.
    const std::int64_t h = (static_cast<std::int64_t>(frameWidth) * displayHeight + displayWidth / 2) / displayWidth;
    p.height = std::clamp(EvenDown(h + 1), 2, EvenDown(frameHeight));
  } else {
    const std::int64_t w = (static_cast<std::int64_t>(frameHeight) * displayWidth + displayHeight / 2) / displayHeight;
    p.width = std::clamp(EvenDown(w + 1), 2, EvenDown(frameWidth));
  }
  p.x = EvenDown((frameWidth - p.width) / 2);
  p.y = EvenDown((frameHeight - p.height) / 2);
  return p;
}

}  // namespace sources
