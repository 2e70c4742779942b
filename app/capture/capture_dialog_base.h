// The main window's base: every piece of program state (settings, run state, frame and image
// copies, the device table, the capture graph, the controls and the area trackers) and the capture
// logic that the main dialog's handlers forward to: building and dismantling the capture graph,
// the detection run with its status timer, the finalisation of each event's clip and the clip
// directory's size limit.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/night_schedule.h"
#include "app/capture/station_events.h"
#include "app/images/event_bitmaps.h"
#include "app/images/view_bitmap.h"
#include "app/settings/extension_settings.h"
#include "app/settings/settings_store.h"
#include "filter/detector/motion_control.h"
#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/dshow/base/interfaces.h"
#include "platform/dshow/base/media_structs_and_ids.h"
#include "platform/dshow/filters/avi/avi_filters.h"
#include "platform/shell/files.h"
#include "platform/win/afx.h"

// The video panel: fixed at 640 x 480 pixels, its top edge 2 pixels below the client area's.
inline constexpr LONG kPanelWidth = 640;
inline constexpr LONG kPanelHeight = 480;
inline constexpr LONG kPanelTop = 2;

// Capture devices the device table has room for.
inline constexpr int kDeviceTableSize = 100;

// The ranges of the two meters and the two sliders.
inline constexpr int kSizeMeterMax = 511;
inline constexpr int kSizeSliderMin = 1;
inline constexpr int kSizeSliderMax = 512;
inline constexpr int kLevelMax = 255;

// The handle size of the selected area's tracker.
inline constexpr int kSelectedHandleSize = 8;

// The program's name: the title of its informational message boxes and its idle window title.
inline constexpr char kAppTitle[] = "SkyvaneFree";
// The title of the fatal message boxes.
inline constexpr char kFatalTitle[] = "Skyvane Error";

// The status timer: its identifier and its period at full and at half rate.
inline constexpr UINT_PTR kStatusTimerId = 56;
inline constexpr UINT kStatusPeriodFullRateMs = 33;
inline constexpr UINT kStatusPeriodHalfRateMs = 66;

// The run's recovery: a graph whose stream has delivered no frame for this long (while it has not
// ended) is restarted as a stuck recording is; the timer that tries a refused start again.
inline constexpr ULONGLONG kStreamStallMs = 10000;
inline constexpr UINT_PTR kStartRetryTimerId = 58;
// The schedule's timer (watching times and the daily restart).
inline constexpr UINT_PTR kScheduleTimerId = 60;
// How often a station tries a refused start again.
inline constexpr UINT kStationRetryPeriodMs = 60000;

// Why the run controller dismantled a running graph and built a new one.
enum class RestartCause {
  StuckRecording,  // the event's frame count stopped advancing
  DeviceLost,      // EC_DEVICE_LOST: the capture device went away
  ErrorAbort,      // EC_ERRORABORT: streaming failed
  StalledStream,   // no frame for kStreamStallMs, and no error said why
  DiskFull,        // EC_ERRORABORT of a write that found no room: the run waits for space
};
// The cause in words, for a log line.
const char* RestartCauseText(RestartCause cause);

// Running with nobody at the window (the station). A desktop user presses STOP after a refused
// start; a station instead tries the start again every retryPeriodMs, and reports each restart
// and each refusal to `report` as one line. The defaults are the desktop's: no retry, no report.
struct UnattendedRun {
  UINT retryPeriodMs = 0;
  std::function<void(const std::string& line)> report;
  // The source is a file played as fast as the program takes its frames: its frames wait for the
  // graph, so the pauses that let a camera settle pass no stream time and are skipped.
  bool lockstepSource = false;
};

// The longest storage directory: a clip or capture name is always 20 characters, and with the "/"
// between them the path must fit MAX_PATH with its terminating zero.
inline constexpr std::size_t kClipNameLength = 20;
inline constexpr std::size_t kMaxDirLength = MAX_PATH - 1 - 1 - kClipNameLength;  // 238

struct ContinuousGraph;

class CaptureDialogBase : public CDialog, public SettingsStore {
 public:
  CaptureDialogBase(UINT nIDTemplate, CWnd* pParent);
  ~CaptureDialogBase() override;

  // Hands the filter's end-of-event message to OnMotionEnd, then passes every message, that one
  // included, to the default processing.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // ---- Capture graph --------------------------------------------------------------------------

