// The child process fixture as the two-process and station tests use it: a watchdog thread may
// kill the child while the test's thread waits for it.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "tests/support/child_process.h"

namespace skyvane::test {
namespace {

TEST(ChildProcess, KillFromAnotherThreadWhileWaiting) {
  ChildProcess child({"/bin/sleep", "30"});
  ASSERT_TRUE(child.started()) << child.output();
  std::thread watchdog([&] { child.Kill(SIGTERM); });
  EXPECT_EQ(child.Wait(), 128 + SIGTERM);
  watchdog.join();
  // Once reaped, the child is not signalled again and keeps its status.
  child.Kill(SIGKILL);
  EXPECT_EQ(child.Wait(), 128 + SIGTERM);
}

}  // namespace
}  // namespace skyvane::test
