// The sources built on FFmpeg (network streams, "file:" video files, cameras whose frames are
// converted) live in a module of their own, libskyvane_media.so, beside the platform's libraries.
// The run time loads it the first time one of them is used, so that a station on the synthetic
// sky, a Y4M file or a plain camera never maps FFmpeg's libraries at all.
//
// The module is looked for in the directory of the library that holds this loader (where the
// build and an install put it), then by its name alone (the search path of the program, or a copy
// already loaded). SKYVANE_MEDIA_MODULE, when set, names the one file to load instead. A module
// that cannot be loaded makes the sources that need it fail as sources that cannot be opened, with
// one line naming the file and what the dynamic loader said.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dshow/filters/sources/frame_source.h"
#include "platform/dshow/filters/sources/source_entry.h"

namespace sources {

class CameraConverter;

inline constexpr const char* kMediaModuleFile = "libskyvane_media.so";
inline constexpr const char* kMediaModuleEntry = "SkyvaneMediaModule";
inline constexpr const char* kMediaModuleVariable = "SKYVANE_MEDIA_MODULE";
// Raised whenever the table below changes: a module of another build is refused, not called.
inline constexpr std::uint32_t kMediaModuleVersion = 1;

// What the module's entry hands out. The module and the run time come from the same build, so the
// table carries C++ types as they are.
struct MediaModule {
  std::uint32_t version = 0;
  std::uint32_t size = 0;  // sizeof(MediaModule) as the module was built
  // As OpenMediaSource (stream_source.h).
  std::unique_ptr<FrameSource> (*openSource)(const SourceEntry& entry, std::string* error) = nullptr;
  // As MediaFileFrameIntervalHns (stream_source.h).
  std::int64_t (*fileFrameIntervalHns)(const std::string& path) = nullptr;
  // A camera converter (camera_converter.h).
  std::unique_ptr<CameraConverter> (*makeCameraConverter)() = nullptr;
};

// The module's table, loaded on the first call (at most once a process: a failure stays). Null
// with *error ("cannot load the media module PATH: WHY") when it cannot be had.
const MediaModule* LoadMediaModule(std::string* error);

// Loads the module from exactly `path` (a path, or a name for the dynamic loader to look up) and
// checks its table; not remembered, each call asks the dynamic loader. A module once loaded stays
// for the life of the process.
const MediaModule* LoadMediaModuleFrom(const std::string& path, std::string* error);

}  // namespace sources

// The module's one export.
extern "C" const sources::MediaModule* SkyvaneMediaModule();