  // Builds the capture graph from nothing: 1 when it is complete, 0 when the device's output
  // cannot be connected to the filter (UM009) or the storage directory is too long for a clip
  // path. Every other failure is fatal. Called with no graph present.
  virtual int BuildCaptureGraph();
  // Stops and dismantles whatever exists (closing the capture file); safe at any time, also twice.
  virtual void TeardownGraph();
  // The device enumeration: the index-th device of the category whose friendly name can be read,
  // into *filter (one reference for the caller, null when there is none). Every readable name goes
  // into the list control when it has a window, and into the device table.
  void FindCaptureDevice(REFCLSID category, IBaseFilter** filter, int index, CComboBox* list);
  // Applies the tuner and crossbar settings (mdt_cable, mdt_CH, mdt_select, mdt_selectA) to the
  // video capture device; nothing without a graph.
  virtual void ConfigureInputs();
  // The frame width in use: mdt_cy x 3 / 2 for a DV device, else mdt_cx.
  virtual LONG FrameWidth() const;
  // Tells the user, then ends the process with exit code -1 (EndProcess). Returns 0, for callers
  // whose EndProcess came back (tests), so that they can give up at once.
  int FatalError(const char* text);
  // True while a capture graph exists.
  virtual bool HasCaptureGraph() const;
  // True while the graph watches continuously (extensions.continuous, continuous_watch.cpp): it
  // runs across events, and each event's file is closed at the event's end.
  bool ContinuousWatching() const { return static_cast<bool>(continuousGraph_); }
  // Removes the capture files of the clip folder that hold no frame and that no program is
  // recording into (leftovers of a run that was killed), each named in the report.
  void RemoveStaleCaptureFiles();

  // ---- Detection run --------------------------------------------------------------------------

  // Starts detection on the built graph: 1 when it runs, 0 when the size limit refused it (the
  // graph is then dismantled) or there is no graph.
  virtual int StartDetection();
  // Stops the graph and the status timer; the graph stays built.
  virtual void StopDetection();
  // The status timer's work (timer 56), and the retry of a refused start (kStartRetryTimerId,
  // only while one is pending); any other id is ignored.
  virtual void OnStatusTimer(UINT_PTR nIDEvent);
  // The work of every tenth status tick (the graph's health, its restart, the title) now, for a
  // file played in lockstep that has ended: it has no clock to wait for. Nothing without a graph.
  void CheckGraphNow();
  // The schedule's look at the clock (timer kScheduleTimerId): starts, stops and the daily
  // restart as they fall due. A fast replay's station also calls it whenever it is idle.
  void OnScheduleTimer();
  // True while the filter is recording an event.
  bool EventRecording();
  // Fetches the latest frame from the filter into the frame copy and converts it for the panel
  // (after a stop, before the graph is dismantled); nothing without a graph.
  virtual void FetchFrameForDisplay();
  // Sends a changed Detect Size or Detect Level to the filter when a graph exists (0 leaves a
  // value as it is).
  virtual void SendThresholds(int minChangedPixels, int level);

  // ---- Clip finalisation and storage ----------------------------------------------------------

  // The end of a detection event (WM_MOTION_END); without a graph it does nothing.
  virtual void OnMotionEnd(WPARAM wParam, LPARAM lParam);
  // Deletes the oldest clips of the directory until the rest fit limit x 1 MiB, taking each from
  // the clip list too; the number of listed clips left.
  int DeleteOldestClips(const char* directory, int limit);

  // ---- Observers ------------------------------------------------------------------------------

  // Those who hear of each kept clip and of the run's state (the sidecar, hook, MQTT, web page).
  // Not owned; each must be removed before it goes.
  void AddRunObserver(RunObserver* observer);
  void RemoveRunObserver(RunObserver* observer);

  // ---- Areas ----------------------------------------------------------------------------------

  // An area's rectangle in dialog client pixels: the settings mdt_<n>left ... mdt_<n>bottom.
  RECT AreaRect(int area) const;
  void SetAreaRect(int area, const RECT& rect);
  // Whether the area is enabled (mdt_R0 ... mdt_R3).
  int AreaEnabled(int area) const;

  // ---- State ----------------------------------------------------------------------------------

  // The last frame handed back by the filter; its format block is task memory this dialog owns.
  AM_MEDIA_TYPE frameType{};
  BYTE frameData[kFrameSlotBytes];
  int frameValid = 0;
  LONG frameSize = 0;
  // The panel picture while no preview runs.
  ViewBitmap viewBitmap;
  // The detector's images of the last event.
  DetectorImages detectorImages;

