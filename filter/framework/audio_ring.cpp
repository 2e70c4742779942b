#include "filter/framework/audio_ring.h"

#include <algorithm>
#include <new>

int AudioDelay(LONG preFrames, DWORD flags) {
  const LONG framesPerSlot = (flags & MD_NTSC) ? kFramesPerSlotNtsc : kFramesPerSlotPal;
  const LONG delay = std::max<LONG>(preFrames, 0) / framesPerSlot;
  return static_cast<int>(std::min<LONG>(delay, kMaxAudioDelay));
}

AudioRing::AudioRing(CBaseAllocator* owner) {
  for (int j = 0; j < kAudioRingSlots; ++j) {
    HRESULT hr = S_OK;
    auto* sample = new (std::nothrow) CMediaSample("Audio ring slot", owner, &hr, storage_[j], kAudioSlotBytes);
    if (sample == nullptr) continue;
    if (FAILED(hr)) {
      delete sample;
      continue;
    }
    sample->AddRef();
    samples_[j] = sample;
  }
}

AudioRing::~AudioRing() {
  // The ring's reference is the last one: the graph has released every delivered sample.
  for (CMediaSample*& sample : samples_) {
    if (sample == nullptr) continue;
    sample->Release();
    delete sample;
    sample = nullptr;
  }
}

bool AudioRing::IsComplete() const {
  return std::all_of(std::begin(samples_), std::end(samples_), [](const CMediaSample* s) { return s != nullptr; });
}
