// The stream and file source of the media module (stream_source.h says what it does).

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dshow/filters/sources/media_module_parts.h"
#include "platform/dshow/filters/sources/media_sources.h"
#include "platform/dshow/filters/sources/stream/frame_scaler.h"
#include "platform/dshow/filters/sources/stream/media_input.h"
#include "platform/dshow/filters/sources/stream/stream_options.h"
#include "platform/dshow/filters/sources/stream/url_mask.h"
#include "platform/kernel/log.h"

namespace sources {

namespace {

using Clock = std::chrono::steady_clock;

// Pictures a live stream keeps for a graph that is a little behind; older ones are lost to it.
constexpr std::size_t kLiveQueue = 8;
// A connection that is refused is tried again this often until the timeout is over.
constexpr auto kConnectRetry = std::chrono::milliseconds(250);
// A live stream that no filter has used for this long is closed (it is opened again when needed).
constexpr auto kIdleClose = std::chrono::seconds(30);
// How often a graph's lost pictures are logged, at most.
constexpr auto kLossReport = std::chrono::seconds(10);
// A time stamp further than this from the picture's arrival starts the mapping afresh.
constexpr std::int64_t kMaxStampDriftHns = 10'000'000;
// How long a stream filter's slices of waiting are, so that a stop is seen within a frame.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

std::int64_t ToHns(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100; }

// The program's size until a connection asks another.
VideoFormat StartFormat(std::int64_t intervalHns) { return VideoFormat{VideoSubtype::YUY2, 320, 240, intervalHns}; }

// ---- live streams -------------------------------------------------------------------------------

class LiveStream : public std::enable_shared_from_this<LiveStream> {
 public:
  LiveStream(std::string url, std::string name, MediaInput::Options options)
      : url_(std::move(url)), name_(std::move(name)), options_(options) {}

  // The stream of a source entry, one per entry for the life of the process.
  static std::shared_ptr<LiveStream> For(const std::string& id, const std::string& url, const std::string& name,
                                         const MediaInput::Options& options) {
    static std::mutex mutex;
    static auto* streams = new std::map<std::string, std::shared_ptr<LiveStream>>;  // never torn down
    std::lock_guard lock(mutex);
    auto& slot = (*streams)[id];
    if (!slot) slot = std::make_shared<LiveStream>(url, name, options);
    return slot;
  }

  const std::string& Name() const { return name_; }

  // Connects unless the stream is flowing: waits until its first picture has been decoded, trying
  // a refused connection again until the timeout is over.
  bool Connect(std::string* error) {
    std::unique_lock lock(mutex_);
    if (state_ == State::Streaming) return true;
    if (state_ != State::Connecting) {
      state_ = State::Connecting;
      error_.clear();
      queue_.clear();
      ++generation_;
      // The reader owns a reference: a reader stuck in the kernel never holds up anyone else.
      std::thread(&LiveStream::Reader, shared_from_this(), generation_).detach();
    }
    const auto limit = Clock::now() + std::chrono::seconds(options_.timeoutSeconds) + std::chrono::seconds(2);
    changed_.wait_until(lock, limit, [&] { return state_ != State::Connecting; });
    if (state_ == State::Streaming) return true;
    if (state_ == State::Connecting) {
      // A reader that does not come back (a fifo nobody writes to) is left behind.
      state_ = State::Lost;
      ++generation_;
      error_ = "no answer within " + std::to_string(options_.timeoutSeconds) + " s";
    }
    *error = error_;
    return false;
  }

  bool Streaming(std::string* error) {
    std::lock_guard lock(mutex_);
    if (error) *error = error_;
    return state_ == State::Streaming;
  }
  std::int64_t FrameIntervalHns() {
    std::lock_guard lock(mutex_);
    return intervalHns_;
  }
  std::uint64_t NewestSequence() {
    std::lock_guard lock(mutex_);
    return sequence_;
  }
  void Use(int delta) {
    std::lock_guard lock(mutex_);
    users_ += delta;
    lastUse_ = Clock::now();
  }

