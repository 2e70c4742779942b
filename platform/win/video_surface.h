// A video surface: a child window that shows the frames a renderer hands to it. The renderer may
// deliver from its streaming thread; the call costs one copy of the frame and never waits for
// the user-interface thread. Qt draws the newest frame scaled to the window; the headless
// backend keeps it for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/user.h"

// The class name for CreateWindowEx.
inline constexpr const char* VIDEO_SURFACE_CLASS = "VideoSurface";

// Copies a 32-bit frame (one word per pixel, blue in the low byte, the top byte unused) into the
// surface. strideBytes is the distance between rows in memory; bottomUp says that the first row
// in memory is the bottom row of the picture. FALSE for a window that is not a video surface or
// a size that is not positive (at most 4096 x 4096) or a stride shorter than a row.
BOOL SetVideoFrame(HWND surface, const void* pixels, int width, int height, int strideBytes, bool bottomUp);
// Copies the newest frame out, rows top to bottom as 0x00RRGGBB; FALSE when none has arrived.
// sequence counts the frames received so far. Callable from any thread.
BOOL GetVideoFrame(HWND surface, std::vector<std::uint32_t>* pixels, int* width, int* height,
                   std::uint64_t* sequence);
