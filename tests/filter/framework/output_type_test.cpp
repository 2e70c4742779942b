#include <gtest/gtest.h>

#include <cstring>

#include "filter/framework/video_output_type.h"
#include "tests/filter/framework/framework_fixture.h"

namespace skyvane::test {
namespace {

const VIDEOINFOHEADER& Vih(const CMediaType& t) { return *reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat); }

CMediaType MakeVideoInfo2(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME period, WORD bitCount) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo2);
  VIDEOINFOHEADER2 vih{};
  vih.rcSource = RECT{4, 4, 8, 8};
  vih.dwBitRate = 1234;
  vih.AvgTimePerFrame = period;
  vih.dwPictAspectRatioX = 4;
  vih.dwPictAspectRatioY = 3;
  vih.bmiHeader = BITMAPINFOHEADER{40, width, height, 1, bitCount, subtype.Data1, 0, 7, 7, 0, 0};
  type.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return type;
}

TEST(OutputVideoType, RebuildsTheInputTypeAsOneVideoInfoHeader) {
  struct {
    const char* what;
    CMediaType input;
    DWORD flags;
    LONG width, height;
    REFERENCE_TIME period;
    DWORD imageSize;
  } cases[] = {
      {"I420 720 x 480 at 12 bits", MakeVideoType(MEDIASUBTYPE_I420, 720, 480, 333667, 12), MD_FULL_RATE, 720, 480,
       333667, 518400},
      {"YUY2 720 x 480", MakeVideoType(MEDIASUBTYPE_YUY2, 720, 480, 400000, 16, 12345), MD_FULL_RATE, 720, 480,
       400000, 691200},
      {"half rate doubles a short period", MakeVideoType(MEDIASUBTYPE_UYVY, 320, 240, 333667), 0, 320, 240,
       667334, 153600},
      {"half rate keeps a period of 50 ms", MakeVideoType(MEDIASUBTYPE_UYVY, 320, 240, 500000), 0, 320, 240,
       500000, 153600},
      {"negative height", MakeVideoType(MEDIASUBTYPE_YV12, 360, -240, 400000, 12), MD_FULL_RATE, 360, 240, 400000,
       129600},
      {"rows padded to words", MakeVideoType(MEDIASUBTYPE_I420, 30, 2, 400000, 12), MD_FULL_RATE, 30, 2, 400000,
       96},
      {"VIDEOINFOHEADER2 input", MakeVideoInfo2(MEDIASUBTYPE_YUY2, 320, 240, 400000, 16), MD_FULL_RATE, 320, 240,
       400000, 153600},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CMediaType out;
    ASSERT_HR(S_OK, BuildOutputVideoType(c.input, c.flags, &out));
    EXPECT_EQ(out.majortype, MEDIATYPE_Video);
    EXPECT_EQ(out.subtype, c.input.subtype);
    EXPECT_EQ(out.formattype, FORMAT_VideoInfo);
    ASSERT_EQ(out.cbFormat, 88u);
    EXPECT_TRUE(out.bFixedSizeSamples);
    EXPECT_EQ(out.lSampleSize, c.imageSize);
    const VIDEOINFOHEADER& v = Vih(out);
    const RECT whole{0, 0, c.width, c.height};
    EXPECT_EQ(std::memcmp(&v.rcSource, &whole, sizeof whole), 0);
    EXPECT_EQ(std::memcmp(&v.rcTarget, &whole, sizeof whole), 0);
    EXPECT_EQ(v.dwBitRate, 0u);
    EXPECT_EQ(v.dwBitErrorRate, 0u);
    EXPECT_EQ(v.AvgTimePerFrame, c.period);
    const BITMAPINFOHEADER& b = v.bmiHeader;
    EXPECT_EQ(b.biSize, 40u);
    EXPECT_EQ(b.biWidth, c.width);
    EXPECT_EQ(b.biHeight, c.height);
    EXPECT_EQ(b.biPlanes, 1);
    EXPECT_EQ(b.biCompression, c.input.subtype.Data1);
    EXPECT_EQ(b.biSizeImage, c.imageSize);
    EXPECT_EQ(b.biXPelsPerMeter, 0);
    EXPECT_EQ(b.biClrUsed, 0u);
    // The filter's own copy keeps a positive height from now on.
    EXPECT_EQ(VideoBitmapHeader(c.input)->biHeight, c.height);
  }
}

TEST(OutputVideoType, NeedsAVideoFormatBlock) {
  CMediaType none(&MEDIATYPE_Video);
  CMediaType out;
  EXPECT_HR(VFW_E_NOT_CONNECTED, BuildOutputVideoType(none, MD_FULL_RATE, &out));
  // A block too short for its format type is not read.
  CMediaType shortBlock = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 16);
  shortBlock.cbFormat = 60;
  EXPECT_HR(VFW_E_NOT_CONNECTED, BuildOutputVideoType(shortBlock, MD_FULL_RATE, &out));
  shortBlock.cbFormat = 88;
}

}  // namespace
}  // namespace skyvane::test
