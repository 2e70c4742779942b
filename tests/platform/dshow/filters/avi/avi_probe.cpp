/*
 * Ffprobe and ffmpeg are spawned through Run and their text output is parsed into values, while
 * the RIFF walk and the MD5 are computed in-process. Md5Hex over a frame from MakeFrame, passed
 * through DecodedFrame, yields the same lowercase hex form that FrameMd5s returns, so the two can
 * be compared as strings. ReadAviStructure builds a tree of chunks, and Find searches one level of
 * it at a time. No state is kept between calls, and failures show up as -1, an empty result or an
 * error text.
 */
#include "tests/platform/dshow/filters/avi/avi_probe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>

extern char** environ;

namespace avitest {

int Run(const std::vector<std::string>& argv, std::string* out) {
  int pipeFds[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the copy that dup2 puts on its stdout
  // does not inherit the flag and stays open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // With stdin at /dev/null the child can neither wait for nor swallow the caller's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pointers borrow from argv's strings, which outlive the spawn, and the list must end in a
  // null pointer. argv needs at least the program name.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so success is tested as 0 and not through errno.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  // The parent's write end is closed by now, otherwise read would never report end of file. Output
  // is drained before waitpid, and even when out is null, because a child facing a full pipe would
  // block and never exit.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out) out->append(buf, std::size_t(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status and is reported as -1, like a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const char* name) { return Run({name, "-version"}) == 0; }

namespace {
// Returns the first match, or an empty string when the key is absent. The pattern expects exactly
// one space after the colon, and key goes into the regex unescaped, so it must hold no
// metacharacters.
std::string JsonString(const std::string& json, const char* key) {
  std::smatch m;
  if (std::regex_search(json, m, std::regex(std::string("\"") + key + "\": \"([^\"]*)\""))) return m[1];
  return {};
}
long JsonNumber(const std::string& json, const char* key) {
  std::smatch m;
  // The optional quotes accept both forms, "width": 320 and "nb_frames": "25". A value such as
  // "N/A" does not match and gives -1.
  if (std::regex_search(json, m, std::regex(std::string("\"") + key + "\": \"?([0-9-]+)\"?"))) return std::stol(m[1]);
  return -1;
}
}  // namespace

std::optional<Probe> ProbeVideo(const std::string& path) {
  std::string json;
  if (Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
           "stream=codec_tag_string,pix_fmt,width,height,r_frame_rate,nb_frames,nb_read_frames", "-of",
           "json", path},
          &json) != 0)
    return std::nullopt;
  // A zero exit status alone does not prove that a video stream was found: keys missing from the
  // output leave empty strings and -1 here.
  Probe p;
  p.codecTag = JsonString(json, "codec_tag_string");
  p.pixFmt = JsonString(json, "pix_fmt");
  p.width = int(JsonNumber(json, "width"));
  p.height = int(JsonNumber(json, "height"));
  p.frameRate = JsonString(json, "r_frame_rate");
  p.frames = JsonNumber(json, "nb_frames");
  p.readFrames = JsonNumber(json, "nb_read_frames");
  return p;
}

std::vector<std::string> FrameMd5s(const std::string& path, bool copy, const std::string& seekSeconds) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error"};
  // Placed before -i, -ss seeks in the input; the single output frame is then the one at the seek
  // point.
  if (!seekSeconds.empty()) argv.insert(argv.end(), {"-ss", seekSeconds});
  argv.insert(argv.end(), {"-i", path});
  if (!seekSeconds.empty()) argv.insert(argv.end(), {"-frames:v", "1"});
  if (copy) argv.insert(argv.end(), {"-c", "copy"});
  argv.insert(argv.end(), {"-f", "framemd5", "-"});
  std::string out;
  if (Run(argv, &out) != 0) return {};
  std::vector<std::string> md5s;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Lines starting with # are framemd5's header. In the others the hash is the last
    // comma-separated field, after padding spaces.
    if (line.empty() || line[0] == '#') continue;
    const auto comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

bool DecodesCleanly(const std::string& path) {
  return Run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}) == 0;
}

