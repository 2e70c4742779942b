#include "platform/dshow/filters/sources/media_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dshow/filters/sources/stream/stream_source.h"
#include "platform/dshow/filters/sources/stream/url_mask.h"
#include "platform/dshow/filters/sources/v4l2/camera_converter.h"

namespace sources {

namespace {

// The module's file in the directory of the object that holds this code: the run time's library,
// or a program that carries the sources itself. Empty when that directory is not known.
std::string BesideThisCode() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadMediaModule), &info) == 0 || !info.dli_fname) return {};
  const std::string self = info.dli_fname;
  const std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + kMediaModuleFile;
}

// What the dynamic loader said, without the file's name in front when it is the one tried.
std::string LoaderError(const std::string& path) {
  const char* said = dlerror();
  std::string why = said ? said : "unknown error";
  if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
  return why;
}

struct Loaded {
  const MediaModule* module = nullptr;
  std::string error;
};

Loaded Load() {
  Loaded loaded;
  if (const char* chosen = std::getenv(kMediaModuleVariable); chosen && *chosen) {
    loaded.module = LoadMediaModuleFrom(chosen, &loaded.error);
    return loaded;
  }
  const std::string beside = BesideThisCode();
  if (!beside.empty()) {
    loaded.module = LoadMediaModuleFrom(beside, &loaded.error);
    // A module that is there but will not load is what the install has: its own fault is the one to tell.
    if (loaded.module || access(beside.c_str(), F_OK) == 0) return loaded;
  }
  loaded.module = LoadMediaModuleFrom(kMediaModuleFile, &loaded.error);
  if (!loaded.module && !beside.empty()) loaded.error += " (nor is it in " + beside.substr(0, beside.rfind('/')) + ")";
  return loaded;
}

}  // namespace

const MediaModule* LoadMediaModuleFrom(const std::string& path, std::string* error) {
  const std::string prefix = "cannot load the media module " + path + ": ";
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = prefix + LoaderError(path);
    return nullptr;
  }
  using Entry = const MediaModule* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kMediaModuleEntry));
  if (!entry) {
    if (error) *error = prefix + LoaderError(path);
    dlclose(handle);
    return nullptr;
  }
  const MediaModule* module = entry();
  if (!module || module->version != kMediaModuleVersion || module->size != sizeof(MediaModule) ||
      !module->openSource || !module->fileFrameIntervalHns || !module->makeCameraConverter) {
    if (error)
      *error = prefix + "it is of another build (version " + std::to_string(module ? module->version : 0) +
               ", this run time takes " + std::to_string(kMediaModuleVersion) + ")";
    dlclose(handle);
    return nullptr;
  }
  return module;  // the handle is never closed: the module's objects may live as long as the process
}

const MediaModule* LoadMediaModule(std::string* error) {
  static const Loaded loaded = Load();
  if (!loaded.module && error) *error = loaded.error;
  return loaded.module;
}

// ---- the entry points of the rest of the tree ------------------------------------------------------

std::unique_ptr<FrameSource> OpenMediaSource(const SourceEntry& entry, std::string* error) {
  std::string why;
  const MediaModule* module = LoadMediaModule(&why);
  if (!module) {
    *error = (entry.kind == SourceKind::File ? entry.argument : MaskUrlPasswords(entry.text)) + ": " + why;
    return nullptr;
  }
  return module->openSource(entry, error);
}

std::int64_t MediaFileFrameIntervalHns(const std::string& path) {
  const MediaModule* module = LoadMediaModule(nullptr);
  return module ? module->fileFrameIntervalHns(path) : 0;
}

std::unique_ptr<CameraConverter> CameraConverter::Make(std::string* error) {
  const MediaModule* module = LoadMediaModule(error);
  return module ? module->makeCameraConverter() : nullptr;
}

}  // namespace sources