  struct Picture {
    std::uint64_t sequence = 0;
    bool hasTime = false;
    std::int64_t timeHns = 0;
  };
  enum class Wait { Picture, Stopped, Lost };
  // The oldest picture after `after` into *into.
  Wait Next(StopSignal& stop, std::uint64_t after, AVFrame* into, Picture* picture, std::string* error) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop.Requested()) return Wait::Stopped;
      // The pictures that came before a stream ended are the graph's too.
      for (const Item& item : queue_) {
        if (item.picture.sequence <= after) continue;
        av_frame_unref(into);
        if (av_frame_ref(into, item.frame.get()) < 0) {
          *error = "out of memory";
          return Wait::Lost;
        }
        *picture = item.picture;
        return Wait::Picture;
      }
      if (state_ != State::Streaming) {
        *error = error_;
        return Wait::Lost;
      }
      changed_.wait_for(lock, kWaitSlice);
    }
  }

 private:
  enum class State { Idle, Connecting, Streaming, Lost };
  struct Item {
    FramePtr frame;
    Picture picture;
  };

  // Ends the reader's connection as lost (unless a later connection has taken over).
  void Lose(std::uint64_t generation, const std::string& why) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    state_ = State::Lost;
    error_ = why;
    changed_.notify_all();
  }
  bool Current(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    return generation == generation_;
  }

  void Reader(std::uint64_t generation) {
    std::atomic<bool> quit{false};
    MediaInput input;
    std::string why;
    const auto deadline = Clock::now() + std::chrono::seconds(options_.timeoutSeconds);
    for (;;) {
      if (input.Open(url_, options_, &quit, &why)) break;
      // A server that is not up yet refuses at once: it may be up before the timeout.
      if (Clock::now() + kConnectRetry >= deadline || !Current(generation)) return Lose(generation, why);
      std::this_thread::sleep_for(kConnectRetry);
    }
    VideoDecoder decoder;
    if (!decoder.Open(*input.Video()->codecpar, &why)) return Lose(generation, why);
    {
      std::lock_guard lock(mutex_);
      intervalHns_ = input.FrameIntervalHns();
      lastUse_ = Clock::now();
    }
    const AVRational timeBase = input.Video()->time_base;
    PacketPtr packet(av_packet_alloc());
    int width = 0, height = 0;
    int sizeChangeNoted = 0;  // the first change is logged, the rest scale as quietly
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        if (users_ == 0 && state_ == State::Streaming && Clock::now() - lastUse_ > kIdleClose) {
          state_ = State::Idle;
          queue_.clear();
          return;
        }
      }
      const MediaInput::Read read = input.ReadPacket(packet.get(), &why);
      if (read == MediaInput::Read::End) return Lose(generation, "the stream ended");
      if (read != MediaInput::Read::Packet) return Lose(generation, why);
      decoder.Send(packet.get());
      av_packet_unref(packet.get());
      for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame || decoder.Receive(frame.get()) != VideoDecoder::Got::Frame) break;
        if (width && (frame->width != width || frame->height != height) && !sizeChangeNoted++)
          skylog::Write("capture: %s: the picture size changed from %dx%d to %dx%d (each size is scaled to the frame)", name_.c_str(), width, height,
                        frame->width, frame->height);
        width = frame->width;
        height = frame->height;
        Item item;
        const std::int64_t pts = frame->best_effort_timestamp;
        item.picture.hasTime = pts != AV_NOPTS_VALUE;
        if (item.picture.hasTime) item.picture.timeHns = av_rescale_q(pts, timeBase, AVRational{1, 10'000'000});
        item.frame = std::move(frame);
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        item.picture.sequence = ++sequence_;
        queue_.push_back(std::move(item));
        if (queue_.size() > kLiveQueue) queue_.pop_front();
        state_ = State::Streaming;
        changed_.notify_all();
      }
    }
  }

  const std::string url_;
  const std::string name_;
  const MediaInput::Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Idle;
  std::uint64_t generation_ = 0;  // of the reader whose pictures count
  std::string error_;
  std::int64_t intervalHns_ = 333667;
  std::uint64_t sequence_ = 0;
  std::deque<Item> queue_;
  int users_ = 0;
  Clock::time_point lastUse_ = Clock::now();
};

class LiveFrameSource final : public FrameSource {
 public:
  explicit LiveFrameSource(std::shared_ptr<LiveStream> stream)
      : stream_(std::move(stream)), nativeHns_(stream_->FrameIntervalHns()), current_(StartFormat(nativeHns_)) {
    stream_->Use(+1);
  }
  ~LiveFrameSource() override { stream_->Use(-1); }

