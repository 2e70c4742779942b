#include "platform/dshow/filters/sources/v4l2/camera_converter.h"

#include <linux/videodev2.h>

namespace sources {

CameraConverter::~CameraConverter() = default;

bool CameraConverter::Converts(std::uint32_t pixelFormat) {
  return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG || SubtypeFromV4l2(pixelFormat);
}

}  // namespace sources
