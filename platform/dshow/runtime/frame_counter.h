// The graph's frame counter: how many frames its sources have delivered, so that the program can
// tell a stream that has quietly stopped from one that is merely dark.
//
// The filter graph answers QueryInterface(IID_IGraphFrameCounter). The count covers every sample
// that a source filter of the graph (a filter without input pins) hands to the input pin it is
// connected to, on every connection the graph made (Connect, ConnectDirect, Render, reconnection,
// and so the capture graph builder's). It starts at 0 when the graph is made, only ever rises, and
// is read without a lock from any thread. A stall shows as a count that stays the same while the
// graph runs.
#pragma once

#include <atomic>
#include <memory>

#include "platform/com/comptr.h"
#include "platform/dshow/base/interfaces.h"

struct IGraphFrameCounter : IUnknown {
  static constexpr IID iid = MakeGuid("{A6C2E7B1-5D3F-4E08-9B1C-2F7A8D4E6C30}");
  // Frames delivered by the graph's sources since the graph was made. E_POINTER for null.
  STDMETHOD(GetFrameCount)(ULONGLONG* frames) = 0;
};
inline constexpr IID IID_IGraphFrameCounter = IGraphFrameCounter::iid;

using FrameCount = std::shared_ptr<std::atomic<ULONGLONG>>;

// The graph connects a source's output to a stand-in for the downstream input pin that counts
// every sample on its way through and otherwise forwards each call unchanged (its IUnknown is the
// real pin's, so COM identity holds). One reference for the caller; null without memory.
ComPtr<IPin> MakeCountingPin(IPin* input, FrameCount count);
// The real input pin behind a stand-in, or the pin itself; no reference is added.
IPin* RealPin(IPin* pin);
