#include "platform/dshow/filters/sources/stream/frame_scaler.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace sources {

namespace {

// Black in the limited range the layouts carry.
constexpr std::uint8_t kBlackLuma = 16;
constexpr std::uint8_t kBlackChroma = 128;

AVPixelFormat OutputFormat(VideoSubtype s) {
  switch (s) {
    case VideoSubtype::YUY2: return AV_PIX_FMT_YUYV422;
    case VideoSubtype::UYVY: return AV_PIX_FMT_UYVY422;
    case VideoSubtype::I420:
    case VideoSubtype::IYUV:
    case VideoSubtype::YV12: return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_YUV420P;
}

// The full-range ("J") layouts as the plain ones with a full range: the scaler wants it so.
AVPixelFormat PlainFormat(AVPixelFormat f, bool* fullRange) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

// The planes of a frame in dst, starting at (x, y) of the frame: pointers and strides as the
// scaler takes them.
void PlanesAt(const VideoFormat& f, std::uint8_t* dst, int x, int y, std::uint8_t* planes[4], int strides[4]) {
  const std::size_t w = static_cast<std::size_t>(f.width), h = static_cast<std::size_t>(f.height);
  planes[3] = nullptr;
  strides[3] = 0;
  if (IsPacked(f.subtype)) {
    planes[0] = dst + static_cast<std::size_t>(y) * w * 2 + static_cast<std::size_t>(x) * 2;
    strides[0] = f.width * 2;
    planes[1] = planes[2] = nullptr;
    strides[1] = strides[2] = 0;
    return;
  }
  std::uint8_t* first = dst + w * h;
  std::uint8_t* second = first + (w / 2) * (h / 2);
  const std::size_t chromaOffset = static_cast<std::size_t>(y / 2) * (w / 2) + static_cast<std::size_t>(x / 2);
  planes[0] = dst + static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
  // YV12 stores V before U.
  planes[1] = (f.subtype == VideoSubtype::YV12 ? second : first) + chromaOffset;
  planes[2] = (f.subtype == VideoSubtype::YV12 ? first : second) + chromaOffset;
  strides[0] = f.width;
  strides[1] = strides[2] = f.width / 2;
}

void FillBlack(const VideoFormat& f, std::uint8_t* dst) {
  const std::size_t pixels = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height);
  if (IsPacked(f.subtype)) {
    const bool lumaFirst = f.subtype == VideoSubtype::YUY2;
    for (std::size_t i = 0; i < pixels * 2; i += 2) {
      dst[i + (lumaFirst ? 0 : 1)] = kBlackLuma;
      dst[i + (lumaFirst ? 1 : 0)] = kBlackChroma;
    }
    return;
  }
  std::memset(dst, kBlackLuma, pixels);
  std::memset(dst + pixels, kBlackChroma, pixels / 2);
}

}  // namespace

FrameScaler::FrameScaler() = default;
FrameScaler::~FrameScaler() { sws_freeContext(sws_); }

