// Judges of written AVI files: ffprobe and ffmpeg run as child processes, a reader of the RIFF
// structure for the header fields ffprobe does not look at, and test frames with their MD5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace avitest {

// Runs argv[0] from PATH with the arguments (no shell); returns its exit status, or -1 when it
// could not run. Standard output goes to *out when given, standard error is dropped.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr);
bool HaveProgram(const char* name);

struct Probe {
  std::string codecTag;
  std::string pixFmt;
  int width = 0;
  int height = 0;
  std::string frameRate;  // r_frame_rate, "30000/1001"
  long frames = -1;       // nb_frames, from the headers
  long readFrames = -1;   // nb_read_frames, counted by decoding
};
std::optional<Probe> ProbeVideo(const std::string& path);

// One MD5 per frame, from ffmpeg's framemd5: of each chunk's bytes when copy is set, else of the
// decoded picture. Empty when ffmpeg failed.
std::vector<std::string> FrameMd5s(const std::string& path, bool copy, const std::string& seekSeconds = "");
// ffmpeg decodes the whole file with -xerror (fails on a truncated or undecodable frame).
bool DecodesCleanly(const std::string& path);

std::string Md5Hex(const void* data, std::size_t bytes);

// A frame of the given layout filled with a pattern that differs from frame to frame and from
// plane to plane, so a swapped plane or a dropped frame changes the MD5.
std::vector<std::uint8_t> MakeFrame(std::uint32_t fourcc, int width, int height, int index);
// The picture ffmpeg decodes from that frame: YV12 comes out as I420 (its chroma planes swapped).
std::vector<std::uint8_t> DecodedFrame(std::uint32_t fourcc, int width, int height,
                                       const std::vector<std::uint8_t>& frame);

// The RIFF structure of a written file, read back with plain file reads.
struct Chunk {
  std::uint32_t id = 0;
  std::uint32_t listType = 0;  // for RIFF and LIST
  std::uint64_t offset = 0;    // of the chunk header
  std::uint32_t size = 0;
  std::vector<Chunk> children;
};
struct AviFile {
  std::uint64_t fileBytes = 0;
  std::vector<Chunk> riffs;  // top level
  std::vector<std::uint8_t> bytes;  // the first RIFF's hdrl, as written
  bool ok = false;
  std::string error;
};
AviFile ReadAviStructure(const std::string& path);
const Chunk* Find(const std::vector<Chunk>& chunks, const char* id, const char* listType = nullptr);
std::uint32_t Le32(const std::uint8_t* p);
std::uint16_t Le16(const std::uint8_t* p);
std::vector<std::uint8_t> ReadBytes(const std::string& path, std::uint64_t offset, std::size_t bytes);
constexpr std::uint32_t Fcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

}  // namespace avitest
