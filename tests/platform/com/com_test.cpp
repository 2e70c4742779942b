/*
 * Exercises the COM layer through its public calls: creating a built-in class, aggregation, the
 * apartment rules of a thread, loading and unloading a server module, and the helpers for result
 * names, GUID text, strings and variants. The ComTest cases share a fixture that initialises COM
 * on the test's thread and registers CreateGreeter, so a Greeter is created without a module. The
 * module cases go through class keys in the registry instead, and ask ModuleLoaded whether the
 * library is still in the process. One of them expects the module to be absent when it starts, so
 * a case that loads it must also get it unloaded.
 */
#include "platform/com/com.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com/aggregation.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"
#include "tests/platform/com/test_server.h"
#include "tests/support/temp_hive.h"

namespace {

// ---- A built-in class, and an outer object that aggregates it ----------------------------------

struct IGreeter : IUnknown {
  static constexpr IID iid = MakeGuid("{11111111-2222-4333-8444-555555555555}");
  STDMETHOD_(LONG, Greet)() = 0;
};
struct IOuter : IUnknown {
  static constexpr IID iid = MakeGuid("{11111111-2222-4333-8444-666666666666}");
  STDMETHOD_(IUnknown*, Inner)() = 0;
};
constexpr CLSID CLSID_Greeter = MakeGuid("{11111111-2222-4333-8444-777777777777}");

// IGreeter brings its own IUnknown methods, and these must count on and query the outer object
// when there is one. The non-delegating set from the base stays separate, for whoever owns the
// inner object.
class Greeter final : public ComAggregatable, public IGreeter {
 public:
  explicit Greeter(IUnknown* outer) : ComAggregatable(outer) {}
  COM_DELEGATING_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Only the added interface is answered here. Everything else, IUnknown included, goes to the
    // base.
    if (riid == IGreeter::iid) return ComGetInterface(static_cast<IGreeter*>(this), ppv);
    return ComAggregatable::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(LONG) Greet() override { return 42; }
};

// The creation function registered for CLSID_Greeter; outer is null for a plain object and the
// aggregating object's unknown otherwise.
HRESULT CreateGreeter(IUnknown* outer, REFIID riid, void** ppv) {
  return ComCreateAggregatable<Greeter>(outer, riid, ppv);
}

// Holds the greeter's inner unknown and hands out IGreeter as its own.
class Outer final : public IOuter {
 public:
  // Passes this object as the outer unknown and asks for IID_IUnknown, the one interface an
  // aggregating caller may request. It must succeed before QueryInterface is asked for anything
  // but IUnknown or IOuter, because such requests go through inner_.
  HRESULT Init() {
    return CoCreateInstance(CLSID_Greeter, this, CLSCTX_INPROC_SERVER, IID_IUnknown, inner_.PutVoid());
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown has to be answered here and not forwarded: the inner object would return its own
    // unknown, and the aggregate would then have two identities.
    if (riid == IID_IUnknown || riid == IOuter::iid) return ComGetInterface(static_cast<IOuter*>(this), ppv);
    return inner_->QueryInterface(riid, ppv);
  }
  // The count is only recorded and never deletes, since the object lives on the test's stack.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(IUnknown*) Inner() override { return inner_.Get(); }

  // Starts at one for the test's own hold, so one interface handed out reads as 2.
  ULONG refs = 1;
  ComPtr<IUnknown> inner_;
};

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_OK, not S_FALSE, also shows that an earlier case left no initialisation behind on this
    // thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CoRegisterBuiltinClass(CLSID_Greeter, &CreateGreeter), S_OK);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the class goes while COM is still initialised.
    CoRevokeBuiltinClass(CLSID_Greeter);
    CoUninitialize();
  }
  // Built before SetUp and destroyed after TearDown, so it spans all the registry work of a case.
  // The module cases also take file paths from its directory.
  skyvane::test::TempHive hive;
};

