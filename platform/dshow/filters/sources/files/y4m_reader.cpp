#include "platform/dshow/filters/sources/files/y4m_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/com/wintypes.h"

namespace sources {

namespace {

constexpr std::string_view kSignature = "YUV4MPEG2";
constexpr std::string_view kFrameTag = "FRAME";
// Header lines longer than this are not a video file.
constexpr std::size_t kMaxLineBytes = 4096;
// Frame rates outside 1/100 to 1000 per second are not a video.
constexpr std::int64_t kMinIntervalHns = 10'000;
constexpr std::int64_t kMaxIntervalHns = 100 * kReferenceTimeUnitsPerSecond;

// Reads one line up to '\n' (not kept). False at end of file or when the line is too long.
bool ReadLine(std::FILE* f, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  for (;;) {
    const int c = std::fgetc(f);
    if (c == EOF) return false;
    if (c == '\n') return true;
    if (line->size() >= kMaxLineBytes) {
      *tooLong = true;
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
}

bool ParseInt(std::string_view text, int* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseRatio(std::string_view text, int* num, int* den) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  return ParseInt(text.substr(0, colon), num) && ParseInt(text.substr(colon + 1), den);
}

// What tells a file's content apart from what it held before: a write or a replacement changes
// the size, a time or the inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};

  explicit FileIdentity(const struct stat& st)
      : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim), changed(st.st_ctim) {}
  FileIdentity() = default;
  bool operator==(const FileIdentity& o) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified) &&
           same(changed, o.changed);
  }
};

// The frame index of the file indexed last, kept while that file stays as it was: every graph
// opens its source again, and a night of an hour has a hundred thousand frame headers to read.
struct FrameIndex {
  FileIdentity file;
  std::int64_t frameBytes = 0;
  std::vector<std::int64_t> offsets;
  std::string end;
};

class LastIndex {
 public:
  bool Find(const FileIdentity& file, std::int64_t frameBytes, FrameIndex* out) {
    std::lock_guard hold(lock_);
    if (!(index_.file == file) || index_.frameBytes != frameBytes || index_.offsets.empty()) return false;
    *out = index_;
    return true;
  }
  void Keep(FrameIndex index) {
    std::lock_guard hold(lock_);
    index_ = std::move(index);
  }

 private:
  std::mutex lock_;
  FrameIndex index_;
};

LastIndex& Indexed() {
  static LastIndex last;
  return last;
}

}  // namespace

Y4mReader::Y4mReader() = default;
Y4mReader::~Y4mReader() = default;

bool Y4mReader::Fail(std::string* error, const std::string& fault) {
  if (error) *error = path_ + ": " + fault;
  file_.reset();
  frameOffsets_.clear();
  return false;
}

