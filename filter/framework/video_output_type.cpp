#include "filter/framework/video_output_type.h"

#include <cstring>
#include <limits>

#include "filter/detector/motion_control.h"
#include "platform/dshow/base/allocator.h"

LONG OutputImageSize(LONG width, LONG height, WORD bitCount) {
  const std::int64_t rowBytes = ((std::int64_t{width} * bitCount + 31) / 8) & ~std::int64_t{3};
  const std::int64_t size = rowBytes * height;
  if (size < 0 || size > std::numeric_limits<LONG>::max()) return 0;
  return static_cast<LONG>(size);
}

HRESULT BuildOutputVideoType(AM_MEDIA_TYPE& videoType, DWORD flags, CMediaType* out) {
  if (out == nullptr) return E_POINTER;
  BITMAPINFOHEADER* source = VideoBitmapHeader(videoType);
  if (source == nullptr) return VFW_E_NOT_CONNECTED;
  // The height of a top-down format is kept as a plain size from here on.
  if (source->biHeight < 0)
    source->biHeight = source->biHeight == std::numeric_limits<LONG>::min() ? std::numeric_limits<LONG>::max()
                                                                             : -source->biHeight;

  // Both format blocks keep the frame period at the same place.
  static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == offsetof(VIDEOINFOHEADER2, AvgTimePerFrame));
  REFERENCE_TIME period = 0;
  std::memcpy(&period, videoType.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), sizeof period);
  if (!(flags & MD_FULL_RATE) && period < kHalfRateThreshold) period *= 2;

  VIDEOINFOHEADER vih{};
  vih.rcSource = RECT{0, 0, source->biWidth, source->biHeight};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = period;
  BITMAPINFOHEADER& bmi = vih.bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = source->biWidth;
  bmi.biHeight = source->biHeight;
  bmi.biPlanes = source->biPlanes;
  bmi.biBitCount = source->biBitCount;
  bmi.biCompression = source->biCompression;
  bmi.biSizeImage = static_cast<DWORD>(OutputImageSize(bmi.biWidth, bmi.biHeight, bmi.biBitCount));

  out->InitMediaType();
  out->SetType(&MEDIATYPE_Video);
  out->SetSubtype(&videoType.subtype);
  out->SetFormatType(&FORMAT_VideoInfo);
  out->SetTemporalCompression(FALSE);
  out->SetSampleSize(bmi.biSizeImage);
  if (!out->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih)) return E_OUTOFMEMORY;
  return S_OK;
}
