// The media module as the run time loads it: found beside the build's libraries, refused in one
// line that names the file and the loader's reason when it is missing or not the module, and a
// camera whose frames would need it refused its converted modes (its own stay usable) when it
// cannot be loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/dshow/filters/sources/media_module.h"
#include "platform/dshow/filters/sources/media_sources.h"
#include "platform/dshow/filters/sources/v4l2/camera_converter.h"
#include "platform/dshow/filters/sources/v4l2/simulated_v4l2.h"
#include "platform/kernel/log.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace sources {
namespace {

using skyvane::test::ChildProcess;
using skyvane::test::TempDir;

const std::string kBuiltModule = std::string(SKYVANE_BUILD_DIR) + "/lib/" + kMediaModuleFile;
constexpr const char* kMissingModule = "/nonexistent/skyvane/libskyvane_media.so";

TEST(MediaModule, LoadsTheBuildsModuleOrSaysWhyNotInOneLine) {
  TempDir dir("skyvane-media-module");
  const std::string text = dir.File("libskyvane_media.so");
  {
    std::ofstream out(text);
    for (int i = 0; i < 100; ++i) out << "not a shared object\n";
  }
  struct Case {
    std::string path;
    const char* why;  // null: it loads
  } cases[] = {
      {kBuiltModule, nullptr},
      {kMissingModule, "cannot open shared object file"},
      {text, "invalid ELF header"},
      // A shared object of the build that is not the module.
      {std::string(SKYVANE_BUILD_DIR) + "/lib/libskyvane_kernel.so", "undefined symbol: SkyvaneMediaModule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    const MediaModule* module = LoadMediaModuleFrom(c.path, &error);
    if (!c.why) {
      ASSERT_NE(module, nullptr) << error;
      EXPECT_EQ(module->version, kMediaModuleVersion);
      EXPECT_EQ(module->fileFrameIntervalHns(dir.File("missing.mkv")), 0);
      EXPECT_NE(module->makeCameraConverter(), nullptr);
      continue;
    }
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error.rfind("cannot load the media module " + c.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// This program carries the loader itself, so the module is not beside it: it is found by name,
// through the program's search path, and is the build's own.
TEST(MediaModule, TheRunTimeFindsTheModuleOfItsBuild) {
  std::string error;
  const MediaModule* found = LoadMediaModule(&error);
  ASSERT_NE(found, nullptr) << error;
  EXPECT_EQ(found, LoadMediaModuleFrom(kBuiltModule, &error));
}

// Run in a child whose SKYVANE_MEDIA_MODULE names a file that is not there.
TEST(MediaModuleChild, DISABLED_ACameraWithoutTheModuleKeepsItsOwnModes) {
  SimulatedCameraConfig config;
  config.paced = false;
  config.subtypes = {VideoSubtype::YUY2};
  config.sizes = {{1280, 720}};
  auto sim = std::make_shared<SimulatedV4l2>();
  sim->AddCamera("/dev/video0", config);
  auto camera = std::make_shared<V4l2Camera>(sim);
  ASSERT_TRUE(camera->Open("/dev/video0", nullptr));
  V4l2FrameSource source(camera);
  source.EnableConversion();
  const VideoFormat asked{VideoSubtype::I420, 320, 240, 0};
  ASSERT_TRUE(source.ConversionMode(320, 240)) << "the size is one conversion would make";
  EXPECT_FALSE(source.SetFormat(asked));
  EXPECT_FALSE(source.SetFormat(asked)) << "and again";
  const std::string error = source.LastError();
  EXPECT_EQ(error, std::string("/dev/video0: its frames cannot be converted: cannot load the media module ") +
                       kMissingModule + ": cannot open shared object file: No such file or directory");
  const std::vector<std::string> lines = skylog::RecentLines(200);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "capture: " + error), 1) << "said once";

  // The camera is as it was, and its own mode is still there to take.
  EXPECT_EQ(source.Current().width, 1280);
  ASSERT_TRUE(source.SetFormat(VideoFormat{VideoSubtype::YUY2, 1280, 720, 0}));
  std::string why;
  ASSERT_TRUE(source.StartStreaming(&why)) << why;
  std::vector<std::uint8_t> frame(FrameBytes(VideoSubtype::YUY2, 1280, 720));
  StopSignal stop;
  FrameSource::FrameInfo info;
  EXPECT_EQ(source.NextFrame(stop, frame.data(), frame.size(), &info), FrameSource::Result::Frame);
  source.StopStreaming();
}

TEST(MediaModule, ACameraWithoutTheModuleIsRefusedOnlyItsConvertedModes) {
  ChildProcess child = ChildProcess::RunTest("MediaModuleChild.DISABLED_ACameraWithoutTheModuleKeepsItsOwnModes",
                                             {{kMediaModuleVariable, kMissingModule}});
  EXPECT_EQ(child.Wait(), 0) << child.output();
  EXPECT_NE(child.output().find("[  PASSED  ] 1 test."), std::string::npos) << child.output();
}

}  // namespace
}  // namespace sources
