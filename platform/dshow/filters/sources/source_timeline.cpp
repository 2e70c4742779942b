#include "platform/dshow/filters/sources/source_timeline.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>

namespace sources {

namespace {

using Clock = std::chrono::steady_clock;

// How often a fast source looks whether the user-interface thread has caught up.
constexpr auto kLockstepPoll = std::chrono::microseconds(200);

std::mutex g_timelinesMutex;
std::map<std::string, std::shared_ptr<SourceTimeline>>& Timelines() {
  static std::map<std::string, std::shared_ptr<SourceTimeline>> timelines;
  return timelines;
}

std::int64_t ToHns(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}
Clock::duration FromHns(std::int64_t hns) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(hns * 100));
}

}  // namespace

void StopSignal::Request() {
  requested_.store(1, std::memory_order_release);
  syscall(SYS_futex, &requested_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void StopSignal::Reset() { requested_.store(0, std::memory_order_release); }

bool StopSignal::WaitUntil(Clock::time_point deadline) {
  // steady_clock reads CLOCK_MONOTONIC, the clock of a bitset wait's absolute time.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (!Requested()) {
    // Sleeps only while the flag is still clear; a Request in between makes it return at once.
    if (syscall(SYS_futex, &requested_, FUTEX_WAIT_BITSET_PRIVATE, 0, &at, nullptr, FUTEX_BITSET_MATCH_ANY) != 0 &&
        errno == ETIMEDOUT)
      return Requested();
  }
  return true;
}

std::vector<SourceStatus> SourceStatuses() {
  std::lock_guard lock(g_timelinesMutex);
  std::vector<SourceStatus> out;
  for (const auto& [id, t] : Timelines()) {
    SourceStatus s;
    s.id = id;
    s.friendlyName = t->Info().friendlyName;
    s.finite = t->FrameCount() > 0;
    s.ended = t->Ended();
    s.position = t->Position();
    s.framesDelivered = t->FramesDelivered();
    out.push_back(std::move(s));
  }
  return out;
}

bool FiniteSourceEnded(const std::string& id) {
  std::lock_guard lock(g_timelinesMutex);
  const auto found = Timelines().find(id);
  return found != Timelines().end() && found->second->FrameCount() > 0 && found->second->Ended();
}

std::optional<std::uint64_t> FastSourcePosition(const std::string& id) {
  std::shared_ptr<SourceTimeline> t;
  {
    std::lock_guard lock(g_timelinesMutex);
    const auto found = Timelines().find(id);
    if (found == Timelines().end() || !found->second->Info().fast) return std::nullopt;
    t = found->second;
  }
  return t->Position();
}

void AdvanceFastSource(const std::string& id, std::uint64_t frame) {
  std::shared_ptr<SourceTimeline> t;
  {
    std::lock_guard lock(g_timelinesMutex);
    const auto found = Timelines().find(id);
    if (found == Timelines().end() || !found->second->Info().fast) return;
    t = found->second;
  }
  const SourceTimeline::Params& p = t->Info();
  if (p.frameCount > 0 && !p.loop) frame = std::min(frame, p.frameCount);
  std::lock_guard lock(t->mutex_);
  t->position_ = std::max(t->position_, frame);
  if (p.frameCount > 0 && !p.loop && t->position_ >= p.frameCount) t->ended_.store(true);
}

void HoldFastSource(const std::string& id, std::uint64_t frame) {
  std::shared_ptr<SourceTimeline> t;
  {
    std::lock_guard lock(g_timelinesMutex);
    const auto found = Timelines().find(id);
    if (found == Timelines().end() || !found->second->Info().fast) return;
    t = found->second;
  }
  std::lock_guard lock(t->mutex_);
  t->holdAt_ = frame;
}

std::shared_ptr<SourceTimeline> SourceTimeline::For(const Params& params) {
  std::lock_guard lock(g_timelinesMutex);
  auto& slot = Timelines()[params.id];
  if (!slot) slot = std::make_shared<SourceTimeline>(params);
  return slot;
}

SourceTimeline::SourceTimeline(const Params& params) : params_(params), frameCount_(params.frameCount) {
  params_.frameIntervalHns = std::max<std::int64_t>(1, params_.frameIntervalHns);
}

std::uint64_t SourceTimeline::Position() const {
  std::lock_guard lock(mutex_);
  if (params_.fast || !started_) return position_;
  return static_cast<std::uint64_t>(ToHns(Clock::now() - epoch_) / params_.frameIntervalHns);
}

SourceTimeline::Run SourceTimeline::StartRun(std::uint64_t step, std::shared_ptr<UiLockstep> lockstep) {
  Run run(shared_from_this());
  run.step_ = std::max<std::uint64_t>(1, step);
  run.lockstep_ = std::move(lockstep);
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  if (!started_) {
    started_ = true;
    epoch_ = now;
  }
  run.runStart_ = now;
  if (params_.fast) {
    run.firstFrame_ = position_;
  } else {
    // The first frame that falls due from now on.
    const std::int64_t elapsed = ToHns(now - epoch_);
    run.firstFrame_ = static_cast<std::uint64_t>((elapsed + params_.frameIntervalHns - 1) / params_.frameIntervalHns);
  }
  run.nextFrame_ = run.firstFrame_;
  return run;
}

SourceTimeline::Run::Run(std::shared_ptr<SourceTimeline> timeline) : timeline_(std::move(timeline)) {}

SourceTimeline::Next SourceTimeline::Run::WaitNext(StopSignal& stop, Frame* frame) {
  SourceTimeline& t = *timeline_;
  const Params& p = t.params_;
  const std::uint64_t count = t.frameCount_.load();
  const bool finite = count > 0;
  std::uint64_t n = 0;
  if (p.fast) {
    if (waitForUi_) {
      while (!lockstep_->Handled(uiMark_))
        if (stop.WaitUntil(Clock::now() + kLockstepPoll)) return Next::Stopped;
      waitForUi_ = false;
    }
    if (stop.Requested()) return Next::Stopped;
    for (;;) {
      {
        std::lock_guard lock(t.mutex_);
        n = t.position_;
        if (n < t.holdAt_) break;
      }
      if (stop.WaitUntil(Clock::now() + kLockstepPoll)) return Next::Stopped;
    }
    if (finite && !p.loop && n >= count) {
      t.ended_.store(true);
      return Next::Ended;
    }
    frame->streamTimeHns = static_cast<std::int64_t>(n - firstFrame_) * p.frameIntervalHns;
  } else {
    Clock::time_point epoch;
    {
      std::lock_guard lock(t.mutex_);
      epoch = t.epoch_;
    }
    // A camera drops what it could not hand over in time: never fall behind the frame due now.
    const auto dueNow = static_cast<std::uint64_t>(ToHns(Clock::now() - epoch) / p.frameIntervalHns);
    n = std::max(nextFrame_, dueNow);
    if (finite && !p.loop && n >= count) {
      // The end comes when the last frame's time is over.
      if (stop.WaitUntil(epoch + FromHns(static_cast<std::int64_t>(count) * p.frameIntervalHns)))
        return Next::Stopped;
      t.ended_.store(true);
      return Next::Ended;
    }
    const Clock::time_point due = epoch + FromHns(static_cast<std::int64_t>(n) * p.frameIntervalHns);
    if (stop.WaitUntil(due)) return Next::Stopped;
    frame->streamTimeHns = std::max<std::int64_t>(0, ToHns(due - runStart_));
  }
  frame->deviceFrame = n;
  frame->mediaFrame = finite ? n % count : n;
  pending_ = n;
  nextFrame_ = n + step_;
  return Next::Frame;
}

void SourceTimeline::Run::Delivered() {
  SourceTimeline& t = *timeline_;
  t.delivered_.fetch_add(1);
  if (!t.params_.fast) return;
  {
    std::lock_guard lock(t.mutex_);
    t.position_ = pending_ + step_;
  }
  if (lockstep_) {
    uiMark_ = lockstep_->PostMark();
    waitForUi_ = true;
  }
}

}  // namespace sources
