// The module as the program meets it: registered with the register tool into an empty hive,
// loaded by COM, its filter created by class identifier.
#include <dlfcn.h>

#include <string>

#include "platform/dshow/runtime/filter_mapper.h"
#include "platform/registry/registry.h"
#include "tests/filter/framework/framework_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_hive.h"

namespace skyvane::test {
namespace {

// The default value (or the named one) of a key under HKEY_CLASSES_ROOT; "" when missing.
std::string ClassValue(const std::string& path, const char* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char value[4096] = "";
  DWORD size = sizeof value;
  DWORD type = 0;
  const LONG err = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return err == ERROR_SUCCESS && type == REG_SZ ? value : "";
}

const std::string kClassKey = "CLSID\\" + GuidToString(CLSID_SkyvaneMotionDetector);

std::vector<RegisteredFilter> OurFilters() {
  std::vector<RegisteredFilter> ours;
  for (auto& f : ListRegisteredFilters())
    if (f.clsid == CLSID_SkyvaneMotionDetector) ours.push_back(f);
  return ours;
}

class FilterModule : public ::testing::Test {
 protected:
  int Tool(std::vector<std::string> args) {
    args.insert(args.begin(), SKYVANE_REGISTER_TOOL);
    ChildProcess run(args, {{"SKYVANE_REGISTRY", hive.path()}});
    const int status = run.Wait();
    EXPECT_EQ(status, 0) << run.output();
    return status;
  }

  TempHive hive;
};

TEST_F(FilterModule, RegistersItsClassAndOneFilterEntry) {
  ASSERT_EQ(Tool({"-s", SKYVANE_FILTER_MODULE}), 0);
  ASSERT_EQ(Tool({"-s", SKYVANE_FILTER_MODULE}), 0);

  EXPECT_EQ(ClassValue(kClassKey), "Skyvane MotionDetector");
  EXPECT_EQ(ClassValue(kClassKey + "\\InprocServer32"), SKYVANE_FILTER_MODULE);
  EXPECT_EQ(ClassValue(kClassKey + "\\InprocServer32", "ThreadingModel"), "Both");

  // Registered twice, listed once.
  const auto filters = OurFilters();
  ASSERT_EQ(filters.size(), 1u);
  const RegisteredFilter& f = filters[0];
  EXPECT_EQ(f.friendlyName, "Skyvane Motion Detector");
  EXPECT_EQ(f.merit, 0x00200000u);
  const struct {
    const char* name;
    DWORD flags;
    const char* connectsTo;
    GUID major;
  } pins[] = {
      {"Input Video", 0, "Output", MEDIATYPE_Video},
      {"Output Video Preview", REG_PINFLAG_B_OUTPUT, "Input", MEDIATYPE_Video},
      {"Output Video Capture", REG_PINFLAG_B_OUTPUT, "Input", MEDIATYPE_Video},
      {"Input Audio", 0, "Output", MEDIATYPE_Audio},
      {"Output Audio", REG_PINFLAG_B_OUTPUT, "Input", MEDIATYPE_Audio},
  };
  ASSERT_EQ(f.pins.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(pins[i].name);
    EXPECT_EQ(f.pins[i].name, pins[i].name);
    EXPECT_EQ(f.pins[i].flags, pins[i].flags);
    EXPECT_EQ(f.pins[i].connectsToPin, pins[i].connectsTo);
    ASSERT_EQ(f.pins[i].types.size(), 1u);
    EXPECT_EQ(f.pins[i].types[0].first, pins[i].major);
    EXPECT_EQ(f.pins[i].types[0].second, GUID_NULL);
  }
}

TEST_F(FilterModule, UnregistersWhatItRegisteredAndWhatItNeverDid) {
  ASSERT_EQ(Tool({"-s", "-u", SKYVANE_FILTER_MODULE}), 0);
  ASSERT_EQ(Tool({"-s", SKYVANE_FILTER_MODULE}), 0);
  ASSERT_EQ(Tool({"-s", "-u", SKYVANE_FILTER_MODULE}), 0);
  EXPECT_EQ(ClassValue(kClassKey), "");
  EXPECT_EQ(ClassValue(kClassKey + "\\InprocServer32"), "");
  EXPECT_TRUE(OurFilters().empty());
}

TEST_F(FilterModule, CreatesAWorkingFilterThroughCom) {
  ASSERT_EQ(Tool({"-s", SKYVANE_FILTER_MODULE}), 0);
  CoInitialize(nullptr);
  {
    ComPtr<IBaseFilter> created;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SkyvaneMotionDetector, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     created.PutVoid()));
    MotionGraph graph(created.Get());
    ASSERT_NE(graph.control.Get(), nullptr);
    LONG version = kVersionQuery;
    EXPECT_HR(S_OK, graph.control->GrabFrame(nullptr, &version, nullptr, nullptr, nullptr));
    EXPECT_EQ(version, kMotionControlVersion);

