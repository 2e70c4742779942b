#include "tests/platform/dshow/filters/avi/avi_checks.h"

#include <gtest/gtest.h>

namespace avitest {

DWORD FourccOf(const char* s) { return MakeFourcc(s[0], s[1], s[2], s[3]); }

AviVideoFormat FormatOf(const char* fourcc, int width, int height, REFERENCE_TIME intervalHns) {
  auto f = MakeAviVideoFormat(FourccOf(fourcc), width, height, intervalHns);
  EXPECT_TRUE(f.has_value()) << fourcc;
  return f.value_or(AviVideoFormat{});
}

void WriteFrames(AviWriter& w, const AviVideoFormat& f, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    const auto frame = MakeFrame(f.fourcc, f.width, f.height, i);
    ASSERT_EQ(w.WriteFrame(frame.data(), frame.size()), S_OK) << "frame " << i;
  }
}

std::vector<std::string> ExpectedMd5s(const AviVideoFormat& f, int count, bool decoded) {
  std::vector<std::string> md5s;
  for (int i = 0; i < count; ++i) {
    auto frame = MakeFrame(f.fourcc, f.width, f.height, i);
    if (decoded) frame = DecodedFrame(f.fourcc, f.width, f.height, frame);
    md5s.push_back(Md5Hex(frame.data(), frame.size()));
  }
  return md5s;
}

void ExpectLegacyIndexMatches(const std::string& path, const AviFile& avi, std::uint64_t frames) {
  const Chunk& riff = avi.riffs.at(0);
  const Chunk* movi = Find(riff.children, "LIST", "movi");
  const Chunk* idx1 = Find(riff.children, "idx1");
  ASSERT_TRUE(movi && idx1);
  ASSERT_EQ(idx1->size, frames * 16);
  const auto index = ReadBytes(path, idx1->offset + 8, idx1->size);
  const std::uint64_t moviFourcc = movi->offset + 8;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const std::uint8_t* e = &index[i * 16];
    EXPECT_EQ(Le32(e), Fcc("00db"));
    EXPECT_EQ(Le32(e + 4), 0x10u);  // key frame
    const auto chunk = ReadBytes(path, moviFourcc + Le32(e + 8), 8);
    ASSERT_EQ(chunk.size(), 8u);
    EXPECT_EQ(Le32(chunk.data()), Fcc("00db")) << "entry " << i;
    EXPECT_EQ(Le32(chunk.data() + 4), Le32(e + 12)) << "entry " << i;
  }
}

Headers ReadHeaders(const AviFile& avi) {
  // hdrl: 'LIST' size 'hdrl' 'avih' 56 {..} 'LIST' size 'strl' 'strh' 56 {..} 'strf' 40 {..}
  const std::uint8_t* b = avi.bytes.data();
  const std::uint8_t* avih = b + 12 + 8;
  const std::uint8_t* strh = avih + 56 + 12 + 8;
  const std::uint8_t* strf = strh + 56 + 8;
  EXPECT_EQ(Le32(b + 12), Fcc("avih"));
  EXPECT_EQ(Le32(strh - 8), Fcc("strh"));
  EXPECT_EQ(Le32(strf - 8), Fcc("strf"));
  return Headers{Le32(avih + 16), Le32(avih + 12), Le32(avih + 32), Le32(avih + 36), Le32(avih),
                 Le32(strh),      Le32(strh + 4),  Le32(strh + 20), Le32(strh + 24), Le32(strh + 32),
                 Le32(strf),      Le32(strf + 4),  Le32(strf + 8),  Le32(strf + 16), Le32(strf + 20),
                 Le16(strf + 12), Le16(strf + 14)};
}

