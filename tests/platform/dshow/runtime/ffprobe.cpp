#include "tests/platform/dshow/runtime/ffprobe.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/child_process.h"

namespace graphtest {

std::string ProbeVideo(const std::string& path, const std::string& entries) {
  skyvane::test::ChildProcess probe({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-count_frames",
                                     "-show_entries", "stream=" + entries, "-of", "csv=p=0", path});
  if (probe.Wait() != 0) return "";
  std::string out = probe.output();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace graphtest
