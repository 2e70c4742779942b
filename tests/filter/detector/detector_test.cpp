#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "detector_rig.h"

namespace {

constexpr int kW = 32;
constexpr int kH = 24;
constexpr REFERENCE_TIME kPeriod = 333667;
HWND const kWindow = reinterpret_cast<HWND>(0x1234);

SettingsArguments PlainArgs() {
  SettingsArguments a;
  a.notifyWindow = kWindow;
  a.flags = kPlainFlags;
  a.minChangedPixels = 1;
  a.level = 100;
  return a;  // preFrames 30, postFrames 30, compareDistance 1, startSkip 2 by default
}

std::unique_ptr<DetectorRig> MakeRig(SettingsArguments a = PlainArgs(), int w = kW, int h = kH) {
  auto rig = std::make_unique<DetectorRig>(w, h, a);
  EXPECT_EQ(rig->connectResult, S_OK);
  rig->Run();
  return rig;
}

// Pushes `count` frames of luma 10 with bright dots (value 200) at the given positions.
void PushSky(DetectorRig& r, int count, std::vector<std::pair<int, int>> dots = {}) {
  for (int n = 0; n < count; ++n) {
    std::vector<BYTE> f = r.Frame(10);
    for (auto [x, y] : dots) f[x + y * r.w] = 200;
    ASSERT_EQ(r.Push(f), S_OK);
  }
}

HRESULT Connect(MotionDetector& d, const CMediaType& t) { return d.SetFormat(&t); }

LPARAM Packed(int maxDiff, int frames) { return static_cast<LPARAM>(std::uint32_t(maxDiff) * 16777216u + frames); }

// ---- Control interface --------------------------------------------------------------------------

TEST(MotionControl, VersionQueryTouchesNothing) {
  auto r = MakeRig();
  PushSky(*r, 1);
  LONG size = kVersionQuery;
  EXPECT_EQ(r->detector.GrabFrame(r->type, nullptr, &size, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(size, 1820);
  AM_MEDIA_TYPE mt{};
  BYTE frame[4] = {9, 9, 9, 9};
  size = -1;
  SettingsArguments a;
  a.flags = kPlainFlags | MD_SHOW_AREAS;
  r->detector.SetDetectionSettings(a);
  EXPECT_EQ(r->detector.GrabFrame(r->type, &mt, &size, frame, nullptr, nullptr), S_OK);
  EXPECT_EQ(size, 1820);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(frame[0], 9);
  EXPECT_TRUE(r->detector.Settings().flags & MD_SHOW_AREAS);
}

TEST(MotionControl, NullPointers) {
  auto r = MakeRig();
  LONG a = 0, b = 0;
  EXPECT_EQ(r->detector.GetDetectionStatus(nullptr, &a, &b), E_POINTER);
  EXPECT_EQ(r->detector.GetDetectionStatus(&a, nullptr, &b), E_POINTER);
  EXPECT_EQ(r->detector.GetDetectionStatus(&a, &b, nullptr), E_POINTER);
  EXPECT_EQ(r->detector.GetEventPosition(nullptr, &a), E_POINTER);
  EXPECT_EQ(r->detector.GetEventPosition(&a, nullptr), E_POINTER);
  EXPECT_EQ(r->detector.GetEventPosition(&a, &b), S_OK);
  EXPECT_EQ(a, -1);  // no event since the start of streaming
  EXPECT_EQ(b, -1);
  EXPECT_EQ(r->detector.GrabFrame(r->type, nullptr, nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

TEST(MotionControl, GrabFrameTooSmallCopiesOnlyTheType) {
  auto r = MakeRig();
  PushSky(*r, 1);
  AM_MEDIA_TYPE mt{};
  std::vector<BYTE> frame(100, 0);
  LONG size = 100;
  EXPECT_EQ(r->detector.GrabFrame(r->type, &mt, &size, frame.data(), nullptr, nullptr), kGrabFrameTooSmall);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(frame[1], 0);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
  ASSERT_NE(mt.pbFormat, r->type.pbFormat);  // a copy, the caller's
  EXPECT_EQ(std::memcmp(mt.pbFormat, r->type.pbFormat, mt.cbFormat), 0);
  // A second grab replaces the caller's block rather than leaking it.
  size = 100;
  r->detector.GrabFrame(r->type, &mt, &size, frame.data(), nullptr, nullptr);
  FreeMediaType(mt);
}

TEST(MotionControl, GrabFrameHandsOverTheLastFrameAndTheImages) {
  SettingsArguments a = PlainArgs();
  a.flags |= MD_SHOW_AREAS;
  auto r = MakeRig(a);
  PushSky(*r, 1);  // slot 0, frame number 0
  PushSky(*r, 1);  // slot 1, frame number 1
  r->detector.MutableBackgroundImage()[5] = 0x01020304;
  r->detector.MutableSpotMask()[7] = 3;
  r->detector.MutablePeakImage()[9] = 4;
  AM_MEDIA_TYPE mt{};
  std::vector<BYTE> frame(kFrameSlotBytes), work(kWorkImagesBytes), maskAndPeak(kMaskAndPeakBytes);
  LONG size = kFrameSlotBytes;
  EXPECT_EQ(r->detector.GrabFrame(r->type, &mt, &size, frame.data(), work.data(), maskAndPeak.data()), S_OK);
  EXPECT_EQ(size, kW * kH * 2);
  EXPECT_EQ(frame[1], 1);  // the most recently completed frame
  std::int32_t bg5;
  std::memcpy(&bg5, work.data() + 5 * 4, 4);
  EXPECT_EQ(bg5, 0x01020304);
  EXPECT_EQ(maskAndPeak[7], 3);
  EXPECT_EQ(maskAndPeak[kImagePixels + 9], 4);
  EXPECT_FALSE(r->detector.Settings().flags & MD_SHOW_AREAS);
  FreeMediaType(mt);
}

// ---- Format ------------------------------------------------------------------------------------

TEST(Format, Acceptance) {
  const GUID accepted[] = {MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV, MEDIASUBTYPE_YV12, MEDIASUBTYPE_YUY2,
                           MEDIASUBTYPE_UYVY};
  for (const GUID& g : accepted) {
    const CMediaType t = VideoType(g, 32, 24);
    EXPECT_EQ(MotionDetector::CheckMediaType(&t), S_OK);
  }
  const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB24, 32, 24);
  EXPECT_EQ(MotionDetector::CheckMediaType(&rgb), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType audio = VideoType(MEDIASUBTYPE_YUY2, 32, 24);
  audio.SetType(&MEDIATYPE_Audio);
  EXPECT_EQ(MotionDetector::CheckMediaType(&audio), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(Format, Connection) {
  RecordingHost host;
  FrameRing ring(RingSampleMaker(), RingSampleDisposer);
  MotionDetector d(ring, host);
  SettingsArguments a;
  a.width = 32;
  a.height = 24;
  a.flags = MD_FULL_RATE;  // PAL when the format has no period
  d.SetDetectionSettings(a);

  EXPECT_EQ(Connect(d, VideoType(MEDIASUBTYPE_YUY2, 33, 24)), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(Connect(d, VideoType(MEDIASUBTYPE_RGB24, 32, 24)), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType none = VideoType(MEDIASUBTYPE_YUY2, 32, 24);
  none.SetFormatType(&FORMAT_None);
  EXPECT_EQ(d.SetFormat(&none), VFW_E_TYPE_NOT_ACCEPTED);
  CMediaType shortBlock = VideoType(MEDIASUBTYPE_YUY2, 32, 24);
  shortBlock.cbFormat = 60;
  EXPECT_EQ(d.SetFormat(&shortBlock), VFW_E_TYPE_NOT_ACCEPTED);
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER);
  EXPECT_EQ(d.Layout(), PixelLayout::Unknown);

  // A negative (top-down) height and no period: the nominal period follows the flags.
  EXPECT_EQ(Connect(d, VideoType(MEDIASUBTYPE_UYVY, 32, -24, 0)), S_OK);
  EXPECT_EQ(d.Layout(), PixelLayout::Uyvy);
  EXPECT_EQ(d.NominalPeriod(), kPeriodPalFull);
  EXPECT_EQ(d.MeasuredInterval(), kPeriodPalFull);
  EXPECT_EQ(d.TotalArea(), 32 * 24);
  EXPECT_EQ(d.Settings().areas[0].right, 32);
  EXPECT_EQ(d.Settings().areas[0].bottom, 24);

  // A VIDEOINFOHEADER2 block with its own period.
  CMediaType v2(&MEDIATYPE_Video);
  v2.SetSubtype(&MEDIASUBTYPE_I420);
  v2.SetFormatType(&FORMAT_VideoInfo2);
  VIDEOINFOHEADER2 vih2{};
  vih2.AvgTimePerFrame = 400000;
  vih2.bmiHeader.biWidth = 32;
  vih2.bmiHeader.biHeight = 24;
  v2.SetFormat(reinterpret_cast<const BYTE*>(&vih2), sizeof vih2);
  EXPECT_EQ(d.SetFormat(&v2), S_OK);
  EXPECT_EQ(d.Layout(), PixelLayout::Planar);
  EXPECT_EQ(d.NominalPeriod(), 400000);
}

TEST(Format, FramesLargerThanTheImagesAreRefused) {
  RecordingHost host;
  FrameRing ring(RingSampleMaker(), RingSampleDisposer);
  MotionDetector d(ring, host);
  SettingsArguments a;
  a.width = 800;
  a.height = 480;  // 384000 pixels
  d.SetDetectionSettings(a);
  EXPECT_EQ(Connect(d, VideoType(MEDIASUBTYPE_YUY2, 800, 480)), VFW_E_TYPE_NOT_ACCEPTED);
  a.width = 720;
  d.SetDetectionSettings(a);
  EXPECT_EQ(Connect(d, VideoType(MEDIASUBTYPE_YUY2, 720, 480)), S_OK);
}

// ---- Ring and receive step -----------------------------------------------------------------------

TEST(FrameRing, SlotArithmetic) {
  EXPECT_EQ(FrameRing::SlotBefore(0, 1), 148);
  EXPECT_EQ(FrameRing::SlotBefore(10, 0), 10);
  EXPECT_EQ(FrameRing::SlotBefore(10, 148), 11);
  EXPECT_EQ(FrameRing::Next(148), 0);
}

TEST(FrameRing, CopyKeepsTimesWhenTheSourceHasNone) {
  std::vector<BYTE> a(64, 1), b(64, 2);
  CMediaSample src("src", nullptr, nullptr, a.data(), 64), slot("slot", nullptr, nullptr, b.data(), 64);
  // Held as the ring and the upstream pin hold theirs: the copy asks both for their interfaces.
  src.AddRef();
  slot.AddRef();
  REFERENCE_TIME t0 = 5, t1 = 6;
  slot.SetTime(&t0, &t1);
  src.SetActualDataLength(10);
  src.SetSyncPoint(TRUE);
  src.SetDiscontinuity(TRUE);
  EXPECT_EQ(FrameRing::CopySample(&src, &slot), S_OK);
  REFERENCE_TIME s = 0, e = 0;
  EXPECT_EQ(slot.GetTime(&s, &e), S_OK);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(e, 6);
  EXPECT_EQ(slot.GetActualDataLength(), 10);
  EXPECT_EQ(slot.IsSyncPoint(), S_OK);
  EXPECT_EQ(slot.IsDiscontinuity(), S_OK);
  EXPECT_EQ(slot.IsPreroll(), S_FALSE);
  EXPECT_EQ(b[9], 1);
  EXPECT_EQ(b[10], 2);
}

// A new filter after every event must not pay for fresh storage again, and must find it as fresh
// storage would be: all zero, also where the ring before it stored frames or drew into a slot,
// and past the end of a shorter frame stored where a longer one was.
TEST(FrameRing, ANewRingTakesTheLastOnesStorageCleared) {
  std::vector<BYTE> frame(5000, 0x55), shorter(1000, 0x77);
  CMediaSample src("src", nullptr, nullptr, frame.data(), static_cast<LONG>(frame.size()));
  CMediaSample small("small", nullptr, nullptr, shorter.data(), static_cast<LONG>(shorter.size()));
  BYTE* first = nullptr;
  {
    FrameRing ring(RingSampleMaker(), RingSampleDisposer);
    first = ring.Buffer(0);
    ring.Store(0, &src);
    ring.Store(148, &src);
    ring.NoteWritten(7, 300);
    std::memset(ring.Buffer(7), 0x66, 300);
  }
  auto zeros = [](const BYTE* p, int from, int to) { return std::count(p + from, p + to, 0) == to - from; };
  {
    FrameRing ring(RingSampleMaker(), RingSampleDisposer);
    EXPECT_EQ(ring.Buffer(0), first);
    ring.Store(148, &small);
    const BYTE* p = ring.Buffer(148);
    EXPECT_EQ(std::count(p, p + 1000, 0x77), 1000);
    EXPECT_TRUE(zeros(p, 1000, 6000)) << "what the longer frame left after the shorter one";
    BYTE* data = nullptr;
    ring.Slot(0)->GetPointer(&data);
    EXPECT_TRUE(zeros(data, 0, 6000)) << "a slot handed on before anything was stored in it";
  }
  // A slot the ring between never touched is cleared for the one after it all the same.
  FrameRing ring(RingSampleMaker(), RingSampleDisposer);
  for (int slot : {0, 7, 148}) {
    SCOPED_TRACE(slot);
    EXPECT_TRUE(zeros(ring.Buffer(slot), 0, 6000));
  }
}

TEST(FrameRing, CopyCarriesTheCaptureTimeAndLeavesNoOldTriggerMark) {
  std::vector<BYTE> a(64, 1), b(64, 2);
  CMediaSample src("src", nullptr, nullptr, a.data(), 64), slot("slot", nullptr, nullptr, b.data(), 64);
  src.AddRef();
  slot.AddRef();
  // The slot held an event's trigger frame the last time round.
  slot.SetCaptureTime(9);
  slot.SetTrigger(TRUE);
  src.SetCaptureTime(1755032400123456);
  ASSERT_EQ(FrameRing::CopySample(&src, &slot), S_OK);
  EXPECT_EQ(SampleCaptureTime(&slot), 1755032400123456);
  EXPECT_FALSE(SampleIsTrigger(&slot));
  // A source without a time leaves none behind.
  src.SetCaptureTime(0);
  ASSERT_EQ(FrameRing::CopySample(&src, &slot), S_OK);
  EXPECT_EQ(SampleCaptureTime(&slot), 0);
}

TEST(Receive, EveryFrameIsStoredPreviewedAndAdvanced) {
  auto r = MakeRig();
  for (int n = 0; n < 150; ++n) PushSky(*r, 1);
  EXPECT_EQ(r->host.previews, 150);
  EXPECT_EQ(r->detector.WriteIndex(), 1);  // the 150th frame went into slot 0
  BYTE* p = nullptr;
  r->ring.Slot(0)->GetPointer(&p);
  EXPECT_EQ(p[1] | (p[3] << 8), 149);
  r->ring.Slot(148)->GetPointer(&p);
  EXPECT_EQ(p[1] | (p[3] << 8), 148);
}

TEST(Receive, SampleLargerThanTheSlotIsCut) {
  auto r = MakeRig();
  std::vector<BYTE> big(kFrameSlotBytes + 1000, 7);
  CMediaSample s("big", nullptr, nullptr, big.data(), static_cast<LONG>(big.size()));
  EXPECT_EQ(r->detector.Receive(&s), S_OK);
  EXPECT_EQ(r->ring.Slot(0)->GetActualDataLength(), kFrameSlotBytes);
}

TEST(Receive, LiveBufferSmallerThanTheFrameIsLeftAlone) {
  SettingsArguments a = PlainArgs();
  a.flags = (kPlainFlags & ~MD_NO_VIEW) | MD_SHOW_LEVELS;
  auto r = MakeRig(a, 320, 240);
  std::vector<BYTE> small(1000, 7);
  CMediaSample s("small", nullptr, nullptr, small.data(), 1000);
  EXPECT_EQ(r->detector.Receive(&s), S_OK);
  EXPECT_EQ(std::count(small.begin(), small.end(), 7), 1000);
}

TEST(Receive, SkippedFramesKeepTheLastResults) {
  SettingsArguments a = PlainArgs();
  auto r = MakeRig(a);
  PushSky(*r, 45);                // past skip and warm-up
  PushSky(*r, 1, {{3, 3}, {4, 4}});  // count 2
  LONG count = 0, maxDiff = 0, frames = 0;
  r->detector.GetDetectionStatus(&count, &maxDiff, &frames);
  EXPECT_EQ(count, 2);
  // All areas inactive: frames are still stored and previewed, the status stays.
  SettingsArguments none;
  const RECT inactive[4] = {};
  none.notifyWindow = kWindow;
  none.areas = inactive;
  r->detector.SetDetectionSettings(none);
  r->detector.StartStreaming();
  const int previews = r->host.previews;
  PushSky(*r, 40, {{9, 9}});
  EXPECT_EQ(r->host.previews, previews + 40);
  r->detector.GetDetectionStatus(&count, &maxDiff, &frames);
  EXPECT_EQ(count, 0);  // reset at Run, and nothing processed since
  EXPECT_EQ(r->detector.TotalArea(), 0);
}

TEST(Receive, AreasReachingOutsideTheFrameStayInside) {
  SettingsArguments a = PlainArgs();
  const RECT areas[4] = {{-50, -50, 5000, 5000}, {30, 20, 4000, 21}, {}, {}};
  a.areas = areas;
  DetectorRig rig(kW, kH, a);
  ASSERT_EQ(rig.connectResult, S_OK);
  SettingsArguments keep;
  keep.notifyWindow = kWindow;
  keep.areas = areas;  // the connection made area 0 the frame; put the wide one back
  rig.detector.SetDetectionSettings(keep);
  rig.Run();
  PushSky(rig, 45);
  PushSky(rig, 1, {{31, 20}, {0, 0}});
  LONG count = 0, maxDiff = 0, frames = 0;
  rig.detector.GetDetectionStatus(&count, &maxDiff, &frames);
  EXPECT_EQ(count, 3);  // both dots in area 0, (31, 20) in area 1 as well
}

TEST(Receive, WarmupAfterConstruction) {
  SettingsArguments a = PlainArgs();
  a.startSkip = -30;  // skip counter 0: detection from the first frame
  auto r = MakeRig(a);
  PushSky(*r, 1);
  for (int n = 1; n <= 10; ++n) {
    PushSky(*r, 1, {{n, 5}});  // a dot moving on: two changed pixels per frame
    LONG count = -1, maxDiff = -1, frames = 0;
    r->detector.GetDetectionStatus(&count, &maxDiff, &frames);
    SCOPED_TRACE(n + 1);  // processed frame number
    // Processed frames 1 to 8 count nothing, 1 to 3 show no maximum either.
    EXPECT_EQ(count, n + 1 <= 8 ? 0 : n == 1 ? 1 : 2);
    EXPECT_EQ(maxDiff, n + 1 <= 3 ? 0 : 190);
  }
}

TEST(Receive, BackgroundResetZeroesAndWarmsUpAgain) {
  auto r = MakeRig();
  r->detector.MutableBackgroundImage()[3] = 99;
  SettingsArguments reset;
  reset.notifyWindow = kWindow;
  reset.spotSize = -1;
  r->detector.SetDetectionSettings(reset);
  EXPECT_EQ(r->detector.BackgroundImage()[3], 0);
  EXPECT_EQ(r->detector.Warmup(), 128);
  EXPECT_EQ(r->detector.Settings().spotSize, 4);
}

TEST(Receive, AreaFourPixelsHighNeverDetectsWithSpots) {
  SettingsArguments a = PlainArgs();
  a.flags = MD_NTSC | MD_FULL_RATE | MD_NO_TIMING | MD_NO_BRIGHTNESS_GATE | MD_PER_PIXEL | MD_NO_VIEW |
            MD_SINGLE_FRAME_TRIGGER;  // background pixel variant with the spot mask
  const RECT low[4] = {{0, 4, 32, 8}, {}, {}, {}};
  DetectorRig rig(kW, kH, a);
  SettingsArguments areas;
  areas.notifyWindow = kWindow;
  areas.areas = low;
  rig.detector.SetDetectionSettings(areas);
  rig.Run();
  for (int n = 0; n < 60; ++n) PushSky(rig, 1, {{n % 32, 4 + n % 4}});
  EXPECT_TRUE(rig.host.messages.empty());
  LONG count = -1, maxDiff = -1, frames = 0;
  rig.detector.GetDetectionStatus(&count, &maxDiff, &frames);
  EXPECT_EQ(count, 0);
}

// ---- Timing --------------------------------------------------------------------------------------

TEST(Timing, FrameStepFromTheMillisecondClock) {
  SettingsArguments a = PlainArgs();
  a.flags = kPlainFlags & ~MD_NO_TIMING;
  auto r = MakeRig(a);
  struct {
    int ms;
    REFERENCE_TIME interval;
    int step;
  } readings[] = {
      {0, kPeriodNtscFull, 1},  // 0 ms apart: not believed
      {66, 660000, 1},          // less than two periods
      {136, 700000, 2},
      {990, 8540000, 25},
      {5, 330000, 1},           // past a second boundary: 33 ms at NTSC
  };
  for (const auto& rd : readings) {
    r->host.ms = rd.ms;
    PushSky(*r, 1);
    EXPECT_EQ(r->detector.MeasuredInterval(), rd.interval) << rd.ms;
    EXPECT_EQ(r->detector.FrameStep(), rd.step) << rd.ms;
  }
  // At 25 frames per second the boundary counts 40 ms.
  SettingsArguments pal;
  pal.notifyWindow = kWindow;
  pal.flags = (kPlainFlags & ~MD_NO_TIMING) & ~MD_NTSC;
  r->detector.SetDetectionSettings(pal);
  r->host.ms = 990;
  PushSky(*r, 1);
  r->host.ms = 5;
  PushSky(*r, 1);
  EXPECT_EQ(r->detector.MeasuredInterval(), 400000);
  // Without timing the step is 1 and the interval keeps its value.
  pal.flags = kPlainFlags;
  r->detector.SetDetectionSettings(pal);
  r->host.ms = 500;
  PushSky(*r, 1);
  EXPECT_EQ(r->detector.FrameStep(), 1);
  EXPECT_EQ(r->detector.MeasuredInterval(), 400000);
}

// ---- Events --------------------------------------------------------------------------------------

TEST(Events, OneDetectedFrameMakesA61FrameEvent) {
  auto r = MakeRig();
  const int k = 60;
  PushSky(*r, k);
  PushSky(*r, 80, {{5, 5}});  // appears in frame k and stays: only frame k is detected
  ASSERT_EQ(r->host.captures.size(), 61u);
  for (int i = 0; i < 61; ++i) {
    const auto& c = r->host.captures[i];
    EXPECT_EQ(c.tag, k - 30 + i);
    EXPECT_EQ(c.start, 3 * kPeriod + i * kPeriod);
    EXPECT_EQ(c.stop, 4 * (kPeriod - 250) + i * kPeriod);
    EXPECT_EQ(c.mediaStart, 1 + i);
    EXPECT_EQ(c.mediaStop, 2 + i);
  }
  ASSERT_EQ(r->host.messages.size(), 1u);
  const auto& m = r->host.messages[0];
  EXPECT_EQ(m.window, kWindow);
  EXPECT_EQ(m.frame, k + 61);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, Packed(190, 61));
  EXPECT_EQ(r->detector.Settings().eventNumber, 1);
  LONG x = 0, y = 0;
  r->detector.GetEventPosition(&x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 5);
}

TEST(Events, ADetectionWhileOpenRestartsTheCountdown) {
  auto r = MakeRig();
  PushSky(*r, 60);
  PushSky(*r, 40, {{5, 5}});
  LONG count = 0, maxDiff = 0, frames = 0;
  r->detector.GetDetectionStatus(&count, &maxDiff, &frames);
  EXPECT_EQ(frames, 40);
  EXPECT_EQ(r->detector.Countdown(), 61 - 39);
  PushSky(*r, 70, {{5, 5}, {6, 6}});  // detected at frame 100
  ASSERT_EQ(r->host.messages.size(), 1u);
  EXPECT_EQ(r->host.messages[0].frame, 161);
  EXPECT_EQ(r->host.messages[0].lParam, Packed(190, 101));
  EXPECT_EQ(r->host.captures.size(), 101u);
}

TEST(Events, TwoFrameTriggering) {
  SettingsArguments a = PlainArgs();
  a.flags &= ~MD_SINGLE_FRAME_TRIGGER;
  auto r = MakeRig(a);
  PushSky(*r, 60);
  EXPECT_EQ(r->detector.TriggerState(), 2);
  PushSky(*r, 1, {{5, 5}});  // frame 60: arms only
  EXPECT_EQ(r->detector.TriggerState(), 1);
  PushSky(*r, 40, {{5, 5}});  // not detected: re-armed, nothing opened
  EXPECT_EQ(r->detector.TriggerState(), 2);
  EXPECT_TRUE(r->host.captures.empty());
  PushSky(*r, 1, {{5, 5}, {7, 7}});             // frame 101
  PushSky(*r, 80, {{5, 5}, {7, 7}, {9, 9}});     // frame 102: the event opens
  ASSERT_FALSE(r->host.captures.empty());
  EXPECT_EQ(r->host.captures.front().tag, 102 - 30);
  ASSERT_EQ(r->host.messages.size(), 1u);
  EXPECT_EQ(r->host.messages[0].frame, 102 + 61);
  EXPECT_EQ(r->host.messages[0].lParam, Packed(190, 61));
}

TEST(Events, FrameStepTwoHalvesTheDelayAndTheLength) {
  SettingsArguments a = PlainArgs();
  a.flags = kPlainFlags & ~MD_NO_TIMING;
  DetectorRig rig(kW, kH, a);
  rig.type = VideoType(MEDIASUBTYPE_YUY2, kW, kH, 150000);
  ASSERT_EQ(rig.detector.SetFormat(&rig.type), S_OK);
  rig.Run();
  auto push = [&](int frames, std::vector<std::pair<int, int>> dots) {
    for (int n = 0; n < frames; ++n) {
      rig.host.ms = (rig.frameNumber * 30) % 1000;  // 30 ms apart: two periods of 15 ms
      PushSky(rig, 1, dots);
    }
  };
  push(60, {});
  push(40, {{5, 5}});  // detected at frame 60
  ASSERT_EQ(rig.host.captures.size(), 31u);  // N = 60 / 2 + 1
  EXPECT_EQ(rig.host.captures.front().tag, 60 - 15);
  EXPECT_EQ(rig.host.captures.back().tag, 60 + 15);
  EXPECT_EQ(rig.host.captures[1].mediaStart, 3);
  EXPECT_EQ(rig.host.captures[1].mediaStop, 5);
  EXPECT_EQ(rig.host.captures[1].start - rig.host.captures[0].start, 300000);
  ASSERT_EQ(rig.host.messages.size(), 1u);
  EXPECT_EQ(rig.host.messages[0].frame, 91);
  EXPECT_EQ(rig.host.messages[0].lParam, Packed(190, 31));
}

TEST(Events, MaxEventFramesZeroRecordsNothingAndKeepsThePeak) {
  SettingsArguments a = PlainArgs();
  a.maxEventFrames = -1;  // stored as 0
  auto r = MakeRig(a);
  PushSky(*r, 60);
  PushSky(*r, 10, {{5, 5}});
  PushSky(*r, 10, {{5, 5}, {6, 6}});
  EXPECT_EQ(r->detector.PeakImage()[5 + 5 * kW], 200);  // still there, ten frames on
  EXPECT_EQ(r->detector.PeakImage()[6 + 6 * kW], 200);
  PushSky(*r, 70, {{5, 5}, {6, 6}});
  EXPECT_TRUE(r->host.captures.empty());
  ASSERT_EQ(r->host.messages.size(), 1u);
  EXPECT_EQ(r->host.messages[0].lParam, Packed(190, 71));
  // After the close the peak waits for the program.
  EXPECT_EQ(r->detector.PeakImage()[5 + 5 * kW], 200);
  std::vector<BYTE> frame(kFrameSlotBytes), work(kWorkImagesBytes), mp(kMaskAndPeakBytes);
  LONG size = kFrameSlotBytes;
  r->detector.GrabFrame(r->type, nullptr, &size, frame.data(), work.data(), mp.data());
  EXPECT_EQ(mp[kImagePixels + 5 + 5 * kW], 200);
  PushSky(*r, 1, {{5, 5}, {6, 6}});
  EXPECT_EQ(r->detector.PeakImage()[5 + 5 * kW], 0);
}

TEST(Events, MaxEventFrames300) {
  SettingsArguments a = PlainArgs();
  a.maxEventFrames = 300;
  auto r = MakeRig(a);
  PushSky(*r, 60);
  for (int n = 0; n < 320; ++n) {
    PushSky(*r, 1, {{n % 30, 1 + (n / 30) % 20}});  // a dot moving every frame
    const LONG frames = r->detector.EventFrames();
    int peaked = 0;
    for (int i = 0; i < kW * kH; ++i) peaked += r->detector.PeakImage()[i] != 0;
    if (frames == 299) {
      EXPECT_GE(peaked, 299);  // accumulated over the whole recording
    }
    if (frames >= 300) {
      EXPECT_EQ(peaked, 0) << frames;  // cleared in every frame from then on
    }
  }
  EXPECT_EQ(r->host.captures.size(), 299u);
  EXPECT_TRUE(r->host.messages.empty());
}

TEST(Events, KeepPeakNeverClears) {
  SettingsArguments a = PlainArgs();
  a.flags |= MD_KEEP_PEAK;
  a.preFrames = 2;
  a.postFrames = 2;
  auto r = MakeRig(a);
  PushSky(*r, 20);
  PushSky(*r, 10, {{5, 5}});
  ASSERT_EQ(r->host.messages.size(), 1u);
  std::vector<BYTE> frame(kFrameSlotBytes), work(kWorkImagesBytes), mp(kMaskAndPeakBytes);
  LONG size = kFrameSlotBytes;
  r->detector.GrabFrame(r->type, nullptr, &size, frame.data(), work.data(), mp.data());
  PushSky(*r, 10, {{5, 5}, {8, 8}});
  EXPECT_EQ(r->host.messages.size(), 2u);
  EXPECT_EQ(r->detector.PeakImage()[5 + 5 * kW], 200);
  EXPECT_EQ(r->detector.PeakImage()[8 + 8 * kW], 200);
}

TEST(Events, NoWindowNoMessageButTheLatchHoldsThePeak) {
  SettingsArguments a = PlainArgs();
  a.notifyWindow = nullptr;
  a.preFrames = 2;
  a.postFrames = 2;
  auto r = MakeRig(a);
  PushSky(*r, 20);
  PushSky(*r, 20, {{5, 5}});
  EXPECT_TRUE(r->host.messages.empty());
  EXPECT_TRUE(r->detector.EventEnded());
  EXPECT_EQ(r->detector.PeakImage()[5 + 5 * kW], 200);
  std::vector<BYTE> frame(kFrameSlotBytes), work(kWorkImagesBytes), mp(kMaskAndPeakBytes);
  LONG size = kFrameSlotBytes;
  r->detector.GrabFrame(r->type, nullptr, &size, frame.data(), nullptr, mp.data());  // one null: no hand-over
  EXPECT_TRUE(r->detector.EventEnded());
  r->detector.GrabFrame(r->type, nullptr, &size, frame.data(), work.data(), mp.data());
  EXPECT_FALSE(r->detector.EventEnded());
  PushSky(*r, 1, {{5, 5}});
  EXPECT_EQ(r->detector.PeakImage()[5 + 5 * kW], 0);
}

TEST(Events, FailedCaptureDeliveryEndsTheFrame) {
  auto r = MakeRig();
  PushSky(*r, 60);
  r->host.captureResult = S_FALSE;
  const int previews = r->host.previews;
  const int index = r->detector.WriteIndex();
  std::vector<BYTE> f = r->Frame(10);
  f[5 + 5 * kW] = 200;
  EXPECT_EQ(r->Push(f), S_FALSE);
  EXPECT_EQ(r->host.previews, previews);
  EXPECT_EQ(r->detector.WriteIndex(), index);  // the next frame lands in the same slot
  r->host.captureResult = S_OK;
  EXPECT_EQ(r->Push(f), S_OK);
  EXPECT_EQ(r->detector.WriteIndex(), FrameRing::Next(index));
}

// A dot of 220 on a sky of 20 enters at (3, 4) in frame 14, moves right one pixel per frame to
// (6, 4) in frame 17 and is gone in frame 18. preFrames 3, postFrames 2, startSkip 1, at least two
// changed pixels: frames 0 to 3 are skipped, 4 to 11 warm up. Plain pixel counts per frame:
//   14: 1 (the dot appears)   15, 16, 17: 2 (old place darkens, new place brightens)   18: 1
// so frames 15 to 17 are detected; N = 5 + 1 = 6, the event runs over frames 15 to 22 (8 frames),
// closes in frame 23 and the capture output gets frames 12 to 19.
TEST(Events, ReferenceRunWithAMovingDot) {
  SettingsArguments a = PlainArgs();
  a.preFrames = 3;
  a.postFrames = 2;
  a.startSkip = 1;
  a.minChangedPixels = 2;
  DetectorRig rig(16, 12, a);
  ASSERT_EQ(rig.connectResult, S_OK);
  rig.Run();
  struct Expect {
    LONG count, maxDiff, eventFrames;
  };
  const Expect expected[] = {
      /*12*/ {0, 0, 0},   /*13*/ {0, 0, 0},   /*14*/ {1, 200, 0}, /*15*/ {2, 200, 1},
      /*16*/ {2, 200, 2}, /*17*/ {2, 200, 3}, /*18*/ {1, 200, 4}, /*19*/ {0, 0, 5},
      /*20*/ {0, 0, 6},   /*21*/ {0, 0, 7},   /*22*/ {0, 0, 8},   /*23*/ {0, 0, 0},
      /*24*/ {0, 0, 0},
  };
  for (int n = 0; n <= 24; ++n) {
    std::vector<BYTE> f(16 * 12, 20);
    if (n >= 14 && n <= 17) f[(3 + n - 14) + 4 * 16] = 220;
    ASSERT_EQ(rig.Push(f), S_OK);
    if (n < 12) continue;
    LONG count, maxDiff, frames;
    rig.detector.GetDetectionStatus(&count, &maxDiff, &frames);
    const Expect& e = expected[n - 12];
    EXPECT_EQ(count, e.count) << "frame " << n;
    EXPECT_EQ(maxDiff, e.maxDiff) << "frame " << n;
    EXPECT_EQ(frames, e.eventFrames) << "frame " << n;
  }
  ASSERT_EQ(rig.host.captures.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.host.captures[i].tag, 12 + i);
  ASSERT_EQ(rig.host.messages.size(), 1u);
  EXPECT_EQ(rig.host.messages[0].frame, 23);
  EXPECT_EQ(rig.host.messages[0].wParam, 2u);
  EXPECT_EQ(rig.host.messages[0].lParam, Packed(200, 8));
  LONG x, y;
  rig.detector.GetEventPosition(&x, &y);  // frame 15: the old place (3, 4) is visited first
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  EXPECT_EQ(rig.detector.Settings().eventNumber, 1);
}

}  // namespace

namespace {

// ---- Overlay, spot mask and live view inside the receive step -----------------------------------

TEST(ReceiveDrawing, OverlayRecordTakesTheShiftedOrLocalClock) {
  SettingsArguments a = PlainArgs();
  a.clockOffsetLow = 3600;  // the overlay shows an hour earlier
  auto r = MakeRig(a);
  r->host.now = 1700000000;  // 2023-11-14 22:13:20 in the rig's UTC breakdown
  PushSky(*r, 1);
  const OverlayRecord& shifted = r->detector.Record(0);
  EXPECT_EQ(shifted.clockShifted, 1);
  EXPECT_EQ(shifted.year, 2023);
  EXPECT_EQ(shifted.month, 11);
  EXPECT_EQ(shifted.day, 14);
  EXPECT_EQ(shifted.hour, 21);
  EXPECT_EQ(shifted.minute, 13);
  EXPECT_EQ(shifted.second, 20);
  SettingsArguments local;
  local.notifyWindow = kWindow;
  local.flags = kPlainFlags | MD_LOCAL_CLOCK;
  r->detector.SetDetectionSettings(local);
  PushSky(*r, 1);
  EXPECT_EQ(r->detector.Record(1).clockShifted, 0);
  EXPECT_EQ(r->detector.Record(1).hour, 22);
}

// Luma of row y, columns x0..x1 of a YUY2 buffer.
std::vector<BYTE> LumaRow(const BYTE* yuy2, int w, int y, int x0, int x1) {
  std::vector<BYTE> row;
  for (int x = x0; x <= x1; ++x) row.push_back(yuy2[2 * (x + y * w)]);
  return row;
}

TEST(ReceiveDrawing, RecordingMarkOnlyInTheLiveFrame) {
  // 320 x 240 so that the text line maps one to one; the event frame count is shown.
  SettingsArguments a = PlainArgs();
  a.flags = kPlainFlags | MD_SHOW_EVENT_FRAMES;
  a.preFrames = 2;
  a.postFrames = 2;
  auto r = MakeRig(a, 320, 240);
  PushSky(*r, 20);
  PushSky(*r, 1, {{5, 5}});  // the event opens: frame count 1
  // The box at canvas x 120 spans columns 120..123 on rows 232..238, white in the live frame.
  EXPECT_EQ(LumaRow(r->liveBuffer.data(), 320, 235, 119, 124), (std::vector<BYTE>{0, 255, 255, 255, 255, 0}));
  // The delayed frame delivered on the capture output got the count but not the box.
  BYTE* p = nullptr;
  r->ring.Slot(FrameRing::SlotBefore(r->detector.WriteIndex(), 1 + 2))->GetPointer(&p);
  EXPECT_EQ(LumaRow(p, 320, 235, 120, 123), (std::vector<BYTE>{10, 10, 10, 10}));
  EXPECT_NE(LumaRow(p, 320, 232, 125, 149), std::vector<BYTE>(25, 10));  // "00001"
}

TEST(ReceiveDrawing, GrabFrameDrawsTheOverlayWithoutAreas) {
  SettingsArguments a = PlainArgs();
  a.flags = kPlainFlags | MD_SHOW_AREAS | MD_SHOW_LEVELS;
  auto r = MakeRig(a, 320, 240);
  PushSky(*r, 1);
  BYTE* slot = nullptr;
  r->ring.Slot(0)->GetPointer(&slot);
  // The live frame carried the outline (row 0 dotted: 255 at even columns, 0 at odd ones); the
  // ring copy was taken before drawing and has neither outline nor text.
  EXPECT_EQ(LumaRow(r->liveBuffer.data(), 320, 0, 0, 3), (std::vector<BYTE>{255, 0, 255, 0}));
  EXPECT_EQ(LumaRow(slot, 320, 0, 0, 3), (std::vector<BYTE>{10, 10, 10, 10}));
  std::vector<BYTE> frame(kFrameSlotBytes);
  LONG size = kFrameSlotBytes;
  ASSERT_EQ(r->detector.GrabFrame(r->type, nullptr, &size, frame.data(), nullptr, nullptr), S_OK);
  EXPECT_EQ(LumaRow(frame.data(), 320, 0, 0, 3), (std::vector<BYTE>{10, 10, 10, 10}));
  // The count "00000" at 185: the top row of a '0' is ".##." in white.
  EXPECT_EQ(LumaRow(frame.data(), 320, 232, 185, 188), (std::vector<BYTE>{10, 255, 255, 10}));
  EXPECT_EQ(LumaRow(slot, 320, 232, 185, 188), (std::vector<BYTE>{10, 255, 255, 10}));  // stays in the ring
}

TEST(ReceiveDrawing, LiveViewAndSpotsInTheLiveFrame) {
  // Background block with the spot mask, live view on, footprints painted bright.
  SettingsArguments a = PlainArgs();
  a.flags = MD_NTSC | MD_FULL_RATE | MD_NO_TIMING | MD_SINGLE_FRAME_TRIGGER | MD_SPOT_MARK_BRIGHT;
  a.spotSize = 1;
  auto r = MakeRig(a);
  // The whole frame is one area: Run marked its two-pixel border band.
  EXPECT_EQ(r->detector.SpotMask()[0], 1);
  EXPECT_EQ(r->detector.SpotMask()[2 + 2 * kW], 0);
  // Gain 1, weight 0, no spot: the area turns black.
  PushSky(*r, 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(r->LiveLuma(x, y), 0) << x << "," << y;
  // A steady bright pixel becomes a spot once the background has learnt it.
  for (int n = 0; n < 300; ++n) PushSky(*r, 1, {{10, 10}});
  EXPECT_EQ(r->detector.SpotMask()[10 + 10 * kW], 1);
  EXPECT_GT(r->detector.ContrastImage()[10 + 10 * kW], 0);
  // The live view shows the contrast there (the block background spreads the star over the
  // blocks that hold it), and black where there is none.
  const std::int32_t contrast = r->detector.ContrastImage()[10 + 10 * kW];
  EXPECT_EQ(r->LiveLuma(10, 10), (contrast + 8192) / 16384);
  EXPECT_EQ(r->LiveLuma(14, 10), 0);
}

TEST(ReceiveDrawing, FootprintsOutsideTheAreasStayPainted) {
  // Two areas side by side with a gap: a footprint reaching into the gap keeps its paint, since
  // the live view only covers the areas.
  SettingsArguments a = PlainArgs();
  a.flags = MD_NTSC | MD_FULL_RATE | MD_NO_TIMING | MD_SINGLE_FRAME_TRIGGER | MD_SPOT_MARK_BRIGHT;
  a.spotSize = 7;
  a.startSkip = -30;  // the first frame is processed
  DetectorRig rig(kW, kH, a);
  const RECT areas[4] = {{0, 0, 12, 24}, {14, 0, 32, 24}, {}, {}};
  SettingsArguments set;
  set.notifyWindow = kWindow;
  set.areas = areas;
  rig.detector.SetDetectionSettings(set);
  rig.Run();
  std::int32_t* bg = rig.detector.MutableBackgroundImage();
  for (int i = 0; i < kW * kH; ++i) bg[i] = 10 * 16384;
  bg[9 + 10 * kW] = 200 * 16384;  // a spot centre three pixels from the gap
  PushSky(rig, 1);
  EXPECT_EQ(rig.LiveLuma(12, 10), 254);  // class 7 reaches dx 3 on row 0
  EXPECT_EQ(rig.detector.SpotMask()[12 + 10 * kW], 1);
}

}  // namespace
