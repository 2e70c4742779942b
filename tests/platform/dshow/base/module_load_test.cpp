// A filter module loaded through COM: it registers itself, is created by its class identifier,
// counts its own objects, and is unloaded once idle.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/platform/dshow/base/test_filters.h"
#include "tests/platform/dshow/base/test_module.h"
#include "tests/support/temp_hive.h"

using namespace dshow_test;

namespace {

// A mapper that accepts everything: the module's registration needs one.
class NullMapper final : public CUnknown, public IFilterMapper2 {
 public:
  NullMapper() : CUnknown("NullMapper", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the base whose pointer the caller will use; every other interface, IUnknown
    // included, is left to the base class.
    if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  // Says there was no entry to remove, as on a first registration. The test still expects the
  // module's registration to return S_OK.
  STDMETHODIMP UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID) override {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  STDMETHODIMP RegisterFilter(REFCLSID, LPCWSTR, IMoniker**, const CLSID*, LPCOLESTR, const REGFILTER2*) override {
    ++registrations;
    return S_OK;
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*) override {
    return E_NOTIMPL;
  }
  // Static because the test never holds a mapper: CreateNullMapper hands each new one straight to
  // the caller, so the count has to outlive the object.
  static inline int registrations = 0;
};

// The extra reference keeps the mapper alive across the query. On success the caller's interface
// pointer holds its own reference; on failure the release here is the last one and destroys the
// mapper.
HRESULT CreateNullMapper(IUnknown*, REFIID riid, void** ppv) {
  auto* mapper = new NullMapper();
  mapper->NonDelegatingAddRef();
  HRESULT hr = mapper->NonDelegatingQueryInterface(riid, ppv);
  mapper->NonDelegatingRelease();
  return hr;
}

bool ModuleLoaded() {
  // RTLD_NOLOAD finds the module without loading it, but a handle it returns still counts as a
  // reference. Without the dlclose below, the check itself would keep the module loaded.
  void* handle = dlopen(SKYVANE_TEST_FILTER_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

}  // namespace

TEST(FilterModule, RegistersIsCreatedThroughComAndUnloadsWhenIdle) {
  skyvane::test::TempHive hive;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // Has to be in place before the module registers itself, since registration looks the mapper up
  // by this class identifier.
  ASSERT_TRUE(SUCCEEDED(CoRegisterBuiltinClass(CLSID_FilterMapper2, CreateNullMapper)));

  void* module = dlopen(SKYVANE_TEST_FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr);
  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(NullMapper::registrations, 1);
  // Gives up the test's own handle, so that CoCreateInstance has to load the module from what was
  // registered and the unload check at the end is not defeated by a leftover reference.
  dlclose(module);

  LONG ownObjects = CBaseObject::ObjectsActive();
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()),
            S_OK);
  // The module's objects are counted in the module, not here.
  EXPECT_EQ(CBaseObject::ObjectsActive(), ownObjects);

  // Its pin connects to ours like any other.
  auto source = Make<SourceFilter>();
  source->pin->rules.proposes = {MEDIASUBTYPE_UYVY};
  ComPtr<IPin> in;
  ASSERT_EQ(filter->FindPin(L"In", in.Put()), S_OK);
  ASSERT_EQ(source->pin->Connect(in.Get(), nullptr), S_OK);
  // The receiving filter is paused first, so that it is ready when the source pushes; stopping
  // goes the other way round.
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(source->pin->Push(9), S_OK);
  source->Stop();
  filter->Stop();
  source->pin->Disconnect();
  in->Disconnect();

  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());  // objects still alive
  in = nullptr;
  // The last reference into the module. With the pin and the filter both gone, the next call may
  // unload it.
  filter = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());

  CoRevokeBuiltinClass(CLSID_FilterMapper2);
  CoUninitialize();
}
