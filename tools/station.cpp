// skyvane-station: the sky watcher without a display. It runs the program's main dialog on the
// station's headless window backend, presses RUN as soon as the dialog is up and then leaves it
// alone: clips, bitmaps and the size limit are the dialog's business, as on a desktop.
//
//   skyvane-station [--check | --help | --version]   (tools/station_options.cpp)
//
// The clip folder and every other setting come from the hive (SKYVANE_REGISTRY, else
// ~/.config/skyvane/registry.reg), the video source from SKYVANE_VIDEO_SOURCES; without it the
// station watches its own synthetic sky. Titles, message boxes, beeps and the clips
// kept are log lines on stderr.
//
// SIGINT or SIGTERM closes the dialog as its close box would: detection stops, the graph is
// dismantled and the settings are saved. A second signal ends the station at once. When the
// source is finite (a file played once) the station closes by itself after the stream has ended
// and the last event's clip is finished, so a recorded night is processed the same way every
// time; while such a file plays in fast mode the program's clock follows the file, so clips are
// named after their moment in the recording. Exit status 0 after a close; 1 after a close whose
// settings could not be saved; -1 (255) after a fatal message, as the program has it.
//
// Unattended recovery: a camera that is lost, a stream that fails or stops delivering frames and
// a recording that stops advancing each restart the graph (one "restart" line with the cause); a
// camera still gone at that moment is fatal (UE002), and the service manager starts the station
// again (tools/skyvane-station.service). A start refused by the size limit, or a graph whose
// device cannot be connected, is tried again every minute instead of waiting for STOP
// (SKYVANE_RETRY_SECONDS sets another period).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/capture/capture_dialog_base.h"
#include "app/ui/capture_app.h"
#include "app/ui/resource.h"
#include "platform/dshow/filters/sources/source_entry.h"
#include "platform/dshow/filters/sources/source_timeline.h"
#include "platform/dshow/filters/sources/stream/url_mask.h"
#include "platform/kernel/kernel.h"
#include "platform/win/driver.h"
#include "platform/win/video_surface.h"
#include "tools/station_backend.h"
#include "tools/station_check.h"
#include "tools/station_clock.h"
#include "tools/station_options.h"
#include "tools/web/station_web.h"

CaptureApp theApp;

namespace {

constexpr char kSourcesVariable[] = "SKYVANE_VIDEO_SOURCES";
constexpr char kRetryVariable[] = "SKYVANE_RETRY_SECONDS";
constexpr long kMaxRetrySeconds = 3600;
// The station's own sky: endless, in real time, a meteor every eight seconds.
constexpr char kDefaultSources[] = "synthetic:sky?meteor-every=8s";

// ---- Signals ----------------------------------------------------------------------------------

// The self-pipe: the handler writes the signal number, the user-interface thread reads it when
// it next has nothing to do (the backend's wait wakes on it).
int g_signalPipe[2] = {-1, -1};
// Set before the write, so that an idle round with nothing arrived need not read the pipe.
volatile sig_atomic_t g_signalArrived = 0;

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  g_signalArrived = 1;
  ssize_t put = write(g_signalPipe[1], &number, 1);
  (void)put;
  errno = saved;
}

