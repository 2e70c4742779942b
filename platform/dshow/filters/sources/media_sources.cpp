#include "platform/dshow/filters/sources/media_sources.h"

#include <cstdlib>
#include <cstring>

#include "platform/dshow/filters/sources/stream/letterbox.h"
#include "platform/kernel/log.h"

namespace sources {

namespace {

// How long a camera read waits before it looks at the stop signal again: well inside one frame.
constexpr int kPollSliceMs = 20;
constexpr std::int64_t kDefaultIntervalHns = 333667;

}  // namespace

std::vector<VideoFormat> AllLayouts(const VideoFormat& current, const std::vector<VideoSubtype>& subtypes) {
  std::vector<VideoFormat> formats{current};
  for (VideoSubtype s : subtypes) {
    if (s == current.subtype) continue;
    VideoFormat f = current;
    f.subtype = s;
    formats.push_back(f);
  }
  return formats;
}

// ---- file and synthetic sources -----------------------------------------------------------------

TimelineFrameSource::TimelineFrameSource(VideoFormat native, std::shared_ptr<SourceTimeline> timeline)
    : current_(native), nativeIntervalHns_(native.frameIntervalHns), timeline_(std::move(timeline)) {}

std::vector<VideoFormat> TimelineFrameSource::Formats() {
  return AllLayouts(current_, {std::begin(kAllSubtypes), std::end(kAllSubtypes)});
}

bool TimelineFrameSource::CanDeliver(const VideoFormat& f) {
  if (!AcceptsSize(f) && (streaming_ || !CanResize(f.width, f.height))) return false;
  return f.frameIntervalHns == 0 || FrameStepFor(f.frameIntervalHns, nativeIntervalHns_) > 0;
}

bool TimelineFrameSource::SetFormat(const VideoFormat& f) {
  if (!CanDeliver(f)) return false;
  if (f.width != current_.width || f.height != current_.height) {
    Resize(f.width, f.height);
    current_.width = f.width;
    current_.height = f.height;
  }
  current_.subtype = f.subtype;
  current_.width = f.width;
  current_.height = f.height;
  if (f.frameIntervalHns != 0) {
    frameStep_ = FrameStepFor(f.frameIntervalHns, nativeIntervalHns_);
    current_.frameIntervalHns = nativeIntervalHns_ * frameStep_;
  }
  return true;
}

bool TimelineFrameSource::StartStreaming(std::string*) {
  streaming_ = true;
  run_ = std::make_unique<SourceTimeline::Run>(timeline_->StartRun(static_cast<std::uint64_t>(frameStep_), lockstep_));
  return true;
}

FrameSource::Result TimelineFrameSource::NextFrame(StopSignal& stop, std::uint8_t* dst, std::size_t bytes,
                                                   FrameInfo* info) {
  if (!run_ || bytes < current_.Bytes()) {
    error_ = "the sample is smaller than a frame";
    return Result::Failed;
  }
  SourceTimeline::Frame frame;
  switch (run_->WaitNext(stop, &frame)) {
    case SourceTimeline::Next::Stopped: return Result::Stopped;
    case SourceTimeline::Next::Ended: return Result::Ended;
    case SourceTimeline::Next::Frame: break;
  }
  if (!Render(frame.mediaFrame, current_.subtype, dst, &error_)) return Result::Failed;
  info->hasStreamTime = true;
  info->streamTimeHns = frame.streamTimeHns;
  info->mediaFrame = static_cast<std::int64_t>(frame.deviceFrame);
  return Result::Frame;
}

void TimelineFrameSource::FrameDelivered() {
  if (run_) run_->Delivered();
}

void TimelineFrameSource::StopStreaming() {
  run_.reset();
  streaming_ = false;
}

std::unique_ptr<Y4mFrameSource> Y4mFrameSource::Open(const SourceEntry& entry, std::string* error,
                                                     std::string* notice) {
  auto reader = std::make_unique<Y4mReader>();
  if (!reader->Open(entry.argument, error)) return nullptr;
  const Y4mInfo& info = reader->Info();
  if (notice) {
    notice->clear();
    if (!info.unplayedEnd.empty())
      *notice = entry.argument + ": plays its " + std::to_string(info.frameCount) +
                " whole frames, not what follows: " + info.unplayedEnd;
  }
  VideoFormat native;
  native.subtype = info.chroma == Y4mChroma::C422 ? VideoSubtype::YUY2 : VideoSubtype::I420;
  native.width = info.width;
  native.height = info.height;
  native.frameIntervalHns = info.frameIntervalHns;
  SourceTimeline::Params p;
  p.id = entry.text;
  p.friendlyName = SourceFriendlyName(entry);
  p.frameIntervalHns = info.frameIntervalHns;
  p.frameCount = info.frameCount;
  p.fast = entry.fast;
  p.loop = entry.loop;
  std::shared_ptr<SourceTimeline> timeline = SourceTimeline::For(p);
  timeline->SetFrameCount(info.frameCount);  // the file may have changed since the device's first graph
  return std::unique_ptr<Y4mFrameSource>(new Y4mFrameSource(std::move(reader), native, std::move(timeline)));
}

Y4mFrameSource::Y4mFrameSource(std::unique_ptr<Y4mReader> reader, VideoFormat native,
                               std::shared_ptr<SourceTimeline> timeline)
    : TimelineFrameSource(native, std::move(timeline)), reader_(std::move(reader)) {}

bool Y4mFrameSource::Render(std::uint64_t index, VideoSubtype subtype, std::uint8_t* dst, std::string* error) {
  return reader_->ReadFrame(static_cast<std::size_t>(index), subtype, dst, error);
}

std::unique_ptr<SkyFrameSource> SkyFrameSource::Open(const SourceEntry& entry, std::string* error) {
  SkyOptions options;
  std::string why;
  if (!SkyOptions::Parse(entry.options, &options, &why)) {
    if (error) *error = entry.text + ": " + why;
    return nullptr;
  }
  SourceTimeline::Params p;
  p.id = entry.text;
  p.friendlyName = SourceFriendlyName(entry);
  p.frameIntervalHns = options.frameIntervalHns;
  p.frameCount = SyntheticSky(options).FrameCount();
  p.fast = entry.fast;
  p.loop = entry.loop;
  return std::unique_ptr<SkyFrameSource>(new SkyFrameSource(options, SourceTimeline::For(p)));
}

SkyFrameSource::SkyFrameSource(const SkyOptions& options, std::shared_ptr<SourceTimeline> timeline)
    : TimelineFrameSource(VideoFormat{options.subtype, options.width, options.height, options.frameIntervalHns},
                          std::move(timeline)),
      sky_(options) {}

bool SkyFrameSource::Render(std::uint64_t index, VideoSubtype subtype, std::uint8_t* dst, std::string*) {
  sky_.Render(index, subtype, dst);
  return true;
}

bool SkyFrameSource::CanResize(int width, int height) const {
  return !sky_.Options().sizeGiven && SkyOptions::UsableSize(width, height);
}

void SkyFrameSource::Resize(int width, int height) {
  SkyOptions options = sky_.Options();
  options.width = width;
  options.height = height;
  sky_ = SyntheticSky(options);
}

// ---- cameras -----------------------------------------------------------------------------------------

V4l2FrameSource::V4l2FrameSource(std::shared_ptr<V4l2Camera> camera) : camera_(std::move(camera)) {
  if (auto current = camera_->CurrentFormat()) subtype_ = current->subtype;
  intervalHns_ = camera_->FrameIntervalHns();
}

V4l2FrameSource::~V4l2FrameSource() = default;

void V4l2FrameSource::EnableConversion() {
  conversionAllowed_ = true;
  // A camera in a mode of no use as it is starts out converted to the program's usual frame.
  if (!camera_->CurrentFormat()) SetFormat(VideoFormat{VideoSubtype::YUY2, 320, 240, 0});
}

std::optional<V4l2Mode> V4l2FrameSource::ConversionMode(int width, int height) {
  std::optional<V4l2Mode> best;
  const auto covers = [&](const V4l2Mode& m) { return m.width >= width && m.height >= height; };
  const auto area = [](const V4l2Mode& m) { return static_cast<std::int64_t>(m.width) * m.height; };
  for (const V4l2Mode& m : camera_->Modes()) {
    if (!CameraConverter::Converts(m.pixelFormat) || m.width <= 0 || m.height <= 0) continue;
    bool better = !best;
    if (best && covers(m) != covers(*best)) better = covers(m);
    else if (best && covers(m))
      better = area(m) < area(*best) ||
               (area(m) == area(*best) && SubtypeFromV4l2(m.pixelFormat) && !SubtypeFromV4l2(best->pixelFormat));
    else if (best) better = area(m) > area(*best);
    if (better) best = m;
  }
  return best;
}

std::int64_t V4l2FrameSource::DeviceIntervalHns() {
  const std::int64_t interval = camera_->FrameIntervalHns();
  if (interval > 0) intervalHns_ = interval;
  return intervalHns_ > 0 ? intervalHns_ : kDefaultIntervalHns;
}

std::int64_t V4l2FrameSource::ChooseRate(std::int64_t intervalHns) {
  const std::int64_t own = DeviceIntervalHns();
  if (FrameStepFor(intervalHns, own) == 1) return 1;
  if (camera_->CanSetFrameInterval()) {
    std::int64_t chosen = 0;
    camera_->SetFrameInterval(intervalHns, &chosen);
    // The driver may round to a rate of its own: a divisor of the one asked for still serves.
    if (const std::int64_t step = FrameStepFor(intervalHns, DeviceIntervalHns())) return step;
    camera_->SetFrameInterval(own, &chosen);
  }
  return FrameStepFor(intervalHns, DeviceIntervalHns());
}

std::vector<VideoFormat> V4l2FrameSource::Formats() {
  if (converting_) return AllLayouts(Current(), {std::begin(kAllSubtypes), std::end(kAllSubtypes)});
  // A camera in a mode of none of our layouts has nothing to offer as it is.
  if (!camera_->CurrentFormat()) return {};
  return AllLayouts(Current(), camera_->Subtypes());
}

std::vector<FrameSource::ForeignMode> V4l2FrameSource::ForeignModes() {
  std::vector<ForeignMode> modes;
  if (converting_) return modes;
  for (const V4l2Mode& m : camera_->Modes())
    if (!SubtypeFromV4l2(m.pixelFormat)) modes.push_back({m.pixelFormat, m.width, m.height});
  return modes;
}

VideoFormat V4l2FrameSource::Current() {
  VideoFormat f;
  if (converting_) {
    f = converted_;
  } else if (auto current = camera_->CurrentFormat()) {
    // The driver says YUV420 for both names of that layout: report the one that was asked for.
    f.subtype = (current->subtype == VideoSubtype::I420 && subtype_ == VideoSubtype::IYUV) ? subtype_ : current->subtype;
    f.width = current->width;
    f.height = current->height;
  }
  f.frameIntervalHns = DeviceIntervalHns() * frameStep_;
  return f;
}

bool V4l2FrameSource::CanDeliver(const VideoFormat& f) {
  const bool direct = camera_->TryFormat(f.subtype, f.width, f.height, nullptr) == FormatOutcome::Accepted;
  if (!direct && !(conversionAllowed_ && ScaledSizeAllowed(f) && ConversionMode(f.width, f.height))) return false;
  if (f.frameIntervalHns == 0 || FrameStepFor(f.frameIntervalHns, DeviceIntervalHns()) > 0) return true;
  if (!camera_->CanSetFrameInterval()) return false;
  return !direct || camera_->OffersFrameInterval(f.subtype, f.width, f.height, f.frameIntervalHns);
}

bool V4l2FrameSource::SetFormat(const VideoFormat& f) {
  const std::optional<V4l2Mode> before = camera_->CurrentMode();
  std::optional<V4l2Mode> mode;
  if (camera_->SetFormat(f.subtype, f.width, f.height, nullptr) != FormatOutcome::Accepted) {
    if (conversionAllowed_ && ScaledSizeAllowed(f)) mode = ConversionMode(f.width, f.height);
    if (!mode || camera_->SetMode(*mode) != FormatOutcome::Accepted) return false;
  }
  if (mode && !converter_) {
    std::string why;
    converter_ = CameraConverter::Make(&why);
    if (!converter_) {
      // Frames that cannot be converted are refused, with the camera in the mode it had; said once.
      if (before) camera_->SetMode(*before);
      const std::string line = camera_->Path() + ": its frames cannot be converted: " + why;
      std::lock_guard lock(errorMutex_);
      if (error_ != line) skylog::Write("capture: %s", line.c_str());
      error_ = line;
      return false;
    }
  }
  std::int64_t step = frameStep_;
  if (f.frameIntervalHns > 0) {
    step = ChooseRate(f.frameIntervalHns);
    if (step == 0) {
      // A rate the device can neither run at nor slow down to: refused, in the mode it had.
      if (before) camera_->SetMode(*before);
      return false;
    }
  }
  subtype_ = f.subtype;
  frameStep_ = step;
  const bool wasConverting = converting_;
  const V4l2Mode wasMode = mode_;
  converting_ = mode.has_value();
  if (converting_) {
    mode_ = *mode;
    converted_ = f;
    if (!wasConverting || !(wasMode == mode_))
      skylog::Write("capture: %s: the camera gives %s, %s to the frames asked for", camera_->Path().c_str(),
                    ModeText(mode_).c_str(), SubtypeFromV4l2(mode_.pixelFormat) ? "scaled" : "decoded and scaled");
  }
  return true;
}

bool V4l2FrameSource::StartStreaming(std::string* error) {
  framesRead_ = 0;
  failedConversions_ = 0;
  std::string why;
  bool ok = camera_->StartStreaming(&why, converting_);
  if (ok && converting_) {
    // What the driver runs, with its line length, is what the frames are read as.
    const std::optional<V4l2Mode> running = camera_->CurrentMode(&modeBytesPerLine_);
    if (running) mode_ = *running;
  }
  if (!ok) {
    std::lock_guard lock(errorMutex_);
    error_ = why;
  }
  if (error) *error = why;
  return ok;
}

FrameSource::Result V4l2FrameSource::NextFrame(StopSignal& stop, std::uint8_t* dst, std::size_t bytes, FrameInfo* info) {
  if (converting_ && bytes < converted_.Bytes()) {
    std::lock_guard lock(errorMutex_);
    error_ = camera_->Path() + ": the sample is smaller than a frame";
    return Result::Failed;
  }
  const auto convert = [&](const std::uint8_t* data, std::size_t filled) {
    if (framesRead_ % frameStep_ != 0) return true;  // passed over below: not worth decoding
    std::string why;
    if (converter_->Convert(mode_, modeBytesPerLine_, data, filled, converted_, dst, &why)) return true;
    // Passed over, and said: the first of a stream, then every hundredth.
    if (failedConversions_++ % 100 == 0)
      skylog::Write("capture: %s: %llu frames of %s passed over (%s)", camera_->Path().c_str(),
                    static_cast<unsigned long long>(failedConversions_), ModeText(mode_).c_str(), why.c_str());
    return false;
  };
  for (;;) {
    if (stop.Requested()) return Result::Stopped;
    const V4l2Camera::ReadResult read = converting_ ? camera_->ReadRaw(kPollSliceMs, convert, &info->captureUtcUs)
                                                    : camera_->ReadFrame(kPollSliceMs, dst, bytes, &info->captureUtcUs);
    switch (read) {
      case V4l2Camera::ReadResult::Frame:
        // At a slower rate than the device's own, only every frameStep_-th frame goes on.
        if (framesRead_++ % frameStep_ != 0) continue;
        info->hasStreamTime = false;
        return Result::Frame;
      case V4l2Camera::ReadResult::Timeout:
        continue;  // a stream that stalls without an error is the run controller's to notice
      case V4l2Camera::ReadResult::Gone: {
        std::lock_guard lock(errorMutex_);
        error_ = camera_->Path() + ": the device is gone";
        return Result::Lost;
      }
      case V4l2Camera::ReadResult::Failed: {
        std::lock_guard lock(errorMutex_);
        error_ = camera_->Path() + ": streaming failed: " + std::strerror(camera_->LastError());
        return Result::Failed;
      }
    }
  }
}

void V4l2FrameSource::StopStreaming() { camera_->StopStreaming(); }

std::string V4l2FrameSource::LastError() const {
  std::lock_guard lock(errorMutex_);
  return error_;
}

}  // namespace sources
