// The video capture devices the enumerator lists come from the capture sources.
#include "platform/dshow/filters/sources/device_list.h"
#include "platform/dshow/runtime/device_enum.h"
#include "platform/kernel/kernel.h"

std::vector<DeviceMonikerEntry> ListVideoCaptureDevices() {
  std::vector<DeviceMonikerEntry> entries;
  for (auto& device : sources::EnumerateVideoCaptureDevices()) {
    DeviceMonikerEntry entry;
    int length = MultiByteToWideChar(CP_UTF8, 0, device.friendlyName.c_str(), -1, nullptr, 0);
    if (length > 1) {
      entry.friendlyName.resize(static_cast<std::size_t>(length));
      MultiByteToWideChar(CP_UTF8, 0, device.friendlyName.c_str(), -1, entry.friendlyName.data(), length);
      entry.friendlyName.resize(static_cast<std::size_t>(length - 1));
    }
    entry.bind = std::move(device.create);
    entries.push_back(std::move(entry));
  }
  return entries;
}
