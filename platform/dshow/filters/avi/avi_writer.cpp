#include "platform/dshow/filters/avi/avi_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "platform/com/guid.h"
#include "platform/dshow/base/video_format.h"

namespace {

constexpr DWORD Fourcc(const char (&s)[5]) { return MakeFourcc(s[0], s[1], s[2], s[3]); }

constexpr DWORD kRiff = Fourcc("RIFF");
constexpr DWORD kList = Fourcc("LIST");
constexpr DWORD kJunk = Fourcc("JUNK");
constexpr DWORD kFrameChunk = Fourcc("00db");
constexpr DWORD kStandardIndexChunk = Fourcc("ix00");

constexpr REFERENCE_TIME kDefaultFrameIntervalHns = 333667;  // 29.97 frames per second
constexpr LONG kMaxDimension = 16384;

// avih flags.
constexpr DWORD AVIF_HASINDEX = 0x10;
constexpr DWORD AVIF_ISINTERLEAVED = 0x100;
constexpr DWORD AVIF_TRUSTCKTYPE = 0x800;
// idx1 flag of a key frame; every uncompressed frame is one.
constexpr DWORD AVIIF_KEYFRAME = 0x10;
// bIndexType of OpenDML indexes.
constexpr BYTE AVI_INDEX_OF_INDEXES = 0x00;
constexpr BYTE AVI_INDEX_OF_CHUNKS = 0x01;

// Layout of the first RIFF's headers. Offsets are absolute in the file.
constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kListHeaderBytes = 12;
constexpr std::size_t kAvihOffset = 24;  // after 'RIFF' size 'AVI ' 'LIST' size 'hdrl'
constexpr std::size_t kAvihBytes = 56;
constexpr std::size_t kAvihData = kAvihOffset + kChunkHeaderBytes;
constexpr std::size_t kStrlOffset = kAvihData + kAvihBytes;
constexpr std::size_t kStrhOffset = kStrlOffset + kListHeaderBytes;
constexpr std::size_t kStrhBytes = 56;
constexpr std::size_t kStrhData = kStrhOffset + kChunkHeaderBytes;
constexpr std::size_t kStrfOffset = kStrhData + kStrhBytes;
constexpr std::size_t kStrfBytes = 40;  // BITMAPINFOHEADER
constexpr std::size_t kStrfData = kStrfOffset + kChunkHeaderBytes;
constexpr std::size_t kIndxOffset = kStrfData + kStrfBytes;
constexpr std::size_t kSuperIndexHeaderBytes = 24;
constexpr std::size_t kSuperIndexEntryBytes = 16;
constexpr std::size_t kDmlhBytes = 248;
constexpr std::size_t kOdmlBytes = 4 + kChunkHeaderBytes + kDmlhBytes;  // 'odml' + dmlh
// Everything the header rewrite after each frame touches lies before the indx placeholder.
constexpr std::size_t kCountsEnd = kIndxOffset;
// The headers' sizes and counts go to the file once every this many frames (about a second), and
// whole when a RIFF is finished: a frame costs one write. A file cut short in between has headers
// that lag behind its last frames; readers without an index walk the movi list to its end (ffmpeg
// does), so every complete frame stays readable.
constexpr std::uint64_t kHeaderRefreshFrames = 32;

// Field offsets inside avih and strh.
constexpr std::size_t kAvihTotalFrames = kAvihData + 16;
constexpr std::size_t kAvihFlags = kAvihData + 12;
constexpr std::size_t kAvihSuggestedBuffer = kAvihData + 28;
constexpr std::size_t kStrhLength = kStrhData + 32;
constexpr std::size_t kStrhSuggestedBuffer = kStrhData + 36;

constexpr std::size_t kStandardIndexHeaderBytes = 24;  // after the chunk header
constexpr std::size_t kStandardIndexEntryBytes = 8;
constexpr std::size_t kLegacyIndexEntryBytes = 16;
constexpr std::size_t kScratchBytes = 64 * 1024;

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, std::uint32_t(v));
  Put32(p + 4, std::uint32_t(v >> 32));
}
std::uint32_t Clamp32(std::uint64_t v) { return std::uint32_t(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }
std::size_t Padded(std::size_t bytes) { return bytes + (bytes & 1); }

HRESULT FromErrno(int error, LONG fallback) {
  switch (error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case ENOENT:
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    default:
      return HRESULT_FROM_WIN32(fallback);
  }
}

}  // namespace