TEST_F(ComTest, CreatesABuiltInClass) {
  // Compared as a difference, so objects that already exist do not disturb the check.
  const LONG before = ComAggregatable::LiveObjects();
  ComPtr<IGreeter> greeter;
  ASSERT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_INPROC_SERVER, IGreeter::iid, greeter.PutVoid()), S_OK);
  EXPECT_EQ(greeter->Greet(), 42);
  // One identity: IUnknown from any interface is the same pointer.
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(greeter.As(&a), S_OK);
  ASSERT_EQ(a->QueryInterface(IID_IUnknown, b.PutVoid()), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(ComAggregatable::LiveObjects(), before + 1);
  // Three pointers hold the same object, so the live count falls back only when the last of them
  // lets go.
  greeter = nullptr;
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(ComAggregatable::LiveObjects(), before);
}

TEST_F(ComTest, AggregatedObjectDelegatesToItsOuterUnknown) {
  // Declared before the pointers to it, so it is destroyed after them even when an assertion
  // leaves the test early.
  Outer outer;
  ASSERT_EQ(outer.Init(), S_OK);
  ComPtr<IGreeter> greeter;
  ASSERT_EQ(outer.QueryInterface(IGreeter::iid, greeter.PutVoid()), S_OK);
  EXPECT_EQ(greeter->Greet(), 42);
  EXPECT_EQ(outer.refs, 2u) << "the inner object's interface counts on the outer object";
  // Its IUnknown is the outer one, and the outer's interfaces are reachable through it.
  ComPtr<IUnknown> identity;
  // The request travels from the greeter to Outer::QueryInterface, which answers with itself.
  // Greeter's own unknown is reachable only through inner_.
  ASSERT_EQ(greeter->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
  ComPtr<IOuter> back;
  // Greeter knows nothing of IOuter; the query succeeds only because it is delegated.
  EXPECT_EQ(greeter.As(&back), S_OK);
  identity = nullptr;
  back = nullptr;
  greeter = nullptr;
  EXPECT_EQ(outer.refs, 1u);
  outer.inner_ = nullptr;  // the inner object goes with its non-delegating reference
}

TEST_F(ComTest, AggregationMayAskOnlyForIUnknown) {
  Outer outer;
  // Starts as a non-null value, so the null check below proves that the failed call writes the
  // result.
  void* p = reinterpret_cast<void*>(1);
  // The outer object has not run Init; it serves here only as a non-null outer unknown.
  EXPECT_EQ(CoCreateInstance(CLSID_Greeter, &outer, CLSCTX_INPROC_SERVER, IGreeter::iid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ComTest, UnknownClassAndWrongContextAreNotRegistered) {
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(MakeGuid("{DEADBEEF-0000-4000-8000-000000000001}"), nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);
  // The class itself is registered, so it is the context alone that makes this lookup fail.
  EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComApartment, InitialisationRulesPerThread) {
  // Apartment state belongs to a thread, so a new thread starts uninitialised whatever the test's
  // thread has done.
  std::thread([] {
    void* p = nullptr;
    // The missing initialisation is reported before the class is looked up, so it does not matter
    // whether the class is registered.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Two calls balance the two successful initialisations: S_FALSE counts as one, the refused
    // change of mode does not. Only after both can the thread enter the other kind of apartment.
    CoUninitialize();
    CoUninitialize();
    // A thread in the multithreaded apartment lets uninitialised threads in too.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // This thread never initialises COM. Getting REGDB_E_CLASSNOTREG instead of
    // CO_E_NOTINITIALIZED shows that it passed the first check and reached the lookup. It is
    // joined before the outer thread uninitialises, since the multithreaded apartment must still
    // exist.
    std::thread([] {
      void* q = nullptr;
      EXPECT_EQ(CoCreateInstance(MakeGuid("{DEADBEEF-0000-4000-8000-000000000002}"), nullptr, CLSCTX_ALL,
                                 IID_IUnknown, &q),
                REGDB_E_CLASSNOTREG);
    }).join();
    CoUninitialize();
  }).join();
}

// ---- The in-process server module --------------------------------------------------------------

bool ModuleLoaded() {
  // RTLD_NOLOAD yields a handle only for a library already in the process, but that handle counts
  // as a reference. Without the dlclose the probe itself would keep the module loaded.
  void* h = dlopen(SKYVANE_TEST_SERVER, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Points the test counter's class key at any given file, so that a creation attempt meets that
// file. Returns void because the ASSERT macros need it.
void RegisterServerAt(const std::string& path) {
  HKEY key = nullptr;
  const std::string keyPath = "CLSID\\" + GuidToString(CLSID_TestCounter) + "\\InprocServer32";
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The null name sets the key's default value, which holds the module path. The size counts the
  // terminating zero: a path of 5 characters is written as 6 bytes.
  ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                          static_cast<DWORD>(path.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(ComTest, CreatesFromARegisteredModuleAndUnloadsItWhenIdle) {
  ASSERT_FALSE(ModuleLoaded());
  {
    // Registration as the module does it itself.
    void* h = dlopen(SKYVANE_TEST_SERVER, RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    dlclose(h);
  }
  // The module must be gone again, so that the load seen below is the work of CoCreateInstance and
  // not of the registration.
  ASSERT_FALSE(ModuleLoaded());

  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, counter.PutVoid()),
            S_OK);
  EXPECT_EQ(counter->Next(), 1);
  EXPECT_EQ(counter->Next(), 2);
  EXPECT_TRUE(ModuleLoaded());

  // A second object comes from the module already loaded.
  ComPtr<ITestCounter> second;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, second.PutVoid()), S_OK);
  // Each object has its own count, so the second starts at 1 although the first has reached 2.
  EXPECT_EQ(second->Next(), 1);

  // Kept while any object lives, or the server is locked.
  counter = nullptr;
  // The second object is still alive, so the module answers that it cannot be unloaded.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  // Once the factory and the second object are released no object is left, and the lock alone
  // keeps the module in.
  factory->LockServer(TRUE);
  factory = nullptr;
  second = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  // The lock count belongs to the module and not to a factory, so a new factory can undo the lock
  // taken through the earlier one. With no objects and no locks left, the next free call unloads
  // the module.
  factory->LockServer(FALSE);
  factory = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

TEST_F(ComTest, ModuleAnswersForItsOwnClassesOnly) {
  void* h = dlopen(SKYVANE_TEST_SERVER, RTLD_NOW);
  ASSERT_NE(h, nullptr);
  // Registers both class identifiers, including the one the module does not provide.
  ASSERT_EQ(reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"))(), S_OK);
  dlclose(h);
  void* p = nullptr;
  // The registry leads to the module, which loads and then refuses the class in DllGetClassObject.
  // The caller gets the module's own code, not REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(CLSID_TestMissing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  // A failed creation leaves no object behind, so nothing stops the module from being unloaded.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
}

TEST_F(ComTest, ModulesThatCannotServeFailWithAReason) {
  const std::string garbage = hive.dir().File("garbage.so");
  skyvane::test::WriteFile(garbage, "not a shared library");
  struct Case {
    std::string path;
    HRESULT expected;
  } cases[] = {
      {hive.dir().File("missing.so"), CO_E_DLLNOTFOUND},
      {garbage, CO_E_ERRORINDLL},
      {SKYVANE_KERNEL_LIBRARY, CO_E_ERRORINDLL},  // loads, but exports no DllGetClassObject
  };
  for (const Case& c : cases) {
    // Each pass overwrites the same default value, so the class leads to one bad file at a time.
    RegisterServerAt(c.path);
    testing::internal::CaptureStderr();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.expected)
        << c.path;
    EXPECT_EQ(p, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // The printed reason must name both the file and the class, as the result code identifies
    // neither.
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
    EXPECT_NE(err.find(GuidToString(CLSID_TestCounter)), std::string::npos) << err;
  }
}

// ---- Names, strings, variants ------------------------------------------------------------------

TEST(HResultNames, NameEveryKindOfCode) {
  // The second entry reuses a code that already has a name, and its null text shows that the text
  // is optional.
  static const HResultNameEntry extra[] = {{MakeHResult(0x8004A001u), "TEST_E_EXTRA", "An extra code"},
                                           {E_FAIL, "NOT_E_FAIL", nullptr}};
  RegisterHResultNames(extra, 2);
  const struct {
    HRESULT code;
    const char* name;
  } cases[] = {
      {S_OK, "S_OK"},
      {E_FAIL, "E_FAIL"},  // a code already named keeps its name
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
      {VFW_S_NO_MORE_ITEMS, "VFW_S_NO_MORE_ITEMS"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      {MakeHResult(0x8004A001u), "TEST_E_EXTRA"},
      {MakeHResult(0x8004ABCDu), "0x8004ABCD"},
  };
  for (const auto& c : cases) EXPECT_STREQ(HResultName(c.code), c.name);
  // Compares addresses, not characters: the hexadecimal name made for an unknown code must be the
  // same string on each call.
  EXPECT_EQ(HResultName(MakeHResult(0x8004ABCDu)), HResultName(MakeHResult(0x8004ABCDu))) << "one stable pointer";
  EXPECT_STREQ(HResultText(REGDB_E_CLASSNOTREG), "Class not registered");
  EXPECT_STREQ(HResultText(MakeHResult(0x8004A001u)), "An extra code");
  // An unknown code gets a made-up name but no text, so callers of HResultText must expect null.
  EXPECT_EQ(HResultText(MakeHResult(0x8004ABCDu)), nullptr);
}

TEST(GuidStrings, RoundTripAndRefuseBadText) {
  const GUID g = MakeGuid("{E89D0BE4-B36E-425d-9BC5-A2C49A670B71}");
  // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) and a terminating zero, hence
  // 39. With room for 38 the call returns 0.
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::wstring(text), L"{E89D0BE4-B36E-425D-9BC5-A2C49A670B71}");
  CLSID parsed{};
  EXPECT_EQ(CLSIDFromString(L"{e89d0be4-b36e-425d-9bc5-a2c49a670b71}", &parsed), NOERROR);
  EXPECT_EQ(parsed, g);
  // In turn: empty, without the braces this call requires, one character too long, and of the
  // right length with a non-ASCII character in a digit's place.
  for (const wchar_t* bad : {L"", L"E89D0BE4-B36E-425D-9BC5-A2C49A670B71", L"{E89D0BE4-B36E-425D-9BC5-A2C49A670B71}x",
                             L"{E89D0BE4-B36E-425D-9BC5-A2C49A670B7\u00e9}"}) {
    EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << bad;
    // Holds the GUID parsed above when the loop begins, so a refused text is shown to clear the
    // result.
    EXPECT_EQ(parsed, GUID_NULL);
  }
  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &allocated), S_OK);
  EXPECT_EQ(std::wstring(allocated), std::wstring(text));
  // StringFromCLSID allocates the text, and the caller has to free it.
  CoTaskMemFree(allocated);
}

TEST(Bstr, CountsItsLengthAndMayHoldZeros) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  BSTR s = SysAllocString(L"FriendlyName");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 12u);
  // The byte length leaves out the terminator: 12 characters make 48 bytes where OLECHAR takes
  // four.
  EXPECT_EQ(SysStringByteLen(s), 12u * sizeof(OLECHAR));
  EXPECT_EQ(s[12], 0);
  SysFreeString(s);
  const OLECHAR withZero[] = {L'a', 0, L'b'};
  // The length is stored with the string and not found by searching for a zero, so "a", zero, "b"
  // keeps all 3 characters and still gets a terminator at index 3.
  BSTR z = SysAllocStringLen(withZero, 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(z[2], L'b');
  EXPECT_EQ(z[3], 0);
  SysFreeString(z);
  SysFreeString(nullptr);
}

TEST(Variant, CopiesAndClearsWhatItOwns) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  EXPECT_EQ(a.vt, VT_EMPTY);
  a.vt = VT_BSTR;
  // From here the variant owns the string, and VariantClear frees it; a separate SysFreeString
  // would free it twice.
  a.bstrVal = SysAllocString(L"Camera 1");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  ASSERT_EQ(b.vt, VT_BSTR);
  EXPECT_NE(b.bstrVal, a.bstrVal) << "a deep copy";
  EXPECT_EQ(std::wstring(b.bstrVal), L"Camera 1");
  // Only the first copy is freed here; b still owns its own string.
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  // Copying over a variant that owns a string frees that string first (ASan sees a leak else).
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I4;
  n.lVal = 7;
  ASSERT_EQ(VariantCopy(&b, &n), S_OK);
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(b.lVal, 7);
  VARIANT odd;
  VariantInit(&odd);
  // A tag VariantClear does not handle is reported as an error. The variant holds no string, so
  // nothing is left to free.
  odd.vt = 0x4000;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

}  // namespace