  std::vector<VideoFormat> Formats() override { return AllLayouts(current_, {std::begin(kAllSubtypes), std::end(kAllSubtypes)}); }
  VideoFormat Current() override { return current_; }
  bool CanDeliver(const VideoFormat& f) override {
    return ScaledSizeAllowed(f) && (f.frameIntervalHns == 0 || FrameStepFor(f.frameIntervalHns, nativeHns_) > 0);
  }
  bool SetFormat(const VideoFormat& f) override {
    if (!CanDeliver(f)) return false;
    const std::int64_t interval = f.frameIntervalHns;
    current_ = f;
    if (interval != 0) step_ = FrameStepFor(interval, nativeHns_);
    current_.frameIntervalHns = nativeHns_ * step_;
    return true;
  }
  bool ReadyToConnect(std::string* why) override {
    std::string error;
    if (stream_->Streaming(&error)) return true;
    // Said once: a graph builder tries a connection many times.
    if (!refusalNoted_) *why = stream_->Name() + ": cannot be used now: " + error;
    refusalNoted_ = true;
    return false;
  }

  bool StartStreaming(std::string* error) override {
    gone_ = false;
    if (!stream_->Streaming(error)) {
      SetError(stream_->Name() + ": " + *error);
      *error = LastError();
      gone_ = true;
      return false;
    }
    last_ = stream_->NewestSequence();
    taken_ = 0;
    anchored_ = false;
    lastTimeHns_ = -1;
    runStart_ = lastReport_ = Clock::now();
    lost_ = reportedLost_ = late_ = reportedLate_ = 0;
    if (!picture_) picture_.reset(av_frame_alloc());
    return picture_ != nullptr;
  }

  Result NextFrame(StopSignal& stop, std::uint8_t* dst, std::size_t bytes, FrameInfo* info) override {
    if (bytes < current_.Bytes()) {
      SetError("the sample is smaller than a frame");
      return Result::Failed;
    }
    for (;;) {
      LiveStream::Picture picture;
      std::string why;
      switch (stream_->Next(stop, last_, picture_.get(), &picture, &why)) {
        case LiveStream::Wait::Stopped: return Result::Stopped;
        case LiveStream::Wait::Lost:
          SetError(stream_->Name() + ": the stream is gone: " + why);
          gone_ = true;
          return Result::Lost;
        case LiveStream::Wait::Picture: break;
      }
      lost_ += picture.sequence - last_ - 1;
      last_ = picture.sequence;
      ReportLosses(false);
      if (taken_++ % static_cast<std::uint64_t>(step_) != 0) continue;
      std::string error;
      if (!scaler_.Scale(*picture_, current_, dst, &error)) {
        SetError(stream_->Name() + ": " + error);
        return Result::Failed;
      }
      Stamp(picture, info);
      return Result::Frame;
    }
  }

  void StopStreaming() override { ReportLosses(true); }
  std::string LastError() const override {
    std::lock_guard lock(errorMutex_);
    return error_;
  }
  bool DeviceGone() const override { return gone_; }

 private:
  void SetError(const std::string& e) {
    std::lock_guard lock(errorMutex_);
    error_ = e;
  }

  // The picture's own time, carried onto the run's stream time: anchored at the first picture and
  // again whenever the stream's clock jumps (a server that restarted its clock, a stall).
  void Stamp(const LiveStream::Picture& picture, FrameInfo* info) {
    info->mediaFrame = static_cast<std::int64_t>(picture.sequence);
    if (!picture.hasTime) {
      info->hasStreamTime = false;
      return;
    }
    const std::int64_t arrival = ToHns(Clock::now() - runStart_);
    std::int64_t t = picture.timeHns + offsetHns_;
    if (!anchored_ || t > arrival + kMaxStampDriftHns || t < arrival - kMaxStampDriftHns) {
      if (anchored_ && t < arrival - kMaxStampDriftHns) ++late_;
      offsetHns_ = arrival - picture.timeHns;
      anchored_ = true;
      t = arrival;
    }
    if (t <= lastTimeHns_) t = lastTimeHns_ + 1;
    lastTimeHns_ = t;
    info->hasStreamTime = true;
    info->streamTimeHns = t;
  }

