#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/hresult.h"

namespace {

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CCritSec lock;
  EXPECT_TRUE(CritCheckOut(&lock));
  {
    CAutoLock outer(&lock);
    CAutoLock inner(&lock);
    EXPECT_TRUE(CritCheckIn(&lock));
    std::thread([&] {
      EXPECT_FALSE(CritCheckIn(&lock));
    }).join();
  }
  EXPECT_TRUE(CritCheckOut(&lock));

  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::thread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); }).join();
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    ASSERT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
  }).join();
  DeleteCriticalSection(&cs);

  // A plain counter guarded by the lock loses no increment.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CAutoLock hold(&lock);
        CAutoLock again(&lock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(Interlocked, ReturnTheDocumentedValuesAndLoseNothing) {
  LONG volatile v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12) << "no match: unchanged";
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);

  LONG volatile shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        InterlockedIncrement(&shared);
        InterlockedIncrement(&shared);
        InterlockedDecrement(&shared);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, 200000);
}

TEST(ThreadPriority, HighestIsAcceptedWhateverTheSystemAllows) {
  std::thread([] {
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    const id_t tid = static_cast<id_t>(GetCurrentThreadId());
    const int niceBefore = getpriority(PRIO_PROCESS, tid);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
    // Raised where the process may, never lowered where it may not.
    EXPECT_LE(getpriority(PRIO_PROCESS, tid), niceBefore);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetThreadPriority(reinterpret_cast<HANDLE>(1234), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_NE(GetCurrentThreadId(), 0u);
  }).join();
}

// ---- Clocks -----------------------------------------------------------------------------------

std::atomic<std::int64_t> fakeMicroseconds{0};
std::int64_t FakeWallClock() { return fakeMicroseconds.load(); }
bool FakeLocalTime(std::int64_t seconds, std::tm* out) {
  if (seconds < 0) return false;
  std::memset(out, 0, sizeof *out);
  out->tm_sec = static_cast<int>(seconds % 60);
  out->tm_min = static_cast<int>(seconds / 60 % 60);
  out->tm_hour = static_cast<int>(seconds / 3600 % 24);
  out->tm_gmtoff = 3600;
  return true;
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWallClockSource(&FakeWallClock);
    SetLocalTimeSource(&FakeLocalTime);
  }
  void TearDown() override {
    SetWallClockSource(nullptr);
    SetLocalTimeSource(nullptr);
  }
};

