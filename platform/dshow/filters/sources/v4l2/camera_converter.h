// The frames of a camera mode the capture graph cannot take as they are, MJPEG or a YUV layout at
// another size, turned into the frame the connection asks for: decoded by libavcodec and scaled
// by FrameScaler (area averaging, the picture's shape kept, black bars). The decoding and scaling
// are the media module's (media_module.h): a converter is made through it, and the module with
// FFmpeg's libraries is loaded only for a camera whose frames are converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/filters/sources/frame_source.h"
#include "platform/dshow/filters/sources/v4l2/v4l2_camera.h"

namespace sources {

class CameraConverter {
 public:
  virtual ~CameraConverter();
  CameraConverter(const CameraConverter&) = delete;
  CameraConverter& operator=(const CameraConverter&) = delete;

  // Whether frames of that pixel format can be converted: MJPEG and the four YUV layouts.
  static bool Converts(std::uint32_t pixelFormat);

  // A converter from the media module; null with *error (one line, naming the module and why it
  // cannot be loaded) when the module cannot be had.
  static std::unique_ptr<CameraConverter> Make(std::string* error);

  // One frame of `mode` (the bytes the driver filled; bytesPerLine of the first plane of a YUV
  // layout, 0 for none given) into dst, format.Bytes() bytes in `format`. False with *error for a
  // frame that is cut short or does not decode.
  virtual bool Convert(const V4l2Mode& mode, std::uint32_t bytesPerLine, const std::uint8_t* data, std::size_t bytes,
                       const VideoFormat& format, std::uint8_t* dst, std::string* error) = 0;

 protected:
  CameraConverter() = default;
};

}  // namespace sources
