/*
 * Exercises the folder lookup and ShellExecute against a throwaway home folder and a scripted
 * opener instead of the user's desktop. ShellTest saves and clears the environment variables that
 * steer the lookup, points HOME into a temporary folder and puts everything back in TearDown.
 * OpenTest builds on it with a small shell script that ShellExecute starts through
 * SKYVANE_OPEN_COMMAND. The script runs as a separate process and leaves a record file, so tests
 * wait for it through Record before checking what was passed on.
 */
#include "platform/shell/shell.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns an empty string when the folder cannot be made; SetUp stops the test in that case.
std::string MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "skyvane-shell-XXXXXX").string();
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The file is closed when the statement ends. The opener script depends on this, since Linux
// refuses to execute a file that is still open for writing.
void WriteFile(const std::string& path, const std::string& contents) { std::ofstream(path) << contents; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A fake home with the environment pointed at it; the variables the documents folder depends on
// are restored afterwards.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. An
      // unset variable is kept as nullopt so that TearDown can tell it from an empty one.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    root_ = MakeTempFolder();
    // By now the old values are saved, and GoogleTest calls TearDown even when SetUp fails, so the
    // environment is still restored.
    ASSERT_FALSE(root_.empty());
    home_ = root_ + "/home";
    fs::create_directory(home_);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
    fs::remove_all(root_);
  }

  std::optional<std::string> Documents(bool create) {
    char path[MAX_PATH];
    // Filling the buffer with letters makes sure that the terminator, or the empty string expected
    // on failure, was really written by the call.
    std::fill(std::begin(path), std::end(path), 'x');
    if (!SHGetSpecialFolderPath(nullptr, path, CSIDL_PERSONAL, create ? TRUE : FALSE)) {
      EXPECT_EQ(path[0], '\0');
      return std::nullopt;
    }
    return std::string(path);
  }

  // PATH is not in this list, so a test that changes it has to restore it itself.
  static constexpr const char* kVariables[] = {"HOME", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME", "SKYVANE_OPEN_COMMAND"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::string root_;
  std::string home_;
};

// Each step adds a source that outranks the earlier ones and leaves those in place: ~/Documents,
// then user-dirs.dirs in ~/.config, then the same file under XDG_CONFIG_HOME, then the
// XDG_DOCUMENTS_DIR variable.
TEST_F(ShellTest, DocumentsFolderFollowsTheXdgRulesInOrder) {
  // Nothing configured and no ~/Documents: the shell knows no documents folder.
  EXPECT_EQ(Documents(true), std::nullopt);
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPath(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(std::string(path), home_);

  fs::create_directory(home_ + "/Documents");
  EXPECT_EQ(Documents(false), home_ + "/Documents");

  fs::create_directory(home_ + "/.config");
  // The later of the two documents lines wins, even when indented. Its $HOME is expanded, the
  // escaped quotes become plain ones and the trailing slash goes, which gives My "Papers" inside
  // the home folder.
  WriteFile(home_ + "/.config/user-dirs.dirs",
            "# written by hand\n"
            "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
            "  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Papers\\\"/\"\n");
  // ~/Documents still exists here, yet it is no fallback once the file names another folder.
  EXPECT_EQ(Documents(false), std::nullopt) << "a configured folder that is missing is not made up";
  EXPECT_EQ(Documents(true), home_ + "/My \"Papers\"");
  EXPECT_TRUE(fs::is_directory(home_ + "/My \"Papers\""));

  const std::string config = root_ + "/config";
  fs::create_directory(config);
  // Neither "abs" nor "docs" exists yet, so the call has two folder levels to create.
  WriteFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + root_ + "/abs/docs\"\n");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(Documents(true), root_ + "/abs/docs");

  setenv("XDG_DOCUMENTS_DIR", "relative/docs", 1);
  EXPECT_EQ(Documents(true), root_ + "/abs/docs") << "a relative value is ignored";
  setenv("XDG_DOCUMENTS_DIR", (root_ + "/env docs").c_str(), 1);
  EXPECT_EQ(Documents(true), root_ + "/env docs");

  setenv("XDG_DOCUMENTS_DIR", (root_ + "/" + std::string(300, 'd')).c_str(), 1);
  EXPECT_EQ(Documents(true), std::nullopt) << "a path longer than the buffer is refused";
}

