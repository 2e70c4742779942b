// Module support: media types, the class table and factory, unloading, and self-registration
// against a stand-in filter mapper in a temporary hive.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/registry/registry.h"
#include "tests/platform/dshow/base/test_filters.h"
#include "tests/support/temp_hive.h"

using namespace dshow_test;

// The module's table, as a filter module defines it (read by the entry points under test).
namespace {
// The registration test spells this identifier out again as text in its key path, so the two must
// change together.
constexpr CLSID kFilterClsid = MakeGuid("{90F9C9B4-AAA5-4058-8923-F34F48BA16AF}");
constexpr CLSID kFailingClsid = MakeGuid("{5B0F3C6A-1D2E-4F50-8A61-7C8D9EAFB010}");

// The object's own class identifier is kSinkClsid, not the one it is listed under. The factory
// test uses the difference to tell the table entry from the object.
CUnknown* CreateSink(IUnknown*, HRESULT*) { return new SinkFilter(); }
CUnknown* CreateFailing(IUnknown*, HRESULT* phr) {
  *phr = E_ACCESSDENIED;
  // An object comes back along with the error, so the factory has to destroy it; the live count in
  // the factory test would show it otherwise.
  return new SinkFilter();
}

// GUID_NULL as the subtype stands for any subtype of video.
const REGPINTYPES kVideoAny = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input Video", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, &kVideoAny},
    {L"Output Video", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, &kVideoAny},
};
// This name, with a space before "Detector", goes to the mapper, while the class key gets the one
// in g_Templates without it. The registration test checks each in its own place.
const AMOVIESETUP_FILTER kSetup = {&kFilterClsid, L"Test Motion Detector", MERIT_DO_NOT_USE, 2, kPins, nullptr};

// Comparing names instead of numbers makes a failed expectation print readable results.
std::string Name(HRESULT hr) { return HResultName(hr); }
}  // namespace

// The second class has no setup data, so registration makes no mapper call for it: the test
// expects a single entry.
CFactoryTemplate g_Templates[] = {
    {L"Test MotionDetector", &kFilterClsid, CreateSink, nullptr, &kSetup},
    {L"Failing", &kFailingClsid, CreateFailing, nullptr, nullptr},
};
// Must match the number of entries in g_Templates.
int g_cTemplates = 2;

TEST(MediaType, CopiesOwnTheirFormatAndCompareByContent) {
  CMediaType a = VideoType(MEDIASUBTYPE_UYVY, 320, 240);
  CMediaType b(a);
  EXPECT_NE(a.Format(), b.Format());
  EXPECT_TRUE(a == b);
  // Writes through b's block alone. Had the copy shared its bytes with a, both heights would
  // change and the types would still compare equal.
  reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biHeight = -240;
  EXPECT_TRUE(a != b);
  b = a;
  EXPECT_TRUE(a == b);

  // The structure and its format block are both allocated here, and DeleteMediaType frees both.
  // The temporary in the comparison has its own copy.
  AM_MEDIA_TYPE* copy = CreateMediaType(&a);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(CMediaType(*copy) == a);
  DeleteMediaType(copy);

  // A block that claims a size but has no bytes is copied as no block at all.
  AM_MEDIA_TYPE broken{};
  broken.majortype = MEDIATYPE_Video;
  // The braces left pbFormat null, so copying 88 bytes on the strength of this size would read
  // through a null pointer.
  broken.cbFormat = 88;
  CMediaType safe(broken);
  EXPECT_EQ(safe.FormatLength(), 0u);

  // With just the major type set, the open fields match anything. Once the subtype is YUY2, it no
  // longer matches a's UYVY.
  CMediaType partial(&MEDIATYPE_Video);
  EXPECT_TRUE(partial.IsPartiallySpecified());
  EXPECT_TRUE(a.MatchesPartial(&partial));
  partial.SetSubtype(&MEDIASUBTYPE_YUY2);
  EXPECT_FALSE(a.MatchesPartial(&partial));
  // UYVY takes two bytes per pixel, so 320 x 240 gives 153600 bytes.
  EXPECT_EQ(VideoImageSize(a), 320 * 240 * 2);
}

