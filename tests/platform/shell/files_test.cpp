/*
 * Runs the Win32-style file calls for searching, moving, deleting, creating folders and reading
 * attributes against a real Linux file system. Each test makes its own TempFolder, fills it with
 * WriteFile or std::filesystem, makes the calls and compares the outcome with known contents or
 * with what POSIX calls report. Search walks one whole search from FindFirstFile to FindClose and
 * gathers sizes by name; Names drops the sizes where only the matches matter. The tests share no
 * state, because every folder gets a unique name and is removed with its object.
 */
#include "platform/shell/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Owns a private folder and deletes it with its contents at the end of the scope. If the folder
// cannot be made, path() is empty and the destructor removes nothing; the test across file systems
// relies on that to skip itself.
class TempFolder {
 public:
  explicit TempFolder(const char* base = nullptr) {
    // The temporary path object lives until the end of this statement, so its c_str() is still
    // valid while the string copies it.
    std::string pattern = std::string(base ? base : fs::temp_directory_path().c_str()) + "/skyvane-files-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and pattern
    // holds the real name only after the call.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempFolder() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before a test looks at its size or times.
void WriteFile(const std::string& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces make the end-of-stream iterator. A file that cannot be opened reads as an
  // empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every name a search returns, with its size.
std::map<std::string, ULONGLONG> Search(const std::string& pattern) {
  std::map<std::string, ULONGLONG> found;
  WIN32_FIND_DATA data;
  // The first match is already in data when this returns, so the loop below records before it asks
  // for the next one. No match and a failed search both give an empty map.
  HANDLE search = FindFirstFile(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    // The high half must be widened before the shift: big.avi, at 5 GiB + 7, arrives as high 1 and
    // low 1073741831.
    found[data.cFileName] = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  } while (FindNextFile(search, &data));
  EXPECT_TRUE(FindClose(search));
  return found;
}

std::set<std::string> Names(const std::map<std::string, ULONGLONG>& found) {
  std::set<std::string> names;
  for (const auto& [name, size] : found) names.insert(name);
  return names;
}

TEST(FindFile, ListsEveryEntryWithItsSizeIncludingFolders) {
  TempFolder dir;
  WriteFile(dir / "M20240101_010203.avi", std::string(1234, 'x'));
  WriteFile(dir / "Notes.txt", "");
  fs::create_directory(dir / "M2-folder");
  // A sparse file beyond 4 GiB shows that the high half of the size is filled in.
  const int fd = open((dir / "big.avi").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (5LL << 30) + 7), 0);
  close(fd);

  const auto found = Search(dir / "*");
  EXPECT_EQ(Names(found), (std::set<std::string>{".", "..", "M20240101_010203.avi", "Notes.txt", "M2-folder", "big.avi"}));
  EXPECT_EQ(found.at("M20240101_010203.avi"), 1234u);
  EXPECT_EQ(found.at("Notes.txt"), 0u);
  EXPECT_EQ(found.at("big.avi"), (5ULL << 30) + 7);

  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile((dir / "M2-folder").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(search);
}

TEST(FindFile, WildcardsMatchAsOnWindowsButCaseSensitively) {
  TempFolder dir;
  for (const char* name : {"M20040101_000000.avi", "m20040101_000000.avi", "M2-backup.zip", "M2", "README", "a.b.c"})
    WriteFile(dir / name, "");
  // "M2?" finds nothing because the question mark needs exactly one character: "M2" has none left
  // and the longer names have too many. "*.*" also takes names without a dot, such as README, as
  // on Windows. Square brackets are ordinary characters, unlike in a POSIX glob, so "*[ab]*"
  // matches none of these names.
  const struct {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"M2*", {"M20040101_000000.avi", "M2-backup.zip", "M2"}},
      {"M2?", {}},
      {"M2?backup.zip", {"M2-backup.zip"}},
      {"*.avi", {"M20040101_000000.avi", "m20040101_000000.avi"}},
      {"*.*", {".", "..", "M20040101_000000.avi", "m20040101_000000.avi", "M2-backup.zip", "M2", "README", "a.b.c"}},
      {"*b*c", {"a.b.c"}},
      {"README", {"README"}},
      {"readme", {}},
      {"*[ab]*", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(Search(dir / c.pattern)), c.names) << c.pattern;
}

TEST(FindFile, CreationTimeIsTheBirthTimeWhereKeptElseTheWriteTime) {
  TempFolder dir;
  const std::string clip = dir / "M20040101_000000.avi";
  WriteFile(clip, "clip");
  // Back-date the write time; the birth time cannot be changed and stays "now".
  const timespec times[2] = {{1072915200, 0}, {1072915200, 500}};  // 2004-01-01 00:00:00 UTC
  // The first entry is the access time and the second the write time, so only the write time
  // carries the extra 500 ns.
  ASSERT_EQ(utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
  struct statx stx {};
  ASSERT_EQ(statx(AT_FDCWD, clip.c_str(), 0, STATX_BTIME, &stx), 0);

  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile(clip.c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // The results were copied into data by FindFirstFile, so they stay readable after the search is
  // closed.
  FindClose(search);
  // File times count 100 ns steps from 1601; the first term moves the start to 1970 and the second
  // turns seconds into steps. The 500 ns set above therefore shows up as + 5.
  const ULONGLONG year2004 = 116444736000000000ULL + 1072915200ULL * 10000000ULL;
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), year2004 + 5);
  if ((stx.stx_mask & STATX_BTIME) != 0)
    EXPECT_GT(FileTimeValue(data.ftCreationTime), year2004 + 10000000ULL * 86400 * 365 * 10);
  else
    EXPECT_EQ(FileTimeValue(data.ftCreationTime), year2004 + 5);
}

TEST(FindFile, FailsWithoutMatchesAndRefusesStaleHandles) {
  TempFolder dir;
  WIN32_FIND_DATA data;
  // Four ways to fail at the start: a missing folder, an existing folder without a match, a path
  // that ends in a slash and so names no pattern, and a null pattern.
  EXPECT_EQ(FindFirstFile((dir / "missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFile((dir / "M2*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFile((dir.path() + "/").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(FindFirstFile(nullptr, &data), INVALID_HANDLE_VALUE);

  WriteFile(dir / "one", "");
  HANDLE search = FindFirstFile((dir / "one").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindNextFile(search, &data));
  EXPECT_TRUE(FindClose(search));
  // The handle value is now stale, and both calls must report failure for it.
  EXPECT_FALSE(FindNextFile(search, &data));
  EXPECT_FALSE(FindClose(search));
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST(MoveFile, RenamesButNeverReplaces) {
  TempFolder dir;
  WriteFile(dir / "capture.avi", "new clip");
  WriteFile(dir / "M20240101_000000.avi", "older clip");

  // A plain POSIX rename would silently replace the older clip, so both files are read back to
  // show that neither changed.
  EXPECT_FALSE(MoveFile((dir / "capture.avi").c_str(), (dir / "M20240101_000000.avi").c_str()));
  EXPECT_EQ(ReadFile(dir / "capture.avi"), "new clip");
  EXPECT_EQ(ReadFile(dir / "M20240101_000000.avi"), "older clip");

  EXPECT_TRUE(MoveFile((dir / "capture.avi").c_str(), (dir / "M20240101_000001.avi").c_str()));
  EXPECT_FALSE(fs::exists(dir / "capture.avi"));
  EXPECT_EQ(ReadFile(dir / "M20240101_000001.avi"), "new clip");

  // The source was moved away just above, so this fails for want of a source, not because the
  // target is taken.
  EXPECT_FALSE(MoveFile((dir / "capture.avi").c_str(), (dir / "other.avi").c_str()));
  fs::create_directory(dir / "sub");
  EXPECT_TRUE(MoveFile((dir / "sub").c_str(), (dir / "renamed").c_str()));
  EXPECT_TRUE(fs::is_directory(dir / "renamed"));
}

TEST(MoveFile, CopiesAcrossFileSystemsAndKeepsTheSourceOnFailure) {
  TempFolder here;
  TempFolder there("/dev/shm");
  struct stat a {}, b {};
  // A rename cannot cross devices, so differing device numbers force the copying path. On a single
  // device the test would pass without touching that path, hence the skip.
  if (there.path().empty() || stat(here.path().c_str(), &a) != 0 || stat(there.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs a second file system at /dev/shm";

  const std::string contents(3 << 20, 'c');  // more than one copy buffer
  WriteFile(here / "capture.avi", contents);
  // Set explicitly because chmod ignores the umask; 0640 also differs from the 0644 a new file
  // commonly gets, so a mode that was not carried over shows.
  chmod((here / "capture.avi").c_str(), 0640);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (here / "capture.avi").c_str(), times, 0);

  WriteFile(there / "taken.avi", "keep me");
  // The refused moves come before the successful one, which uses up the source. After each refusal
  // the source must still be complete.
  EXPECT_FALSE(MoveFile((here / "capture.avi").c_str(), (there / "taken.avi").c_str()));
  EXPECT_EQ(ReadFile(there / "taken.avi"), "keep me");
  EXPECT_EQ(ReadFile(here / "capture.avi"), contents);

  EXPECT_FALSE(MoveFile((here / "capture.avi").c_str(), (there / "missing/clip.avi").c_str()));
  EXPECT_EQ(ReadFile(here / "capture.avi"), contents);

  ASSERT_TRUE(MoveFile((here / "capture.avi").c_str(), (there / "clip.avi").c_str()));
  EXPECT_FALSE(fs::exists(here / "capture.avi"));
  EXPECT_EQ(ReadFile(there / "clip.avi"), contents);
  struct stat moved {};
  ASSERT_EQ(stat((there / "clip.avi").c_str(), &moved), 0);
  // The mask drops the file type bits and leaves the permission bits.
  EXPECT_EQ(moved.st_mode & 07777, 0640u);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1000000000);

  fs::create_directory(here / "folder");
  // Folders can be renamed within a file system, but a move to another one is refused and the
  // folder stays where it was.
  EXPECT_FALSE(MoveFile((here / "folder").c_str(), (there / "folder").c_str()));
  EXPECT_TRUE(fs::is_directory(here / "folder"));
}

TEST(Files, DeleteCreateAndAttributes) {
  TempFolder dir;
  WriteFile(dir / "clip.avi", "12345");
  WIN32_FILE_ATTRIBUTE_DATA data {};
  ASSERT_TRUE(GetFileAttributesEx((dir / "clip.avi").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // Compared for equality, not by bit, so an additional attribute would fail the test too.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributes(dir.path().c_str()), FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_TRUE(DeleteFile((dir / "clip.avi").c_str()));
  EXPECT_FALSE(DeleteFile((dir / "clip.avi").c_str()));
  EXPECT_EQ(GetFileAttributes((dir / "clip.avi").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(GetFileAttributesEx((dir / "clip.avi").c_str(), GetFileExInfoStandard, &data));

  EXPECT_TRUE(CreateDirectory((dir / "clips").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory((dir / "clips").c_str(), nullptr));
  // Only the last path component is created; the parent "a" does not exist, so the call fails.
  EXPECT_FALSE(CreateDirectory((dir / "a/b").c_str(), nullptr));
  // DeleteFile must leave folders alone, even empty ones; RemoveDirectory is the call for them.
  EXPECT_FALSE(DeleteFile((dir / "clips").c_str()));
  EXPECT_TRUE(fs::is_directory(dir / "clips"));
  EXPECT_TRUE(RemoveDirectory((dir / "clips").c_str()));
  EXPECT_FALSE(fs::exists(dir / "clips"));
}

}  // namespace
