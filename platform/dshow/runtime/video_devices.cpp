// The video capture devices the enumerator lists come from the capture sources.
#include "platform/dshow/base/combase.h"
#include "platform/dshow/filters/sources/device_list.h"
#include "platform/dshow/runtime/device_enum.h"

std::vector<DeviceMonikerEntry> ListVideoCaptureDevices() {
  std::vector<DeviceMonikerEntry> entries;
  for (auto& device : sources::EnumerateVideoCaptureDevices()) {
    DeviceMonikerEntry entry;
    entry.friendlyName = WideFromUtf8(device.friendlyName.c_str());
    entry.bind = std::move(device.create);
    entries.push_back(std::move(entry));
  }
  return entries;
}
