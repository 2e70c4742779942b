// The system device enumerator: one moniker per device of a category, each with a property bag
// ("FriendlyName", and "CLSID" for registered filters) and bindable to the device's filter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dshow/base/interfaces.h"

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv);

// One device as the enumerator lists it.
struct DeviceMonikerEntry {
  std::wstring friendlyName;  // empty: the device has no readable name
  CLSID clsid{};              // the filter's class, when it has one
  std::function<HRESULT(IBaseFilter** filter)> bind;
};

// The video capture devices in the order they are listed: the sources named in
// SKYVANE_VIDEO_SOURCES first, then the cameras. Provided by the capture sources.
std::vector<DeviceMonikerEntry> ListVideoCaptureDevices();
