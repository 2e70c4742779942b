// One frame through the motion filter, from the upstream's delivery to both outputs, against a
// plain copy of a frame of the same size. The frames alternate between dark and bright, so an
// event stays open and every frame also goes out on the capture output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "filter/framework/motion_filter.h"
#include "tests/filter/framework/filter_harness.h"

namespace {

using skyvane::test::MakeVideoType;
using skyvane::test::MotionGraph;

void FrameCopy(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0) * state.range(1) * 2);
  std::vector<BYTE> from(bytes, 16), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
}

void ReceiveStep(benchmark::State& state, DWORD flags) {
  const LONG width = static_cast<LONG>(state.range(0));
  const LONG height = static_cast<LONG>(state.range(1));
  HRESULT hr = S_OK;
  CUnknown* object = MotionFilter::CreateInstance(nullptr, &hr);
  ComPtr<IBaseFilter> filter;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid());
  {
    MotionGraph graph(filter.Get());
    graph.video.pin.bufferBytes = width * height * 2;
    graph.preview.pin.record = false;
    graph.capture.pin.record = false;
    graph.control->SetDetectionSettings(nullptr, width, height, 50, 100, 2, 1, 1, 1, flags, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, nullptr);
    if (graph.ConnectVideoInput(MakeVideoType(MEDIASUBTYPE_YUY2, width, height)) != S_OK ||
        graph.ConnectPreview() != S_OK || graph.ConnectCapture() != S_OK || graph.Run() != S_OK) {
      state.SkipWithError("graph not built");
      return;
    }
    BYTE luma = 16;
    REFERENCE_TIME t = 0;
    // Once round the ring first: its storage is touched for the first time there.
    for (int i = 0; i < 2 * kFrameRingSlots; ++i, t += 400000)
      graph.video.Push(width * height * 2, luma = luma == 16 ? 235 : 16, t, t + 400000);
    for (auto _ : state) {
      luma = luma == 16 ? 235 : 16;
      graph.video.Push(width * height * 2, luma, t, t + 400000);
      t += 400000;
    }
    graph.Stop();
  }
}

constexpr DWORD kPlainPixel = MD_FULL_RATE | MD_NO_TIMING | MD_NO_SPOTS | MD_NO_BRIGHTNESS_GATE | MD_PER_PIXEL |
                              MD_NO_VIEW | MD_SINGLE_FRAME_TRIGGER;
constexpr DWORD kSkyWatcher = MD_FULL_RATE | MD_NO_TIMING | MD_SINGLE_FRAME_TRIGGER | MD_SHOW_CLOCK;

BENCHMARK(FrameCopy)->Args({320, 240})->Args({720, 480});
BENCHMARK_CAPTURE(ReceiveStep, plain_pixel, kPlainPixel)->Args({320, 240})->Args({720, 480});
BENCHMARK_CAPTURE(ReceiveStep, background_block_spots, kSkyWatcher)->Args({320, 240})->Args({720, 480});

}  // namespace

BENCHMARK_MAIN();