bool InstallSignalHandlers() {
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action{};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // The first signal asks for an orderly close; the default action then answers a second one.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// The signal that arrived, or 0.
int TakeSignal() {
  if (!g_signalArrived) return 0;
  g_signalArrived = 0;
  unsigned char number = 0;
  int last = 0;
  while (read(g_signalPipe[0], &number, 1) == 1) last = number;
  return last;
}

// ---- The stream's clock -------------------------------------------------------------------------

// While the schedule holds a fast replay back, the recording's frames up to the next watching
// time pass unwatched: the source moves on to that frame and the schedule looks again at once.
// While it watches, the source is held before the first frame past the end of the watching time,
// so that the schedule stops it exactly there in stream time, however fast the replay runs; an
// event still recording then is let through to its end first.
void FollowSchedule(CaptureDialogBase* capture, const StationClock& clock) {
  if (!clock.Following() || !capture->running || !capture->scheduleTimer) return;
  const std::uint64_t endless = ~std::uint64_t{0} >> 1;
  const std::optional<std::int64_t> next = schedule::NextChange(capture->runSchedule, clock.NowUs() / 1000000);
  if (!capture->scheduleWaiting) {
    capture->OnScheduleTimer();
    if (capture->scheduleWaiting) return;
    sources::HoldFastSource(clock.StreamId(), next && !capture->EventRecording() ? clock.FrameAt(*next) : endless);
    return;
  }
  sources::HoldFastSource(clock.StreamId(), endless);
  sources::AdvanceFastSource(clock.StreamId(), next ? clock.FrameAfter(*next) : endless);
  capture->OnScheduleTimer();
}

// ---- The station ------------------------------------------------------------------------------

struct Station {
  std::string sourceId;  // the entry of device 0, the one the program captures from
  bool lockstepSource = false;  // device 0 is a file or sky played in fast mode
  bool runPressed = false;
  int signal = 0;
  bool closing = false;
};

Station g_station;

// ---- The web page -------------------------------------------------------------------------------

std::unique_ptr<web::StationWeb> g_web;
station::StationBackend* g_backend = nullptr;  // owned by the window layer

// The panel's picture, as the renderer last handed it over.
std::optional<RgbPicture> PanelPicture(HWND panel) {
  HWND surface = FindVideoSurface(panel);
  RgbPicture picture;
  if (!surface || !GetVideoFrame(surface, &picture.pixels, &picture.width, &picture.height, nullptr))
    return std::nullopt;
  return picture;
}

// Serves the page when web_listen asks for it; a page that cannot start is said, and the station
// watches on without it.
void StartWebPage(CaptureDialogBase& capture) {
  if (capture.extensions.web_listen.empty()) return;
  std::string error;
  std::optional<web::WebConfig> config = web::MakeWebConfig(capture.extensions, &error);
  if (!config) {
    station::Log("web page: not started: %s", error.c_str());
    return;
  }
  config->clipFolder = capture.mdt_dir;
  config->station = StationName(capture.extensions);
  config->folderLimitBytes = capture.mdt_slimit > 0 ? static_cast<std::uint64_t>(capture.mdt_slimit) << 20 : 0;
  HWND panel = capture.videoPanel.m_hWnd;
  g_backend->KeepVideoFrames();
  auto page = std::make_unique<web::StationWeb>(*config, [panel] { return PanelPicture(panel); });
  if (!page->Start(&error)) {
    station::Log("web page: not started: %s", error.c_str());
    return;
  }
  station::Log("web page: http://%s:%d/", config->listen.host.c_str(), page->Port());
  capture.AddRunObserver(page.get());
  g_web = std::move(page);
}

// True when the user-interface thread has no message waiting: everything posted to it so far has
// been handled.
bool QueueEmpty() {
  MSG msg;
  return !PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

// True when device 0 is a finite source that has played to its end.
bool SourceEnded() { return !g_station.sourceId.empty() && sources::FiniteSourceEnded(g_station.sourceId); }

// True once the running graph has reported the end of its stream, or when there is no graph.
bool GraphReportedEnd(const CaptureDialogBase* capture) {
  return capture == nullptr || !capture->HasCaptureGraph() || capture->streamEnded;
}

void Close(HWND dialog, const char* why) {
  station::Log("closing: %s", why);
  g_station.closing = true;
  win::CloseWindow(dialog);
}

// How long a refused start waits before it is tried again: a minute, or SKYVANE_RETRY_SECONDS.
UINT RetryPeriodMs() {
  const char* text = std::getenv(kRetryVariable);
  if (!text || !*text) return kStationRetryPeriodMs;
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 1 || seconds > kMaxRetrySeconds) {
    station::Log("%s '%s' is not a number of seconds from 1 to %ld: a refused start is tried again every %u s",
                 kRetryVariable, text, kMaxRetrySeconds, kStationRetryPeriodMs / 1000);
    return kStationRetryPeriodMs;
  }
  return static_cast<UINT>(seconds) * 1000;
}

// The station's part of the message loop, run whenever the user-interface thread is idle.
// Returns true when it did something (the loop then looks at its queue again).
bool OnIdle(const StationClock& clock) {
  // What the window system recorded for a test driver is never read here: drop it, so that a
  // long night does not pile it up.
  win::TakeUiEvents();
  if (const int signal = TakeSignal()) g_station.signal = signal;
  // A message is still waiting: the loop handles it first.
  if (!QueueEmpty()) return true;

  CWnd* main = AfxGetMainWnd();
  HWND dialog = main ? main->m_hWnd : nullptr;
  if (!dialog || !IsWindowVisible(dialog) || g_station.closing) return false;
  auto* capture = dynamic_cast<CaptureDialogBase*>(main);

  if (g_station.signal) {
    Close(dialog, g_station.signal == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)");
    return true;
  }
  if (!g_station.runPressed) {
    g_station.runPressed = true;
    // Nobody is there to press STOP and RUN: a refused start is tried again every minute, and
    // every restart of the graph is a log line with its cause.
    if (capture) {
      capture->unattended.retryPeriodMs = RetryPeriodMs();
      capture->unattended.lockstepSource = g_station.lockstepSource;
      capture->unattended.report = [](const std::string& line) { station::Log("%s", line.c_str()); };
      StartWebPage(*capture);
    }
    station::Log("pressing RUN");
    win::ClickControl(GetDlgItem(dialog, IDC_RUN));
    return true;
  }
  // Every frame of the source was handed over and every message it caused has been handled:
  // the last event has been finished or there was none. The source marks its end before the end
  // of stream goes down the graph, and an event still open then is closed on the way (its message
  // posted); the graph's report of the end comes after that.
  if (capture) FollowSchedule(capture, clock);
  // A replay in lockstep that has ended reads the graph's report of it now rather than at the
  // next tenth tick, a third of a second away.
  if (capture && g_station.lockstepSource && SourceEnded() && !GraphReportedEnd(capture)) capture->CheckGraphNow();
  if (SourceEnded() && GraphReportedEnd(capture)) {
    Close(dialog, "the source has ended");
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const station::Options options = station::ParseOptions(argc, argv);
  if (options.mode == station::Mode::Refuse) {
    std::fprintf(stderr, "skyvane-station: %s\n%s", options.error.c_str(), station::UsageText());
    return station::kExitUsage;
  }
  if (options.mode == station::Mode::Help) return std::printf("%s", station::UsageText()) < 0;
  if (options.mode == station::Mode::Version) return std::printf("%s\n", station::VersionText().c_str()) < 0;
  if (!std::getenv(kSourcesVariable)) setenv(kSourcesVariable, kDefaultSources, 1);
  if (options.mode == station::Mode::Check) return station::RunCheck();
  const char* sourcesText = std::getenv(kSourcesVariable);
  const sources::ParsedSources parsed = sources::ParseVideoSources(sourcesText);
  StationClock clock;
  if (!parsed.sources.empty()) {
    g_station.sourceId = parsed.sources.front().text;
    station::Log("source: %s (%s)", sources::SourceFriendlyName(parsed.sources.front()).c_str(),
                 sources::MaskUrlPasswords(g_station.sourceId).c_str());
    if (parsed.sources.front().fast) {
      if (clock.Follow(parsed.sources.front())) {
        clock.Install();
        station::Log(parsed.sources.front().startUtcUs
                         ? "fast source: the clock follows the stream from its start= time"
                         : "fast source: the clock follows the stream from the start of this run");
      }
      g_station.lockstepSource = true;
    } else if (parsed.sources.front().startUtcUs) {
      station::Log("start= is used in fast mode only: the clock is the system's");
    }
  } else {
    station::Log("source: the first camera (%s names no usable source)", kSourcesVariable);
  }

  if (!InstallSignalHandlers()) {
    station::Log("cannot install the signal handlers (errno %d)", errno);
    return EXIT_FAILURE;
  }
  auto backend = std::make_unique<station::StationBackend>(GetCurrentThreadId(), g_signalPipe[0]);
  g_backend = backend.get();
  win::SetBackend(std::move(backend));
  win::SetIdleHook([&clock] { return OnIdle(clock); });
  station::LogStartChecks();

  const int status = AfxWinMain();
  // The program never returns from a fatal message; this is an orderly end.
  win::SetIdleHook(nullptr);
  g_web.reset();
  clock.Uninstall();
  if (status == kExitSettingsNotSaved)
    station::Log("closed: the settings could not be saved");
  else
    station::Log("closed");
  return status;
}