  void ReportLosses(bool final) {
    if (lost_ == reportedLost_ && late_ == reportedLate_) return;
    const auto now = Clock::now();
    if (!final && now - lastReport_ < kLossReport) return;
    skylog::Write("capture: %s: %llu frames lost and %llu late in the last %lld s (%llu lost, %llu late in this run)",
                  stream_->Name().c_str(), static_cast<unsigned long long>(lost_ - reportedLost_),
                  static_cast<unsigned long long>(late_ - reportedLate_),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - lastReport_).count()),
                  static_cast<unsigned long long>(lost_), static_cast<unsigned long long>(late_));
    reportedLost_ = lost_;
    reportedLate_ = late_;
    lastReport_ = now;
  }

  std::shared_ptr<LiveStream> stream_;
  std::int64_t nativeHns_;
  VideoFormat current_;
  std::int64_t step_ = 1;
  FrameScaler scaler_;
  FramePtr picture_;
  std::uint64_t last_ = 0;
  std::uint64_t taken_ = 0;
  bool anchored_ = false;
  std::int64_t offsetHns_ = 0;
  std::int64_t lastTimeHns_ = -1;
  Clock::time_point runStart_, lastReport_;
  std::uint64_t lost_ = 0, reportedLost_ = 0, late_ = 0, reportedLate_ = 0;
  std::atomic<bool> gone_{false};
  bool refusalNoted_ = false;
  mutable std::mutex errorMutex_;
  std::string error_;
};

// ---- files ----------------------------------------------------------------------------------------

// One file's decoder, shared by the graphs that play it one after another: frames are decoded in
// order, so the next graph carries on where the last stopped.
class MediaFile {
 public:
  static std::shared_ptr<MediaFile> For(const std::string& id, const std::string& path, std::string* error) {
    static std::mutex mutex;
    static auto* files = new std::map<std::string, std::shared_ptr<MediaFile>>;  // never torn down
    std::lock_guard lock(mutex);
    auto& slot = (*files)[id];
    if (!slot) {
      auto file = std::make_shared<MediaFile>(path);
      if (!file->Open(error)) return nullptr;
      slot = std::move(file);
    }
    return slot;
  }

  explicit MediaFile(std::string path) : path_(std::move(path)) {}
  std::int64_t FrameIntervalHns() const { return intervalHns_; }
  std::uint64_t FrameCount() const { return frameCount_; }

  // Frame `index` of the file (counted in the order they are shown), scaled into dst.
  bool Render(std::uint64_t index, const VideoFormat& format, std::uint8_t* dst, std::string* error) {
    std::lock_guard lock(mutex_);
    if (index + 1 < next_ || (index + 1 == next_ && !haveLast_)) {
      if (!Restart(error)) return false;
    }
    while (next_ <= index) {
      if (!DecodeNext()) {
        // The file holds fewer pictures than it listed (a damaged end): its last one stands in.
        if (!endNoted_) {
          skylog::Write("capture: %s: only %llu of its %llu frames decode; the last one is shown for the rest",
                        path_.c_str(), static_cast<unsigned long long>(next_),
                        static_cast<unsigned long long>(frameCount_));
          endNoted_ = true;
        }
        if (!haveLast_) {
          *error = path_ + ": no frame decodes";
          return false;
        }
        next_ = index + 1;
        break;
      }
      if (next_ == index + 1) break;
    }
    if (!scaler_.Scale(*last_, format, dst, error)) {
      *error = path_ + ": " + *error;
      return false;
    }
    return true;
  }