bool FrameScaler::Scale(const AVFrame& picture, const VideoFormat& format, std::uint8_t* dst, std::string* error) {
  if (picture.width <= 0 || picture.height <= 0 || !ScaledSizeAllowed(format)) {
    *error = "a picture of no size";
    return false;
  }
  bool fullRange = picture.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source = PlainFormat(static_cast<AVPixelFormat>(picture.format), &fullRange);
  if (!sws_isSupportedInput(source)) {
    const char* name = av_get_pix_fmt_name(source);
    *error = std::string("pictures in a pixel layout that cannot be scaled (") + (name ? name : "unknown") + ")";
    return false;
  }
  const bool changed = !sws_ || picture.width != srcWidth_ || picture.height != srcHeight_ || source != srcFormat_ ||
                       !(format == format_);
  if (changed) {
    placement_ = Letterbox(picture.width, picture.height, picture.sample_aspect_ratio.num,
                           picture.sample_aspect_ratio.den, format.width, format.height);
    sws_freeContext(sws_);
    sws_ = sws_getContext(picture.width, picture.height, source, placement_.width, placement_.height,
                          OutputFormat(format.subtype), SWS_AREA, nullptr, nullptr, nullptr);
    if (!sws_) {
      *error = "the scaler cannot be set up";
      return false;
    }
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws_, table, fullRange ? 1 : 0, table, 0, 0, 1 << 16, 1 << 16);
    srcWidth_ = picture.width;
    srcHeight_ = picture.height;
    srcFormat_ = source;
    format_ = format;
  }
  // The bars are black; the picture covers the rest of the frame.
  if (!(placement_ == Placement{0, 0, format.width, format.height})) FillBlack(format, dst);
  std::uint8_t* planes[4];
  int strides[4];
  PlanesAt(format, dst, placement_.x, placement_.y, planes, strides);
  sws_scale(sws_, picture.data, picture.linesize, 0, picture.height, planes, strides);
  return true;
}

// ---- decoding -------------------------------------------------------------------------------

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
}

bool VideoDecoder::Open(const AVCodecParameters& parameters, std::string* error, bool oneAtATime) {
  avcodec_free_context(&context_);
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (!codec) {
    *error = std::string("no decoder for its video (") + avcodec_get_name(parameters.codec_id) + ")";
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  if (!context_ || avcodec_parameters_to_context(context_, &parameters) < 0) {
    *error = "cannot set up the decoder";
    avcodec_free_context(&context_);
    return false;
  }
  context_->thread_count = 0;  // as many as the machine has
  // Frame threads hold pictures back; images decoded one by one must come out at once.
  if (oneAtATime) context_->thread_type = FF_THREAD_SLICE;
  if (const int r = avcodec_open2(context_, codec, nullptr); r < 0) {
    *error = std::string("cannot open the ") + codec->name + " decoder: " + AvErrorText(r);
    avcodec_free_context(&context_);
    return false;
  }
  return true;
}

bool VideoDecoder::OpenImageDecoder(int codecId, std::string* error) {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  if (!parameters) return false;
  parameters->codec_type = AVMEDIA_TYPE_VIDEO;
  parameters->codec_id = static_cast<AVCodecID>(codecId);
  const bool ok = Open(*parameters, error, true);
  avcodec_parameters_free(&parameters);
  return ok;
}

std::string VideoDecoder::CodecName() const { return context_ && context_->codec ? context_->codec->name : ""; }

bool VideoDecoder::Send(const AVPacket* packet) {
  if (!context_) return false;
  return avcodec_send_packet(context_, packet) >= 0;
}

VideoDecoder::Got VideoDecoder::Receive(AVFrame* picture) {
  if (!context_) return Got::Failed;
  const int r = avcodec_receive_frame(context_, picture);
  if (r >= 0) return Got::Frame;
  if (r == AVERROR(EAGAIN)) return Got::NeedInput;
  if (r == AVERROR_EOF) return Got::End;
  return Got::Failed;
}

void VideoDecoder::Flush() {
  if (context_) avcodec_flush_buffers(context_);
}

bool VideoDecoder::DecodeImage(const std::uint8_t* data, std::size_t bytes, AVFrame* picture, std::string* error) {
  if (!context_ || bytes == 0 || bytes > static_cast<std::size_t>(INT32_MAX)) {
    *error = "no image";
    return false;
  }
  if (!packet_ && !(packet_ = av_packet_alloc())) return false;
  av_packet_unref(packet_);
  // The decoder reads a little past the end: the packet's own buffer has that padding.
  if (av_new_packet(packet_, static_cast<int>(bytes)) < 0) return false;
  std::memcpy(packet_->data, data, bytes);
  packet_->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (r >= 0) r = avcodec_receive_frame(context_, picture);
  if (r < 0) {
    *error = "an image that does not decode: " + AvErrorText(r);
    return false;
  }
  return true;
}

}  // namespace sources
