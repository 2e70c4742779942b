// The run time's services around the graph: the system device enumerator over the configured
// sources (and a real capture from one of them into a clip), the filter mapper in the hive, and
// the error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/com/com.h"
#include "platform/dshow/runtime/error_text.h"
#include "platform/dshow/runtime/filter_mapper.h"
#include "platform/dshow/runtime/frame_counter.h"
#include "tests/platform/dshow/runtime/capture_graph.h"
#include "tests/platform/dshow/runtime/ffprobe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_hive.h"

namespace {

using skyvane::test::TempDir;
using skyvane::test::TempHive;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Two frames of a 16 x 8 night in 4:2:0.
void WriteY4m(const std::string& path) {
  std::string data = "YUV4MPEG2 W16 H8 F30000:1001 Ip A1:1 C420jpeg\n";
  for (int frame = 0; frame < 2; ++frame) data += "FRAME\n" + std::string(16 * 8 + 2 * 8 * 4, char(0x20 + frame));
  skyvane::test::WriteFile(path, data);
}

struct Device {
  std::string name;
  ComPtr<IMoniker> moniker;
};

std::vector<Device> ListDevices(const CLSID& category, HRESULT* result = nullptr) {
  std::vector<Device> devices;
  ComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             devEnum.PutVoid()),
            S_OK);
  ComPtr<IEnumMoniker> monikers;
  HRESULT hr = devEnum->CreateClassEnumerator(category, monikers.Put(), 0);
  if (result) *result = hr;
  if (hr != S_OK) return devices;
  monikers->Reset();
  for (IMoniker* m = nullptr; monikers->Next(1, &m, nullptr) == S_OK;) {
    Device d{"", ComPtr<IMoniker>::Adopt(m)};
    ComPtr<IPropertyBag> bag;
    if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
      VARIANT name;
      VariantInit(&name);
      if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
        for (const OLECHAR* c = name.bstrVal; *c; ++c) d.name += static_cast<char>(*c);
      }
      VariantClear(&name);
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(ServicesTest, DeviceEnumeratorListsTheConfiguredSourcesInOrderAndBindsThem) {
  TempDir dir;
  WriteY4m(dir.File("night.y4m"));
  ScopedEnv sources("SKYVANE_VIDEO_SOURCES", "synthetic:sky?size=64x48;y4m:" + dir.File("night.y4m") + "?loop");

  auto devices = ListDevices(CLSID_VideoInputDeviceCategory);
  ASSERT_GE(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "Synthetic sky (size=64x48)");
  EXPECT_EQ(devices[1].name, "Y4M file night.y4m (loop)");

  for (auto& device : {devices[0], devices[1]}) {
    SCOPED_TRACE(device.name);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(device.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
    IPin* pin = nullptr;
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    PIN_DIRECTION direction{};
    pin->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    pin->Release();
  }

  // A category with nothing in it gives no enumerator.
  HRESULT hr = S_OK;
  EXPECT_TRUE(ListDevices(MakeGuid("{1B2C3D4E-0000-4000-8000-00000000ABCD}"), &hr).empty());
  EXPECT_EQ(hr, S_FALSE);
}

// What the program does with a device: add it as "Cap", render its capture stream into a new AVI
// file, run, stop and release; the graph's frame counter saw the frames that reached the file.
TEST_F(ServicesTest, ACapturedStreamFromAnEnumeratedDeviceBecomesAClip) {
  if (graphtest::FindProgram("ffprobe").empty()) GTEST_SKIP() << "ffprobe is not installed";
  TempDir dir;
  ScopedEnv sources("SKYVANE_VIDEO_SOURCES", "synthetic:sky?size=64x48");
  const std::string path = dir.File("M20040709_080503.avi");
  ULONGLONG frames = 0;
  {
    auto devices = ListDevices(CLSID_VideoInputDeviceCategory);
    ASSERT_FALSE(devices.empty());
    ComPtr<IBaseFilter> cap;
    ASSERT_EQ(devices[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, cap.PutVoid()), S_OK);
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_NO_FATAL_FAILURE(graphtest::CreateCaptureGraph(&graph, &builder));
    ASSERT_EQ(graph->AddFilter(cap.Get(), L"Cap"), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(builder->FindPin(cap.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, FALSE, 0, pin.Put()),
              S_OK);
    ComPtr<IBaseFilter> mux;
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Wide(path).c_str(), mux.Put(), nullptr), S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cap.Get(), nullptr, mux.Get()), S_OK);

    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    ComPtr<IGraphFrameCounter> counter;
    ASSERT_EQ(graph.As(&counter), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    for (int waited = 0; waited < 5000 && frames < 5; waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      counter->GetFrameCount(&frames);
    }
    ASSERT_EQ(control->Stop(), S_OK);
    counter->GetFrameCount(&frames);
    EXPECT_GE(frames, 5u);
  }

  EXPECT_EQ(graphtest::ProbeVideo(path, "width,height,nb_read_frames"), "64,48," + std::to_string(frames))
      << "every counted frame is in the clip";
}

