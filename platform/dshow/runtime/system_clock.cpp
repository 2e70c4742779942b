#include "platform/dshow/runtime/system_clock.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/dshow/runtime/counted.h"
#include "platform/kernel/kernel.h"

namespace {

REFERENCE_TIME MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return REFERENCE_TIME(ts.tv_sec) * kReferenceTimeUnitsPerSecond + ts.tv_nsec / 100;
}

// Advise requests are served by one thread per clock that sleeps until the earliest is due and
// then signals its event (an event handle from CreateEvent; a periodic request is signalled once
// per period).
class SystemClock final : public Counted<IReferenceClock> {
 public:
  SystemClock() : worker_([this] { Serve(); }) {}
  ~SystemClock() override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }

  STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = MonotonicNow();
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    if (!event || baseTime + streamTime <= 0) return E_INVALIDARG;
    return Add(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event), cookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore, DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    if (!semaphore || startTime <= 0 || period <= 0) return E_INVALIDARG;
    return Add(startTime, period, reinterpret_cast<HANDLE>(semaphore), cookie);
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return advises_.erase(cookie) ? S_OK : S_FALSE;
  }

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;
    HANDLE event;
  };

  HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE event, DWORD_PTR* cookie) {
    std::lock_guard<std::mutex> hold(mutex_);
    *cookie = ++nextCookie_;
    advises_[*cookie] = {due, period, event};
    changed_.notify_all();
    return S_OK;
  }

  void Serve() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping_) {
      REFERENCE_TIME now = MonotonicNow();
      REFERENCE_TIME next = now + kReferenceTimeUnitsPerSecond;
      for (auto it = advises_.begin(); it != advises_.end();) {
        if (it->second.due <= now) {
          SetEvent(it->second.event);
          if (it->second.period > 0) {
            it->second.due += it->second.period;
          } else {
            it = advises_.erase(it);
            continue;
          }
        }
        next = std::min(next, it->second.due);
        ++it;
      }
      changed_.wait_for(hold, std::chrono::microseconds((next - now) / 10 + 1));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<DWORD_PTR, Advise> advises_;
  DWORD_PTR nextCookie_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

IReferenceClock* SystemReferenceClock() { return new (std::nothrow) SystemClock(); }
