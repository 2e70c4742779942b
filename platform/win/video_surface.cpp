// Frames handed to a video surface window.
#include "platform/win/video_surface.h"

#include <cstring>

#include "platform/win/backend.h"
#include "platform/win/internal.h"

using namespace win;

namespace {

constexpr int kMaxSurfaceSide = 4096;

bool FitsSurface(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSurfaceSide && height <= kMaxSurfaceSide;
}

// Converts a frame kept in its own layout, under the surface's lock. A frame the converter refuses
// leaves the last picture as it was.
void ConvertPending(VideoFrame& f) {
  if (!f.yuvPending) return;
  f.yuvPending = false;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(f.width) * f.height);
  if (!f.convert(f.yuvSubtype, f.yuv.data(), f.yuv.size(), f.width, f.height, pixels.data())) return;
  for (auto& p : pixels) p &= 0x00FFFFFF;
  f.pixels.swap(pixels);
}

}  // namespace

BOOL SetVideoFrame(HWND surface, const void* pixels, int width, int height, int strideBytes, bool bottomUp) {
  auto w = SharedWindow(surface);
  if (!w || w->kind != WindowKind::VideoSurface || !pixels) return FALSE;
  if (!FitsSurface(width, height)) return FALSE;
  if (strideBytes < width * 4) return FALSE;
  {
    std::lock_guard<std::mutex> guard(w->videoLock);
    VideoFrame& f = w->video;
    f.yuvPending = false;
    f.width = width;
    f.height = height;
    f.pixels.resize(static_cast<std::size_t>(width) * height);
    const auto* src = static_cast<const unsigned char*>(pixels);
    for (int y = 0; y < height; ++y) {
      int row = bottomUp ? height - 1 - y : y;
      std::memcpy(f.pixels.data() + static_cast<std::size_t>(y) * width, src + static_cast<std::size_t>(row) * strideBytes,
                  static_cast<std::size_t>(width) * 4);
    }
    for (auto& p : f.pixels) p &= 0x00FFFFFF;
    ++f.sequence;
  }
  CurrentBackend().VideoFrameUpdated(surface);
  return TRUE;
}

BOOL SetVideoFrameYuv(HWND surface, const GUID& subtype, const void* frame, std::size_t frameBytes, int width,
                      int height, VideoFrameConverter convert) {
  auto w = SharedWindow(surface);
  if (!w || w->kind != WindowKind::VideoSurface || !frame || !convert || !FitsSurface(width, height)) return FALSE;
  if (!CurrentBackend().KeepsVideoFrames()) return TRUE;
  {
    std::lock_guard<std::mutex> guard(w->videoLock);
    VideoFrame& f = w->video;
    f.width = width;
    f.height = height;
    const auto* bytes = static_cast<const unsigned char*>(frame);
    f.yuv.assign(bytes, bytes + frameBytes);
    f.yuvSubtype = subtype;
    f.convert = convert;
    f.yuvPending = true;
    ++f.sequence;
  }
  CurrentBackend().VideoFrameUpdated(surface);
  return TRUE;
}

HWND FindVideoSurface(HWND ancestor) {
  auto w = SharedWindow(ancestor);
  if (!w) return nullptr;
  for (HWND child : w->children) {
    auto c = SharedWindow(child);
    if (c && c->kind == WindowKind::VideoSurface) return child;
    if (HWND below = FindVideoSurface(child)) return below;
  }
  return nullptr;
}

BOOL GetVideoFrame(HWND surface, std::vector<std::uint32_t>* pixels, int* width, int* height, std::uint64_t* sequence) {
  auto w = SharedWindow(surface);
  if (!w || w->kind != WindowKind::VideoSurface) return FALSE;
  std::lock_guard<std::mutex> guard(w->videoLock);
  if (w->video.sequence == 0) return FALSE;
  ConvertPending(w->video);
  if (pixels) *pixels = w->video.pixels;
  if (width) *width = w->video.width;
  if (height) *height = w->video.height;
  if (sequence) *sequence = w->video.sequence;
  return TRUE;
}
