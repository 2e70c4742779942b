// The station on video files that FFmpeg decodes: the same night as a Y4M file, coded as H.264 in
// mp4 and H.265 in mkv at twice its size, gives the same events in fast mode, and the same clips on
// every run. A stream that cannot be reached is a device that cannot be connected (UM009), with no
// password in the log. FFmpeg's libraries are loaded for a video file and for nothing else; without
// the module that holds them, a video file is a source that cannot be opened (UE002).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/night.h"
#include "tests/e2e/station_run.h"

namespace skyvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kMinFrames = 8;
const std::vector<Meteor> kMeteors = {{150, 8, 40, 30, 200, 110}, {450, 12, 300, 20, 60, 220}};
constexpr int kFrames = 700;

struct Event {
  int frames;
  std::int64_t offset;  // seconds after the first clip's start
  // The names count whole seconds from a start that falls anywhere within one: a second either way.
  friend bool operator==(const Event& a, const Event& b) {
    return a.frames == b.frames && a.offset - b.offset <= 1 && b.offset - a.offset <= 1;
  }
};

class StationMedia : public StationTest {
 protected:
  void SetUp() override {
    WriteNight(work.File("night.y4m"), kFrames, kMeteors);
    RegisterModule();
    WriteSettings([](SettingsStore& s) { s.mdt_min = kMinFrames; });
  }
  // Codes the night at 640 x 480 (each pixel four) with the encoder given.
  std::string Encode(const std::string& name, const std::string& codec) {
    const std::string out = work.File(name);
    const std::string command = "ffmpeg -v error -y -i '" + work.File("night.y4m") +
                                "' -vf scale=640:480:flags=neighbor -pix_fmt yuv420p " + codec + " '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  std::vector<Event> RunNight(const std::string& sources) {
    const StationResult run = Run(sources, 120s);
    EXPECT_EQ(run.status, 0) << run.log;
    std::vector<Event> events;
    const std::vector<std::string> clips = Clips();
    for (const std::string& clip : clips)
      events.push_back({ProbeFrameCount(clipDir.File(clip)), ClipNameTime(clip) - ClipNameTime(clips.front())});
    for (const std::string& name : Files("M2", "")) std::remove(clipDir.File(name).c_str());
    return events;
  }
};

TEST_F(StationMedia, FilesInFastModeGiveTheEventsOfTheSameNightAsY4m) {
  const std::vector<Event> y4m = RunNight("y4m:" + work.File("night.y4m") + "?fast");
  ASSERT_EQ(y4m.size(), kMeteors.size());
  for (std::size_t i = 0; i < y4m.size(); ++i) EXPECT_EQ(y4m[i].frames, kMeteors[i].frames + 2 + kLeapFrames + kTailFrames);

  const std::string mp4 = Encode("night.mp4", "-c:v libx264 -crf 14 -preset veryfast");
  const std::string mkv = Encode("night.mkv", "-c:v libx265 -crf 14 -preset ultrafast -x265-params log-level=error");
  EXPECT_EQ(RunNight("file:" + mp4 + "?fast"), y4m) << "H.264 in mp4";
  EXPECT_EQ(RunNight("file:" + mp4 + "?fast"), y4m) << "H.264 in mp4, again";
  EXPECT_EQ(RunNight("file:" + mkv + "?fast"), y4m) << "H.265 in mkv";
}

TEST_F(StationMedia, AStreamThatCannotBeReachedIsADeviceThatCannotConnect) {
  const StationResult run = Run("rtsp://admin:hunter2@127.0.0.1:9/night?timeout=1", 60s, [](test::ChildProcess& station) {
    std::this_thread::sleep_for(5s);
    station.Kill(SIGTERM);
  });
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("UM009:Resolution or Media type not matched"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("hunter2"), std::string::npos) << run.log;
}

// The dynamic loader's account of the files it loads (glibc's LD_DEBUG) tells what each run mapped.
TEST_F(StationMedia, LoadsFfmpegForAVideoFileAndForNothingElse) {
  const std::string mp4 = Encode("night.mp4", "-c:v libx264 -crf 14 -preset veryfast");
  extraEnv = {{"LD_DEBUG", "files"}};
  struct Case {
    std::string sources;
    bool ffmpeg;
  } cases[] = {
      {"synthetic:sky?length=2s,fast", false},
      {"y4m:" + work.File("night.y4m") + "?fast", false},
      {"file:" + mp4 + "?fast", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sources);
    const StationResult run = Run(c.sources, 120s);
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("closing: the source has ended"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("/libskyvane_media.so [0];  dynamically loaded") != std::string::npos, c.ffmpeg);
    EXPECT_EQ(run.log.find("file=libavcodec.so") != std::string::npos, c.ffmpeg);
    EXPECT_EQ(run.log.find("file=libavformat.so") != std::string::npos, c.ffmpeg);
  }
}

TEST_F(StationMedia, AVideoFileWithoutTheMediaModuleIsASourceThatCannotBeOpened) {
  const std::string module = work.File("libskyvane_media.so");  // not there
  extraEnv = {{"SKYVANE_MEDIA_MODULE", module}};
  // FFmpeg would read the Y4M night as well as any video file.
  const StationResult run = Run("file:" + work.File("night.y4m") + "?fast", 60s);
  EXPECT_EQ(run.status, 255) << run.log;
  const std::string why = work.File("night.y4m") + ": cannot load the media module " + module +
                          ": cannot open shared object file: No such file or directory\n";
  EXPECT_NE(run.log.find("cannot be opened: " + why.substr(0, why.size() - 1) + ": a start ends with UE002"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("skyvane: capture: " + why), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("UE002"), std::string::npos) << run.log;
  EXPECT_TRUE(Clips().empty());
}

}  // namespace
}  // namespace skyvane::e2e
