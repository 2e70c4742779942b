// Frames per second the AVI writer keeps up with, against ffmpeg muxing the same raw frames into
// AVI with "-c copy" in the same run. Each iteration writes one file of kFrames frames; the
// frames/s counters compare directly. Files go to $TMPDIR (default /tmp).
//
//   avi_bench --benchmark_counters_tabular=true
//
// Rows: Writer/FromMemory writes frames held in memory (what the capture graph does); Writer/FromFile
// first reads each frame from the raw file, doing the same work as ffmpeg; Ffmpeg/RawToAvi times
// the ffmpeg process from start to exit (skipped when ffmpeg is not on PATH).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/dshow/filters/avi/avi_writer.h"

extern char** environ;

namespace {

constexpr int kFrames = 600;  // 20 s at 29.97 frames per second

struct Case {
  const char* fourcc;
  const char* pixFmt;  // ffmpeg's name of the same layout
  int width, height;
};
constexpr Case kCases[] = {
    {"YUY2", "yuyv422", 320, 240},
    {"YUY2", "yuyv422", 720, 480},
    {"I420", "yuv420p", 320, 240},
    {"I420", "yuv420p", 720, 480},
};

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/avi_bench_" + std::to_string(::getpid()) + "_" + name;
}

AviVideoFormat FormatOf(const Case& c) {
  return *MakeAviVideoFormat(MakeFourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]), c.width,
                             c.height, 333667);
}

// kFrames frames of noise-like content, each different.
std::vector<std::uint8_t> MakeFrames(std::size_t frameBytes) {
  std::vector<std::uint8_t> frames(frameBytes * kFrames);
  std::uint32_t x = 2463534242u;
  for (auto& b : frames) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = std::uint8_t(x);
  }
  return frames;
}

// The raw input of the file rows: the same frames, back to back.
std::string RawFile(const Case& c, const std::vector<std::uint8_t>& frames) {
  const std::string path = TempPath(std::string(c.fourcc) + std::to_string(c.width) + ".raw");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::fwrite(frames.data(), 1, frames.size(), f);
  std::fclose(f);
  return path;
}

void SetCounters(benchmark::State& state, std::size_t frameBytes) {
  state.counters["fps"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kFrames * std::int64_t(frameBytes));
}

void WriterFromMemory(benchmark::State& state, Case c) {
  const AviVideoFormat format = FormatOf(c);
  const auto frames = MakeFrames(format.imageBytes);
  const std::string out = TempPath("writer.avi");
  for (auto _ : state) {
    AviWriter w;
    if (w.Open(out, format) != S_OK) return state.SkipWithError("cannot create the file");
    for (int i = 0; i < kFrames; ++i) w.WriteFrame(&frames[std::size_t(i) * format.imageBytes], format.imageBytes);
    if (w.Close() != S_OK) return state.SkipWithError("write failed");
  }
  ::unlink(out.c_str());
  SetCounters(state, format.imageBytes);
}

void WriterFromFile(benchmark::State& state, Case c) {
  const AviVideoFormat format = FormatOf(c);
  const std::string raw = RawFile(c, MakeFrames(format.imageBytes));
  const std::string out = TempPath("writer_file.avi");
  std::vector<std::uint8_t> frame(format.imageBytes);
  for (auto _ : state) {
    const int in = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    AviWriter w;
    if (in < 0 || w.Open(out, format) != S_OK) return state.SkipWithError("cannot open the files");
    for (int i = 0; i < kFrames; ++i) {
      if (::read(in, frame.data(), frame.size()) != ssize_t(frame.size())) return state.SkipWithError("short read");
      w.WriteFrame(frame.data(), frame.size());
    }
    ::close(in);
    if (w.Close() != S_OK) return state.SkipWithError("write failed");
  }
  ::unlink(out.c_str());
  ::unlink(raw.c_str());
  SetCounters(state, format.imageBytes);
}

int RunQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void FfmpegRawToAvi(benchmark::State& state, Case c) {
  if (RunQuiet({"ffmpeg", "-version"}) != 0) return state.SkipWithError("ffmpeg not on PATH");
  const AviVideoFormat format = FormatOf(c);
  const std::string raw = RawFile(c, MakeFrames(format.imageBytes));
  const std::string out = TempPath("ffmpeg.avi");
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  for (auto _ : state) {
    if (RunQuiet({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", c.pixFmt, "-s", size,
                  "-r", "30000/1001", "-i", raw, "-c", "copy", "-vtag", c.fourcc, "-f", "avi", out}) != 0)
      return state.SkipWithError("ffmpeg failed");
  }
  ::unlink(out.c_str());
  ::unlink(raw.c_str());
  SetCounters(state, format.imageBytes);
}

void RegisterAll() {
  for (const Case& c : kCases) {
    const std::string name = std::string(c.fourcc) + "/" + std::to_string(c.width) + "x" + std::to_string(c.height);
    benchmark::RegisterBenchmark(("Writer/FromMemory/" + name).c_str(), WriterFromMemory, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Writer/FromFile/" + name).c_str(), WriterFromFile, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Ffmpeg/RawToAvi/" + name).c_str(), FfmpegRawToAvi, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
