// Where a file or synthetic source stands, kept per device for the life of the process, so that the
// new source filter of every new graph carries on like a live camera:
//  - in real time, frame n of the device falls due at a fixed moment from the device's first start;
//    frames that fall due while no graph runs are gone;
//  - in fast mode the next graph resumes at the frame where the last one stopped, and each frame is
//    handed out only once the user-interface thread has handled every message posted before it
//    (through the run's lockstep, below), so an offline run gives the same clips every time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sources {

// Keeps a fast source in step with the user-interface thread of the program that composed its
// graph. Handed in by that program (through IUiLockstepSource); a fast source given none runs free.
class UiLockstep {
 public:
  virtual ~UiLockstep() = default;
  // A mark standing for every message posted to the user-interface thread until now.
  virtual std::uint64_t PostMark() = 0;
  // True once every message posted before `mark` was taken has been handled.
  virtual bool Handled(std::uint64_t mark) = 0;
};

// A flag a streaming thread waits on: set by Stop, it cuts every wait short.
class StopSignal {
 public:
  void Request();
  void Reset();
  bool Requested() const { return requested_.load(std::memory_order_acquire) != 0; }
  // Sleeps until `deadline` unless stopped first; true when stopped.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  // The flag is also the word the waits sleep on (a futex), so that a wait that runs its course,
  // as one does before every frame in real time, is a single system call.
  std::atomic<std::uint32_t> requested_{0};
};

// What the station (or a test) can read of a file or synthetic source.
struct SourceStatus {
  std::string id;           // the source's entry as configured
  std::string friendlyName;
  bool finite = false;
  bool ended = false;       // a finite source without `loop` reached its last frame
  std::uint64_t position = 0;  // next frame of the device
  std::uint64_t framesDelivered = 0;
};
std::vector<SourceStatus> SourceStatuses();
// Whether the source of that id is finite and has played to its end; false for one never made.
bool FiniteSourceEnded(const std::string& id);

// A fast source's next frame, or nothing when no fast source of that id has been made.
std::optional<std::uint64_t> FastSourcePosition(const std::string& id);
// Moves a fast source on to `frame` (never back), as if the frames between had passed while no
// graph watched; a finite source without loop that is moved to its end has ended.
void AdvanceFastSource(const std::string& id, std::uint64_t frame);
// Holds a fast source before `frame`: it hands out the frames before it and then waits, until a
// later hold moves the mark on (a mark of ~0 holds nothing). The station holds a replay at the end
// of its watching time, so that the schedule stops it there in stream time, however fast it runs.
void HoldFastSource(const std::string& id, std::uint64_t frame);

class SourceTimeline : public std::enable_shared_from_this<SourceTimeline> {
 public:
  struct Params {
    std::string id;
    std::string friendlyName;
    std::int64_t frameIntervalHns = 333667;
    std::uint64_t frameCount = 0;  // 0: endless
    bool fast = false;
    bool loop = false;
  };
  // The device's timeline, made at its first use in the process. Later calls with the same id get
  // the same one (its frame interval and count are those of the first call). A timeline made with
  // make_shared directly is private to its owner.
  static std::shared_ptr<SourceTimeline> For(const Params& params);

  enum class Next { Frame, Ended, Stopped };
  struct Frame {
    std::uint64_t deviceFrame = 0;  // counts on across loops and graphs
    std::uint64_t mediaFrame = 0;   // the frame of the file or scene to show
    std::int64_t streamTimeHns = 0; // since the start of this run
  };

  // One graph's run over the timeline. Not thread-safe: it belongs to the streaming thread.
  class Run {
   public:
    // Blocks until the next frame is due (or the user-interface thread has caught up), or stop.
    Next WaitNext(StopSignal& stop, Frame* frame);
    // The frame from the last WaitNext reached downstream.
    void Delivered();

   private:
    friend class SourceTimeline;
    explicit Run(std::shared_ptr<SourceTimeline> timeline);
    std::shared_ptr<SourceTimeline> timeline_;
    std::chrono::steady_clock::time_point runStart_;
    std::uint64_t step_ = 1;
    std::uint64_t firstFrame_ = 0;
    std::uint64_t nextFrame_ = 0;
    std::uint64_t pending_ = 0;
    bool waitForUi_ = false;
    std::uint64_t uiMark_ = 0;
    std::shared_ptr<UiLockstep> lockstep_;
  };
  // A run that takes every `step`-th frame of the device (a slower rate than the device's own):
  // in real time the frames between are gone; in fast mode they are passed over. A fast run hands
  // out each frame only once `lockstep` (if any) has seen the messages before it handled.
  Run StartRun(std::uint64_t step = 1, std::shared_ptr<UiLockstep> lockstep = nullptr);

  // The frames the file holds now (0: endless). A file that changed length between graphs sets it
  // at the next open, never while a run of the timeline streams: the runs from then on go by what
  // is there, looping over it or ending when the position is past it.
  void SetFrameCount(std::uint64_t frameCount) { frameCount_.store(frameCount); }
  std::uint64_t FrameCount() const { return frameCount_.load(); }

  const Params& Info() const { return params_; }  // frameCount as first made
  bool Ended() const { return ended_.load(); }
  std::uint64_t Position() const;
  std::uint64_t FramesDelivered() const { return delivered_.load(); }

  explicit SourceTimeline(const Params& params);

 private:
  friend void AdvanceFastSource(const std::string& id, std::uint64_t frame);
  friend void HoldFastSource(const std::string& id, std::uint64_t frame);
  Params params_;
  mutable std::mutex mutex_;
  bool started_ = false;
  std::chrono::steady_clock::time_point epoch_;  // real time: frame 0 of the device was due then
  std::uint64_t position_ = 0;                   // fast: the next frame
  std::uint64_t holdAt_ = ~std::uint64_t{0};      // fast: the frame it waits before
  std::atomic<std::uint64_t> frameCount_;
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> delivered_{0};
};

}  // namespace sources