std::optional<AviVideoFormat> MakeAviVideoFormat(DWORD fourcc, LONG width, LONG height,
                                                 REFERENCE_TIME frameIntervalHns) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return std::nullopt;
  AviVideoFormat f;
  f.fourcc = fourcc;
  f.width = width;
  f.height = height;
  f.frameIntervalHns = frameIntervalHns > 0 ? frameIntervalHns : kDefaultFrameIntervalHns;
  const YuvLayout* layout = FindYuvLayout(fourcc);
  if (!layout) return std::nullopt;
  const std::size_t imageBytes = YuvFrameBytes(*layout, width, height);
  if (imageBytes == 0) return std::nullopt;
  f.bitCount = layout->bitCount;
  f.imageBytes = static_cast<DWORD>(imageBytes);
  return f;
}

AviFrameRate AviFrameRateFor(REFERENCE_TIME frameIntervalHns) {
  const REFERENCE_TIME interval = frameIntervalHns > 0 ? frameIntervalHns : kDefaultFrameIntervalHns;
  // A rate of rate/scale frames per second gives the interval scale * 10^7 / rate rounded; take
  // the plain rate a capture device meant when it rounds back to within 100 ns of the interval.
  for (REFERENCE_TIME scale : {REFERENCE_TIME(1), REFERENCE_TIME(1001)}) {
    const REFERENCE_TIME rate = (scale * kReferenceTimeUnitsPerSecond + interval / 2) / interval;
    if (rate <= 0 || (scale == 1001 && rate % 1000 != 0)) continue;
    const REFERENCE_TIME back = (scale * kReferenceTimeUnitsPerSecond + rate / 2) / rate;
    if (back - interval <= 1 && interval - back <= 1) return {DWORD(scale), DWORD(rate)};
  }
  REFERENCE_TIME scale = interval;
  REFERENCE_TIME rate = kReferenceTimeUnitsPerSecond;
  const REFERENCE_TIME g = std::gcd(scale, rate);
  scale /= g;
  rate /= g;
  while (scale > REFERENCE_TIME(0xFFFFFFFF)) {  // slower than one frame in 429 s: keep the order
    scale /= 2;
    rate = std::max<REFERENCE_TIME>(1, rate / 2);
  }
  return {DWORD(scale), DWORD(rate)};
}

std::unique_ptr<AviFileOutput> AviFileOutput::Create(const std::string& path, HRESULT* result, bool replaceOwn) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (replaceOwn ? 0 : O_EXCL) | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // A name reserved beforehand as an empty file is taken up; a file with anything in it (another
    // recording) is never written over, nor is a symlink followed.
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)) {
      ::close(fd);
      fd = -1;
      errno = EEXIST;
    }
  }
  if (fd < 0) {
    *result = errno == EEXIST || errno == ELOOP ? HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)
                                                : FromErrno(errno, ERROR_CANTOPEN);
    return nullptr;
  }
  *result = S_OK;
  return std::unique_ptr<AviFileOutput>(new AviFileOutput(fd));
}

AviFileOutput::~AviFileOutput() { ::close(fd_); }