 private:
  bool Open(std::string* error) {
    std::string why;
    auto fail = [&](const std::string& fault) {
      *error = path_ + ": " + fault;
      return false;
    };
    if (!input_.Open("file:" + path_, {}, nullptr, &why)) return fail(why);
    intervalHns_ = input_.FrameIntervalHns();
    // Count the frames (the timeline knows where the file ends), then check that its video decodes.
    PacketPtr packet(av_packet_alloc());
    for (;;) {
      const MediaInput::Read read = input_.ReadPacket(packet.get(), &why);
      if (read != MediaInput::Read::Packet) break;
      ++frameCount_;
      av_packet_unref(packet.get());
    }
    if (frameCount_ == 0) return fail("no video frames in it");
    if (!decoder_.Open(*input_.Video()->codecpar, &why)) return fail(why);
    last_.reset(av_frame_alloc());
    scratch_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!last_ || !scratch_ || !packet_ || !Restart(&why)) return fail("cannot go back to its start");
    if (!DecodeNext()) return fail("its video does not decode");
    return true;
  }

  bool Restart(std::string* error) {
    if (!input_.Rewind()) {
      *error = path_ + ": cannot go back to its start";
      return false;
    }
    decoder_.Flush();
    next_ = 0;
    haveLast_ = false;
    draining_ = false;
    return true;
  }

  // The next picture into last_; false at the end.
  bool DecodeNext() {
    for (;;) {
      if (decoder_.Receive(scratch_.get()) == VideoDecoder::Got::Frame) {
        av_frame_unref(last_.get());
        av_frame_move_ref(last_.get(), scratch_.get());
        ++next_;
        haveLast_ = true;
        return true;
      }
      if (draining_) return false;
      std::string why;
      if (input_.ReadPacket(packet_.get(), &why) == MediaInput::Read::Packet) {
        decoder_.Send(packet_.get());
        av_packet_unref(packet_.get());
      } else {
        decoder_.Send(nullptr);
        draining_ = true;
      }
    }
  }

  const std::string path_;
  std::mutex mutex_;
  MediaInput input_;
  VideoDecoder decoder_;
  FrameScaler scaler_;
  FramePtr last_;     // the picture of frame next_ - 1
  FramePtr scratch_;  // what the decoder gives, before it is known to be a picture
  PacketPtr packet_;
  bool haveLast_ = false;
  bool draining_ = false;
  bool endNoted_ = false;
  std::uint64_t next_ = 0;  // frames decoded since the start
  std::int64_t intervalHns_ = 333667;
  std::uint64_t frameCount_ = 0;
};

class FileFrameSource final : public TimelineFrameSource {
 public:
  FileFrameSource(std::shared_ptr<MediaFile> file, std::shared_ptr<SourceTimeline> timeline)
      : TimelineFrameSource(StartFormat(file->FrameIntervalHns()), std::move(timeline)), file_(std::move(file)) {}

 private:
  bool AcceptsSize(const VideoFormat& format) const override { return ScaledSizeAllowed(format); }
  bool Render(std::uint64_t index, VideoSubtype, std::uint8_t* dst, std::string* error) override {
    return file_->Render(index, Current(), dst, error);
  }
  std::shared_ptr<MediaFile> file_;
};

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace media {

std::unique_ptr<FrameSource> OpenSource(const SourceEntry& entry, std::string* error) {
  const std::string name = SourceFriendlyName(entry);
  if (entry.kind == SourceKind::File && IsRegularFile(entry.argument)) {
    std::shared_ptr<MediaFile> file = MediaFile::For(entry.text, entry.argument, error);
    if (!file) return nullptr;
    SourceTimeline::Params p;
    p.id = entry.text;
    p.friendlyName = name;
    p.frameIntervalHns = file->FrameIntervalHns();
    p.frameCount = file->FrameCount();
    p.fast = entry.fast;
    p.loop = entry.loop;
    return std::make_unique<FileFrameSource>(std::move(file), SourceTimeline::For(p));
  }
  MediaInput::Options options;
  std::string url = entry.argument;
  if (entry.kind == SourceKind::File) {
    struct stat st {};
    if (stat(entry.argument.c_str(), &st) != 0) {
      *error = entry.argument + ": cannot open: " + std::strerror(errno);
      return nullptr;
    }
    if (entry.fast || entry.loop) {
      *error = entry.argument + ": not a regular file: a pipe plays as it comes (no fast, no loop)";
      return nullptr;
    }
    url = "file:" + entry.argument;
    options.timeoutSeconds = StreamOptions{}.timeoutSeconds;
  } else {
    StreamOptions stream;
    if (!ParseStreamOptions(entry.options, &stream, error)) {
      *error = MaskUrlPasswords(entry.text) + ": " + *error;
      return nullptr;
    }
    options.udp = stream.udp;
    options.timeoutSeconds = stream.timeoutSeconds;
  }
  std::shared_ptr<LiveStream> live = LiveStream::For(entry.text, url, name, options);
  std::string why;
  if (!live->Connect(&why)) skylog::Write("capture: %s: cannot connect: %s", name.c_str(), MaskUrlPasswords(why).c_str());
  return std::make_unique<LiveFrameSource>(std::move(live));
}

std::int64_t FileFrameIntervalHns(const std::string& path) {
  MediaInput input;
  std::string error;
  return input.Open("file:" + path, {}, nullptr, &error) ? input.FrameIntervalHns() : 0;
}

}  // namespace media

}  // namespace sources