    graph.UseEventSettings();
    ASSERT_HR(S_OK, graph.ConnectVideoInput(MakeVideoType(MEDIASUBTYPE_UYVY, kTestWidth, kTestHeight)));
    ASSERT_HR(S_OK, graph.ConnectPreview());
    ASSERT_HR(S_OK, graph.ConnectCapture());
    ASSERT_HR(S_OK, graph.Run());
    const int quiet = MotionGraph::QuietFrames();
    for (int i = 0; i < quiet; ++i) ASSERT_HR(S_OK, graph.PushFrame(16));
    for (int i = 0; i < 5; ++i) ASSERT_HR(S_OK, graph.PushFrame(235));
    EXPECT_EQ(graph.preview.pin.Samples().size(), static_cast<std::size_t>(quiet + 5));
    EXPECT_EQ(graph.capture.pin.Samples().size(), 4u);
    LONG count = 0, maxDiff = 0, frames = 0;
    ASSERT_HR(S_OK, graph.control->GetDetectionStatus(&count, &maxDiff, &frames));
    EXPECT_EQ(frames, 0) << "the event has ended";
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
}

// An outer object for aggregation that only counts its references.
struct CountingOuter final : IUnknown {
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  LONG refs = 1;
};

TEST(FilterModuleEntry, HandsOutItsClassFactoryOnly) {
  void* module = dlopen(SKYVANE_FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT (*)();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);
  for (const char* name : {"DllMain", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(dlsym(module, name), nullptr) << name;

  void* object = nullptr;
  EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_FilterGraph, IID_IClassFactory, &object));
  EXPECT_HR(E_NOINTERFACE, getClassObject(CLSID_SkyvaneMotionDetector, IID_IBaseFilter, &object));
  EXPECT_HR(S_OK, canUnloadNow());
  {
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, getClassObject(CLSID_SkyvaneMotionDetector, IID_IClassFactory, factory.PutVoid()));
    EXPECT_HR(S_FALSE, canUnloadNow());

    CountingOuter outer;
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IBaseFilter, &object));
    EXPECT_EQ(object, nullptr);

    // Aggregated, the filter gives its inner unknown, and its interfaces count on the outer one.
    IUnknown* inner = nullptr;
    ASSERT_HR(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    IBaseFilter* filter = nullptr;
    ASSERT_HR(S_OK, inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
    EXPECT_EQ(outer.refs, 2);
    filter->Release();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(inner->Release(), 0u);

    EXPECT_HR(S_OK, factory->LockServer(TRUE));
    factory = nullptr;
    EXPECT_HR(S_FALSE, canUnloadNow());
    ComPtr<IClassFactory> again;
    ASSERT_HR(S_OK, getClassObject(CLSID_SkyvaneMotionDetector, IID_IUnknown, again.PutVoid()));
    EXPECT_HR(S_OK, again->LockServer(FALSE));
  }
  EXPECT_HR(S_OK, canUnloadNow());
  dlclose(module);
}

}  // namespace
}  // namespace skyvane::test