// MD5 as RFC 1321 gives it.
std::string Md5Hex(const void* data, std::size_t bytes) {
  static const std::uint32_t K[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::vector<std::uint8_t> msg(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
  // Padding brings the length to 56 modulo 64, leaving 8 bytes for the bit count. 3 bytes of data
  // fill one block (3 + 1 + 52 + 8 = 64); 56 bytes no longer fit and take two, 128 in all.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  const std::uint64_t bits = std::uint64_t(bytes) * 8;
  for (int i = 0; i < 8; ++i) msg.push_back(std::uint8_t(bits >> (8 * i)));
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t block = 0; block < msg.size(); block += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = Le32(&msg[block + 4 * i]);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // Four rounds of 16 steps, each with its own mixing function and its own order of message
    // words; step 17, for example, reads word (5 * 17 + 1) % 16 = 6.
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) f = (b & c) | (~b & d), g = i;
      else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * i) % 16;
      const std::uint32_t t = d;
      d = c;
      c = b;
      // f was computed before the registers moved and a is still the old value, so this sum must
      // come before a is replaced by the saved d.
      const std::uint32_t x = a + f + K[i] + w[g];
      // A left rotation; the amounts in R lie between 4 and 23, so neither shift reaches 32, which
      // would be undefined.
      b = b + ((x << R[i]) | (x >> (32 - R[i])));
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  char hex[33];
  // Each word is printed low byte first. Every call also writes a terminator that the next one
  // overwrites; the last lands in hex[32], hence 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", (h[i / 4] >> (8 * (i % 4))) & 0xFF);
  return std::string(hex, 32);
}

namespace {
bool Planar(std::uint32_t fourcc) { return fourcc == Fcc("I420") || fourcc == Fcc("IYUV") || fourcc == Fcc("YV12"); }
}  // namespace

std::vector<std::uint8_t> MakeFrame(std::uint32_t fourcc, int width, int height, int index) {
  const std::size_t pixels = std::size_t(width) * std::size_t(height);
  // Planar layouts take 12 bits per pixel, and any other fourcc is sized at 2 bytes per pixel.
  std::vector<std::uint8_t> f(Planar(fourcc) ? pixels * 3 / 2 : pixels * 2);
  // An xorshift generator stuck at zero would stay there. The odd multiplier gives every index
  // from 0 up a nonzero seed, different for each index.
  std::uint32_t x = 0x9E3779B9u * std::uint32_t(index + 1);
  for (std::size_t i = 0; i < f.size(); ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    f[i] = std::uint8_t(x);
  }
  // For 4x2 the planes start at 0, 8 and 10, so bytes 8 and 10 are marked. Planar frames need at
  // least 4 pixels for the marks to fall in separate planes.
  if (Planar(fourcc)) {  // mark the chroma planes apart
    f[pixels] = 0x11;
    f[pixels + pixels / 4] = 0x22;
  }
  return f;
}

std::vector<std::uint8_t> DecodedFrame(std::uint32_t fourcc, int width, int height,
                                       const std::vector<std::uint8_t>& frame) {
  if (fourcc != Fcc("YV12")) return frame;
  // With 4x2, y is 8 and c is 2: the output is bytes 0-7, then 10-11, then 8-9. The frame must
  // hold at least y + 2 * c bytes.
  const std::size_t y = std::size_t(width) * std::size_t(height), c = y / 4;
  std::vector<std::uint8_t> out(frame.begin(), frame.begin() + std::ptrdiff_t(y));
  out.insert(out.end(), frame.begin() + std::ptrdiff_t(y + c), frame.begin() + std::ptrdiff_t(y + 2 * c));
  out.insert(out.end(), frame.begin() + std::ptrdiff_t(y), frame.begin() + std::ptrdiff_t(y + c));
  return out;
}