HRESULT AviFileOutput::WriteAt(std::uint64_t offset, const AviPiece* pieces, std::size_t count) {
  constexpr std::size_t kMaxPieces = 8;
  if (count > kMaxPieces) return E_INVALIDARG;
  iovec iov[kMaxPieces];
  for (std::size_t i = 0; i < count; ++i) iov[i] = {const_cast<void*>(pieces[i].data), pieces[i].bytes};
  // Resume after short writes, which a file size limit or a signal can give.
  iovec* next = iov;
  int left = int(count);
  while (left > 0) {
    const ssize_t n = ::pwritev(fd_, next, left, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno, ERROR_WRITE_FAULT);
    }
    if (n == 0) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    offset += std::uint64_t(n);
    auto done = std::size_t(n);
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return S_OK;
}

HRESULT AviFileOutput::Truncate(std::uint64_t bytes) {
  // A file already of that size is left alone: cutting a file to zero also has ext4 write it back
  // when it is closed, in the closing thread, which would stall the close of every clip.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == bytes) return S_OK;
  while (::ftruncate(fd_, off_t(bytes)) != 0) {
    if (errno != EINTR) return FromErrno(errno, ERROR_WRITE_FAULT);
  }
  return S_OK;
}

AviWriter::AviWriter() : AviWriter(Limits{}) {}

AviWriter::AviWriter(const Limits& limits) : limits_(limits) {
  // Chunk offsets in the indexes are 32-bit and sizes below 2^31 (bit 31 is a flag).
  limits_.riffBytes = std::clamp<std::uint64_t>(limits_.riffBytes, 4096, 0x7FFFFFFF);
  limits_.superIndexEntries = std::clamp<std::uint32_t>(limits_.superIndexEntries, 1, 65536);
}

AviWriter::~AviWriter() { Close(); }

void AviWriter::BuildHeaders() {
  const std::size_t indxBytes = kSuperIndexHeaderBytes + kSuperIndexEntryBytes * limits_.superIndexEntries;
  const std::size_t odmlOffset = kIndxOffset + kChunkHeaderBytes + indxBytes;
  const std::size_t moviListOffset = odmlOffset + kChunkHeaderBytes + kOdmlBytes;
  header_.assign(moviListOffset + kListHeaderBytes, 0);
  std::uint8_t* h = header_.data();

  const AviFrameRate fps = AviFrameRateFor(format_.frameIntervalHns);
  const std::uint32_t chunkBytes = format_.imageBytes;

  Put32(h + 0, kRiff);  // size kept current by UpdateHeaders
  Put32(h + 8, Fourcc("AVI "));
  Put32(h + 12, kList);
  Put32(h + 16, std::uint32_t(moviListOffset - 20));
  Put32(h + 20, Fourcc("hdrl"));

  Put32(h + kAvihOffset, Fourcc("avih"));
  Put32(h + kAvihOffset + 4, kAvihBytes);
  Put32(h + kAvihData + 0, Clamp32((format_.frameIntervalHns + 5) / 10));  // microseconds
  Put32(h + kAvihData + 4, Clamp32(std::uint64_t(chunkBytes) * fps.rate / fps.scale));
  Put32(h + kAvihFlags, AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE);
  Put32(h + kAvihData + 24, 1);  // streams
  Put32(h + kAvihSuggestedBuffer, chunkBytes + kChunkHeaderBytes);
  Put32(h + kAvihData + 32, std::uint32_t(format_.width));
  Put32(h + kAvihData + 36, std::uint32_t(format_.height));

  Put32(h + kStrlOffset, kList);
  Put32(h + kStrlOffset + 4, std::uint32_t(odmlOffset - kStrlOffset - kChunkHeaderBytes));
  Put32(h + kStrlOffset + 8, Fourcc("strl"));

  Put32(h + kStrhOffset, Fourcc("strh"));
  Put32(h + kStrhOffset + 4, kStrhBytes);
  Put32(h + kStrhData + 0, Fourcc("vids"));
  Put32(h + kStrhData + 4, format_.fourcc);
  Put32(h + kStrhData + 20, fps.scale);
  Put32(h + kStrhData + 24, fps.rate);
  Put32(h + kStrhSuggestedBuffer, chunkBytes);
  Put32(h + kStrhData + 40, 0xFFFFFFFFu);  // quality: default
  Put16(h + kStrhData + 52, std::uint32_t(std::min<LONG>(format_.width, 0x7FFF)));   // rcFrame right
  Put16(h + kStrhData + 54, std::uint32_t(std::min<LONG>(format_.height, 0x7FFF)));  // rcFrame bottom

  Put32(h + kStrfOffset, Fourcc("strf"));
  Put32(h + kStrfOffset + 4, kStrfBytes);
  Put32(h + kStrfData + 0, kStrfBytes);
  Put32(h + kStrfData + 4, std::uint32_t(format_.width));
  Put32(h + kStrfData + 8, std::uint32_t(format_.height));  // positive: top-down YUV
  Put16(h + kStrfData + 12, 1);                             // planes
  Put16(h + kStrfData + 14, format_.bitCount);
  Put32(h + kStrfData + 16, format_.fourcc);
  Put32(h + kStrfData + 20, format_.imageBytes);

  // Placeholders of the OpenDML headers, turned into indx and LIST odml once a second RIFF begins.
  Put32(h + kIndxOffset, kJunk);
  Put32(h + kIndxOffset + 4, std::uint32_t(indxBytes));
  Put32(h + odmlOffset, kJunk);
  Put32(h + odmlOffset + 4, kOdmlBytes);

  Put32(h + moviListOffset, kList);
  Put32(h + moviListOffset + 8, Fourcc("movi"));
}

