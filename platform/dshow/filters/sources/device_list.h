// The video capture devices of the system, in the order the device enumerator lists them: the
// sources named in SKYVANE_VIDEO_SOURCES first, in the order written, then the V4L2 cameras by node
// number. Each comes with its friendly name and a way to make its filter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dshow/base/interfaces.h"
#include "platform/dshow/filters/sources/source_entry.h"

namespace sources {

struct VideoCaptureDevice {
  std::string friendlyName;  // "FriendlyName" of the device's property bag
  std::string devicePath;    // the source entry as written, or the device node: stable for the device
  CLSID clsid{};             // the class of the device's filter
  // Makes the device's filter, with one reference for the caller in *filter. A device that cannot
  // be used (a malformed file, a camera gone since it was listed) fails, and says why on stderr.
  std::function<HRESULT(IBaseFilter** filter)> create;
};

// Reads SKYVANE_VIDEO_SOURCES at each call; entries it cannot parse are left out, each named once
// per process on stderr with the reason.
std::vector<VideoCaptureDevice> EnumerateVideoCaptureDevices();

// The filter of one source entry ("y4m:..." or "synthetic:..."), one reference for the caller.
// *error says why not ("<file>: <fault>" for a refused file).
HRESULT CreateSourceFilter(const SourceEntry& entry, IBaseFilter** filter, std::string* error);
// The same from the entry's text, for callers that have their own default (the station's sky).
HRESULT CreateSourceFilter(const std::string& text, IBaseFilter** filter, std::string* error);

}  // namespace sources
