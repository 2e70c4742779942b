// The station's window backend: headless, like the default one, but it writes what a user would
// have seen (title changes, message boxes, beeps, clips added to the clip list) as timestamped log
// lines on stderr, and it waits for work on a poll() over two descriptors, so that a signal can
// wake an idle station.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/win/backend.h"

namespace station {

// One log line: through the program's log (platform/kernel/log.h), whose sink the backend sets to
// write "skyvane-station: YYYY-MM-DD HH:MM:SS <text>" on stderr.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The station's sink of the program's log.
void StampedLine(const std::string& line);

class StationBackend final : public win::Backend {
 public:
  // uiThread: the thread that runs the dialog. wakeFd: a descriptor that becomes readable when the
  // station has something to do from outside (the read end of the signal pipe), or -1.
  StationBackend(DWORD uiThread, int wakeFd);
  ~StationBackend() override;
  StationBackend(const StationBackend&) = delete;
  StationBackend& operator=(const StationBackend&) = delete;

  const char* Name() const override { return "station"; }
  void WindowCreated(win::Window&) override {}
  void WindowDestroyed(win::Window&) override {}
  void WindowChanged(win::Window& window, win::Change change) override;
  void CanvasUpdated(win::Window&) override {}
  void VideoFrameUpdated(HWND) override {}
  // Nobody sees the station's video unless its web page shows it: see KeepVideoFrames.
  bool KeepsVideoFrames() const override { return keepVideoFrames_.load(std::memory_order_relaxed); }
  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  void Beep(UINT type) override;
  std::optional<std::string> BrowseForFolder(HWND owner, const std::string& title, const std::string& initial) override;
  void SetBusyCursor(bool) override {}
  bool Wait(DWORD timeoutMs) override;
  void Wake(DWORD threadId) override;

  // From now on the video panel keeps its last frame, for the web page's live picture.
  void KeepVideoFrames() { keepVideoFrames_.store(true, std::memory_order_relaxed); }

 private:
  DWORD uiThread_;
  int wakeFd_;
  int eventFd_;  // written by Wake, read by Wait
  std::string title_;  // the last title logged
  std::vector<std::string> clips_;  // the clip list as last seen
  std::atomic<bool> keepVideoFrames_{false};
};

}  // namespace station