std::size_t ExpectValidOpenDml(const std::string& path, const AviVideoFormat& f, std::uint64_t frames,
                                std::uint64_t riffLimit) {
  std::size_t result = 0;
  const AviFile avi = ReadAviStructure(path);
  EXPECT_TRUE(avi.ok) << avi.error;
  if (!avi.ok) return result;
  result = avi.riffs.size();
  EXPECT_EQ(avi.riffs[0].listType, Fcc("AVI "));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < avi.riffs.size(); ++i) {
    const Chunk& r = avi.riffs[i];
    if (i > 0) {
      EXPECT_EQ(r.listType, Fcc("AVIX"));
    }
    EXPECT_LE(r.size + 8u, riffLimit) << "RIFF " << i;
    EXPECT_NE(Find(r.children, "LIST", "movi"), nullptr);
    EXPECT_EQ(Find(r.children, "idx1") != nullptr, i == 0) << "RIFF " << i;
    sum += r.size + 8;
  }
  EXPECT_EQ(sum, avi.fileBytes);

  const Headers h = ReadHeaders(avi);
  EXPECT_EQ(h.strhLength, frames);
  // avih counts the first RIFF, dmlh the whole file.
  const Chunk* hdrl = Find(avi.riffs[0].children, "LIST", "hdrl");
  const Chunk* odml = Find(hdrl->children, "LIST", "odml");
  EXPECT_TRUE(odml);
  if (!odml) return result;
  const auto dmlh = ReadBytes(path, odml->offset + 12, 12);
  EXPECT_EQ(Le32(dmlh.data()), Fcc("dmlh"));
  EXPECT_EQ(Le32(dmlh.data() + 8), frames);

  const Chunk* strl = Find(hdrl->children, "LIST", "strl");
  const Chunk* indx = Find(strl->children, "indx");
  EXPECT_TRUE(indx);
  if (!indx) return result;
  const auto super = ReadBytes(path, indx->offset + 8, indx->size);
  EXPECT_EQ(Le16(&super[0]), 4);
  EXPECT_EQ(super[3], 0);  // index of indexes
  EXPECT_EQ(Le32(&super[4]), avi.riffs.size());
  EXPECT_EQ(Le32(&super[8]), Fcc("00db"));
  std::uint64_t indexed = 0;
  std::uint64_t firstRiffFrames = 0;
  for (std::uint32_t s = 0; s < Le32(&super[4]); ++s) {
    const std::uint8_t* e = &super[24 + 16 * s];
    const std::uint64_t ixOffset = Le32(e) | std::uint64_t(Le32(e + 4)) << 32;
    const std::uint32_t ixBytes = Le32(e + 8), duration = Le32(e + 12);
    const auto ix = ReadBytes(path, ixOffset, ixBytes);
    EXPECT_EQ(ix.size(), ixBytes);
    if (ix.size() != ixBytes) return result;
    EXPECT_EQ(Le32(&ix[0]), Fcc("ix00"));
    EXPECT_EQ(Le32(&ix[4]) + 8, ixBytes);
    EXPECT_EQ(ix[11], 1);  // index of chunks
    EXPECT_EQ(Le32(&ix[12]), duration);
    // The ix00 lies inside the movi list of RIFF s.
    const Chunk* movi = Find(avi.riffs[s].children, "LIST", "movi");
    EXPECT_TRUE(movi && ixOffset > movi->offset && ixOffset + ixBytes <= movi->offset + 8 + movi->size);
    const std::uint64_t base = Le32(&ix[20]) | std::uint64_t(Le32(&ix[24])) << 32;
    for (std::uint32_t k = 0; k < duration; ++k) {
      const std::uint32_t dataOffset = Le32(&ix[32 + 8 * k]), bytes = Le32(&ix[36 + 8 * k]);
      const auto chunk = ReadBytes(path, base + dataOffset - 8, 8);
      EXPECT_EQ(Le32(chunk.data()), Fcc("00db"));
      EXPECT_EQ(Le32(chunk.data() + 4), bytes);
      EXPECT_EQ(bytes, f.imageBytes);
    }
    indexed += duration;
    if (s == 0) firstRiffFrames = duration;
  }
  EXPECT_EQ(indexed, frames);
  EXPECT_EQ(h.avihTotalFrames, firstRiffFrames);
  ExpectLegacyIndexMatches(path, avi, firstRiffFrames);
  return result;
}

}  // namespace avitest
