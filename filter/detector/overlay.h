// The status line burnt into frames: date and time, the detector's count and largest difference
// with their threshold marks, the event number, the event's frame count with the recording mark,
// and dotted outlines of the detection areas. Text is laid out on a 320 x 240 canvas scaled to the
// frame and drawn with a 4 x 7 digit font, white with a dark edge, into the luma only.
#pragma once

#include <cstdint>

#include "filter/detector/frame_geometry.h"

// What a frame's overlay shows of the moment it was received; one per ring slot.
struct OverlayRecord {
  std::int32_t clockShifted = 0;
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  std::int32_t countOver = 0;
  std::int32_t count = 0;
  std::int32_t levelOver = 0;
  std::int32_t maximum = 0;
};
static_assert(sizeof(OverlayRecord) == 11 * 4);

// Canvas coordinates are mapped to the frame scaled (x times the whole factor width / 320) for
// text and marks, or exactly ((x times width) / 320) for area outlines.
enum class CanvasMapping { Scaled, Exact };

// Plots one canvas point with luma value v; points outside the frame are dropped.
void PlotCanvasPoint(const LumaPlane& frame, std::int64_t x, std::int64_t y, BYTE v,
                     CanvasMapping mapping);

// Draws value as digits cells, leading zeros shown, a wider value losing its leading digits; the
// last digit's cell starts at x + 5 x (digits - 1).
void DrawNumber(const LumaPlane& frame, std::int64_t value, int digits, std::int64_t x, std::int64_t y);

enum class OverlayMark { Box, Dot, Colon };
void DrawMark(const LumaPlane& frame, OverlayMark mark, std::int64_t x, std::int64_t y);

// The state of the detector that the line shows besides the record.
struct OverlayState {
  DWORD flags = 0;
  LONG textRow = 0;
  LONG eventNumber = 0;
  LONG eventFrames = 0;
  LONG maxEventFrames = 0;
  const RECT* areas = nullptr;  // kAreaCount rectangles, as set
};

// Draws every item that the flag word enables. recordingMark allows the box before the event's
// frame count (live frames only).
void DrawOverlay(const LumaPlane& frame, const OverlayRecord& record, const OverlayState& state,
                 bool recordingMark);
