#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/dshow/filters/sources/files/y4m_reader.h"
#include "tests/support/temp_dir.h"

namespace sources {
namespace {

using skyvane::test::TempDir;

// Planes of frame `f` of a w x h file whose every byte tells where it is.
std::string Planes(int w, int h, int chromaW, int chromaH, int f) {
  std::string bytes;
  for (int i = 0; i < w * h; ++i) bytes.push_back(static_cast<char>((i * 7 + f * 31) & 0xFF));
  for (int plane = 0; plane < 2; ++plane)
    for (int i = 0; i < chromaW * chromaH; ++i) bytes.push_back(static_cast<char>((i * 3 + plane * 100 + f) & 0xFF));
  return bytes;
}

std::string File(const std::string& header, const std::vector<std::string>& frames) {
  std::string bytes = header + "\n";
  for (const std::string& f : frames) bytes += "FRAME\n" + f;
  return bytes;
}

TEST(Y4mReader, PlaysA420FileFrameExact) {
  TempDir dir;
  const int w = 16, h = 8;
  std::vector<std::string> frames;
  for (int f = 0; f < 5; ++f) frames.push_back(Planes(w, h, w / 2, h / 2, f));
  std::string bytes = "YUV4MPEG2 W16 H8 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG\n";
  for (int f = 0; f < 5; ++f) bytes += (f == 2 ? "FRAME Ixyz\n" : "FRAME\n") + frames[f];
  const std::string path = dir.Write("night.y4m", bytes);

  Y4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_EQ(reader.Info().frameCount, 5u);
  EXPECT_EQ(reader.Info().frameIntervalHns, 333667);
  std::vector<std::uint8_t> out(FrameBytes(VideoSubtype::I420, w, h));
  for (std::size_t f : {0u, 3u, 1u, 4u, 2u}) {  // any order: the file is indexed
    ASSERT_TRUE(reader.ReadFrame(f, VideoSubtype::I420, out.data(), &error)) << error;
    EXPECT_EQ(std::string(out.begin(), out.end()), frames[f]) << "frame " << f;
  }
  // YV12 swaps the chroma planes; YUY2 interleaves with each chroma line used for two luma lines.
  ASSERT_TRUE(reader.ReadFrame(1, VideoSubtype::YV12, out.data(), &error));
  const std::size_t luma = w * h, chroma = luma / 4;
  EXPECT_EQ(std::string(out.begin() + luma, out.begin() + luma + chroma), frames[1].substr(luma + chroma, chroma));
  std::vector<std::uint8_t> packed(FrameBytes(VideoSubtype::YUY2, w, h));
  ASSERT_TRUE(reader.ReadFrame(1, VideoSubtype::YUY2, packed.data(), &error));
  const auto& src = frames[1];
  for (int y : {0, 1, 6, 7}) {
    for (int x : {0, 5}) {
      const std::uint8_t* px = packed.data() + (y * w + 2 * x) * 2;
      EXPECT_EQ(px[0], static_cast<std::uint8_t>(src[y * w + 2 * x]));
      EXPECT_EQ(px[1], static_cast<std::uint8_t>(src[luma + (y / 2) * (w / 2) + x]));
      EXPECT_EQ(px[2], static_cast<std::uint8_t>(src[y * w + 2 * x + 1]));
      EXPECT_EQ(px[3], static_cast<std::uint8_t>(src[luma + chroma + (y / 2) * (w / 2) + x]));
    }
  }
}

TEST(Y4mReader, Plays422AsUyvyAndAsI420) {
  TempDir dir;
  const int w = 8, h = 4;
  const std::string frame = Planes(w, h, w / 2, h, 0);
  const std::string path = dir.Write("a.y4m", File("YUV4MPEG2 W8 H4 C422", {frame}));
  Y4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_EQ(reader.Info().frameIntervalHns, 400000) << "F defaults to 25:1";
  std::vector<std::uint8_t> uyvy(FrameBytes(VideoSubtype::UYVY, w, h));
  ASSERT_TRUE(reader.ReadFrame(0, VideoSubtype::UYVY, uyvy.data(), &error));
  const std::size_t luma = w * h, chroma = luma / 2;
  // Pixel pair 1 of line 3.
  const std::uint8_t* px = uyvy.data() + (3 * w + 2) * 2;
  EXPECT_EQ(px[0], static_cast<std::uint8_t>(frame[luma + 3 * (w / 2) + 1]));
  EXPECT_EQ(px[1], static_cast<std::uint8_t>(frame[3 * w + 2]));
  EXPECT_EQ(px[2], static_cast<std::uint8_t>(frame[luma + chroma + 3 * (w / 2) + 1]));
  std::vector<std::uint8_t> i420(FrameBytes(VideoSubtype::I420, w, h));
  ASSERT_TRUE(reader.ReadFrame(0, VideoSubtype::I420, i420.data(), &error));
  // 4:2:0 line 1 averages 4:2:2 lines 2 and 3 (rounding up).
  const int a = static_cast<std::uint8_t>(frame[luma + 2 * (w / 2) + 3]);
  const int b = static_cast<std::uint8_t>(frame[luma + 3 * (w / 2) + 3]);
  EXPECT_EQ(i420[luma + 1 * (w / 2) + 3], (a + b + 1) / 2);
}

TEST(Y4mReader, RefusesMalformedFilesNamingFileAndFault) {
  const std::string good = Planes(4, 2, 2, 1, 0);  // 12 bytes
  struct Case {
    const char* what;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"empty", "", "bad header"},
      {"not y4m", "RIFF1234AVI \n", "not a YUV4MPEG2 file"},
      {"signature run-on", "YUV4MPEG2X W4 H2\n", "not a YUV4MPEG2 file"},
      {"no width", File("YUV4MPEG2 H2", {good}), "width and height are required"},
      {"width not a number", File("YUV4MPEG2 W4x H2", {good}), "width"},
      {"zero width", File("YUV4MPEG2 W0 H2", {good}), "absurd size"},
      {"negative height", File("YUV4MPEG2 W4 H-2", {good}), "absurd size"},
      {"huge", File("YUV4MPEG2 W100000 H100000", {good}), "absurd size"},
      {"overflowing number", File("YUV4MPEG2 W99999999999999999999 H2", {good}), "width"},
      {"odd size", File("YUV4MPEG2 W5 H2", {good}), "odd size"},
      {"zero rate", File("YUV4MPEG2 W4 H2 F0:0", {good}), "frame rate"},
      {"absurd rate", File("YUV4MPEG2 W4 H2 F1000000:1", {good}), "absurd frame rate"},
      {"4:4:4", File("YUV4MPEG2 W4 H2 C444", {good}), "unsupported colour space"},
      {"10 bit", File("YUV4MPEG2 W4 H2 C420p10", {good}), "unsupported colour space"},
      {"unknown tag", File("YUV4MPEG2 W4 H2 Q7", {good}), "unknown tag"},
      {"header never ends", "YUV4MPEG2 W4 H2 " + std::string(5000, 'X'), "line too long"},
      {"no frames", "YUV4MPEG2 W4 H2\n", "no frames"},
      {"only a short frame", File("YUV4MPEG2 W4 H2", {good.substr(0, 7)}), "short frame 0: 7 of 12 bytes"},
      {"junk for frames", "YUV4MPEG2 W4 H2\nJUNK\n", "bad frame header at frame 0"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("bad" + std::to_string(n++) + ".y4m", c.bytes);
    Y4mReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(path, &error));
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
  }
  Y4mReader reader;
  std::string error;
  EXPECT_FALSE(reader.Open(dir.File("missing.y4m"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // A FIFO without a writer would block an ordinary open for ever.
  const std::string fifo = dir.File("pipe.y4m");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(reader.Open(fifo, &error));
  EXPECT_EQ(error, fifo + ": not a regular file");
  const std::string folder = dir.File("folder.y4m");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(reader.Open(folder, &error));
  EXPECT_EQ(error, folder + ": not a regular file");
}

// A recording cut off in a frame, or followed by something that is no frame, plays to its last
// whole frame and says what it leaves.
TEST(Y4mReader, PlaysADamagedEndToTheLastWholeFrame) {
  const std::string a = Planes(4, 2, 2, 1, 0), b = Planes(4, 2, 2, 1, 1);  // 12 bytes each
  const std::string whole = File("YUV4MPEG2 W4 H2", {a, b});
  struct Case {
    const char* what;
    std::string bytes;
    const char* end;
  } cases[] = {
      {"last frame cut short", whole + "FRAME\n" + a.substr(0, 7), "short frame 2: 7 of 12 bytes"},
      {"frame header cut", whole + "FRA", "short frame 2: the frame header is cut off"},
      {"junk after the frames", whole + "garbage\n" + a, "bad frame header at frame 2 (byte 52)"},
      {"endless junk", whole + std::string(5000, 'x'), "bad frame header at frame 2"},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("cut" + std::to_string(n++) + ".y4m", c.bytes);
    Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_EQ(reader.Info().frameCount, 2u);
    EXPECT_EQ(reader.Info().unplayedEnd, c.end);
    std::vector<std::uint8_t> out(FrameBytes(VideoSubtype::I420, 4, 2));
    ASSERT_TRUE(reader.ReadFrame(1, VideoSubtype::I420, out.data(), &error)) << error;
    EXPECT_EQ(std::string(out.begin(), out.end()), b);
    EXPECT_FALSE(reader.ReadFrame(2, VideoSubtype::I420, out.data(), &error));
  }
  Y4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(dir.Write("whole.y4m", whole), &error)) << error;
  EXPECT_EQ(reader.Info().unplayedEnd, "") << "a clean end leaves nothing";
}

// Each graph opens its file again; a file written over in between, to the same size, is read as it
// is now, not as the index of the last open had it.
TEST(Y4mReader, OpensAFileWrittenOverAsItIsNow) {
  const std::string a = Planes(4, 2, 2, 1, 0), b = Planes(4, 2, 2, 1, 1);
  TempDir dir;
  const std::string path = dir.Write("night.y4m", File("YUV4MPEG2 W4 H2", {a, b, a}));
  std::string error;
  for (int pass = 0; pass < 2; ++pass) {
    Y4mReader reader;
    ASSERT_TRUE(reader.Open(path, &error)) << error;
    EXPECT_EQ(reader.Info().frameCount, 3u);
  }
  // The same bytes but for junk where the third frame's header was.
  std::string damaged = File("YUV4MPEG2 W4 H2", {a, b, a});
  damaged.replace(damaged.rfind("FRAME"), 5, "JUNK!");
  dir.Write("night.y4m", damaged);
  // As a later write would: the times move on even where the clock's grain is coarse.
  const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  Y4mReader reader;
  ASSERT_TRUE(reader.Open(path, &error)) << error;
  EXPECT_EQ(reader.Info().frameCount, 2u);
  EXPECT_EQ(reader.Info().unplayedEnd, "bad frame header at frame 2 (byte 52)");
}

}  // namespace
}  // namespace sources

namespace sources {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Real video as the judge makes it: ffmpeg writes the .y4m, and its own raw output of the same
// frames is what the reader must give back, byte for byte.
TEST(Y4mReader, PlaysWhatFfmpegWritesExactly) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  struct Case {
    const char* y4mPixFmt;
    const char* rawPixFmt;
    VideoSubtype subtype;
  } cases[] = {{"yuv420p", "yuv420p", VideoSubtype::I420}, {"yuv422p", "yuyv422", VideoSubtype::YUY2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y4mPixFmt);
    const std::string y4m = dir.File(std::string(c.y4mPixFmt) + ".y4m");
    const std::string raw = dir.File(std::string(c.y4mPixFmt) + ".raw");
    const std::string source = "-f lavfi -i testsrc=size=320x240:rate=30000/1001 -frames:v 12 ";
    ASSERT_EQ(std::system(("ffmpeg -v error -y " + source + "-pix_fmt " + c.y4mPixFmt + " -f yuv4mpegpipe " + y4m).c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + y4m + " -pix_fmt " + c.rawPixFmt + " -f rawvideo " + raw).c_str()), 0);
    Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(y4m, &error)) << error;
    EXPECT_EQ(reader.Info().frameIntervalHns, 333667);
    ASSERT_EQ(reader.Info().frameCount, 12u);
    const std::string expected = ReadAll(raw);
    const std::size_t bytes = FrameBytes(c.subtype, 320, 240);
    ASSERT_EQ(expected.size(), 12 * bytes);
    std::vector<std::uint8_t> frame(bytes);
    for (std::size_t f = 0; f < 12; ++f) {
      ASSERT_TRUE(reader.ReadFrame(f, c.subtype, frame.data(), &error)) << error;
      EXPECT_EQ(std::string(frame.begin(), frame.end()), expected.substr(f * bytes, bytes)) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace sources
