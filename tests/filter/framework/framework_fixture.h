// The fixture of the motion filter tests: a new filter in a new graph of test filters.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "filter/framework/motion_filter.h"
#include "platform/com/com.h"
#include "tests/filter/framework/filter_harness.h"

namespace skyvane::test {

// An HRESULT as a test failure shows it.
inline std::string HrText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  const char* name = HResultName(hr);
  return std::string(name ? name : "?") + " (" + code + ")";
}
#define EXPECT_HR(expected, actual) EXPECT_EQ(::skyvane::test::HrText(expected), ::skyvane::test::HrText(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(::skyvane::test::HrText(expected), ::skyvane::test::HrText(actual))

class MotionFilterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    HRESULT hr = S_OK;
    CUnknown* object = MotionFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    ASSERT_HR(S_OK, hr);
    filter = static_cast<MotionFilter*>(object);
    ASSERT_HR(S_OK, object->NonDelegatingQueryInterface(IID_IBaseFilter, base.PutVoid()));
    graph = std::make_unique<MotionGraph>(base.Get());
  }
  void TearDown() override {
    graph.reset();
    filter = nullptr;
    base = nullptr;
    CoUninitialize();
  }

  // Input, preview and capture connected for 32 x 16 YUY2 frames, with the event settings.
  void ConnectVideo(LONG preFrames = 2, DWORD extraFlags = 0) {
    graph->UseEventSettings(nullptr, preFrames, extraFlags);
    ASSERT_HR(S_OK, graph->ConnectVideoInput(MakeVideoType(MEDIASUBTYPE_YUY2, kTestWidth, kTestHeight)));
    ASSERT_HR(S_OK, graph->ConnectPreview());
    ASSERT_HR(S_OK, graph->ConnectCapture());
  }

  // The frames that pass before detection, dark; then `bright` bright frames. Returns the
  // filter's answers to the bright frames.
  std::vector<HRESULT> PushEvent(int bright, LONG preFrames = 2) {
    for (int i = 0; i < MotionGraph::QuietFrames(preFrames); ++i) EXPECT_HR(S_OK, graph->PushFrame(kDark));
    std::vector<HRESULT> answers;
    for (int i = 0; i < bright; ++i) answers.push_back(graph->PushFrame(kBright));
    return answers;
  }

  static constexpr BYTE kDark = 16;
  static constexpr BYTE kBright = 235;

  MotionFilter* filter = nullptr;
  ComPtr<IBaseFilter> base;
  std::unique_ptr<MotionGraph> graph;
};

}  // namespace skyvane::test
