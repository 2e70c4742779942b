#include "platform/shell/shell.h"

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // Relative values are ignored, as the XDG base directory rules ask.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> HomeFolder() {
  if (auto home = AbsoluteFromEnvironment("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

// The value of one line of user-dirs.dirs: "$HOME/relative" or "/absolute", usually in double
// quotes with backslash escapes, as the shell that normally reads the file would take it.
std::optional<std::string> UserDirValue(std::string_view raw, const std::string& home) {
  std::string value;
  if (!raw.empty() && raw.front() == '"') {
    bool closed = false;
    for (size_t i = 1; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        value += raw[++i];
      } else if (raw[i] == '"') {
        closed = true;
        break;
      } else {
        value += raw[i];
      }
    }
    if (!closed) return std::nullopt;
  } else {
    const size_t end = raw.find_first_of(" \t\r#");
    value = std::string(raw.substr(0, end));
  }
  constexpr std::string_view kHome = "$HOME";
  if (value.compare(0, kHome.size(), kHome) == 0 &&
      (value.size() == kHome.size() || value[kHome.size()] == '/'))
    return home + value.substr(kHome.size());
  if (!value.empty() && value.front() == '/') return value;
  return std::nullopt;
}

std::optional<std::string> DocumentsFromUserDirs(const std::string& home) {
  const std::string config = AbsoluteFromEnvironment("XDG_CONFIG_HOME").value_or(home + "/.config");
  std::ifstream file(config + "/user-dirs.dirs");
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  std::optional<std::string> documents;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text(line);
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    text.remove_prefix(start);
    if (text.compare(0, kKey.size(), kKey) != 0) continue;
    // As in the shell, the last assignment wins.
    if (auto value = UserDirValue(text.substr(kKey.size()), home)) documents = std::move(value);
  }
  return documents;
}

std::optional<std::string> DocumentsFolder() {
  if (auto documents = AbsoluteFromEnvironment("XDG_DOCUMENTS_DIR")) return documents;
  const auto home = HomeFolder();
  if (!home) return std::nullopt;
  if (auto documents = DocumentsFromUserDirs(*home)) return documents;
  std::string fallback = *home + "/Documents";
  if (IsFolder(fallback)) return fallback;
  return std::nullopt;
}

bool CreateFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return IsFolder(path);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

HINSTANCE OpenResult(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

// "scheme:" at the start of a name, as in "https://..." or "mailto:...".
bool IsUrl(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

constexpr INT_PTR kOpenedResult = 42;

}  // namespace

HRESULT SHGetFolderPath(HWND, int folder, HANDLE, DWORD, char* path) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = '\0';
  std::optional<std::string> found;
  switch (folder & ~CSIDL_FLAG_CREATE) {
    case CSIDL_PERSONAL:
      found = DocumentsFolder();
      break;
    case CSIDL_PROFILE:
      found = HomeFolder();
      break;
    default:
      return E_INVALIDARG;
  }
  if (!found) return E_FAIL;
  const std::string result = WithoutTrailingSlashes(*found);
  if (result.size() >= MAX_PATH) return E_FAIL;
  if ((folder & CSIDL_FLAG_CREATE) != 0 ? !CreateFolders(result) : !IsFolder(result)) return E_FAIL;
  std::memcpy(path, result.c_str(), result.size() + 1);
  return S_OK;
}

BOOL SHGetSpecialFolderPath(HWND owner, char* path, int folder, BOOL create) {
  const int flags = create ? CSIDL_FLAG_CREATE : 0;
  return SUCCEEDED(SHGetFolderPath(owner, folder | flags, nullptr, SHGFP_TYPE_CURRENT, path)) ? TRUE : FALSE;
}

HINSTANCE ShellExecute(HWND, const char* operation, const char* file, const char* parameters,
                       const char* directory, INT) {
  if (operation != nullptr && operation[0] != '\0' && std::strcmp(operation, "open") != 0)
    return OpenResult(SE_ERR_NOASSOC);
  if (parameters != nullptr && parameters[0] != '\0') return OpenResult(SE_ERR_NOASSOC);
  if (file == nullptr || file[0] == '\0') return OpenResult(SE_ERR_FNF);
  const bool inFolder = directory != nullptr && directory[0] != '\0';

  std::string target(file);
  if (!IsUrl(target)) {
    const std::string where = inFolder && target.front() != '/' ? std::string(directory) + "/" + target : target;
    struct stat st {};
    if (stat(where.c_str(), &st) != 0) return OpenResult(errno == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF);
    // A name that starts with "-" would be taken for an option by the opener.
    if (target.front() == '-') target.insert(0, "./");
  }

  const char* opener = std::getenv("SKYVANE_OPEN_COMMAND");
  if (opener == nullptr || opener[0] == '\0') opener = "xdg-open";

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return OpenResult(SE_ERR_OOM);
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return OpenResult(SE_ERR_OOM);
  }
  if (inFolder) posix_spawn_file_actions_addchdir_np(&actions, directory);
  // The opened application belongs to the desktop, not to this program: its own session, every
  // signal unblocked and at its default, so that stopping the program does not take it along.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::string program(opener);
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t child = 0;
  const int error = posix_spawnp(&child, opener, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return OpenResult(error == ENOMEM ? SE_ERR_OOM : error == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_NOASSOC);

  // The opener may run as long as the document's viewer does; the caller must not wait for it,
  // so a thread of its own collects it when it ends.
  try {
    std::thread([child] {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    waitpid(child, nullptr, WNOHANG);
  }
  return OpenResult(kOpenedResult);
}
