#include "tests/support/temp_hive.h"

#include <cstdlib>

#include "platform/registry/registry.h"

namespace skyvane::test {

namespace {
constexpr const char* kHiveVariable = "SKYVANE_REGISTRY";
}

TempHive::TempHive() : dir_("skyvane-hive"), path_(dir_.File("registry.reg")) {
  if (const char* env = std::getenv(kHiveVariable)) previousEnv_ = env;
  setenv(kHiveVariable, path_.c_str(), 1);
  RegistrySetHivePath(path_.c_str());
}

TempHive::~TempHive() {
  if (previousEnv_)
    setenv(kHiveVariable, previousEnv_->c_str(), 1);
  else
    unsetenv(kHiveVariable);
  // Back to the hive the environment names.
  RegistrySetHivePath(nullptr);
}

}  // namespace skyvane::test
