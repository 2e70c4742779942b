// Decoded pictures into the frames the capture graph asks for: any picture FFmpeg decodes (any size,
// pixel layout and pixel aspect) scaled by area averaging into one of the five YUV layouts at the
// connection's size. The picture keeps its shape: it is as large as the frame allows, centred, and
// the rest of the frame is black (letterbox, or pillarbox for a picture narrower than the frame).
// The stream and file sources and the V4L2 cameras that need decoding share it. It is part of the
// media module (media_module.h), as is everything that calls into FFmpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/filters/sources/frame_source.h"
#include "platform/dshow/filters/sources/stream/letterbox.h"

struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct AVCodecContext;
struct SwsContext;

namespace sources {

class FrameScaler {
 public:
  FrameScaler();
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Scales `picture` into dst (format.Bytes() bytes, lines without padding). False with *error for
  // a picture it cannot scale (no size, an unknown pixel layout).
  bool Scale(const AVFrame& picture, const VideoFormat& format, std::uint8_t* dst, std::string* error);

 private:
  SwsContext* sws_ = nullptr;
  // What the context and the black bars were made for.
  int srcWidth_ = 0, srcHeight_ = 0, srcFormat_ = -1;
  VideoFormat format_{};
  Placement placement_{};
};

// One video stream's decoder (libavcodec, with its own threads).
class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  bool Open(const AVCodecParameters& parameters, std::string* error, bool oneAtATime = false);
  // A decoder of single images, such as the JPEG frames of an MJPEG camera.
  bool OpenImageDecoder(int codecId, std::string* error);
  bool IsOpen() const { return context_ != nullptr; }
  std::string CodecName() const;

  enum class Got { Frame, NeedInput, End, Failed };
  // Hands the decoder a packet (null: the input has ended, give out what is held back). A packet
  // the decoder cannot use is skipped: the pictures that follow it still come.
  bool Send(const AVPacket* packet);
  // The next decoded picture into *picture.
  Got Receive(AVFrame* picture);
  // Forgets every packet and picture held (after a seek).
  void Flush();

  // Decodes one compressed image (data, bytes) into *picture.
  bool DecodeImage(const std::uint8_t* data, std::size_t bytes, AVFrame* picture, std::string* error);

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// "Invalid data found when processing input" and the like, for an FFmpeg error code.
std::string AvErrorText(int code);

}  // namespace sources
