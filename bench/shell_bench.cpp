// The folder search the storage manager runs at every start of detection: a clip folder of 1000
// and of 10000 files (its table's limit) listed with FindFirstFile/FindNextFile, sizes and
// creation times included. Files go to $TMPDIR (default /tmp).
//
//   shell_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/shell/files.h"

namespace {

std::string MakeClipFolder(int clips) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/skyvane-shell-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  for (int i = 0; i < clips; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/M2024%04d_%06d.avi", i / 100, i);
    const int fd = open((pattern + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
  }
  return pattern;
}

void BM_ListClipFolder(benchmark::State& state) {
  const int clips = static_cast<int>(state.range(0));
  const std::string folder = MakeClipFolder(clips);
  if (folder.empty()) {
    state.SkipWithError("cannot create the clip folder");
    return;
  }
  const std::string pattern = folder + "/*";
  ULONGLONG total = 0;
  for (auto _ : state) {
    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile(pattern.c_str(), &data);
    int found = 0;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        total += data.nFileSizeLow + FileTimeValue(data.ftCreationTime);
        ++found;
      } while (FindNextFile(search, &data));
      FindClose(search);
    }
    if (found != clips + 2) state.SkipWithError("the search missed files");
  }
  benchmark::DoNotOptimize(total);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(clips) * state.iterations(), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListClipFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