TEST_F(ServicesTest, FilterMapperKeepsOneEntryPerFilterInTheHive) {
  TempHive hive;
  constexpr CLSID kFilter = MakeGuid("{90F9C9B4-AAA5-4058-8923-F34F48BA16AF}");
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             mapper.PutVoid()),
            S_OK);

  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilter),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      << "never registered";

  const REGPINTYPES video{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
  const REGFILTERPINS pins[] = {
      {L"Input Video", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &video},
      {L"Output Video Preview", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &video},
  };
  REGFILTER2 data{};
  data.dwVersion = 1;
  data.dwMerit = MERIT_DO_NOT_USE;
  data.cPins = 2;
  data.rgPins = pins;
  for (int time = 0; time < 2; ++time)
    ASSERT_EQ(mapper->RegisterFilter(kFilter, L"Skyvane Motion Detector", nullptr, &CLSID_LegacyAmFilterCategory,
                                     nullptr, &data),
              S_OK);

  auto listed = ListRegisteredFilters();
  ASSERT_EQ(listed.size(), 1u) << "registered twice, listed once";
  EXPECT_EQ(listed[0].clsid, kFilter);
  EXPECT_EQ(listed[0].friendlyName, "Skyvane Motion Detector");
  EXPECT_EQ(listed[0].merit, MERIT_DO_NOT_USE);
  ASSERT_EQ(listed[0].pins.size(), 2u);
  EXPECT_EQ(listed[0].pins[1].name, "Output Video Preview");
  EXPECT_EQ(listed[0].pins[1].flags, REG_PINFLAG_B_OUTPUT);
  ASSERT_EQ(listed[0].pins[0].types.size(), 1u);
  EXPECT_EQ(listed[0].pins[0].types[0], std::make_pair(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));

  // The device enumerator lists the category's registrations by their names.
  auto devices = ListDevices(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Skyvane Motion Detector");

  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilter), S_OK);
  EXPECT_TRUE(ListRegisteredFilters().empty());
  EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilter),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(ErrorText, GivesTheTextOfAKnownCodeWithinTheBuffer) {
  char text[160];
  DWORD length = AMGetErrorText(VFW_E_NOT_CONNECTED, text, sizeof text);
  EXPECT_STREQ(text, "The pin is not connected");
  EXPECT_EQ(length, std::strlen(text));

  // A short buffer gets what fits, ended with a zero.
  char shortText[5];
  EXPECT_EQ(AMGetErrorText(VFW_E_NOT_CONNECTED, shortText, sizeof shortText), 4u);
  EXPECT_STREQ(shortText, "The ");

  WCHAR wide[160];
  EXPECT_EQ(AMGetErrorText(VFW_E_NOT_CONNECTED, wide, 160), length);
  EXPECT_EQ(std::wstring(wide), L"The pin is not connected");

  // No text for a code nobody defined, and none without room.
  EXPECT_EQ(AMGetErrorText(static_cast<HRESULT>(0x8004FEEDu), text, sizeof text), 0u);
  EXPECT_EQ(AMGetErrorText(VFW_E_NOT_CONNECTED, text, 0), 0u);
}

}  // namespace