HRESULT AviWriter::Open(const std::string& path, const AviVideoFormat& format) {
  if (IsOpen()) return VFW_E_WRONG_STATE;
  const auto checked = MakeAviVideoFormat(format.fourcc, format.width, format.height, format.frameIntervalHns);
  if (!checked || checked->imageBytes != format.imageBytes || checked->bitCount != format.bitCount)
    return E_INVALIDARG;
  HRESULT hr = S_OK;
  ownFile_ = AviFileOutput::Create(path, &hr);
  if (!ownFile_) return hr;
  hr = Open(*ownFile_, format);
  if (FAILED(hr)) ownFile_.reset();
  return hr;
}

HRESULT AviWriter::Open(AviOutput& output, const AviVideoFormat& format) {
  if (IsOpen()) return VFW_E_WRONG_STATE;
  const auto checked = MakeAviVideoFormat(format.fourcc, format.width, format.height, format.frameIntervalHns);
  if (!checked || checked->imageBytes != format.imageBytes || checked->bitCount != format.bitCount)
    return E_INVALIDARG;

  output_ = &output;
  format_ = *checked;
  segments_.clear();
  chunks_.clear();
  // One segment's entries, so that no frame of a normal recording allocates.
  chunks_.reserve(std::min<std::size_t>(limits_.riffBytes / (format_.imageBytes + kChunkHeaderBytes) + 1, 1 << 20));
  scratch_.resize(kScratchBytes);
  totalFrames_ = 0;
  firstRiffFrames_ = 0;
  largestChunk_ = 0;
  hasLegacyIndex_ = false;
  BuildHeaders();

  riffOffset_ = 0;
  moviOffset_ = header_.size() - 4;
  fileEnd_ = 0;
  HRESULT hr = output_->Truncate(0);
  if (SUCCEEDED(hr)) hr = WriteAt(0, header_.data(), header_.size());
  if (SUCCEEDED(hr)) {
    fileEnd_ = header_.size();
    segmentOpen_ = true;
    hr = UpdateHeaders();
  }
  if (FAILED(hr)) Release();
  return hr;
}

HRESULT AviWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes) {
  const AviPiece piece{data, bytes};
  return output_->WriteAt(offset, &piece, 1);
}

std::uint64_t AviWriter::SegmentBytesWith(std::size_t chunkBytes) const {
  const std::uint64_t entries = chunks_.size() + 1;
  std::uint64_t bytes = fileEnd_ - riffOffset_ + kChunkHeaderBytes + Padded(chunkBytes);
  bytes += kChunkHeaderBytes + kStandardIndexHeaderBytes + kStandardIndexEntryBytes * entries;
  if (segments_.empty()) bytes += kChunkHeaderBytes + kLegacyIndexEntryBytes * entries;
  return bytes;
}

