// The sizes the scaling sources deliver and where a picture goes inside such a frame: plain
// arithmetic, shared by the capture filters (which decide what a connection may ask) and the scaler
// (which fills the frame).
#pragma once

#include "platform/dshow/filters/sources/frame_source.h"

namespace sources {

// The largest frame the sources scale to: the detector's limits.
inline constexpr int kMaxScaledWidth = 904;
inline constexpr int kMaxScaledPixels = 345600;

// True when a source that scales can deliver frames of that size in that layout.
bool ScaledSizeAllowed(const VideoFormat& format);

// Where a picture goes inside a frame: even offsets and sizes, so that every layout's chroma lines up.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};
// The largest centred place of a width x height picture with pixels of aspect sarNum:sarDen
// (0 or negative: square) inside a frame of frameWidth x frameHeight square pixels.
Placement Letterbox(int width, int height, int sarNum, int sarDen, int frameWidth, int frameHeight);

}  // namespace sources