TEST(ClassFactory, FollowsTheTableAndTheOuterUnknownRule) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(Name(DllGetClassObject(kFilterClsid, IID_IPin, factory.PutVoid())), Name(E_NOINTERFACE));
  // The sink's own identifier is not in the table, even though the listed class creates a sink.
  EXPECT_EQ(Name(DllGetClassObject(kSinkClsid, IID_IClassFactory, factory.PutVoid())),
            Name(CLASS_E_CLASSNOTAVAILABLE));
  ASSERT_EQ(DllGetClassObject(kFilterClsid, IID_IClassFactory, factory.PutVoid()), S_OK);

  // Taken while the first factory is alive, so that factory is already part of the baseline.
  LONG live = CBaseObject::ObjectsActive();
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
  CLSID clsid{};
  filter->GetClassID(&clsid);
  EXPECT_EQ(GuidToString(clsid), GuidToString(kSinkClsid));
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  filter = nullptr;
  EXPECT_EQ(CBaseObject::ObjectsActive(), live);

  auto outer = Make<SinkFilter>();
  // An object created inside an outer one may be asked for nothing but IUnknown at creation, so
  // IBaseFilter is refused.
  EXPECT_EQ(Name(factory->CreateInstance(outer->GetOwner(), IID_IBaseFilter, filter.PutVoid())), Name(E_NOINTERFACE));
  // An interface the object lacks: the new object goes again.
  ComPtr<IMemInputPin> none;
  EXPECT_EQ(Name(factory->CreateInstance(nullptr, IID_IMemInputPin, none.PutVoid())), Name(E_NOINTERFACE));
  EXPECT_EQ(CBaseObject::ObjectsActive(), live + 2);  // the outer sink and its pin

  ComPtr<IClassFactory> failing;
  ASSERT_EQ(DllGetClassObject(kFailingClsid, IID_IUnknown, failing.PutVoid()), S_OK);
  EXPECT_EQ(Name(failing->CreateInstance(nullptr, IID_IUnknown, filter.PutVoid())), Name(E_ACCESSDENIED));
  // The outer sink, its pin and the second factory make three. The sink that CreateFailing
  // returned with its error is not among them, so it was destroyed.
  EXPECT_EQ(CBaseObject::ObjectsActive(), live + 3);  // and the second factory
  outer = nullptr;
  failing = nullptr;

  // A locked factory keeps the module, even once released.
  factory->LockServer(TRUE);
  // The lock belongs to the module, not to this factory, which is why a different factory object
  // can undo it below.
  factory = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(DllGetClassObject(kFilterClsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  factory->LockServer(FALSE);
  factory = nullptr;
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

namespace {

// Stands in for the run time's filter mapper: keeps one entry per filter, as the hive would.
struct Registered {
  std::wstring name;
  DWORD merit;
  std::vector<std::wstring> pins;
  GUID category;
};
// Kept outside the mapper because each registration run may create a new one; the test empties
// both lists before it starts.
std::vector<std::pair<GUID, Registered>> g_mapped;
std::vector<std::string> g_calls;

class FakeMapper final : public CUnknown, public IFilterMapper2 {
 public:
  FakeMapper() : CUnknown("FakeMapper", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    // The two wordings let the expected call list also prove that neither a category nor an
    // instance was passed.
    g_calls.push_back(category || instance ? "unregister with category" : "unregister");
    for (auto it = g_mapped.begin(); it != g_mapped.end(); ++it)
      if (it->first == filter) {
        g_mapped.erase(it);
        return S_OK;
      }
    // Removing an absent filter is an error here, and the registration code has to turn it into
    // success.
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                              LPCOLESTR, const REGFILTER2* rf2) override {
    g_calls.push_back("register");
    // Version 1 is the layout in which rgPins is the valid member, so the loop below depends on
    // this check.
    if (moniker || !category || rf2->dwVersion != 1) return E_INVALIDARG;
    Registered r{name, rf2->dwMerit, {}, *category};
    for (ULONG i = 0; i < rf2->cPins; ++i) r.pins.push_back(rf2->rgPins[i].strName);
    // Appends without looking for an existing entry. Registering twice without removing first
    // would leave two, which the size check in the test catches.
    g_mapped.push_back({filter, r});
    return S_OK;
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*) override {
    return E_NOTIMPL;
  }
};

// The same guard reference as in any factory function: a failed query leaves the release here to
// destroy the mapper.
HRESULT CreateFakeMapper(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* mapper = new FakeMapper();
  mapper->NonDelegatingAddRef();
  HRESULT hr = mapper->NonDelegatingQueryInterface(riid, ppv);
  mapper->NonDelegatingRelease();
  return hr;
}

// A null value name reads the key's default value. The two markers tell a missing key from a value
// that could not be read, which includes one too long for the buffer.
std::string ReadString(const char* key, const char* value) {
  HKEY h = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
  char buffer[1024] = {};
  DWORD size = sizeof(buffer);
  LONG err = RegQueryValueEx(h, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(h);
  return err == ERROR_SUCCESS ? std::string(buffer) : "<no value>";
}

}  // namespace

TEST(Registration, WritesClassKeysAndOneMapperEntryAndUndoesThem) {
  skyvane::test::TempHive hive;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_TRUE(SUCCEEDED(CoRegisterBuiltinClass(CLSID_FilterMapper2, CreateFakeMapper)));
  g_mapped.clear();
  g_calls.clear();

  // Unregistering what was never registered succeeds.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  // The run with FALSE makes one call, and each run with TRUE removes before it registers: 1 + 2 +
  // 2 = 5.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"unregister", "unregister", "register", "unregister", "register"}));

  ASSERT_EQ(g_mapped.size(), 1u);
  EXPECT_EQ(g_mapped[0].second.name, L"Test Motion Detector");
  EXPECT_EQ(g_mapped[0].second.merit, MERIT_DO_NOT_USE);
  EXPECT_EQ(g_mapped[0].second.pins, (std::vector<std::wstring>{L"Input Video", L"Output Video"}));
  EXPECT_TRUE(g_mapped[0].second.category == CLSID_LegacyAmFilterCategory);

  const std::string key = "CLSID\\{90F9C9B4-AAA5-4058-8923-F34F48BA16AF}";
  EXPECT_EQ(ReadString(key.c_str(), nullptr), "Test MotionDetector");
  char self[4096];
  // The entry points are linked into this test program, so its own path is what they register as
  // the server.
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof(self)), 0u);
  EXPECT_EQ(ReadString((key + "\\InprocServer32").c_str(), nullptr), self);
  EXPECT_EQ(ReadString((key + "\\InprocServer32").c_str(), "ThreadingModel"), "Both");

  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_TRUE(g_mapped.empty());
  EXPECT_EQ(ReadString(key.c_str(), nullptr), "<no key>");

  // Without a mapper the failure is the result.
  CoRevokeBuiltinClass(CLSID_FilterMapper2);
  EXPECT_TRUE(FAILED(AMovieDllRegisterServer2(TRUE)));
  CoUninitialize();
}

TEST(GenericList, KeepsOrderAcrossInsertsAndRemovals) {
  int a = 1, b = 2, c = 3;
  // The list keeps the pointers it is given and neither copies nor frees the numbers, so removals
  // hand back the same addresses.
  CGenericList<int> list("numbers");
  list.AddTail(&b);
  list.AddHead(&a);
  POSITION posC = list.AddTail(&c);
  EXPECT_EQ(list.GetCount(), 3);
  std::vector<int> seen;
  // GetNext returns the item at pos and moves pos on; it becomes null after the last item, which
  // ends the loop.
  for (POSITION pos = list.GetHeadPosition(); pos;) seen.push_back(*list.GetNext(pos));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(list.Remove(list.Find(&b)), &b);
  // A position stays valid while other items are removed.
  EXPECT_EQ(list.Get(posC), &c);
  EXPECT_EQ(list.RemoveHead(), &a);
  EXPECT_EQ(list.RemoveTail(), &c);
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
}
