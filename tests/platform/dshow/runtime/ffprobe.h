// ffprobe as the judge of written clips: run from PATH (no shell), its answer as text.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace graphtest {

using skyvane::test::FindProgram;
// ffprobe's csv line (without the key names) of the first video stream for the given entries,
// e.g. "codec_tag_string,width,height,nb_read_frames", frames counted by decoding; empty when
// ffprobe refused the file.
std::string ProbeVideo(const std::string& path, const std::string& entries);

}  // namespace graphtest
