#include "platform/shell/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ULL;

struct FileFacts {
  DWORD attributes;
  FILETIME creation;
  FILETIME lastAccess;
  FILETIME lastWrite;
  ULONGLONG size;
};

// The attributes, times and size as WIN32_FIND_DATA and WIN32_FILE_ATTRIBUTE_DATA both hold them.
template <class Info>
void CopyFacts(const FileFacts& facts, Info* info) {
  info->dwFileAttributes = facts.attributes;
  info->ftCreationTime = facts.creation;
  info->ftLastAccessTime = facts.lastAccess;
  info->ftLastWriteTime = facts.lastWrite;
  info->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(facts.size);
}

FILETIME FromStatx(const struct statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, static_cast<LONG>(t.tv_nsec)); }

// Facts of one entry, relative to an open folder (AT_FDCWD for plain paths). A link that leads
// nowhere is described as the link itself.
bool ReadFacts(int folderFd, const char* name, FileFacts* facts) {
  struct statx stx {};
  const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (statx(folderFd, name, AT_STATX_SYNC_AS_STAT, mask, &stx) != 0 &&
      statx(folderFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, mask, &stx) != 0)
    return false;
  DWORD attributes = 0;
  if (S_ISDIR(stx.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if ((stx.stx_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  facts->attributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  facts->lastWrite = FromStatx(stx.stx_mtime);
  facts->lastAccess = FromStatx(stx.stx_atime);
  // Not every file system keeps a birth time; the last write is the closest stand-in.
  facts->creation = (stx.stx_mask & STATX_BTIME) != 0 ? FromStatx(stx.stx_btime) : facts->lastWrite;
  facts->size = stx.stx_size;
  return true;
}

// Windows wildcards: "*" matches any run of characters, "?" exactly one; nothing else is special.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t starPattern = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct FolderSearch {
  std::unique_ptr<DIR, DirCloser> dir;
  std::string pattern;
};

// Searches handed out and not yet closed, so that a stale or foreign handle is refused rather
// than followed.
std::mutex gSearchesLock;
std::unordered_set<FolderSearch*> gSearches;

bool IsOpenSearch(FolderSearch* search) {
  std::lock_guard lock(gSearchesLock);
  return gSearches.count(search) != 0;
}

bool NextMatch(FolderSearch* search, WIN32_FIND_DATA* findData) {
  const int folderFd = dirfd(search->dir.get());
  while (const dirent* entry = readdir(search->dir.get())) {
    const size_t length = std::strlen(entry->d_name);
    if (length >= MAX_PATH || !MatchesPattern(search->pattern, {entry->d_name, length})) continue;
    FileFacts facts;
    if (!ReadFacts(folderFd, entry->d_name, &facts)) continue;  // gone since it was listed
    *findData = {};
    CopyFacts(facts, findData);
    std::memcpy(findData->cFileName, entry->d_name, length + 1);
    return true;
  }
  return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool CopyContents(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(got))) return false;
  }
}

// A move between file systems: copy, make the copy durable, and only then remove the source.
// Whatever goes wrong, the source is kept and a partial copy removed, so a clip is never lost.
bool MoveAcrossFileSystems(const char* from, const char* to) {
  const int source = open(from, O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  struct stat sourceStat {};
  if (fstat(source, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
    close(source);
    return false;
  }
  const int target = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, sourceStat.st_mode & 07777);
  if (target < 0) {
    close(source);
    return false;
  }
  const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  bool copied = CopyContents(source, target) && fsync(target) == 0;
  if (copied) {
    fchmod(target, sourceStat.st_mode & 07777);  // the creation mode went through the umask
    futimens(target, times);
  }
  copied = (close(target) == 0) && copied;
  close(source);
  if (copied && unlink(from) == 0) return true;
  unlink(to);
  return false;
}

}  // namespace

FILETIME FileTimeFromUnix(LONGLONG seconds, LONG nanoseconds) {
  // FILETIME counts the same 100 ns units as every DirectShow time.
  const LONGLONG sinceEpoch = seconds * kReferenceTimeUnitsPerSecond + nanoseconds / 100;
  const LONGLONG floor = -static_cast<LONGLONG>(kUnixEpochInFileTime);
  const ULONGLONG value = sinceEpoch <= floor ? 0 : static_cast<ULONGLONG>(sinceEpoch - floor);
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

ULONGLONG FileTimeValue(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

HANDLE FindFirstFile(const char* fileName, WIN32_FIND_DATA* findData) {
  if (fileName == nullptr || findData == nullptr) return INVALID_HANDLE_VALUE;
  const std::string_view path(fileName);
  const size_t slash = path.rfind('/');
  std::string folder;
  std::string_view pattern;
  if (slash == std::string_view::npos) {
    folder = ".";
    pattern = path;
  } else {
    folder = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
    pattern = path.substr(slash + 1);
  }
  if (pattern.empty()) return INVALID_HANDLE_VALUE;

  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return INVALID_HANDLE_VALUE;
  DIR* dir = fdopendir(folderFd);
  if (dir == nullptr) {
    close(folderFd);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_unique<FolderSearch>();
  search->dir.reset(dir);
  // "*.*" is the Windows spelling of every name, with or without a dot.
  search->pattern = pattern == "*.*" ? std::string("*") : std::string(pattern);
  if (!NextMatch(search.get(), findData)) return INVALID_HANDLE_VALUE;

  std::lock_guard lock(gSearchesLock);
  gSearches.insert(search.get());
  return search.release();
}

BOOL FindNextFile(HANDLE findFile, WIN32_FIND_DATA* findData) {
  auto* search = static_cast<FolderSearch*>(findFile);
  if (findData == nullptr || !IsOpenSearch(search)) return FALSE;
  return NextMatch(search, findData) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE findFile) {
  auto* search = static_cast<FolderSearch*>(findFile);
  {
    std::lock_guard lock(gSearchesLock);
    if (gSearches.erase(search) == 0) return FALSE;
  }
  delete search;
  return TRUE;
}

BOOL MoveFile(const char* existingFileName, const char* newFileName) {
  if (existingFileName == nullptr || newFileName == nullptr) return FALSE;
  if (renameat2(AT_FDCWD, existingFileName, AT_FDCWD, newFileName, RENAME_NOREPLACE) == 0) return TRUE;
  if (errno == EXDEV) return MoveAcrossFileSystems(existingFileName, newFileName) ? TRUE : FALSE;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the no-replace rename: a hard link claims the new name atomically.
    if (link(existingFileName, newFileName) == 0) {
      if (unlink(existingFileName) == 0) return TRUE;
      unlink(newFileName);
      return FALSE;
    }
    if (errno == EEXIST) return FALSE;
    struct stat existing {};
    if (lstat(newFileName, &existing) == 0) return FALSE;
    return rename(existingFileName, newFileName) == 0 ? TRUE : FALSE;
  }
  return FALSE;
}

BOOL DeleteFile(const char* fileName) {
  if (fileName == nullptr) return FALSE;
  return unlink(fileName) == 0 ? TRUE : FALSE;
}

BOOL CreateDirectory(const char* pathName, LPSECURITY_ATTRIBUTES) {
  if (pathName == nullptr) return FALSE;
  return mkdir(pathName, 0777) == 0 ? TRUE : FALSE;
}

BOOL RemoveDirectory(const char* pathName) {
  if (pathName == nullptr) return FALSE;
  return rmdir(pathName) == 0 ? TRUE : FALSE;
}

DWORD GetFileAttributes(const char* fileName) {
  FileFacts facts;
  if (fileName == nullptr || !ReadFacts(AT_FDCWD, fileName, &facts)) return INVALID_FILE_ATTRIBUTES;
  return facts.attributes;
}

BOOL GetFileAttributesEx(const char* fileName, GET_FILEEX_INFO_LEVELS infoLevel, void* fileInformation) {
  FileFacts facts;
  if (fileName == nullptr || fileInformation == nullptr || infoLevel != GetFileExInfoStandard ||
      !ReadFacts(AT_FDCWD, fileName, &facts))
    return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
  CopyFacts(facts, data);
  return TRUE;
}
