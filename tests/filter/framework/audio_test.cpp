#include "filter/framework/audio_ring.h"
#include "tests/filter/framework/framework_fixture.h"

namespace skyvane::test {
namespace {

TEST(AudioDelay, IsThePreTriggerTimeInHalfSecondsWithinTheRing) {
  const struct {
    LONG preFrames;
    DWORD flags;
    int delay;
  } cases[] = {
      {30, MD_NTSC, 2},
      {30, 0, 2},
      {30, MD_NTSC | MD_FULL_RATE, 2},
      {11, 0, 0},
      {14, MD_NTSC, 0},
      {12, 0, 1},
      {15, MD_NTSC, 1},
      {0, 0, 0},
      {-5, 0, 0},
      {96, 0, 8},
      {120, MD_NTSC, 8},
      // Beyond the ring: its oldest sound rather than none delayed at all.
      {108, 0, 8},
      {148, 0, 8},
      {135, MD_NTSC, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AudioDelay(c.preFrames, c.flags), c.delay) << c.preFrames << " frames, flags " << c.flags;
}

TEST(AudioRing, SlotsWrapAroundNine) {
  EXPECT_EQ(AudioSlotBefore(5, 2), 3);
  EXPECT_EQ(AudioSlotBefore(1, 2), 8);
  EXPECT_EQ(AudioSlotBefore(0, 8), 1);
  EXPECT_EQ(AudioSlotBefore(4, 0), 4);
  EXPECT_EQ(NextAudioSlot(8), 0);
}

class AudioPath : public MotionFilterFixture {
 protected:
  // Video and audio connected and running, with `preFrames` of time shift.
  void Start(LONG preFrames, DWORD flags, bool audioOutput = true) {
    preFrames_ = preFrames;
    ConnectVideo(preFrames, flags);
    ASSERT_HR(S_OK, graph->ConnectAudio(audioOutput));
    ASSERT_HR(S_OK, graph->Run());
  }
  HRESULT PushSound(BYTE fill, LONG bytes = kAudioSlotBytes) { return graph->audio.Push(bytes, fill, 0, 0); }
  // The quiet frames, with sound samples 1 to 5 among them.
  void PushQuiet() {
    const int quiet = MotionGraph::QuietFrames(preFrames_);
    for (int i = 0; i < quiet; ++i) {
      ASSERT_HR(S_OK, graph->PushFrame(kDark));
      if (i >= quiet - 5) {
        ASSERT_HR(S_OK, PushSound(static_cast<BYTE>(i - quiet + 6)));
      }
    }
  }

  LONG preFrames_ = 0;
};

// During an event every incoming sample delivers the one that arrived `delay` samples earlier,
// stamped from the start the next event frame will carry, half a second long.
TEST_F(AudioPath, DeliversDelayedSoundOnlyWhileAnEventIsOpen) {
  const struct {
    LONG preFrames;
    DWORD flags;
    int delay;
  } cases[] = {{30, 0, 2}, {30, MD_NTSC, 2}, {11, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preFrames);
    TearDown();
    SetUp();
    Start(c.preFrames, c.flags);
    PushQuiet();
    EXPECT_TRUE(graph->sound.pin.Samples().empty()) << "no sound outside an event";
    EXPECT_EQ(filter->AudioInput().WriteIndex(), 5);

    ASSERT_HR(S_OK, graph->PushFrame(kBright));  // the event opens with the capture clock at 1200000
    const LONG lengths[] = {kAudioSlotBytes, 1000, kAudioSlotBytes, kAudioSlotBytes, 2 * kAudioSlotBytes,
                            kAudioSlotBytes, kAudioSlotBytes};
    for (int k = 0; k < 7; ++k) {
      ASSERT_HR(S_OK, PushSound(static_cast<BYTE>(6 + k), lengths[k]));
      ASSERT_HR(S_OK, graph->PushFrame(kBright));
    }
    const auto sound = graph->sound.pin.Samples();
    ASSERT_EQ(sound.size(), 7u);
    for (int k = 0; k < 7; ++k) {
      SCOPED_TRACE(k);
      const int n = 6 + k - c.delay;  // the sample delivered
      ASSERT_FALSE(sound[k].data.empty());
      EXPECT_EQ(sound[k].data[0], n);
      // Short samples keep their length; long ones were cut to the slot.
      const LONG sent = n >= 6 ? lengths[n - 6] : kAudioSlotBytes;
      EXPECT_EQ(static_cast<LONG>(sound[k].data.size()), std::min(sent, kAudioSlotBytes));
      ASSERT_TRUE(sound[k].timed);
      const REFERENCE_TIME start = 1600000 + 400000 * static_cast<REFERENCE_TIME>(k);
      EXPECT_EQ(sound[k].start, start);
      EXPECT_EQ(sound[k].stop, start + 5000000);
    }
  }
}

TEST_F(AudioPath, AFailedDeliveryGoesUpstreamAndTheSlotIsFilledAgain) {
  Start(30, 0);
  PushQuiet();
  ASSERT_HR(S_OK, graph->PushFrame(kBright));
  graph->sound.pin.answer = E_FAIL;
  EXPECT_HR(E_FAIL, PushSound(6));
  EXPECT_EQ(filter->AudioInput().WriteIndex(), 5);
  // The queue keeps the failure until a flush.
  EXPECT_HR(E_FAIL, PushSound(7));
  EXPECT_EQ(filter->AudioInput().WriteIndex(), 5);
  graph->sound.pin.answer = S_OK;
  ASSERT_HR(S_OK, graph->FilterPin(3)->BeginFlush());
  ASSERT_HR(S_OK, graph->FilterPin(3)->EndFlush());
  EXPECT_HR(S_OK, PushSound(8));
  EXPECT_EQ(filter->AudioInput().WriteIndex(), 6);
  const auto sound = graph->sound.pin.Samples();
  ASSERT_EQ(sound.size(), 2u);
  EXPECT_EQ(sound.back().data[0], 4);
}

TEST_F(AudioPath, AnUnconnectedOutputDropsTheSound) {
  Start(30, 0, false);
  PushQuiet();
  ASSERT_HR(S_OK, graph->PushFrame(kBright));
  EXPECT_HR(S_OK, PushSound(6));
  EXPECT_EQ(filter->AudioInput().WriteIndex(), 6);
}

TEST_F(AudioPath, TheAudioOutputOffersTheAudioInputsType) {
  ConnectVideo();
  ASSERT_HR(S_OK, graph->ConnectAudio(true));
  CMediaType offered;
  ASSERT_HR(S_OK, filter->AudioOutput().GetMediaType(0, &offered));
  EXPECT_TRUE(offered == MakeAudioType());
  EXPECT_HR(VFW_S_NO_MORE_ITEMS, filter->AudioOutput().GetMediaType(1, &offered));
  EXPECT_HR(E_INVALIDARG, filter->AudioOutput().GetMediaType(-1, &offered));
  CMediaType connected;
  ASSERT_HR(S_OK, graph->sound.pin.ConnectionMediaType(&connected));
  EXPECT_TRUE(connected == MakeAudioType());
}

}  // namespace
}  // namespace skyvane::test
