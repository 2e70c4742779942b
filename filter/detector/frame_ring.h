// The time-shift history: 149 media samples over fixed 691200-byte buffers, allocated once. Each
// frame is copied into the slot at the write index before anything else happens to it; the oldest
// slot is simply overwritten.
//
// A station builds a new filter, and so a new ring, after every event. The storage of a ring that
// has gone is kept for the next one of this module, so that the next ring does not page-fault on
// every page its frames touch again. It looks as a new allocation would (all zero): what the last
// ring wrote into a slot is cleared when the slot is first looked at, or, beyond the frame stored
// into it, when a frame is first stored there. Most slots are stored into before anyone looks at
// them, and so are never cleared at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "filter/detector/motion_control.h"
#include "platform/dshow/base/interfaces.h"

class FrameRing {
 public:
  // Makes the sample of one slot over its buffer, with one reference that the ring keeps for its
  // whole life; the sample's buffer size and data length are the full slot.
  using CreateSample = std::function<IMediaSample*(BYTE* buffer, LONG size)>;
  // Disposes of a sample made by CreateSample once the ring is done with it.
  using DestroySample = std::function<void(IMediaSample* sample)>;

  // Null samples from CreateSample leave IsComplete() false.
  FrameRing(const CreateSample& create, DestroySample destroy);
  ~FrameRing();
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  bool IsComplete() const;

  IMediaSample* Slot(int index) const {
    Clear(index, 0);
    return samples_[index];
  }
  BYTE* Buffer(int index) const {
    Clear(index, 0);
    return Bytes(index);
  }

  // Copies source into the slot (CopySample) and notes how far the slot was written.
  HRESULT Store(int index, IMediaSample* source);
  // Notes that a slot's first `bytes` bytes were written other than by Store (an overlay drawn
  // into it), so that they are cleared before the storage serves another ring.
  void NoteWritten(int index, std::int64_t bytes);

  // The slot `back` frames before `index`, wrapped into 0..148.
  static int SlotBefore(int index, int back) {
    const int slot = (index - back) % kFrameRingSlots;
    return slot < 0 ? slot + kFrameRingSlots : slot;
  }
  static int Next(int index) { return index + 1 == kFrameRingSlots ? 0 : index + 1; }

  // Copies data, times, media times, capture time and trigger mark, sync point, attached type,
  // preroll and discontinuity of source into the slot, in that order, and then the data length. Data beyond the slot's 691200
  // bytes is cut off. A property query answering neither S_OK nor S_FALSE stops the copy there
  // with E_UNEXPECTED.
  static HRESULT CopySample(IMediaSample* source, IMediaSample* slot);

 private:
  struct FreeStorage {
    void operator()(BYTE* p) const { std::free(p); }
  };
  using Storage = std::unique_ptr<BYTE, FreeStorage>;
  // How far each slot may have been written; the rest of the slot is as it was allocated.
  using WrittenBytes = std::array<std::size_t, kFrameRingSlots>;
  static Storage TakeStorage(WrittenBytes* stale);
  static void GiveBackStorage(Storage storage, const WrittenBytes& written);

  BYTE* Bytes(int index) const { return storage_.get() + static_cast<std::size_t>(index) * kFrameSlotBytes; }
  // Clears what the last ring left in the slot from byte `from` on.
  void Clear(int index, std::size_t from) const;

  // How far each slot still holds the last ring's bytes; before storage_, which fills it.
  mutable WrittenBytes stale_{};
  Storage storage_;
  WrittenBytes written_{};
  IMediaSample* samples_[kFrameRingSlots] = {};
  DestroySample destroy_;
};
