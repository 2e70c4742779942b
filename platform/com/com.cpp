#include "platform/com/com.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/aggregation.h"
#include "platform/com/comptr.h"
#include "platform/registry/registry.h"

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();

struct ServerModule {
  void* handle = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;  // without it the module stays loaded
  int callsInProgress = 0;                   // DllGetClassObject calls made outside the lock
};

// The process's COM: one copy, in this shared library, for the program and every module.
struct ComState {
  // Recursive: a module's static initialisers, run by dlopen under the lock, may register
  // built-in classes.
  std::recursive_mutex mutex;
  std::unordered_map<CLSID, ComCreateFunction, GuidHash> builtins;
  std::map<std::string, ServerModule> modules;  // by the path registered for them
};

ComState& State() {
  // Never destroyed: objects released from static destructors elsewhere may still call in.
  static ComState* state = new ComState;
  return *state;
}

struct Apartment {
  int initialisations = 0;
  DWORD kind = 0;  // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED
};
thread_local Apartment apartment;
std::atomic<int> multithreadedThreads{0};

bool ComUsableOnThisThread() { return apartment.initialisations > 0 || multithreadedThreads.load() > 0; }

// Unloads the modules that say they can go. Called with the lock held.
void FreeUnusedModules(ComState& s) {
  for (auto it = s.modules.begin(); it != s.modules.end();) {
    ServerModule& m = it->second;
    if (m.callsInProgress == 0 && m.canUnloadNow && m.canUnloadNow() == S_OK) {
      dlclose(m.handle);
      it = s.modules.erase(it);
    } else {
      ++it;
    }
  }
}

// The server path registered for a class: the default value of CLSID\{clsid}\InprocServer32.
HRESULT RegisteredServer(REFCLSID clsid, std::string* path) {
  const std::string keyPath = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  DWORD type = 0;
  DWORD size = 0;
  LONG r = RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  // Another process may change the value between the two reads; ask again while it grows.
  while (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
    data.resize(size + 1);
    size = static_cast<DWORD>(data.size());
    r = RegQueryValueEx(key, nullptr, nullptr, &type, data.data(), &size);
    if (r == ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return REGDB_E_CLASSNOTREG;
  path->assign(reinterpret_cast<const char*>(data.data()), size);
  while (!path->empty() && path->back() == '\0') path->pop_back();
  return path->empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// Finds or loads the module; on success *module stays valid while its callsInProgress is up.
HRESULT LoadServer(ComState& s, REFCLSID clsid, const std::string& path, ServerModule** module) {
  if (auto it = s.modules.find(path); it != s.modules.end()) {
    *module = &it->second;
    return S_OK;
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    const bool missing = path.find('/') != std::string::npos && access(path.c_str(), F_OK) != 0;
    std::fprintf(stderr, "COM: cannot load the server of class %s from %s: %s\n", GuidToString(clsid).c_str(),
                 path.c_str(), why ? why : "unknown reason");
    return missing ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
  }
  ServerModule m;
  m.handle = handle;
  m.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  m.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
  if (!m.getClassObject) {
    std::fprintf(stderr, "COM: the server of class %s, %s, does not export DllGetClassObject\n",
                 GuidToString(clsid).c_str(), path.c_str());
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  *module = &s.modules.emplace(path, m).first->second;
  return S_OK;
}

}  // namespace

// ---- Apartments -------------------------------------------------------------------------------

HRESULT CoInitializeEx(void*, DWORD coInit) {
  const DWORD kind = coInit & COINIT_APARTMENTTHREADED;
  if (apartment.initialisations > 0) {
    if (apartment.kind != kind) return RPC_E_CHANGED_MODE;
    ++apartment.initialisations;
    return S_FALSE;
  }
  apartment.kind = kind;
  apartment.initialisations = 1;
  if (kind == COINIT_MULTITHREADED) ++multithreadedThreads;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (apartment.initialisations == 0) return;
  if (--apartment.initialisations > 0) return;
  if (apartment.kind == COINIT_MULTITHREADED) --multithreadedThreads;
  // The thread's last uninitialisation lets go of the servers nobody uses any more.
  ComState& s = State();
  std::lock_guard lock(s.mutex);
  FreeUnusedModules(s);
}

// ---- Creation ---------------------------------------------------------------------------------

HRESULT CoRegisterBuiltinClass(REFCLSID clsid, ComCreateFunction create) {
  if (!create) return E_INVALIDARG;
  ComState& s = State();
  std::lock_guard lock(s.mutex);
  auto [it, inserted] = s.builtins.insert_or_assign(clsid, create);
  return inserted ? S_OK : S_FALSE;
}

HRESULT CoRevokeBuiltinClass(REFCLSID clsid) {
  ComState& s = State();
  std::lock_guard lock(s.mutex);
  return s.builtins.erase(clsid) ? S_OK : S_FALSE;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!ComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
  if (!(clsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;

  ComState& s = State();
  ComCreateFunction builtin = nullptr;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.builtins.find(clsid); it != s.builtins.end()) builtin = it->second;
  }
  if (builtin) return ComCreateClassFactory(builtin, riid, ppv);

  std::string path;
  if (HRESULT hr = RegisteredServer(clsid, &path); FAILED(hr)) return hr;

  ServerModule* module = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  {
    std::lock_guard lock(s.mutex);
    if (HRESULT hr = LoadServer(s, clsid, path, &module); FAILED(hr)) return hr;
    ++module->callsInProgress;
    getClassObject = module->getClassObject;
  }
  // Called without the lock: the server may create other objects, on this thread or another.
  HRESULT hr = getClassObject(clsid, riid, ppv);
  {
    std::lock_guard lock(s.mutex);
    --module->callsInProgress;
  }
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() {
  ComState& s = State();
  std::lock_guard lock(s.mutex);
  FreeUnusedModules(s);
}

void CoFreeUnusedLibrariesEx(DWORD, DWORD) { CoFreeUnusedLibraries(); }