std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened before shifting, since p[3] << 24 as a signed int could run into the sign
  // bit. The bytes "RIFF" give 0x46464952, equal to Fcc("RIFF").
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

std::vector<std::uint8_t> ReadBytes(const std::string& path, std::uint64_t offset, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::pread(fd, out.data(), bytes, off_t(offset));
  ::close(fd);
  // The result is shorter than asked when the file ends early and empty when the read fails, so
  // callers must check its size before indexing.
  out.resize(n > 0 ? std::size_t(n) : 0);
  return out;
}

namespace {
// Reads the chunks in [begin, end); lists are entered except movi, whose chunks are many: only
// its non-frame chunks (the ix00 indexes) are kept.
bool ReadChunks(int fd, std::uint64_t begin, std::uint64_t end, std::vector<Chunk>& out, std::string& error, bool inMovi) {
  std::uint64_t at = begin;
  while (at + 8 <= end) {
    std::uint8_t h[12];
    // Twelve bytes cover a list's type as well, but 8 are enough: an empty chunk at the end of the
    // file has nothing after its header.
    if (::pread(fd, h, 12, off_t(at)) < 8) {
      error = "short read at " + std::to_string(at);
      return false;
    }
    Chunk c;
    c.id = Le32(h);
    c.size = Le32(h + 4);
    c.offset = at;
    // Chunks are padded to even length and the pad byte is not counted in size: a chunk at 100
    // with size 5 is followed by one at 114. The 64-bit sum cannot wrap for a 32-bit size.
    const std::uint64_t next = at + 8 + c.size + (c.size & 1);
    if (next > end) {
      error = "chunk at " + std::to_string(at) + " runs past its parent";
      return false;
    }
    if (c.id == Fcc("RIFF") || c.id == Fcc("LIST")) {
      c.listType = Le32(h + 8);
      // Children begin after the 4-byte list type, which size includes. A list whose size is below
      // 4 therefore starts past its own end and fails as stray bytes.
      if (!ReadChunks(fd, at + 12, at + 8 + c.size, c.children, error, c.listType == Fcc("movi"))) return false;
    }
    // The low 16 bits are the id's first two characters, so "00db" and "00dc" are both dropped
    // while "ix00" stays. Dropped chunks have still passed the bounds check above.
    if (!inMovi || (c.id & 0xFFFF) != (Fcc("00db") & 0xFFFF)) out.push_back(std::move(c));
    at = next;
  }
  if (at != end) {
    error = "stray bytes at " + std::to_string(at);
    return false;
  }
  return true;
}
}  // namespace

AviFile ReadAviStructure(const std::string& path) {
  AviFile f;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    f.error = "cannot open";
    return f;
  }
  struct stat st {};
  ::fstat(fd, &st);
  f.fileBytes = std::uint64_t(st.st_size);
  // An empty file passes with no riffs. After an error, riffs keeps the top-level chunks completed
  // before it.
  f.ok = ReadChunks(fd, 0, f.fileBytes, f.riffs, f.error, false);
  ::close(fd);
  if (f.ok && !f.riffs.empty()) {
    // The copy includes the list's 8-byte header, so a chunk inside hdrl sits in bytes at its own
    // offset minus hdrl's offset.
    if (const Chunk* hdrl = Find(f.riffs[0].children, "LIST", "hdrl"))
      f.bytes = ReadBytes(path, hdrl->offset, hdrl->size + 8);
  }
  return f;
}

// Looks at the given level only and returns the first match or null. The pointer refers into the
// caller's vector and is valid only while that stays unchanged. Both id strings must have at least
// four characters.
const Chunk* Find(const std::vector<Chunk>& chunks, const char* id, const char* listType) {
  const std::uint32_t want = Le32(reinterpret_cast<const std::uint8_t*>(id));
  for (const Chunk& c : chunks) {
    if (c.id != want) continue;
    if (listType && c.listType != Le32(reinterpret_cast<const std::uint8_t*>(listType))) continue;
    return &c;
  }
  return nullptr;
}

}  // namespace avitest