TEST_F(ClockTest, FtimeSplitsTheInjectedClock) {
  const struct {
    std::int64_t microseconds;
    std::int64_t seconds;
    unsigned short millis;
  } cases[] = {
      {1'700'000'123'456'789, 1'700'000'123, 456},
      {999, 0, 0},
      {999'999, 0, 999},
      {-1'500'000, -2, 500},  // before 1970 the fraction stays positive
  };
  for (const auto& c : cases) {
    fakeMicroseconds = c.microseconds;
    _timeb now{};
    _ftime(&now);
    EXPECT_EQ(now.time, c.seconds) << c.microseconds;
    EXPECT_EQ(now.millitm, c.millis) << c.microseconds;
    EXPECT_EQ(_time64(nullptr), c.seconds);
  }
  fakeMicroseconds = 5'000'000;
  _timeb now{};
  _ftime64(&now);
  EXPECT_EQ(now.timezone, -60) << "one hour east of UTC";
  std::int64_t t = 0;
  EXPECT_EQ(_time64(&t), 5);
  EXPECT_EQ(t, 5);
}

TEST_F(ClockTest, LocalBreakdownUsesTheInjectedSourceAndReportsFailure) {
  std::tm tm{};
  const std::int64_t t = 3 * 3600 + 25 * 60 + 7;
  ASSERT_EQ(_localtime64_s(&tm, &t), 0);
  EXPECT_EQ(tm.tm_hour, 3);
  EXPECT_EQ(tm.tm_min, 25);
  EXPECT_EQ(tm.tm_sec, 7);
  const std::int64_t bad = -1;
  EXPECT_EQ(_localtime64_s(&tm, &bad), EINVAL);
  EXPECT_EQ(tm.tm_hour, -1);
  EXPECT_EQ(_localtime64_s(nullptr, &t), EINVAL);
  EXPECT_EQ(_localtime64_s(&tm, nullptr), EINVAL);
}

TEST(Clock, SystemSourcesAreSane) {
  _timeb now{};
  _ftime(&now);
  EXPECT_GT(now.time, 1'600'000'000);  // after 2020
  EXPECT_LT(now.millitm, 1000);
  EXPECT_LE(std::abs(now.time - _time64(nullptr)), 1);
  std::tm tm{};
  const std::int64_t t = now.time;
  ASSERT_EQ(_localtime64_s(&tm, &t), 0);
  EXPECT_GE(tm.tm_year, 120);
  const DWORD before = GetTickCount();
  Sleep(20);
  EXPECT_GE(GetTickCount() - before, 20u);
}

// ---- Events -----------------------------------------------------------------------------------

TEST(Event, AutoResetLetsOneWaiterThroughPerSignal) {
  CAMEvent event;
  EXPECT_FALSE(event.Check());
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (event.Wait(5000)) ++woken;
    });
  auto wokenSoon = [&](int n) {
    for (int i = 0; i < 200 && woken.load() < n; ++i) Sleep(5);
    return woken.load();
  };
  for (int n = 1; n <= 3; ++n) {
    event.Set();
    EXPECT_EQ(wokenSoon(n), n);
  }
  Sleep(50);
  EXPECT_EQ(woken.load(), 3) << "no signal lets two through";
  for (auto& w : waiters) w.join();
  EXPECT_FALSE(event.Check()) << "each signal was taken by its waiter";
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  CAMEvent event(TRUE);
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Check());

  HANDLE h = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << "a closed handle is refused, not followed";
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, "named"), nullptr);
}

// ---- Modules and text -------------------------------------------------------------------------

TEST(ModuleFileName, NamesTheLibraryOrProgramAndCutsToTheBuffer) {
  char path[4096];
  const DWORD n = GetModuleFileName(ModuleFromAddress(reinterpret_cast<const void*>(&InterlockedIncrement)), path,
                                    sizeof path);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(path));
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(std::string(path).find("libskyvane_kernel.so"), std::string::npos) << path;

  ASSERT_GT(GetModuleFileName(nullptr, path, sizeof path), 0u);
  EXPECT_NE(std::string(path).find("kernel_test"), std::string::npos) << path;

  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[7], '\0');
  EXPECT_EQ(std::string(small), std::string(path).substr(0, 7));
}

TEST(TextConversion, Utf8AndWideRoundTrip) {
  const struct {
    const char* utf8;
    std::wstring wide;
  } cases[] = {
      {"C:\\clips", L"C:\\clips"},
      {"Kamera \xC3\xA9t\xC3\xA9", L"Kamera \u00e9t\u00e9"},
      {"\xF0\x9F\x8C\xA0 meteor", L"\U0001F320 meteor"},
  };
  for (const auto& c : cases) {
    wchar_t wide[64];
    const int n = MultiByteToWideChar(CP_ACP, 0, c.utf8, -1, wide, 64);
    ASSERT_EQ(n, static_cast<int>(c.wide.size() + 1)) << c.utf8;
    EXPECT_EQ(std::wstring(wide), c.wide);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, nullptr, 0), n) << "size query";
    char back[64];
    ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 64, nullptr, nullptr), 0);
    EXPECT_STREQ(back, c.utf8);
  }
  // Malformed input becomes U+FFFD, one per bad sequence; nothing is read past the length.
  wchar_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xC3", 2, wide, 8), 2);
  EXPECT_EQ(wide[1], L'\uFFFD');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC0\xAF", 2, wide, 8), 2) << "overlong form";
  EXPECT_EQ(wide[0], L'\uFFFD');
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0) << "no room for the terminator";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char narrow[2];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00e9", 1, narrow, 1, nullptr, nullptr), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 8), 0) << "other code pages are not known";
}

}  // namespace
