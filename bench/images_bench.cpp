// Frame colour conversion against a plain copy of the same frame (w x h x 2 bytes into a warm
// buffer), single-threaded. Compare each conversion with the copy of its size in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/images/frame_convert.h"

namespace {

struct Size {
  LONG width, height;
};

std::vector<BYTE> NightFrame(std::size_t bytes) {
  std::vector<BYTE> frame(kFrameSlotBytes);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < bytes; ++i) {
    seed = seed * 1664525u + 1013904223u;
    frame[i] = static_cast<BYTE>(seed >> 24);
  }
  return frame;
}

AM_MEDIA_TYPE VideoType(const GUID& subtype, LONG width, LONG height, VIDEOINFOHEADER& format) {
  format = VIDEOINFOHEADER{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof format;
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  return type;
}

void BM_FrameCopy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0) * state.range(1) * 2);
  const std::vector<BYTE> frame = NightFrame(bytes);
  std::vector<BYTE> copy(kFrameSlotBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

template <const GUID& kSubtype>
void BM_ConvertFrame(benchmark::State& state) {
  const auto w = static_cast<LONG>(state.range(0));
  const auto h = static_cast<LONG>(state.range(1));
  const std::vector<BYTE> frame = NightFrame(kFrameSlotBytes);
  VIDEOINFOHEADER format;
  const AM_MEDIA_TYPE type = VideoType(kSubtype, w, h, format);
  ViewBitmap view;
  for (auto _ : state) {
    ConvertFrame(type, frame, true, view);
    benchmark::DoNotOptimize(view.Pixels());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w * h));
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({320, 240})->Args({720, 480}); }

BENCHMARK(BM_FrameCopy)->Apply(Sizes);
BENCHMARK(BM_ConvertFrame<MEDIASUBTYPE_I420>)->Apply(Sizes);
BENCHMARK(BM_ConvertFrame<MEDIASUBTYPE_YV12>)->Apply(Sizes);
BENCHMARK(BM_ConvertFrame<MEDIASUBTYPE_YUY2>)->Apply(Sizes);
BENCHMARK(BM_ConvertFrame<MEDIASUBTYPE_UYVY>)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
