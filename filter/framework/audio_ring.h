// The sound history: nine half-second sample buffers, so that the sound of an event can start
// some time before its trigger, as its pictures do.
#pragma once

#include "filter/detector/motion_control.h"
#include "platform/dshow/base/allocator.h"

inline constexpr int kAudioRingSlots = 9;
// Half a second of 44.1 kHz 16-bit stereo sound; every incoming sample is taken to be that long.
inline constexpr LONG kAudioSlotBytes = 88200;
inline constexpr REFERENCE_TIME kAudioSlotDuration = 5000000;
// The longest delay the ring can express: the slot just written is not a delayed one.
inline constexpr int kMaxAudioDelay = kAudioRingSlots - 1;
// Video frames per half second of sound: 15 at 29.97 frames per second, 12 standing for the 12.5
// at 25 frames per second.
inline constexpr LONG kFramesPerSlotNtsc = 15;
inline constexpr LONG kFramesPerSlotPal = 12;

// Slots between the one being written and the one delivered: the pre-trigger frames converted to
// half seconds, the fraction dropped. Delays beyond the ring give its oldest sound.
int AudioDelay(LONG preFrames, DWORD flags);

// The slot `delay` samples before `index`.
inline int AudioSlotBefore(int index, int delay) {
  const int slot = index - delay;
  return slot < 0 ? slot + kAudioRingSlots : slot;
}
inline int NextAudioSlot(int index) { return index + 1 == kAudioRingSlots ? 0 : index + 1; }

// The slots and their storage. Each slot is a sample of the given allocator over its own part of
// the storage, made once and referenced by the ring for the ring's whole life; the allocator only
// owns the samples, it never hands them out.
class AudioRing {
 public:
  explicit AudioRing(CBaseAllocator* owner);
  ~AudioRing();
  AudioRing(const AudioRing&) = delete;
  AudioRing& operator=(const AudioRing&) = delete;

  bool IsComplete() const;
  CMediaSample* Slot(int index) const { return samples_[index]; }

 private:
  BYTE storage_[kAudioRingSlots][kAudioSlotBytes];
  CMediaSample* samples_[kAudioRingSlots] = {};
};
