// A long night: hours of synthetic sky in fast mode with a meteor every few seconds. Every meteor
// becomes a clip, and the station's memory and open descriptors stay flat from the first hour on.
//
// SKYVANE_SOAK_METEORS sets the number of meteors (default 1028, a little over two hours).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/station_run.h"

namespace skyvane::e2e {
namespace {

using namespace std::chrono_literals;

// A meteor every 7 s: an event lasts about 4 s and a new graph needs 2.4 s before it detects.
constexpr int kEverySeconds = 7;

struct Usage {
  long rssKiB = -1;
  int fds = -1;
};

Usage Sample(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    u.fds = 0;
    while (dirent* e = readdir(dir)) u.fds += e->d_name[0] != '.';
    closedir(dir);
  }
  return u;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST_F(StationTest, SoakHoursOfSkyEveryMeteorAClipMemoryAndDescriptorsFlat) {
  const char* env = std::getenv("SKYVANE_SOAK_METEORS");
  const int meteors = env ? std::max(10, std::atoi(env)) : 1028;
  // The night ends 5 s after its last meteor, time enough for that event to close.
  const std::string sources = "synthetic:sky?fast,meteor-every=" + std::to_string(kEverySeconds) +
                              "s,length=" + std::to_string(meteors * kEverySeconds + 5) + "s";
  RegisterModule();
  WriteSettings([](SettingsStore& s) {
    s.mdt_store = 0x52;  // the map bitmap only
    s.mdt_autodel = 1;   // and a folder that stays small
    s.mdt_slimit = 200;
  });

  std::vector<Usage> samples;
  const StationResult run = Run(sources, 4h, [&](test::ChildProcess& station) {
    for (;;) {
      std::this_thread::sleep_for(2s);
      const Usage u = Sample(station.pid());
      if (u.rssKiB < 0 || u.fds < 0) break;  // the station has ended
      samples.push_back(u);
    }
  });
  ASSERT_EQ(run.status, 0) << run.log.substr(0, 4000);
  EXPECT_EQ(Count(run.log, " clip: "), meteors) << "every meteor gives one clip";
  ASSERT_GE(samples.size(), 10u) << "the run was too short to judge";

  // From a tenth of the run on (graphs built, buffers allocated, the log's first lines out) the
  // figures stay where they are.
  const std::size_t settled = samples.size() / 10;
  long settledRss = 0;
  int settledFds = 0;
  for (std::size_t i = 0; i <= settled; ++i) {
    settledRss = std::max(settledRss, samples[i].rssKiB);
    settledFds = std::max(settledFds, samples[i].fds);
  }
  long lastRss = 0;
  int maxFds = 0;
  for (std::size_t i = settled; i < samples.size(); ++i) maxFds = std::max(maxFds, samples[i].fds);
  for (std::size_t i = samples.size() - samples.size() / 10; i < samples.size(); ++i)
    lastRss = std::max(lastRss, samples[i].rssKiB);
  RecordProperty("settled_rss_kib", std::to_string(settledRss));
  RecordProperty("last_rss_kib", std::to_string(lastRss));
  std::printf("meteors %d, samples %zu, VmRSS settled %ld KiB, at the end %ld KiB, descriptors %d..%d\n", meteors,
              samples.size(), settledRss, lastRss, settledFds, maxFds);
  EXPECT_LE(lastRss - settledRss, 8 * 1024) << "memory grows";
  EXPECT_LE(maxFds, settledFds + 2) << "descriptors leak";
}

}  // namespace
}  // namespace skyvane::e2e