bool Y4mReader::Open(const std::string& path, std::string* error) {
  path_ = path;
  info_ = Y4mInfo{};
  frameOffsets_.clear();
  // Opened without waiting, so that a FIFO or a device is refused instead of blocking the open
  // (a regular file reads the same either way).
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(error, std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(error, "not a regular file");
  }
  file_.reset(fdopen(fd, "rb"));
  if (!file_) {
    close(fd);
    return Fail(error, std::string("cannot open: ") + std::strerror(errno));
  }
  std::FILE* f = file_.get();
  const std::int64_t fileBytes = st.st_size;

  std::string line;
  bool tooLong = false;
  if (!ReadLine(f, &line, &tooLong)) return Fail(error, tooLong ? "bad header: line too long" : "bad header: no header line");
  std::string_view header(line);
  if (header.substr(0, kSignature.size()) != kSignature ||
      (header.size() > kSignature.size() && header[kSignature.size()] != ' '))
    return Fail(error, "bad header: not a YUV4MPEG2 file");

  bool haveWidth = false, haveHeight = false;
  std::size_t pos = kSignature.size();
  while (pos < header.size()) {
    if (header[pos] == ' ') {
      ++pos;
      continue;
    }
    const std::size_t end = std::min(header.find(' ', pos), header.size());
    const std::string_view tag = header.substr(pos, end - pos);
    const std::string_view value = tag.substr(1);
    pos = end;
    switch (tag[0]) {
      case 'W':
        if (!ParseInt(value, &info_.width)) return Fail(error, "bad header: width '" + std::string(value) + "'");
        haveWidth = true;
        break;
      case 'H':
        if (!ParseInt(value, &info_.height)) return Fail(error, "bad header: height '" + std::string(value) + "'");
        haveHeight = true;
        break;
      case 'F':
        if (!ParseRatio(value, &info_.rateNumerator, &info_.rateDenominator) || info_.rateNumerator <= 0 ||
            info_.rateDenominator <= 0)
          return Fail(error, "bad header: frame rate '" + std::string(value) + "'");
        break;
      case 'C':
        if (value == "420jpeg" || value == "420mpeg2" || value == "420paldv" || value == "420")
          info_.chroma = Y4mChroma::C420;
        else if (value == "422")
          info_.chroma = Y4mChroma::C422;
        else if (value == "mono")
          info_.chroma = Y4mChroma::Mono;
        else
          return Fail(error, "unsupported colour space C" + std::string(value) + " (4:2:0, 4:2:2 or mono 8-bit)");
        break;
      case 'I':  // interlacing, pixel aspect and vendor extensions do not change the bytes
      case 'A':
      case 'X':
        break;
      default:
        return Fail(error, "bad header: unknown tag '" + std::string(tag) + "'");
    }
  }
  if (!haveWidth || !haveHeight) return Fail(error, "bad header: width and height are required");
  if (info_.width <= 0 || info_.height <= 0 || info_.width > kY4mMaxDimension || info_.height > kY4mMaxDimension)
    return Fail(error, "absurd size " + std::to_string(info_.width) + "x" + std::to_string(info_.height));
  if (info_.width % 2 != 0 || info_.height % 2 != 0)
    return Fail(error, "odd size " + std::to_string(info_.width) + "x" + std::to_string(info_.height) +
                           " (the YUV layouts need even sizes)");
  info_.frameIntervalHns =
      (static_cast<std::int64_t>(info_.rateDenominator) * kReferenceTimeUnitsPerSecond + info_.rateNumerator / 2) /
      info_.rateNumerator;
  if (info_.frameIntervalHns < kMinIntervalHns || info_.frameIntervalHns > kMaxIntervalHns)
    return Fail(error, "absurd frame rate " + std::to_string(info_.rateNumerator) + ":" +
                           std::to_string(info_.rateDenominator));

  lumaBytes_ = static_cast<std::size_t>(info_.width) * static_cast<std::size_t>(info_.height);
  switch (info_.chroma) {
    case Y4mChroma::C420: chromaBytes_ = lumaBytes_ / 4; break;
    case Y4mChroma::C422: chromaBytes_ = lumaBytes_ / 2; break;
    case Y4mChroma::Mono: chromaBytes_ = 0; break;
  }
  const auto frameBytes = static_cast<std::int64_t>(lumaBytes_ + 2 * chromaBytes_);

  // Index every whole frame now, so that a damaged one is not met in the middle of a night. The
  // file plays up to its last whole frame: a frame cut short (a recording that was cut off) or
  // anything after the frames that is no frame ends it. Without a whole frame it is refused.
  const FileIdentity identity(st);
  FrameIndex index;
  if (!Indexed().Find(identity, frameBytes, &index)) {
    index = FrameIndex{identity, frameBytes, {}, {}};
    for (;;) {
      const std::int64_t frameStart = ftello(f);
      const std::string frame = std::to_string(index.offsets.size());
      if (!ReadLine(f, &line, &tooLong)) {
        if (tooLong) index.end = "bad frame header at frame " + frame;
        else if (!line.empty()) index.end = "short frame " + frame + ": the frame header is cut off";
        break;
      }
      std::string_view tag(line);
      if (tag.substr(0, kFrameTag.size()) != kFrameTag ||
          (tag.size() > kFrameTag.size() && tag[kFrameTag.size()] != ' ')) {
        index.end = "bad frame header at frame " + frame + " (byte " + std::to_string(frameStart) + ")";
        break;
      }
      const std::int64_t dataStart = ftello(f);
      if (dataStart + frameBytes > fileBytes) {
        index.end = "short frame " + frame + ": " + std::to_string(fileBytes - dataStart) + " of " +
                    std::to_string(frameBytes) + " bytes";
        break;
      }
      index.offsets.push_back(dataStart);
      if (fseeko(f, dataStart + frameBytes, SEEK_SET) != 0) return Fail(error, "cannot seek");
    }
    // What the end says is what ends the frames before the end of the file.
    if (index.offsets.empty()) return Fail(error, index.end.empty() ? "no frames" : index.end);
    Indexed().Keep(index);
  }
  frameOffsets_ = std::move(index.offsets);
  info_.frameCount = frameOffsets_.size();
  info_.unplayedEnd = std::move(index.end);
  raw_.resize(static_cast<std::size_t>(frameBytes));
  grey_.assign(static_cast<std::size_t>(info_.width / 2), 128);
  return true;
}

bool Y4mReader::ReadFrame(std::size_t index, VideoSubtype subtype, std::uint8_t* dst, std::string* error) {
  if (!file_ || index >= frameOffsets_.size()) {
    if (error) *error = path_ + ": no frame " + std::to_string(index);
    return false;
  }
  std::FILE* f = file_.get();
  if (fseeko(f, frameOffsets_[index], SEEK_SET) != 0 || std::fread(raw_.data(), 1, raw_.size(), f) != raw_.size()) {
    if (error) *error = path_ + ": short frame " + std::to_string(index) + ": the file changed while playing";
    return false;
  }
  PlanarFrame src;
  src.y = raw_.data();
  src.yStride = info_.width;
  if (info_.chroma == Y4mChroma::Mono) {
    src.u = src.v = grey_.data();
    src.uvStride = 0;
    src.chromaRowsShift = 0;
  } else {
    src.u = raw_.data() + lumaBytes_;
    src.v = src.u + chromaBytes_;
    src.uvStride = info_.width / 2;
    src.chromaRowsShift = info_.chroma == Y4mChroma::C420 ? 1 : 0;
  }
  PackFrame(src, info_.width, info_.height, subtype, dst);
  return true;
}

}  // namespace sources
