#include "filter/detector/frame_ring.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/dshow/base/cmediatype.h"

namespace {

constexpr std::size_t kStorageBytes = static_cast<std::size_t>(kFrameRingSlots) * kFrameSlotBytes;

// The storage of the last ring that went, for the next ring of this module, with how far each of
// its slots was written. The next ring clears it slot by slot as it needs to (see frame_ring.h).
struct SpareStorage {
  std::mutex lock;
  BYTE* block = nullptr;
  std::array<std::size_t, kFrameRingSlots> written{};
  ~SpareStorage() { std::free(block); }
};

SpareStorage& Spare() {
  static SpareStorage spare;
  return spare;
}

}  // namespace

FrameRing::Storage FrameRing::TakeStorage(WrittenBytes* stale) {
  {
    SpareStorage& spare = Spare();
    std::lock_guard hold(spare.lock);
    if (spare.block != nullptr) {
      *stale = spare.written;
      return Storage(std::exchange(spare.block, nullptr));
    }
  }
  // calloc hands a block this large over as untouched zero pages, without writing them.
  stale->fill(0);
  auto* block = static_cast<BYTE*>(std::calloc(kStorageBytes, 1));
  if (block == nullptr) throw std::bad_alloc();
  return Storage(block);
}

void FrameRing::GiveBackStorage(Storage storage, const WrittenBytes& written) {
  if (!storage) return;
  SpareStorage& spare = Spare();
  std::lock_guard hold(spare.lock);
  if (spare.block != nullptr) return;  // one spare is enough: this one is freed
  spare.block = storage.release();
  spare.written = written;
}

FrameRing::FrameRing(const CreateSample& create, DestroySample destroy)
    : storage_(TakeStorage(&stale_)), destroy_(std::move(destroy)) {
  for (int i = 0; i < kFrameRingSlots; ++i) samples_[i] = create(Bytes(i), kFrameSlotBytes);
}

FrameRing::~FrameRing() {
  for (IMediaSample*& s : samples_) {
    if (s != nullptr && destroy_) destroy_(s);
    s = nullptr;
  }
  // Slots this ring never wrote may still hold the ring before's bytes.
  for (int i = 0; i < kFrameRingSlots; ++i) written_[i] = std::max(written_[i], stale_[i]);
  GiveBackStorage(std::move(storage_), written_);
}

void FrameRing::Clear(int index, std::size_t from) const {
  std::size_t& stale = stale_[index];
  if (stale > from) std::memset(Bytes(index) + from, 0, stale - from);
  stale = 0;
}

HRESULT FrameRing::Store(int index, IMediaSample* source) {
  BYTE* from = nullptr;
  source->GetPointer(&from);
  const LONG copied = from != nullptr ? std::clamp<LONG>(source->GetActualDataLength(), 0, kFrameSlotBytes) : 0;
  Clear(index, static_cast<std::size_t>(copied));  // the copy writes the bytes before
  NoteWritten(index, source->GetActualDataLength());  // the copy is cut to the slot, as is the note
  return CopySample(source, samples_[index]);
}

void FrameRing::NoteWritten(int index, std::int64_t bytes) {
  const auto extent = static_cast<std::size_t>(std::clamp<std::int64_t>(bytes, 0, kFrameSlotBytes));
  written_[index] = std::max(written_[index], extent);
}

bool FrameRing::IsComplete() const {
  return std::all_of(std::begin(samples_), std::end(samples_), [](IMediaSample* s) { return s != nullptr; });
}

namespace {

// S_OK and S_FALSE answer a property query; anything else stops the copy.
bool CopyFlag(HRESULT answer, IMediaSample* slot, HRESULT (IMediaSample::*set)(BOOL)) {
  if (answer != S_OK && answer != S_FALSE) return false;
  (slot->*set)(answer == S_OK);
  return true;
}

}  // namespace

HRESULT FrameRing::CopySample(IMediaSample* source, IMediaSample* slot) {
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  LONG length = source->GetActualDataLength();
  source->GetPointer(&from);
  slot->GetPointer(&to);
  // A sample longer than the slot is cut to the slot.
  length = std::clamp<LONG>(length, 0, std::min(slot->GetSize(), kFrameSlotBytes));
  if (from == nullptr || to == nullptr) length = 0;
  if (length > 0) std::memcpy(to, from, static_cast<std::size_t>(length));

  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (source->GetTime(&start, &stop) == S_OK) slot->SetTime(&start, &stop);
  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  if (source->GetMediaTime(&mediaStart, &mediaStop) == S_OK) slot->SetMediaTime(&mediaStart, &mediaStop);
  // The capture time goes with the frame's data, whatever the filter later stamps on its times.
  WithCaptureInfo(slot, [source](ISampleCaptureInfo& info) {
    info.SetCaptureTime(SampleCaptureTime(source));
    info.SetTrigger(SampleIsTrigger(source) ? TRUE : FALSE);
  });

  if (!CopyFlag(source->IsSyncPoint(), slot, &IMediaSample::SetSyncPoint)) return E_UNEXPECTED;

  AM_MEDIA_TYPE* type = nullptr;
  const HRESULT typeAnswer = source->GetMediaType(&type);
  if (typeAnswer != S_OK && typeAnswer != S_FALSE) return E_UNEXPECTED;
  slot->SetMediaType(typeAnswer == S_OK ? type : nullptr);
  if (type != nullptr) DeleteMediaType(type);

  if (!CopyFlag(source->IsPreroll(), slot, &IMediaSample::SetPreroll)) return E_UNEXPECTED;
  if (!CopyFlag(source->IsDiscontinuity(), slot, &IMediaSample::SetDiscontinuity)) return E_UNEXPECTED;
  slot->SetActualDataLength(length);
  return S_OK;
}
