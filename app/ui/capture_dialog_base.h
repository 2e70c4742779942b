// The main window's base: every piece of program state (settings, run state, frame and image
// copies, the device table, the controls and the area trackers) and the capture logic's entry
// points, which the main dialog's handlers forward to.
#pragma once

#include <array>

#include "app/images/view_bitmap.h"
#include "app/settings/settings_store.h"
#include "filter/detector/motion_control.h"
#include "platform/com/com.h"
#include "platform/dshow/base/mediatypes.h"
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

class CaptureDialogBase : public CDialog, public SettingsStore {
 public:
  CaptureDialogBase(UINT nIDTemplate, CWnd* pParent);
  ~CaptureDialogBase() override;

  // Hands the filter's end-of-event message to OnMotionEnd, then passes every message, that one
  // included, to the default processing.
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // ---- Capture control ------------------------------------------------------------------------
  // The capture graph, the detection run and the clip finalisation. Until the capture library
  // provides them, no graph can be built: BuildCaptureGraph fails and the others find nothing
  // to act on.

  // Builds the capture graph for a run: 1 on success, 0 after telling the user why not.
  virtual int BuildCaptureGraph();
  // Dismantles the graph (closing the capture file); safe without a graph.
  virtual void TeardownGraph();
  // Starts detection on the built graph: 1 when it runs, 0 when the size limit refused it.
  virtual int StartDetection();
  // Stops the graph and the status timer; the graph stays built.
  virtual void StopDetection();
  // Applies mdt_select and mdt_selectA to the capture device's inputs, if a graph exists.
  virtual void ConfigureInputs();
  // The status timer's work (timer id 56 only).
  virtual void OnStatusTimer(UINT_PTR nIDEvent);
  // The end of a detection event (WM_MOTION_END); without a graph it does nothing.
  virtual void OnMotionEnd(WPARAM wParam, LPARAM lParam);
  // True while a capture graph exists.
  virtual bool HasCaptureGraph() const;
  // Fetches the latest frame from the filter into the frame copy and converts it for the panel
  // (after a stop, before the graph is dismantled); nothing without a graph.
  virtual void FetchFrameForDisplay();
  // Sends a changed Detect Size or Detect Level to the filter when a graph exists (0 leaves a
  // value as it is).
  virtual void SendThresholds(int minChangedPixels, int level);
  // The frame width in use: mdt_cx, or the DV width for a DV device.
  virtual LONG FrameWidth() const;

  // ---- Areas ----------------------------------------------------------------------------------

  // An area's rectangle in dialog client pixels: the settings mdt_<n>left ... mdt_<n>bottom.
  RECT AreaRect(int area) const;
  void SetAreaRect(int area, const RECT& rect);
  // Whether the area is enabled (mdt_R0 ... mdt_R3).
  int AreaEnabled(int area) const;

  // ---- State ----------------------------------------------------------------------------------

  // The last frame handed back by the filter.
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
  // Kept for the program's life, not reset by a run.
  unsigned tickCounter = 0;
  int lastEventFrames = 0;
  int tenthTickEventFrames = 0;
  // The start of the last kept clip, and its net frame count, for the event bitmaps.
  int stampYear = 0, stampMonth = 0, stampDay = 0, stampHour = 0, stampMinute = 0, stampSecond = 0;
  int stampFrames = 0;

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
  void ClearFrameValid() override { frameValid = 0; }
};
