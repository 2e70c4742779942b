// The registry as the program uses it: loading and saving the 73 settings values of one key
// (every value is one read; every changed value is one atomic rewrite of the hive file), and a
// single read and write. The hive goes to $TMPDIR (default /tmp); on a RAM file system the
// rewrites cost no disk flush, so run it with TMPDIR on a real disk to see that cost.
//
//   registry_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace {

constexpr int kSettingsValues = 73;
constexpr const char* kProductKey = "SOFTWARE\\Korvell\\{E89D0BE4-B36E-425d-9BC5-A2C49A670B71}";

class BenchHive {
 public:
  BenchHive() {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/skyvane-registry-bench-XXXXXX";
    if (!mkdtemp(dir_.data())) std::abort();
    RegistrySetHivePath((dir_ + "/registry.reg").c_str());
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                   &key_, nullptr);
    for (int i = 0; i < kSettingsValues; ++i) names_.push_back("mdt_value" + std::to_string(i));
    Save(1);
  }
  ~BenchHive() {
    RegCloseKey(key_);
    RegistrySetHivePath(nullptr);
    std::filesystem::remove_all(dir_);
  }

  void Save(DWORD base) {
    for (int i = 0; i < kSettingsValues; ++i) {
      const DWORD v = base + static_cast<DWORD>(i);
      RegSetValueEx(key_, names_[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
  }
  DWORD Load() {
    HKEY key = nullptr;
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key);
    DWORD sum = 0;
    for (int i = 0; i < kSettingsValues; ++i) {
      DWORD v = 0, size = sizeof v;
      RegQueryValueEx(key, names_[i].c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
      sum += v;
    }
    RegCloseKey(key);
    return sum;
  }
  HKEY key() const { return key_; }

 private:
  std::string dir_;
  HKEY key_ = nullptr;
  std::vector<std::string> names_;
};

void BM_LoadSettings(benchmark::State& state) {
  BenchHive hive;
  for (auto _ : state) benchmark::DoNotOptimize(hive.Load());
  state.counters["values/s"] = benchmark::Counter(kSettingsValues, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadSettings);

void BM_SaveSettingsAllChanged(benchmark::State& state) {
  BenchHive hive;
  DWORD base = 100;
  for (auto _ : state) hive.Save(base += 1000);
  state.counters["values/s"] = benchmark::Counter(kSettingsValues, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveSettingsAllChanged)->Unit(benchmark::kMillisecond);

void BM_SaveSettingsUnchanged(benchmark::State& state) {
  BenchHive hive;
  for (auto _ : state) hive.Save(1);
}
BENCHMARK(BM_SaveSettingsUnchanged)->Unit(benchmark::kMicrosecond);

void BM_QueryOneValue(benchmark::State& state) {
  BenchHive hive;
  for (auto _ : state) {
    DWORD v = 0, size = sizeof v;
    benchmark::DoNotOptimize(
        RegQueryValueEx(hive.key(), "mdt_value40", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  }
}
BENCHMARK(BM_QueryOneValue);

}  // namespace

BENCHMARK_MAIN();