TEST_F(ShellTest, WithoutHomeVariableThePasswordDatabaseNamesTheHome) {
  // A relative HOME counts as no HOME at all, so the lookup has to go on to the password database.
  setenv("HOME", "relative", 1);
  const passwd* user = getpwuid(getuid());
  if (user == nullptr || !fs::is_directory(user->pw_dir)) GTEST_SKIP() << "no home folder in the password database";
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPath(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  // The expected path is normalised because the entry may be written loosely: "/home//u" compares
  // as "/home/u".
  EXPECT_EQ(std::string(path), fs::path(user->pw_dir).lexically_normal().string());
}

TEST_F(ShellTest, UnknownFoldersAreRefused) {
  char path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPath(nullptr, 0x1234, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

// An opener that writes its argument count, its arguments, its working folder and its process id
// to a record file, one per line.
class OpenTest : public ShellTest {
 protected:
  void SetUp() override {
    // Must run first: it creates root_, which the paths below need, and clears
    // SKYVANE_OPEN_COMMAND, which is set at the end.
    ShellTest::SetUp();
    record_ = root_ + "/record.txt";
    opener_ = root_ + "/opener";
    // The script writes to a ".part" file and renames it when done, so a waiting test sees either
    // no record or a complete one. For one argument the record has four lines: "1", the argument,
    // the working folder and the process id.
    WriteFile(opener_, "#!/bin/sh\n"
                       "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd; echo $$; } > '" +
                           record_ + ".part'\nmv '" + record_ + ".part' '" + record_ + "'\n");
    chmod(opener_.c_str(), 0755);
    setenv("SKYVANE_OPEN_COMMAND", opener_.c_str(), 1);
  }

  // The opener's record lines, once it has written them.
  std::vector<std::string> Record() {
    // Waits up to 500 x 10 ms, about five seconds. If no record appears the result is empty, and
    // the callers' check for four lines fails.
    for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string record_;
  std::string opener_;
};

TEST_F(OpenTest, PassesTheFileAsOneArgumentAndReapsTheOpener) {
  // Spaces, quotes, a command substitution and a semicolon would be split or run if the name
  // passed through a shell unquoted. The record must show it as one unchanged argument.
  const std::string clip = root_ + "/clip \"one\" 'two' $(true) ;x.avi";
  WriteFile(clip, "");
  const HINSTANCE result = ShellExecute(nullptr, "open", clip.c_str(), nullptr, nullptr, SW_MINIMIZE);
  // By Win32 convention a result above 32 means success and lower values are error codes.
  EXPECT_GT(ShellExecuteResult(result), 32);

  const auto lines = Record();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], clip);
  const std::string pid = lines[3];
  // Once the opener has ended no zombie is left behind.
  bool gone = false;
  // A process that has ended keeps its /proc entry until its parent waits for it. The script may
  // also still be finishing just after its rename, so the check is repeated for about five
  // seconds.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs::exists("/proc/" + pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "opener " << pid << " was not reaped";
}

TEST_F(OpenTest, RunsInTheGivenFolderAndKeepsOptionLookingNamesFiles) {
  fs::create_directory(root_ + "/clips");
  WriteFile(root_ + "/clips/-rf", "");
  // The file is found relative to the given folder, not the test's own. A null verb means the
  // default action and empty parameters count as none. The name must arrive as "./-rf" so that an
  // opener cannot take it for an option.
  EXPECT_GT(ShellExecuteResult(ShellExecute(nullptr, nullptr, "-rf", "", (root_ + "/clips").c_str(), SW_SHOWNORMAL)), 32);
  const auto lines = Record();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "./-rf");
  EXPECT_EQ(lines[2], root_ + "/clips");
}

TEST_F(OpenTest, URLsAreHandedOnWithoutAFileCheck) {
  // No such file exists, so success shows that the check for a missing file is skipped for URLs.
  // The space must not split the address into two arguments.
  EXPECT_GT(ShellExecuteResult(ShellExecute(nullptr, "open", "https://example.invalid/a b", nullptr, nullptr, SW_SHOW)), 32);
  const auto lines = Record();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "https://example.invalid/a b");
}

TEST_F(OpenTest, FailuresAreResultsNotCrashes) {
  const std::string doc = root_ + "/doc.txt";
  WriteFile(doc, "");
  const struct {
    const char* what;
    const char* verb;
    std::string file;
    const char* parameters;
    INT_PTR expected;
  } cases[] = {
      {"missing file", "open", root_ + "/missing.avi", nullptr, SE_ERR_FNF},
      {"no file", "open", "", nullptr, SE_ERR_FNF},
      {"other verb", "print", doc, nullptr, SE_ERR_NOASSOC},
      {"parameters", "open", doc, "-x", SE_ERR_NOASSOC},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellExecuteResult(ShellExecute(nullptr, c.verb, c.file.c_str(), c.parameters, nullptr, SW_SHOW)), c.expected)
        << c.what;
  // Tested apart from the table, whose std::string field cannot hold a null pointer.
  EXPECT_EQ(ShellExecuteResult(ShellExecute(nullptr, "open", nullptr, nullptr, nullptr, SW_SHOW)), SE_ERR_FNF);

  // An opener that cannot be started has to show in the result of the call itself.
  setenv("SKYVANE_OPEN_COMMAND", (root_ + "/no-such-opener").c_str(), 1);
  EXPECT_EQ(ShellExecuteResult(ShellExecute(nullptr, "open", doc.c_str(), nullptr, nullptr, SW_SHOW)), SE_ERR_NOASSOC);
  // The desktop's own opener missing from the search path.
  unsetenv("SKYVANE_OPEN_COMMAND");
  // Copied into a string because the setenv below may invalidate the pointer from getenv.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", root_.c_str(), 1);
  EXPECT_EQ(ShellExecuteResult(ShellExecute(nullptr, "open", doc.c_str(), nullptr, nullptr, SW_SHOW)), SE_ERR_NOASSOC);
  // Put back here because TearDown does not cover PATH. The check above is an EXPECT, which does
  // not leave the test, so this line is reached even when it fails.
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(fs::exists(record_)) << "the opener must not have run for any failure";
}

}  // namespace