HRESULT AviWriter::WriteFrame(const void* data, std::size_t bytes) {
  if (!IsOpen()) return VFW_E_WRONG_STATE;
  if (bytes > 0 && !data) return E_POINTER;
  if (bytes >= limits_.riffBytes) return E_INVALIDARG;

  if (segmentOpen_ && !chunks_.empty() && SegmentBytesWith(bytes) > limits_.riffBytes) {
    // The super index holds one entry per RIFF: the one ending now and the one that would begin.
    if (segments_.size() + 2 > limits_.superIndexEntries) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    if (HRESULT hr = FinishSegment(false); FAILED(hr) && segmentOpen_) return hr;
  }
  if (!segmentOpen_) {
    if (HRESULT hr = StartSegment(); FAILED(hr)) return hr;
  }
  return WriteChunk(data, bytes);
}

HRESULT AviWriter::WriteChunk(const void* data, std::size_t bytes) {
  std::uint8_t head[kChunkHeaderBytes];
  Put32(head, kFrameChunk);
  Put32(head + 4, std::uint32_t(bytes));
  static constexpr std::uint8_t kPad = 0;
  const AviPiece pieces[3] = {{head, sizeof head}, {data, bytes}, {&kPad, bytes & 1}};
  if (HRESULT hr = output_->WriteAt(fileEnd_, pieces, (bytes & 1) ? 3 : 2); FAILED(hr)) return CutBack(hr);

  chunks_.push_back({std::uint32_t(fileEnd_ - moviOffset_), std::uint32_t(bytes)});
  fileEnd_ += kChunkHeaderBytes + Padded(bytes);
  ++totalFrames_;
  if (segments_.empty()) ++firstRiffFrames_;
  largestChunk_ = std::max(largestChunk_, std::uint32_t(bytes));
  return totalFrames_ % kHeaderRefreshFrames == 0 ? UpdateHeaders() : S_OK;
}

void AviWriter::FillCounts() {
  std::uint8_t* h = header_.data();
  Put32(h + kAvihTotalFrames, Clamp32(firstRiffFrames_));
  Put32(h + kStrhLength, Clamp32(totalFrames_));
  Put32(h + kAvihSuggestedBuffer, std::max<std::uint32_t>(largestChunk_, format_.imageBytes) + kChunkHeaderBytes);
  Put32(h + kStrhSuggestedBuffer, std::max<std::uint32_t>(largestChunk_, format_.imageBytes));
}

// The sizes and counts that describe the complete chunks so far. The chunk goes to the file first
// and the sizes after, so the headers never claim bytes that are not there.
HRESULT AviWriter::UpdateHeaders() {
  FillCounts();
  std::uint8_t* h = header_.data();

  const auto riffBytes = std::uint32_t(fileEnd_ - riffOffset_ - kChunkHeaderBytes);
  const auto moviBytes = std::uint32_t(fileEnd_ - moviOffset_);
  if (segments_.empty()) {
    Put32(h + 4, riffBytes);
    Put32(h + moviOffset_ - 4, moviBytes);
    HRESULT hr = WriteAt(0, h, kCountsEnd);
    return SUCCEEDED(hr) ? WriteAt(moviOffset_ - 4, h + moviOffset_ - 4, 4) : hr;
  }
  std::uint8_t sizes[kListHeaderBytes + kChunkHeaderBytes];
  Put32(sizes + 0, kRiff);
  Put32(sizes + 4, riffBytes);
  Put32(sizes + 8, Fourcc("AVIX"));
  Put32(sizes + 12, kList);
  Put32(sizes + 16, moviBytes);
  HRESULT hr = WriteAt(0, h, kCountsEnd);
  return SUCCEEDED(hr) ? WriteAt(riffOffset_, sizes, sizeof sizes) : hr;
}

