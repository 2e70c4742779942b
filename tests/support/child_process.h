// Child processes for tests that need more than one process.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace skyvane::test {

// The executable of the running test program.
std::string SelfExecutable();

// The full path of a program found in PATH (ChildProcess does not search it), or an empty string.
std::string FindProgram(const std::string& name);

// A child process started with posix_spawn (no shell). Its standard output and error are
// collected when asked for; it is killed and reaped if still running at destruction.
class ChildProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts argv[0] with the arguments; extra variables are added to this process's environment.
  // captureOutput joins stdout and stderr into output().
  ChildProcess(const std::vector<std::string>& argv, const Environment& extra = {}, bool captureOutput = true);
  // Runs one test of this test program in a child: the test may be a DISABLED_ one, which is
  // the usual way to write the child's part of a two-process test.
  static ChildProcess RunTest(const std::string& fullTestName, const Environment& extra = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the end; the exit status (0..255), or 128 + signal number when a signal ended it,
  // or -1 when the child could not be started.
  int Wait();
  // Safe from another thread while Wait runs: a child that has ended is never signalled, so the
  // signal cannot reach a process that was given its id afterwards.
  void Kill(int signal);
  // Output collected up to the end (complete after Wait).
  const std::string& output() const { return output_; }

 private:
  void Drain();

  pid_t pid_ = -1;
  int outputFd_ = -1;
  int status_ = -1;
  bool reaped_ = false;  // guarded by reapLock_
  std::mutex reapLock_;
  std::string output_;
};

}  // namespace skyvane::test
