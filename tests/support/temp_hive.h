// A fresh, empty registry hive for the life of a test.
#pragma once

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace skyvane::test {

// Points the registry of this process at a new hive file in a temporary folder and sets
// SKYVANE_REGISTRY to it for child processes; at the end the environment is restored and the
// registry follows it again. One at a time per process.
class TempHive {
 public:
  TempHive();
  ~TempHive();
  TempHive(const TempHive&) = delete;
  TempHive& operator=(const TempHive&) = delete;

  // The hive file (it exists once something was written).
  const std::string& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
  std::optional<std::string> previousEnv_;
};

}  // namespace skyvane::test
