#include "platform/dshow/filters/builtin/yuv_formats.h"

bool IsYuvSubtype(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV || subtype == MEDIASUBTYPE_YV12 ||
         subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY;
}

bool IsYuvVideoType(const AM_MEDIA_TYPE& mt) {
  if (!(mt.majortype == MEDIATYPE_Video) || !IsYuvSubtype(mt.subtype)) return false;
  const BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
  return bih && bih->biWidth > 0 && bih->biHeight != 0;
}
