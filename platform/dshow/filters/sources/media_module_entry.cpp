// The media module's one export: the table of what it does.
#include "platform/dshow/filters/sources/media_module.h"
#include "platform/dshow/filters/sources/media_module_parts.h"

// Builds the table once, on the first call, and returns the same address from then on;
// LoadMediaModuleFrom compares its version and size with its own before the function pointers are
// used.
extern "C" __attribute__((visibility("default"))) const sources::MediaModule* SkyvaneMediaModule() {
  static const sources::MediaModule table = [] {
    sources::MediaModule t;
    t.version = sources::kMediaModuleVersion;
    t.size = sizeof(sources::MediaModule);
    t.openSource = &sources::media::OpenSource;
    t.fileFrameIntervalHns = &sources::media::FileFrameIntervalHns;
    t.makeCameraConverter = &sources::media::MakeCameraConverter;
    return t;
  }();
  return &table;
}