HRESULT AviWriter::CutBack(HRESULT error) {
  // Drop whatever part of the failed write reached the file, so it ends on a whole chunk.
  output_->Truncate(fileEnd_);
  return error;
}

HRESULT AviWriter::WriteStandardIndex() {
  const std::size_t count = chunks_.size();
  const std::size_t bodyBytes = kStandardIndexHeaderBytes + kStandardIndexEntryBytes * count;
  std::uint8_t* s = scratch_.data();
  Put32(s + 0, kStandardIndexChunk);
  Put32(s + 4, std::uint32_t(bodyBytes));
  Put16(s + 8, 2);  // longs per entry
  s[10] = 0;        // sub type
  s[11] = AVI_INDEX_OF_CHUNKS;
  Put32(s + 12, std::uint32_t(count));
  Put32(s + 16, kFrameChunk);
  Put64(s + 20, moviOffset_);  // base: entries count from the 'movi' FOURCC
  Put32(s + 28, 0);
  std::size_t used = kChunkHeaderBytes + kStandardIndexHeaderBytes;
  std::uint64_t at = fileEnd_;
  for (const ChunkEntry& c : chunks_) {
    if (used + kStandardIndexEntryBytes > scratch_.size()) {
      if (HRESULT hr = WriteAt(at, s, used); FAILED(hr)) return hr;
      at += used;
      used = 0;
    }
    Put32(s + used, std::uint32_t(c.offset + kChunkHeaderBytes));  // to the data
    Put32(s + used + 4, c.bytes);                                   // bit 31 clear: key frame
    used += kStandardIndexEntryBytes;
  }
  if (HRESULT hr = WriteAt(at, s, used); FAILED(hr)) return hr;
  segments_.push_back({fileEnd_, std::uint32_t(kChunkHeaderBytes + bodyBytes), std::uint32_t(count)});
  fileEnd_ += kChunkHeaderBytes + bodyBytes;
  return S_OK;
}

HRESULT AviWriter::WriteLegacyIndex() {
  std::uint8_t* s = scratch_.data();
  Put32(s + 0, Fourcc("idx1"));
  Put32(s + 4, std::uint32_t(kLegacyIndexEntryBytes * chunks_.size()));
  std::size_t used = kChunkHeaderBytes;
  std::uint64_t at = fileEnd_;
  for (const ChunkEntry& c : chunks_) {
    if (used + kLegacyIndexEntryBytes > scratch_.size()) {
      if (HRESULT hr = WriteAt(at, s, used); FAILED(hr)) return hr;
      at += used;
      used = 0;
    }
    Put32(s + used, kFrameChunk);
    Put32(s + used + 4, AVIIF_KEYFRAME);
    Put32(s + used + 8, c.offset);
    Put32(s + used + 12, c.bytes);
    used += kLegacyIndexEntryBytes;
  }
  if (HRESULT hr = WriteAt(at, s, used); FAILED(hr)) return hr;
  fileEnd_ += kChunkHeaderBytes + kLegacyIndexEntryBytes * chunks_.size();
  hasLegacyIndex_ = true;
  return S_OK;
}