  // Run state.
  int running = 0;
  int clipItemCount = 0;
  int keepFlag = 0;
  char captureFile[MAX_PATH] = {};
  char captureName[MAX_PATH] = {};
  int eventCounter = 0;
  int errorCounter = 0;
  float noiseEstimate = 0.0f;
  UINT_PTR statusTimer = 0;
  LONG areas[kAreaCount * 4] = {};
  int meterToggle = 0;
  int meterChangedPixels = 0;
  int meterMaxDiff = 0;
  // The stream watch of the running graph: its frame count when last seen to move, the message
  // clock then, and whether its source reported its end (a finished file is not a stall).
  ULONGLONG watchedFrames = 0;
  ULONGLONG watchedSinceMs = 0;
  bool streamEnded = false;
  // The pending retry of a refused start (unattended only), 0 when none.
  UINT_PTR startRetryTimer = 0;
  UnattendedRun unattended;
  // The run's schedule (schedule_hook.cpp): its rules, its timer, and whether it holds the run
  // back now.
  schedule::NightSchedule runSchedule;
  UINT_PTR scheduleTimer = 0;
  bool scheduleWaiting = false;
  bool scheduleAnnounced = false;
  std::int64_t nextRestartSeconds = 0;
  // The settings beyond the seed's, read with the others at start-up.
  ExtensionSettings extensions;
  std::vector<RunObserver*> runObservers;
  // Kept for the program's life, not reset by a run.
  unsigned tickCounter = 0;
  int lastEventFrames = 0;
  int tenthTickEventFrames = 0;
  // The start of the last clip, and its net frame count, for the event bitmaps.
  int stampYear = 0, stampMonth = 0, stampDay = 0, stampHour = 0, stampMinute = 0, stampSecond = 0;
  int stampFrames = 0;

  // The capture graph; each pointer holds one reference, null means absent.
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> videoCapture;
  ComPtr<IBaseFilter> dvDecoder;
  ComPtr<IBaseFilter> motionFilter;
  // The filter's control interface, released together with the filter.
  ComPtr<IMotionControl> motionControl;
  ComPtr<ICaptureGraphBuilder2> captureBuilder;
  // The subtype the device reported as its current format before any change.
  GUID captureSubtype = MEDIASUBTYPE_UYVY;

  // The capture devices' names, each freed with SysFreeString.
  std::array<BSTR, kDeviceTableSize> deviceNames{};

  // The video panel in dialog client pixels (set by OnInitDialog).
  RECT panelRect{};
  int selectedArea = 0;

  // Controls.
  CStatic videoPanel;
  CListCtrl clipList;
  CRectTracker trackers[kAreaCount];
  CComboBox videoDevices;
  CComboBox audioDevices;
  CProgressCtrl sizeMeter;
  CProgressCtrl levelMeter;
  CSliderCtrl sizeSlider;
  CSliderCtrl levelSlider;
  CEdit dirBox;

 protected:
  // The settings store's hooks on state this dialog owns.
  void ResetCaptureSubtype() override { captureSubtype = MEDIASUBTYPE_UYVY; }
  void ClearFrameValid() override { frameValid = 0; }

  // Waits on the user-interface thread (the pauses of the clip finalisation).
  virtual void Pause(DWORD milliseconds);
  // Opens mdt_Action through the shell after an event, when mdt_DoAct asks for it.
  void OpenActionDocument();
  // Appends a clip name to the clip list at the item counter, selected.
  void AppendClip(const char* name);
  // Writes the event bitmaps that mdt_store selects, named after clipPath.
  void WriteBitmaps(const char* clipPath);

  // ---- Recovery -------------------------------------------------------------------------------

  // Reads and frees every pending event of the graph and looks at its frame count: the failure
  // that calls for a restart, if any. Called on every tenth status tick.
  std::optional<RestartCause> CheckGraphHealth();
  // The tenth tick's look at the graph, with the filter's count of the open event's frames.
  void TenthTick(LONG eventFrames);
  // Starts the stream watch afresh, after the graph began running.
  void ResetStreamWatch();
  // Dismantles the failed graph and builds and starts a new one. The capture file stays (and is
  // listed) when an event was recording into it, and is deleted when it holds nothing kept.
  void RestartAfterFailure(RestartCause cause, LONG eventFrames);
  // An event cut short by a failure (cut_short_clip.cpp). The status tick notes the largest
  // readings of the open event; before the failed graph goes, where the event began and its frame
  // times are taken from it; once its file stays as a clip, the clip gets its sidecar and the
  // observers hear of it, as for an event that ended.
  void NoteEventReadings(LONG changed, LONG maxDiff, LONG eventFrames);
  void HoldCutShortEvent();
  void KeepCutShortClip(int eventFrames);
  // Builds a new graph and, pauseMs later, starts it; when the build or the start is refused, the
  // run waits: for STOP on a desktop, for the next retry on a station.
  void RebuildAndStart(DWORD pauseMs);
  // Arms the retry of a refused start when running unattended.
  void ScheduleStartRetry();
  // The same for a RUN press refused before any graph (a missing clip folder): when running
  // unattended, RUN is pressed again after the retry period. `why` goes into the report.
  void ScheduleRunRetry(const std::string& why);
  // Presses RUN again; the main dialog's RUN button.
  virtual void RetryRun() {}
  void OnStartRetryTimer();
  // One line to the unattended run's report, if it has one.
  void Report(const std::string& line);
  // The frames the running graph's sources have delivered, or nothing when it cannot say.
  std::optional<ULONGLONG> GraphFrameCount() const;

