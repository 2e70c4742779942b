// Every test must leave as many objects of the base classes alive as it found: a test that leaks
// a reference (or a filter that drops one) fails here.
#include <gtest/gtest.h>

#include "platform/dshow/base/combase.h"

namespace {

class LiveObjectCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { before_ = CBaseObject::ObjectsActive(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    LONG after = CBaseObject::ObjectsActive();
    if (after != before_) {
      std::fprintf(stderr, "%s.%s left %d base-class objects alive\n", info.test_suite_name(), info.name(),
                   static_cast<int>(after - before_));
      leaked_ = true;
    }
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (leaked_) std::_Exit(1);
  }
  LONG before_ = 0;
  bool leaked_ = false;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LiveObjectCheck);
  return true;
}();

}  // namespace