// Ends the movi list of the current RIFF: its ix00 when the file is (or becomes) OpenDML, idx1
// in the first RIFF, then the final sizes of both lists.
HRESULT AviWriter::FinishSegment(bool last) {
  const bool openDml = !last || !segments_.empty();
  const bool first = segments_.empty();
  if (openDml) {
    if (HRESULT hr = WriteStandardIndex(); FAILED(hr)) return CutBack(hr);
  }
  const std::uint64_t moviEnd = fileEnd_;
  HRESULT indexResult = S_OK;
  if (first) {
    indexResult = WriteLegacyIndex();
    if (FAILED(indexResult)) CutBack(indexResult);
  }

  // From here on the segment is closed whatever the header writes give: its chunks are indexed.
  chunks_.clear();
  segmentOpen_ = false;

  FillCounts();
  std::uint8_t* h = header_.data();
  const auto riffBytes = std::uint32_t(fileEnd_ - riffOffset_ - kChunkHeaderBytes);
  const auto moviBytes = std::uint32_t(moviEnd - moviOffset_);
  if (first) {
    Put32(h + kAvihFlags, AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE | (hasLegacyIndex_ ? AVIF_HASINDEX : 0));
    Put32(h + 4, riffBytes);
    Put32(h + moviOffset_ - 4, moviBytes);
    HRESULT hr = WriteAt(0, h, kCountsEnd);
    if (SUCCEEDED(hr)) hr = WriteAt(moviOffset_ - 4, h + moviOffset_ - 4, 4);
    if (FAILED(hr)) return hr;
  } else {
    if (HRESULT hr = WriteAt(0, h, kCountsEnd); FAILED(hr)) return hr;
    std::uint8_t b[4];
    Put32(b, riffBytes);
    if (HRESULT hr = WriteAt(riffOffset_ + 4, b, 4); FAILED(hr)) return hr;
    Put32(b, moviBytes);
    if (HRESULT hr = WriteAt(riffOffset_ + 16, b, 4); FAILED(hr)) return hr;
  }
  if (!openDml) return indexResult;

  // The super index and the frame total, in place of their placeholders.
  const std::size_t indxBytes = kSuperIndexHeaderBytes + kSuperIndexEntryBytes * limits_.superIndexEntries;
  std::uint8_t* x = h + kIndxOffset;
  Put32(x + 0, Fourcc("indx"));
  Put32(x + 4, std::uint32_t(indxBytes));
  Put16(x + 8, 4);  // longs per entry
  x[10] = 0;
  x[11] = AVI_INDEX_OF_INDEXES;
  Put32(x + 12, std::uint32_t(segments_.size()));
  Put32(x + 16, kFrameChunk);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    std::uint8_t* e = x + kChunkHeaderBytes + kSuperIndexHeaderBytes + i * kSuperIndexEntryBytes;
    Put64(e, segments_[i].indexOffset);
    Put32(e + 8, segments_[i].indexBytes);
    Put32(e + 12, segments_[i].frames);
  }
  std::uint8_t* o = x + kChunkHeaderBytes + indxBytes;
  Put32(o + 0, kList);
  Put32(o + 4, kOdmlBytes);
  Put32(o + 8, Fourcc("odml"));
  Put32(o + 12, Fourcc("dmlh"));
  Put32(o + 16, kDmlhBytes);
  Put32(o + 20, Clamp32(totalFrames_));
  const std::size_t end = kIndxOffset + kChunkHeaderBytes + indxBytes + kChunkHeaderBytes + kOdmlBytes;
  if (HRESULT hr = WriteAt(kIndxOffset, x, end - kIndxOffset); FAILED(hr)) return hr;
  return indexResult;
}

HRESULT AviWriter::StartSegment() {
  std::uint8_t head[kListHeaderBytes + kListHeaderBytes];
  Put32(head + 0, kRiff);
  Put32(head + 4, 4 + kListHeaderBytes);
  Put32(head + 8, Fourcc("AVIX"));
  Put32(head + 12, kList);
  Put32(head + 16, 4);
  Put32(head + 20, Fourcc("movi"));
  if (HRESULT hr = WriteAt(fileEnd_, head, sizeof head); FAILED(hr)) return CutBack(hr);
  riffOffset_ = fileEnd_;
  moviOffset_ = fileEnd_ + 20;
  fileEnd_ += sizeof head;
  segmentOpen_ = true;
  return UpdateHeaders();
}

HRESULT AviWriter::Close() {
  if (!IsOpen()) return S_OK;
  const HRESULT hr = segmentOpen_ ? FinishSegment(true) : S_OK;
  Release();
  return hr;
}

void AviWriter::Release() {
  output_ = nullptr;
  ownFile_.reset();
}
