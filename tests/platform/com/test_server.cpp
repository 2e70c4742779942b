// A small in-process server module for the COM and register tool tests.
#include <cstdlib>
#include <string>

#include "platform/com/aggregation.h"
#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "tests/platform/com/test_server.h"

namespace {

// Counters and factories both count here; together with serverLocks it decides what
// DllCanUnloadNow answers.
LONG volatile liveObjects = 0;
LONG volatile serverLocks = 0;

class Counter final : public ComAggregatable, public ITestCounter {
 public:
  // Hands the base this module's own counter, so a living Counter keeps the module loaded.
  explicit Counter(IUnknown* outer) : ComAggregatable(outer, &liveObjects) {}
  COM_DELEGATING_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_ITestCounter) return ComGetInterface(static_cast<ITestCounter*>(this), ppv);
    return ComAggregatable::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(LONG) Next() override { return ++count_; }

 private:
  LONG count_ = 0;
};

// Starts with no references, so whoever creates one must call AddRef before passing it on.
class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) return ComGetInterface(static_cast<IClassFactory*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because refs_ no longer exists once the object is deleted.
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return ComCreateAggregatable<Counter>(outer, riid, ppv);
  }
  // Changes a count shared by the whole module, so a lock outlasts the factory it was taken
  // through.
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      InterlockedIncrement(&serverLocks);
    else
      InterlockedDecrement(&serverLocks);
    return S_OK;
  }

  Factory() { InterlockedIncrement(&liveObjects); }
  ~Factory() { InterlockedDecrement(&liveObjects); }

 private:
  LONG volatile refs_ = 0;
};

std::string ClassKey() { return "CLSID\\" + GuidToString(CLSID_TestCounter); }
std::string MissingClassKey() { return "CLSID\\" + GuidToString(CLSID_TestMissing); }

LONG SetString(HKEY key, const char* name, const std::string& value) {
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
}

// Writes the class key, its InprocServer32 subkey and their values. The first error skips the
// remaining steps and is returned, but keys already opened are still closed.
LONG RegisterClassKey(const std::string& classKey, const std::string& modulePath) {
  HKEY key = nullptr;
  LONG r = RegCreateKeyEx(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return r;
  r = SetString(key, nullptr, "Skyvane Test Counter");
  HKEY server = nullptr;
  if (r == ERROR_SUCCESS)
    r = RegCreateKeyEx(key, "InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &server,
                       nullptr);
  if (r == ERROR_SUCCESS) {
    r = SetString(server, nullptr, modulePath);
    if (r == ERROR_SUCCESS) r = SetString(server, "ThreadingModel", "Both");
    RegCloseKey(server);
  }
  RegCloseKey(key);
  return r;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The interface is checked before the class, so a request wrong in both gets E_NOINTERFACE.
  if (!(riid == IID_IUnknown || riid == IID_IClassFactory)) return E_NOINTERFACE;
  if (!(clsid == CLSID_TestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory;
  // A temporary reference guards the factory during the query. On success the count goes 0, 1, 2
  // and back to 1, which is the caller's; on failure the release deletes the factory.
  factory->AddRef();
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

STDAPI DllCanUnloadNow() {
  // Exchanging 0 for 0 changes nothing and serves as an atomic read.
  return InterlockedCompareExchange(&liveObjects, 0, 0) == 0 && InterlockedCompareExchange(&serverLocks, 0, 0) == 0
             ? S_OK
             : S_FALSE;
}

STDAPI DllRegisterServer() {
  if (std::getenv(kTestServerFailVariable)) return E_ACCESSDENIED;
  char path[4096];
  // Looks the module up by the address of a function inside it, so the path is the library's own
  // and not the host program's.
  const DWORD n = GetModuleFileName(ModuleFromAddress(reinterpret_cast<const void*>(&DllRegisterServer)), path,
                                    sizeof path);
  // A result that fills the buffer may be cut short, and such a path must not be registered.
  if (n == 0 || n >= sizeof path) return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
  // The class that is not provided is registered as well, so that a request for it gets as far as
  // DllGetClassObject.
  for (const std::string& key : {ClassKey(), MissingClassKey()})
    if (LONG r = RegisterClassKey(key, path); r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  return S_OK;
}

STDAPI DllUnregisterServer() {
  for (const std::string& key : {ClassKey(), MissingClassKey()}) {
    const LONG r = RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
    // A key that is already absent counts as removed, so unregistering twice succeeds.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(r);
  }
  return S_OK;
}