  // ---- Schedule -------------------------------------------------------------------------------

  // Reads the schedule and sets its timer at the run's first start; nothing when none is asked.
  void ArmSchedule();
  void DisarmSchedule();
  // True when the schedule holds a start back: the graph is dismantled and the run waits.
  bool ScheduleHoldsStart();
  void LogNextChange(std::int64_t now, bool watching);

  // ---- Continuous watching --------------------------------------------------------------------

  // The size limit of a start of detection: false when mdt_autostop refuses (the user was told),
  // else true, after mdt_autodel has made room.
  bool ApplySizeLimit();
  // After the graph is built: the filter and the file writer set for continuous watching, when
  // it is asked for. False leaves the graph as it is (one event per graph).
  bool SetUpContinuousGraph(IFileSinkFilter* fileWriter);
  // The file that the end of the event just reported closed, into path and name (both empty when
  // no frame of the event was recorded), its frame times held for the sidecar when keepTimes;
  // and the flag word as a new start sends it.
  void TakeEventFile(char (&path)[MAX_PATH], char (&name)[MAX_PATH], bool keepTimes);
  // After a clip: the size limit, as the next start would apply it.
  void AfterContinuousClip();
  // At teardown, after the stop: the files the graph ended that no event's end has claimed. The
  // one the stop cut short becomes the current capture file (holding nothing kept), so that
  // STOP, closing and the recovery treat it as they treat a graph's capture file.
  void EndContinuousGraph();

  // ---- Observers ------------------------------------------------------------------------------

  // Tells the observers of a clip just kept under `path` (its bitmaps written).
  void NotifyClipKept(const char* path, const char* name, std::int64_t startSeconds, int frames, int count,
                      int maxDiff);
  // Tells the observers the run's state, with the meters and the clip folder's use.
  void PublishStatus(StationState state, const std::string& cause = {});

  // ---- Sidecars (clip_sidecar.cpp) ------------------------------------------------------------

  // Before the graph of a clip that stays goes: holds on to the recording's frame times, when the
  // run writes sidecars: those of `fileTimes` (a file the graph ended), else the multiplexer's.
  void HoldRecordingTimes(IRecordedFrameTimes* fileTimes = nullptr);
  // Writes the sidecar of the clip just kept at clipPath from the times held, if any.
  void WriteClipSidecar(const char* clipPath, const char* clipName, int count, int maxDiff);

 private:
  // The steps of BuildCaptureGraph after the device and the filter exist.
  int NegotiateFormat(IPin* pin);
  int ConnectDevice();
  // Releases the graph's objects: the device, the DV decoder, the filter with its control
  // interface, the graph and its builder.
  void ReleaseGraphObjects();
  // A capture path named after the local time of `seconds` (or the next free second) in mdt_dir,
  // created there as a new empty file that this program holds until the graph goes. False when
  // no such file can be made (captureError_ then holds the errno, 0 for a path that is too long).
  bool MakeCapturePath(std::int64_t seconds);
  // After the graph went: the capture file is let go, and removed when the graph never ran (it
  // is still empty; captureFile is then emptied).
  void SettleCaptureFile();
  // Removes the capture file when it holds no frame (after a write that found the disk full),
  // and empties captureFile.
  void DropFramelessCapture();
  // True when the capture file exists; otherwise the report says that the event's clip is gone.
  bool CaptureFileThere();

  EventBitmapWriter bitmapWriter_;
  POINT eventPosition_{-1, -1};
  // The status reports' frame rate and newest frame.
  ULONGLONG statusFrames_ = 0;
  std::int64_t statusFramesAtMs_ = 0;
  std::int64_t lastFrameUtcMs_ = 0;
  // The clip folder's use as last listed, and the state it was listed for: the folder is listed
  // again when the state changes or a clip was kept, not on every report.
  std::uint64_t statusFolderBytes_ = 0;
  std::optional<StationState> folderListedFor_;
  // The continuous graph's file sequence, null when the graph restarts per event.
  std::shared_ptr<ContinuousGraph> continuousGraph_;
  int tenthTickEventCounter_ = 0;
  // The pending retry is of the RUN press itself, not of a start within a run.
  bool retryRun_ = false;
  int captureHold_ = -1;
  int captureError_ = 0;
  // The frame times of the clip being finished, and its sidecar's first frame time (ms, 0: none).
  ComPtr<IRecordedFrameTimes> recordingTimes_;
  std::int64_t keptClipStartUtcMs_ = 0;
  // The open event's largest changed-pixel count and difference as the status ticks saw them.
  int openEventNumber_ = -1;
  int openEventCount_ = 0;
  int openEventMaxDiff_ = 0;
};
