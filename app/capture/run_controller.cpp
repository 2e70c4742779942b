// The detection run: starting detection on a built graph with the run's parameters, stopping it,
// and the status timer that polls the filter while it runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/capture/capture_dialog_base.h"
#include "app/capture/run_rules.h"
#include "app/capture/storage_manager.h"
#include "platform/dshow/runtime/error_text.h"

namespace {

// The room AMGetErrorText is given.
constexpr DWORD kErrorTextSize = 160;
// The stuck-recording check and the title run on every tenth tick.
constexpr unsigned kTitleTicks = 10;
// The observers hear the run's state about once a second.
constexpr unsigned kStatusReportTicks = 30;
// mdt_etc bit that silences the beep at the start of a recording.
constexpr int kNoBeep = 0x8000000;
// Auto-tracking needs a ratio above this.
constexpr int kMinTrackingRatio = 1;

}  // namespace

int CaptureDialogBase::StartDetection() {
  if (!graph || !motionControl) return 0;
  if (ScheduleHoldsStart()) return 0;

  // The size limit: a refusal, or room made by deleting the oldest clips.
  if (!ApplySizeLimit()) {
    TeardownGraph();
    ScheduleStartRetry();
    return 0;
  }

  // The areas in frame pixels.
  const LONG width = FrameWidth();
  for (int i = 0; i < kAreaCount; ++i) {
    const RECT frame = PanelAreaToFrame(AreaRect(i), AreaEnabled(i) != 0, panelRect, width, mdt_cy);
    areas[i * 4 + 0] = frame.left;
    areas[i * 4 + 1] = frame.top;
    areas[i * 4 + 2] = frame.right;
    areas[i * 4 + 3] = frame.bottom;
  }

  // Trigger mode and pre-roll, kept in mdt_etc so that the choice is saved.
  const TriggerPlan plan = PlanTrigger(mdt_etc, mdt_min, mdt_leap, mdt_dellong, mdt_maxlen);
  mdt_etc = plan.etc;

  // The run's parameters.
  static_assert(sizeof(RECT) == 4 * sizeof(LONG));
  const auto* frameAreas = reinterpret_cast<const RECT*>(areas);
  SendDetectionSettings(motionControl.Get(), {.notifyWindow = m_hWnd,
                                              .width = width,
                                              .height = mdt_cy,
                                              .minChangedPixels = mdt_average,
                                              .level = mdt_peak,
                                              .preFrames = plan.preFrames,
                                              .postFrames = mdt_tail,
                                              .compareDistance = mdt_gap,
                                              .startSkip = mdt_wait,
                                              .flags = static_cast<DWORD>(mdt_etc),
                                              .eventNumber = eventCounter ? eventCounter : -1,
                                              .spotSize = mdt_srsize,
                                              .maxEventFrames = plan.recordLimit ? plan.recordLimit : -1,
                                              .textOffset = mdt_posoffset ? mdt_posoffset : -1,
                                              .viewGainAndPeakWeight = mdt_avrgain * 100 + mdt_avrdiff,
                                              .areas = frameAreas});
  // The spot mask's own values.
  if (!(mdt_etc & static_cast<int>(MD_NO_SPOTS)))
    SendDetectionSettings(motionControl.Get(), {.notifyWindow = m_hWnd,
                                                .flags = static_cast<DWORD>(mdt_etc),
                                                .spotLevel = 1,
                                                .spotRatio = mdt_srlev2});

  // The graph runs.
  ComPtr<IMediaControl> control;
  HRESULT hr = graph.As(&control);
  if (SUCCEEDED(hr)) hr = control->Run();
  if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) {
    // The new capture file found no room: the run waits for space as for a full clip folder.
    Report(std::string("start refused: the disk of ") + mdt_dir + " is full");
    TeardownGraph();
    DropFramelessCapture();
    ScheduleStartRetry();
    return 0;
  }
  if (FAILED(hr)) {
    MessageBox("RUN faild, detail codes below", kAppTitle, MB_OK);
    char text[kErrorTextSize];
    if (AMGetErrorText(hr, text, kErrorTextSize) == 0)
      std::snprintf(text, sizeof text, "Unknown Error: 0x%2x", static_cast<unsigned>(hr));
    ::MessageBox(nullptr, text, "Error!", MB_ICONHAND);
    return FatalError("UE021:RUN faild");
  }

  // Inputs, and the status timer; the first tick updates the meters. The stream watch
  // starts with the run.
  ResetStreamWatch();
  ConfigureInputs();
  statusTimer = SetTimer(kStatusTimerId, plan.periodMs, nullptr);
  meterToggle = 1;
  PublishStatus(StationState::Watching);
  return 1;
}

