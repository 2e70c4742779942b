// What the media module is made of, for its entry (media_module_entry.cpp) to hand out. The rest
// of the tree reaches these only through the module's table (media_module.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/filters/sources/frame_source.h"
#include "platform/dshow/filters/sources/source_entry.h"
#include "platform/dshow/filters/sources/v4l2/camera_converter.h"

namespace sources::media {

// The stream and file source (stream/stream_source.cpp).
std::unique_ptr<FrameSource> OpenSource(const SourceEntry& entry, std::string* error);
std::int64_t FileFrameIntervalHns(const std::string& path);

// The camera converter (v4l2/decoding_camera_converter.cpp).
std::unique_ptr<CameraConverter> MakeCameraConverter();

}  // namespace sources::media
