#include "tests/support/dv_frames.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace skyvane::test {
namespace {

constexpr int kDifBytes = 80;
constexpr int kBlocksPerSequence = 150;

// The section type of each block of a DIF sequence: header, subcode, video auxiliary, audio, video.
int SectionOf(int block) {
  if (block == 0) return 0;
  if (block < 3) return 1;
  if (block < 6) return 2;
  return (block - 6) % 16 == 0 ? 3 : 4;
}

// Writes `bits` bits of value at bit position `at`.
void PutBits(std::uint8_t* data, int at, unsigned value, int bits) {
  for (int i = 0; i < bits; ++i, ++at) {
    const std::uint8_t mask = std::uint8_t(0x80 >> (at & 7));
    if (value >> (bits - 1 - i) & 1)
      data[at >> 3] |= mask;
    else
      data[at >> 3] &= std::uint8_t(~mask);
  }
}

bool RunFfmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {FindProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  ChildProcess ffmpeg(args);
  return ffmpeg.Wait() == 0;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::vector<std::uint8_t> FlatDvFrame(bool system625, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
  const int sequences = system625 ? 12 : 10;
  std::vector<std::uint8_t> frame(std::size_t(sequences) * kBlocksPerSequence * kDifBytes, 0xFF);
  for (int s = 0; s < sequences; ++s) {
    for (int b = 0; b < kBlocksPerSequence; ++b) {
      std::uint8_t* dif = frame.data() + (std::size_t(s) * kBlocksPerSequence + b) * kDifBytes;
      dif[0] = std::uint8_t(SectionOf(b) << 5 | 0x1F);
      dif[1] = std::uint8_t(s << 4 | 0x07);
      dif[2] = 0;
      if (b == 0) dif[3] = system625 ? 0xBF : 0x3F;  // the 625/525 flag of the header block
      if (SectionOf(b) != 4) continue;
      dif[3] = 0x0F;  // status 0, quantisation number 15
      static constexpr int kStart[] = {4, 18, 32, 46, 60, 70};
      for (int block = 0; block < 6; ++block) {
        const int level = block < 4 ? y : block == 4 ? cr : cb;
        const int dc = 2 * (level - 128);
        const int at = kStart[block] * 8;
        PutBits(dif, at, unsigned(dc) & 0x1FF, 9);
        PutBits(dif, at + 9, 0, 3);          // 8-8 transform, class 0
        PutBits(dif, at + 12, 0b0110, 4);    // end of block
      }
    }
  }
  return frame;
}

std::vector<std::uint8_t> EncodeDvWithFfmpeg(const std::string& lavfiSource, int frames, bool system625,
                                             const std::vector<std::string>& encoderOptions) {
  TempDir dir("dv-encode");
  std::vector<std::string> args = {"-f", "lavfi", "-i", lavfiSource, "-frames:v", std::to_string(frames)};
  args.insert(args.end(), encoderOptions.begin(), encoderOptions.end());
  for (const char* a : {"-c:v", "dvvideo", "-pix_fmt", system625 ? "yuv420p" : "yuv411p", "-f", "dv"}) args.push_back(a);
  args.push_back(dir.File("frames.dv"));
  if (!RunFfmpeg(args)) return {};
  return Bytes(ReadFile(dir.File("frames.dv")));
}

std::vector<std::uint8_t> DecodeDvWithFfmpeg(const std::vector<std::uint8_t>& frames, bool system625) {
  TempDir dir("dv-decode");
  WriteFile(dir.File("frames.dv"), std::string(frames.begin(), frames.end()));
  if (!RunFfmpeg({"-f", "dv", "-i", dir.File("frames.dv"), "-f", "rawvideo", "-pix_fmt",
                  system625 ? "yuv420p" : "yuv411p", dir.File("frames.yuv")}))
    return {};
  return Bytes(ReadFile(dir.File("frames.yuv")));
}

bool HaveFfmpeg() { return !FindProgram("ffmpeg").empty(); }

}  // namespace skyvane::test
