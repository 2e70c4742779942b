#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace skyvane::test {

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string SelfExecutable() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& extra, bool captureOutput) {
  if (argv.empty()) return;
  // The child's environment: ours with the extra variables replacing any of the same name.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : extra)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);

  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (captureOutput) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (captureOutput) close(pipeFds[1]);
  if (error != 0) {
    if (captureOutput) close(pipeFds[0]);
    output_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(error);
    return;
  }
  pid_ = pid;
  outputFd_ = captureOutput ? pipeFds[0] : -1;
}

ChildProcess ChildProcess::RunTest(const std::string& fullTestName, const Environment& extra) {
  return ChildProcess({SelfExecutable(), "--gtest_filter=" + fullTestName, "--gtest_also_run_disabled_tests"},
                      extra);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), outputFd_(other.outputFd_), status_(other.status_), reaped_(other.reaped_),
      output_(std::move(other.output_)) {
  other.pid_ = -1;
  other.outputFd_ = -1;
  other.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    Kill(SIGKILL);
    Wait();
  }
  if (outputFd_ >= 0) close(outputFd_);
}

void ChildProcess::Drain() {
  if (outputFd_ < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(outputFd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(outputFd_);
  outputFd_ = -1;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  {
    std::lock_guard<std::mutex> hold(reapLock_);
    if (reaped_) return status_;
  }
  Drain();
  // Wait for the end without reaping: until it is reaped below, under the lock Kill takes, the
  // child keeps its process id.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> hold(reapLock_);
  if (reaped_) return status_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      reaped_ = true;
      return status_ = -1;
    }
  }
  reaped_ = true;
  if (WIFEXITED(status)) return status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return status_ = 128 + WTERMSIG(status);
  return status_ = -1;
}

void ChildProcess::Kill(int signal) {
  std::lock_guard<std::mutex> hold(reapLock_);
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

}  // namespace skyvane::test
