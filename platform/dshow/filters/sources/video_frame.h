// The five uncompressed YUV layouts the capture sources deliver, and the packing of a frame from
// separate planes into any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sources {

enum class VideoSubtype : std::uint8_t { YUY2, UYVY, I420, IYUV, YV12 };

// Every subtype, in the order the capture graph tries them.
inline constexpr VideoSubtype kAllSubtypes[] = {VideoSubtype::UYVY, VideoSubtype::YUY2, VideoSubtype::I420,
                                                VideoSubtype::IYUV, VideoSubtype::YV12};

constexpr std::uint32_t Fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

// The FOURCC a media type carries for the subtype (I420 and IYUV are the same bytes).
std::uint32_t SubtypeFourcc(VideoSubtype subtype);
std::optional<VideoSubtype> SubtypeFromFourcc(std::uint32_t fourcc);
std::string_view SubtypeName(VideoSubtype subtype);
std::optional<VideoSubtype> SubtypeFromName(std::string_view name);  // "YUY2", "i420", ...

constexpr bool IsPacked(VideoSubtype s) { return s == VideoSubtype::YUY2 || s == VideoSubtype::UYVY; }
constexpr int BitsPerPixel(VideoSubtype s) { return IsPacked(s) ? 16 : 12; }

// Bytes of one frame without line padding; 0 when the size cannot hold the layout (odd width or
// height, or not positive).
std::size_t FrameBytes(VideoSubtype subtype, int width, int height);

// A frame as three planes. Chroma is subsampled horizontally by 2 and vertically by chromaRowsShift
// (1 for 4:2:0, 0 for 4:2:2). A chroma stride of 0 repeats one row for the whole plane.
struct PlanarFrame {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::ptrdiff_t yStride = 0;
  std::ptrdiff_t uvStride = 0;
  int chromaRowsShift = 1;
};

// Packs `src` (width x height, both even) into `dst`, which must hold FrameBytes(subtype, width,
// height) bytes, lines without padding. 4:2:2 chroma becomes 4:2:0 by averaging each pair of lines;
// 4:2:0 chroma becomes 4:2:2 by using each chroma line for the two luma lines it covers.
void PackFrame(const PlanarFrame& src, int width, int height, VideoSubtype subtype, std::uint8_t* dst);

}  // namespace sources
