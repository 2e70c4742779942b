// The cost of moving samples through the base classes: an allocator's buffer cycle, a delivery
// through an output queue directly and through its worker thread, and a media type copy.
#include <benchmark/benchmark.h>

#include "tests/platform/dshow/base/test_filters.h"

using namespace dshow_test;

namespace {

void BM_AllocatorGetRelease(benchmark::State& state) {
  ComPtr<IMemAllocator> allocator;
  CreateMemoryAllocator(allocator.Put());
  ALLOCATOR_PROPERTIES want{4, 691200, 1, 0}, actual{};
  allocator->SetProperties(&want, &actual);
  allocator->Commit();
  for (auto _ : state) {
    IMediaSample* sample = nullptr;
    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    sample->Release();
  }
  allocator->Decommit();
}
BENCHMARK(BM_AllocatorGetRelease);

// source -> pass-through (output queue) -> sink; the sink may block (worker) or not (direct).
void BM_Deliver(benchmark::State& state) {
  auto source = Make<SourceFilter>();
  auto pass = Make<PassFilter>();
  auto sink = Make<SinkFilter>();
  source->pin->rules.proposes = {MEDIASUBTYPE_UYVY};
  source->pin->wanted = {8, 64, 1, 0};
  sink->pin->canBlock = state.range(0) ? S_OK : S_FALSE;
  source->pin->Connect(pass->input, nullptr);
  pass->output->Connect(sink->pin, nullptr);
  sink->Pause();
  pass->Pause();
  source->Pause();
  for (auto _ : state) source->pin->Push(1);
  // Wait for the worker to hand over the rest before the clocks stop counting.
  while (!pass->output->queue->IsIdle()) std::this_thread::yield();
  state.SetItemsProcessed(state.iterations());
  source->Stop();
  pass->Stop();
  sink->Stop();
  source->pin->Disconnect();
  pass->input->Disconnect();
  pass->output->Disconnect();
  sink->pin->Disconnect();
}
BENCHMARK(BM_Deliver)->Arg(0)->Arg(1)->ArgName("worker");

void BM_MediaTypeCopy(benchmark::State& state) {
  CMediaType type = VideoType(MEDIASUBTYPE_YUY2, 720, 480);
  for (auto _ : state) {
    CMediaType copy(type);
    benchmark::DoNotOptimize(copy.Format());
  }
}
BENCHMARK(BM_MediaTypeCopy);

}  // namespace

BENCHMARK_MAIN();
