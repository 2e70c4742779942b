#include "platform/dshow/filters/sources/video_frame.h"

#include <cctype>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace sources {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// One chroma sample for output line `row` of a 4:2:0 destination.
inline std::uint8_t ChromaFor420(const std::uint8_t* plane, const PlanarFrame& src, int row420, int x) {
  if (src.chromaRowsShift == 1) return plane[row420 * src.uvStride + x];
  // 4:2:2 source: average the two lines this 4:2:0 line stands for.
  const std::uint8_t* a = plane + (2 * row420) * src.uvStride;
  const std::uint8_t* b = a + src.uvStride;
  return static_cast<std::uint8_t>((a[x] + b[x] + 1) >> 1);
}

void PackPlanar(const PlanarFrame& src, int width, int height, bool vFirst, std::uint8_t* dst) {
  for (int row = 0; row < height; ++row)
    std::memcpy(dst + static_cast<std::size_t>(row) * width, src.y + row * src.yStride, width);
  const int cw = width / 2;
  const int ch = height / 2;
  std::uint8_t* first = dst + static_cast<std::size_t>(width) * height;
  std::uint8_t* second = first + static_cast<std::size_t>(cw) * ch;
  const std::uint8_t* planes[2] = {vFirst ? src.v : src.u, vFirst ? src.u : src.v};
  std::uint8_t* outs[2] = {first, second};
  for (int p = 0; p < 2; ++p) {
    for (int row = 0; row < ch; ++row) {
      std::uint8_t* out = outs[p] + static_cast<std::size_t>(row) * cw;
      if (src.chromaRowsShift == 1) {
        std::memcpy(out, planes[p] + row * src.uvStride, cw);
      } else {
        for (int x = 0; x < cw; ++x) out[x] = ChromaFor420(planes[p], src, row, x);
      }
    }
  }
}

#if defined(__x86_64__)
// PackInterleavedRow's pairs 16 at a time, 32 pixels: the in-lane unpacks give pixels 0-7 and
// 16-23 in one vector and 8-15 and 24-31 in the other, put back in order across the lanes.
// Returns how many pairs it did.
__attribute__((target("avx2"))) int PackInterleavedRowAvx2(const std::uint8_t* y, const std::uint8_t* u,
                                                         const std::uint8_t* v, int pairs, bool uyvy,
                                                         std::uint8_t* out) {
  int x = 0;
  for (; x + 16 <= pairs; x += 16) {
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 2 * x));
    const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    const __m256i chroma = _mm256_set_m128i(_mm_unpackhi_epi8(us, vs), _mm_unpacklo_epi8(us, vs));
    const __m256i low = uyvy ? _mm256_unpacklo_epi8(chroma, luma) : _mm256_unpacklo_epi8(luma, chroma);
    const __m256i high = uyvy ? _mm256_unpackhi_epi8(chroma, luma) : _mm256_unpackhi_epi8(luma, chroma);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x + 32), _mm256_permute2x128_si256(low, high, 0x31));
  }
  return x;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// One row of 4:2:2 pixel pairs: y0 u y1 v (YUY2) or u y0 v y1 (UYVY), for `pairs` pairs.
void PackInterleavedRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int pairs, bool uyvy,
                        std::uint8_t* out) {
  int x = 0;
#if defined(__x86_64__)
  if (HasAvx2()) x = PackInterleavedRowAvx2(y, u, v, pairs, uyvy, out);
#endif
#if defined(__SSE2__)
  // Sixteen pixels at a time: the chroma pairs interleaved, then interleaved with the luma.
  for (; x + 8 <= pairs; x += 8) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * x));
    const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x)));
    const __m128i first = uyvy ? _mm_unpacklo_epi8(chroma, luma) : _mm_unpacklo_epi8(luma, chroma);
    const __m128i second = uyvy ? _mm_unpackhi_epi8(chroma, luma) : _mm_unpackhi_epi8(luma, chroma);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), second);
  }
#endif
  for (; x < pairs; ++x) {
    std::uint8_t* quad = out + 4 * x;
    quad[uyvy ? 1 : 0] = y[2 * x];
    quad[uyvy ? 3 : 2] = y[2 * x + 1];
    quad[uyvy ? 0 : 1] = u[x];
    quad[uyvy ? 2 : 3] = v[x];
  }
}

void PackInterleaved(const PlanarFrame& src, int width, int height, bool uyvy, std::uint8_t* dst) {
  for (int row = 0; row < height; ++row) {
    const std::ptrdiff_t chromaRow = (row >> src.chromaRowsShift) * src.uvStride;
    PackInterleavedRow(src.y + row * src.yStride, src.u + chromaRow, src.v + chromaRow, width / 2, uyvy,
                       dst + static_cast<std::size_t>(row) * width * 2);
  }
}

}  // namespace

std::optional<VideoSubtype> SubtypeFromFourcc(std::uint32_t fourcc) {
  if (const YuvLayout* layout = FindYuvLayout(DWORD{fourcc})) return layout->subtype;
  return std::nullopt;
}

std::optional<VideoSubtype> SubtypeFromName(std::string_view name) {
  for (const YuvLayout& layout : kYuvLayouts)
    if (EqualsIgnoringCase(layout.name, name)) return layout.subtype;
  return std::nullopt;
}

// The capture sources also want an even height of the packed layouts: 4:2:0 chroma is made from
// pairs of lines and back.
std::size_t FrameBytes(VideoSubtype subtype, int width, int height) {
  if (height % 2 != 0) return 0;
  return YuvFrameBytes(LayoutOf(subtype), width, height);
}

void PackFrame(const PlanarFrame& src, int width, int height, VideoSubtype subtype, std::uint8_t* dst) {
  switch (subtype) {
    case VideoSubtype::I420:
    case VideoSubtype::IYUV:
      PackPlanar(src, width, height, false, dst);
      break;
    case VideoSubtype::YV12:
      PackPlanar(src, width, height, true, dst);
      break;
    case VideoSubtype::YUY2:
      PackInterleaved(src, width, height, false, dst);
      break;
    case VideoSubtype::UYVY:
      PackInterleaved(src, width, height, true, dst);
      break;
  }
}

}  // namespace sources
