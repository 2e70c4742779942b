// The uncompressed YUV layouts every video filter of this platform passes: which subtypes, and how
// a frame of one is laid out.
#pragma once

#include "platform/dshow/base/allocator.h"  // VideoBitmapHeader
#include "platform/dshow/base/mediatype.h"

// I420, IYUV, YV12, YUY2 or UYVY.
bool IsYuvSubtype(const GUID& subtype);
// Major type video, a YUV subtype and a video format block whose frame is at least 1 x 1.
bool IsYuvVideoType(const AM_MEDIA_TYPE& mt);
