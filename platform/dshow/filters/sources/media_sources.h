// The frame sources behind the three kinds of capture device.
#pragma once

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dshow/filters/sources/files/y4m_reader.h"
#include "platform/dshow/filters/sources/frame_source.h"
#include "platform/dshow/filters/sources/source_entry.h"
#include "platform/dshow/filters/sources/synthetic/synthetic_sky.h"
#include "platform/dshow/filters/sources/v4l2/camera_converter.h"
#include "platform/dshow/filters/sources/v4l2/v4l2_camera.h"

namespace sources {

// `current` first, then the same in each of the other subtypes.
std::vector<VideoFormat> AllLayouts(const VideoFormat& current, const std::vector<VideoSubtype>& subtypes);

// A file or a synthetic night: its own size (a synthetic night whose size is not given takes the
// size asked of it), any of the five layouts, paced by the device's timeline (real time or fast,
// kept across graphs), at its own rate or at a whole fraction of it.
class TimelineFrameSource : public FrameSource {
 public:
  std::vector<VideoFormat> Formats() override;
  VideoFormat Current() override { return current_; }
  bool CanDeliver(const VideoFormat& format) override;
  bool SetFormat(const VideoFormat& format) override;
  void SetUiLockstep(std::shared_ptr<UiLockstep> lockstep) override { lockstep_ = std::move(lockstep); }
  bool StartStreaming(std::string* error) override;
  Result NextFrame(StopSignal& stop, std::uint8_t* dst, std::size_t bytes, FrameInfo* info) override;
  void FrameDelivered() override;
  void StopStreaming() override;
  std::string LastError() const override { return error_; }

  const std::shared_ptr<SourceTimeline>& Timeline() const { return timeline_; }

 protected:
  TimelineFrameSource(VideoFormat native, std::shared_ptr<SourceTimeline> timeline);
  // The frame sizes it renders: its own, unless it scales.
  virtual bool AcceptsSize(const VideoFormat& format) const {
    return format.width == current_.width && format.height == current_.height;
  }
  // Renders media frame `index` in `subtype` (at the current size) into dst.
  virtual bool Render(std::uint64_t index, VideoSubtype subtype, std::uint8_t* dst, std::string* error) = 0;
  // Could it render frames of another size? Resize makes it do so (only while not streaming).
  virtual bool CanResize(int /*width*/, int /*height*/) const { return false; }
  virtual void Resize(int /*width*/, int /*height*/) {}

 private:
  VideoFormat current_;
  std::int64_t nativeIntervalHns_;
  std::int64_t frameStep_ = 1;  // current_ runs at nativeIntervalHns_ x frameStep_
  std::shared_ptr<SourceTimeline> timeline_;
  std::shared_ptr<UiLockstep> lockstep_;
  std::unique_ptr<SourceTimeline::Run> run_;
  // Set by the streaming thread between StartStreaming and StopStreaming: no resizing meanwhile.
  std::atomic<bool> streaming_{false};
  std::string error_;
};

class Y4mFrameSource final : public TimelineFrameSource {
 public:
  // Opens and checks the whole file; null with *error ("<path>: <fault>") when it is refused. A file
  // that plays only up to a damaged end sets *notice ("<path>: plays its 7 whole frames, not what
  // follows: <fault>"), else leaves it empty.
  static std::unique_ptr<Y4mFrameSource> Open(const SourceEntry& entry, std::string* error,
                                              std::string* notice = nullptr);

 private:
  Y4mFrameSource(std::unique_ptr<Y4mReader> reader, VideoFormat native, std::shared_ptr<SourceTimeline> timeline);
  bool Render(std::uint64_t index, VideoSubtype subtype, std::uint8_t* dst, std::string* error) override;
  std::unique_ptr<Y4mReader> reader_;
};

class SkyFrameSource final : public TimelineFrameSource {
 public:
  // Null with *error naming the option at fault.
  static std::unique_ptr<SkyFrameSource> Open(const SourceEntry& entry, std::string* error);

 private:
  SkyFrameSource(const SkyOptions& options, std::shared_ptr<SourceTimeline> timeline);
  bool Render(std::uint64_t index, VideoSubtype subtype, std::uint8_t* dst, std::string* error) override;
  bool CanResize(int width, int height) const override;
  void Resize(int width, int height) override;
  SyntheticSky sky_;
};

// A V4L2 camera. The camera object is shared with the filter's crossbar and tuner.
//
// It delivers the camera's own YUV modes as they are. With conversion enabled it also delivers any
// size and layout the detector takes from another of the camera's modes, MJPEG or YUV at another
// size, decoded and scaled (CameraConverter); a mode the camera has as asked is still taken as it is.
class V4l2FrameSource final : public FrameSource {
 public:
  explicit V4l2FrameSource(std::shared_ptr<V4l2Camera> camera);
  ~V4l2FrameSource() override;

  void EnableConversion();
  // The camera mode that conversion would turn into frames of width x height, if any: the smallest
  // that covers the size, else the largest there is.
  std::optional<V4l2Mode> ConversionMode(int width, int height);

  std::vector<VideoFormat> Formats() override;
  // Its MJPEG modes, unless conversion is in use.
  std::vector<ForeignMode> ForeignModes() override;
  VideoFormat Current() override;
  bool CanDeliver(const VideoFormat& format) override;
  bool SetFormat(const VideoFormat& format) override;
  bool StartStreaming(std::string* error) override;
  Result NextFrame(StopSignal& stop, std::uint8_t* dst, std::size_t bytes, FrameInfo* info) override;
  void StopStreaming() override;
  std::string LastError() const override;
  bool DeviceGone() const override { return camera_->LastError() == ENODEV; }

 private:
  // The device's frame interval, or the last one it reported when it says none now.
  std::int64_t DeviceIntervalHns();
  // Gets the device to deliver frames every `intervalHns`: at that rate when it can be set to it,
  // else every k-th frame of its own rate. The step k, or 0 when neither is possible (the device's
  // rate is then as it was).
  std::int64_t ChooseRate(std::int64_t intervalHns);

  std::shared_ptr<V4l2Camera> camera_;
  VideoSubtype subtype_ = VideoSubtype::YUY2;  // IYUV and I420 share a V4L2 format: keep which was asked
  // Conversion: allowed at all; in use (the camera runs mode_, the connection gets converted_).
  bool conversionAllowed_ = false;
  bool converting_ = false;
  V4l2Mode mode_{};
  std::uint32_t modeBytesPerLine_ = 0;
  VideoFormat converted_{};
  std::unique_ptr<CameraConverter> converter_;  // made for the first converted mode: the media module loads then
  std::uint64_t failedConversions_ = 0;  // of this stream
  std::int64_t intervalHns_ = 0;
  std::int64_t frameStep_ = 1;
  std::int64_t framesRead_ = 0;  // of this stream, delivered or passed over
  mutable std::mutex errorMutex_;
  std::string error_;
};

}  // namespace sources