void CaptureDialogBase::StopDetection() {
  if (graph) {
    ComPtr<IMediaControl> control;
    if (SUCCEEDED(graph.As(&control)) && control && FAILED(control->Stop())) {
      FatalError("UE022:STOP faild");
      return;
    }
  }
  if (statusTimer) {
    KillTimer(statusTimer);
    statusTimer = 0;
  }
  // STOP also ends a wait for the retry of a refused start, and the schedule.
  if (startRetryTimer) {
    KillTimer(startRetryTimer);
    startRetryTimer = 0;
  }
  DisarmSchedule();
}

void CaptureDialogBase::OnStatusTimer(UINT_PTR nIDEvent) {
  if (nIDEvent == kStartRetryTimerId && startRetryTimer) {
    OnStartRetryTimer();
    return;
  }
  if (nIDEvent == kScheduleTimerId && scheduleTimer) {
    OnScheduleTimer();
    return;
  }
  if (nIDEvent != kStatusTimerId) return;
  // No graph, no filter to ask: a tick that was already due when the graph went.
  if (!motionControl) return;

  // The filter's status of its last frame.
  LONG changed = 0, maxDiff = 0, eventFrames = 0;
  motionControl->GetDetectionStatus(&changed, &maxDiff, &eventFrames);
  NoteEventReadings(changed, maxDiff, eventFrames);

  // The noise estimate and the level that follows it.
  noiseEstimate = NextNoiseEstimate(noiseEstimate, maxDiff);
  if (maxDiff != 0 && mdt_autotrack && mdt_ratio > kMinTrackingRatio) {
    const int level = TrackedLevel(noiseEstimate, mdt_ratio, mdt_zmin);
    if (level != mdt_peak) {
      mdt_peak = level;
      if (graph)
        SendDetectionSettings(motionControl.Get(), {.notifyWindow = m_hWnd, .level = level});
      levelSlider.SetPos(level);
    }
  }

  // The meters show the larger of two readings on every second tick.
  if (meterToggle) {
    sizeMeter.SetPos(SizeMeterPosition(std::max<int>(changed, meterChangedPixels)));
    levelMeter.SetPos(std::max<int>(maxDiff, meterMaxDiff));
    meterToggle = 0;
  } else {
    meterChangedPixels = changed;
    meterMaxDiff = maxDiff;
    meterToggle = 1;
  }

  // A beep when a recording begins.
  if (!(mdt_etc & kNoBeep) && lastEventFrames == 0 && eventFrames != 0) MessageBeep(MB_ICONASTERISK);
  const bool recordingChanged = (lastEventFrames == 0) != (eventFrames == 0);
  lastEventFrames = eventFrames;
  ++tickCounter;
  if (recordingChanged || tickCounter % kStatusReportTicks == 0)
    PublishStatus(eventFrames != 0 ? StationState::Recording : StationState::Watching);

  if (tickCounter % kTitleTicks == 0) TenthTick(eventFrames);

  CDialog::OnTimer(nIDEvent);
}

// Every tenth tick: a recording that stopped advancing, a lost device, a failed stream or one that
// delivers no frames is restarted, and the title updated. The graph's events are read either way,
// so that its queue is always emptied.
void CaptureDialogBase::TenthTick(LONG eventFrames) {
  // A lost device also stops the recording; the cause reported is the one that says more.
  std::optional<RestartCause> failure = CheckGraphHealth();
  // A graph that watches on may have ended one event and begun the next between two looks: the
  // recording is stuck only when it is still the same event.
  const bool sameEvent = !ContinuousWatching() || eventCounter == tenthTickEventCounter_;
  // A file played in lockstep advances when the program does, not with the clock: ten ticks
  // without a frame say only that the machine is busy. Its stalls are the stream watch's.
  if (!failure && eventFrames != 0 && eventFrames == tenthTickEventFrames && sameEvent && !unattended.lockstepSource)
    failure = RestartCause::StuckRecording;
  if (failure) RestartAfterFailure(*failure, eventFrames);
  if (!mdt_fixtitle) SetWindowText(StatusTitle(eventCounter, eventFrames, errorCounter).c_str());
  tenthTickEventFrames = eventFrames;
  tenthTickEventCounter_ = eventCounter;
}

void CaptureDialogBase::CheckGraphNow() {
  if (!motionControl) return;
  LONG changed = 0, maxDiff = 0, eventFrames = 0;
  motionControl->GetDetectionStatus(&changed, &maxDiff, &eventFrames);
  TenthTick(eventFrames);
}
