// A recording past 1 GiB, written for real: the file continues as OpenDML and stays valid.
#include <gtest/gtest.h>

#include "tests/platform/dshow/filters/avi/avi_checks.h"

using namespace avitest;

namespace {

TEST(AviWriterLarge, RecordingPastOneGibStaysValid) {
  REQUIRE_FFPROBE();
  TempDir dir;
  const std::string path = dir.File("night.avi");
  const AviVideoFormat f = FormatOf("YUY2", 720, 480, 333667);
  // 1700 frames of 691200 bytes: 1.17 GB, one RIFF 'AVI ' and one 'AVIX'. Frames repeat with a
  // period of 64 so that the expected MD5s cost little.
  constexpr int kFrames = 1700;
  constexpr int kPatterns = 64;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::string> md5s;
  for (int i = 0; i < kPatterns; ++i) {
    frames.push_back(MakeFrame(f.fourcc, f.width, f.height, i));
    md5s.push_back(Md5Hex(frames.back().data(), frames.back().size()));
  }
  AviWriter w;
  ASSERT_EQ(w.Open(path, f), S_OK);
  for (int i = 0; i < kFrames; ++i)
    ASSERT_EQ(w.WriteFrame(frames[i % kPatterns].data(), f.imageBytes), S_OK) << "frame " << i;
  EXPECT_EQ(w.RiffCount(), 2u);
  ASSERT_EQ(w.Close(), S_OK);
  EXPECT_GT(w.FileBytes(), 0x40000000u);

  EXPECT_EQ(ExpectValidOpenDml(path, f, kFrames, 0x40000000), 2u);
  const auto probe = ProbeVideo(path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codecTag, "YUY2");
  EXPECT_EQ(probe->frames, kFrames);
  EXPECT_EQ(probe->readFrames, kFrames);
  const auto got = FrameMd5s(path, true);
  ASSERT_EQ(got.size(), std::size_t(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(got[i], md5s[i % kPatterns]) << "frame " << i;
  // A seek past the first RIFF lands on the right frame (55 s at 29.97: frame 1648).
  EXPECT_EQ(FrameMd5s(path, true, "55"), std::vector<std::string>{md5s[1648 % kPatterns]});
}

}  // namespace
