// The media module's camera converter: MJPEG decoded by libavcodec, YUV taken as it lies in the
// driver's buffer, both scaled by FrameScaler.
#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/dshow/filters/sources/media_module_parts.h"
#include "platform/dshow/filters/sources/stream/frame_scaler.h"
#include "platform/dshow/filters/sources/v4l2/camera_converter.h"

namespace sources {

namespace {

class DecodingCameraConverter final : public CameraConverter {
 public:
  DecodingCameraConverter() : picture_(av_frame_alloc()) {}
  ~DecodingCameraConverter() override { av_frame_free(&picture_); }

  bool Convert(const V4l2Mode& mode, std::uint32_t bytesPerLine, const std::uint8_t* data, std::size_t bytes,
               const VideoFormat& format, std::uint8_t* dst, std::string* error) override;

 private:
  VideoDecoder decoder_;
  FrameScaler scaler_;
  AVFrame* picture_ = nullptr;
};

bool DecodingCameraConverter::Convert(const V4l2Mode& mode, std::uint32_t bytesPerLine, const std::uint8_t* data,
                                      std::size_t bytes, const VideoFormat& format, std::uint8_t* dst,
                                      std::string* error) {
  if (!picture_) {
    *error = "out of memory";
    return false;
  }
  av_frame_unref(picture_);
  if (mode.pixelFormat == V4L2_PIX_FMT_MJPEG || mode.pixelFormat == V4L2_PIX_FMT_JPEG) {
    if (!decoder_.IsOpen() && !decoder_.OpenImageDecoder(AV_CODEC_ID_MJPEG, error)) return false;
    if (!decoder_.DecodeImage(data, bytes, picture_, error)) return false;
    return scaler_.Scale(*picture_, format, dst, error);
  }
  const std::optional<VideoSubtype> subtype = SubtypeFromV4l2(mode.pixelFormat);
  if (!subtype || mode.width <= 0 || mode.height <= 0 || mode.width % 2 != 0 || mode.height % 2 != 0) {
    *error = "a camera mode that cannot be converted (" + ModeText(mode) + ")";
    return false;
  }
  // The driver's buffer as a picture, without copying it: its planes where the layout puts them.
  const bool packed = IsPacked(*subtype);
  const std::size_t line = static_cast<std::size_t>(mode.width) * (packed ? 2 : 1);
  const std::size_t stride = bytesPerLine >= line ? bytesPerLine : line;
  const std::size_t h = static_cast<std::size_t>(mode.height);
  const std::size_t need = packed ? stride * h : stride * h + 2 * (stride / 2) * (h / 2);
  if (bytes < need) {
    *error = "a frame cut short (" + std::to_string(bytes) + " of " + std::to_string(need) + " bytes)";
    return false;
  }
  picture_->width = mode.width;
  picture_->height = mode.height;
  auto* base = const_cast<std::uint8_t*>(data);  // the scaler only reads it
  picture_->data[0] = base;
  picture_->linesize[0] = static_cast<int>(stride);
  if (packed) {
    picture_->format = *subtype == VideoSubtype::YUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
  } else {
    picture_->format = AV_PIX_FMT_YUV420P;
    std::uint8_t* first = base + stride * h;
    std::uint8_t* second = first + (stride / 2) * (h / 2);
    // YVU420 stores V before U.
    picture_->data[1] = *subtype == VideoSubtype::YV12 ? second : first;
    picture_->data[2] = *subtype == VideoSubtype::YV12 ? first : second;
    picture_->linesize[1] = picture_->linesize[2] = static_cast<int>(stride / 2);
  }
  const bool ok = scaler_.Scale(*picture_, format, dst, error);
  for (auto*& plane : picture_->data) plane = nullptr;  // not the frame's to free
  return ok;
}

}  // namespace

namespace media {

std::unique_ptr<CameraConverter> MakeCameraConverter() { return std::make_unique<DecodingCameraConverter>(); }

}  // namespace media

}  // namespace sources
