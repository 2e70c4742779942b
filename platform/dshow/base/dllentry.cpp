// The entry points of a filter module over its class table. Linked into every module as an
// object of its own, so that the exports are present whether or not the module names them.
#include "platform/dshow/base/module.h"
#include "platform/kernel/kernel.h"

HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = VER_PLATFORM_WIN32_WINDOWS;

BOOL DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, void*) {
  switch (ulReason) {
    case DLL_PROCESS_ATTACH:
      // Thread notifications do not exist here; the platform is the NT family.
      g_amPlatform = VER_PLATFORM_WIN32_NT;
      g_hInst = hInstance;
      ClassTableInit(g_Templates, g_cTemplates, TRUE);
      break;
    case DLL_PROCESS_DETACH:
      ClassTableInit(g_Templates, g_cTemplates, FALSE);
      break;
    default:
      break;
  }
  return TRUE;
}

namespace {

HINSTANCE ThisModule() { return ModuleFromAddress(reinterpret_cast<const void*>(&DllEntryPoint)); }

__attribute__((constructor)) void ModuleLoaded() { DllEntryPoint(ThisModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void ModuleUnloading() { DllEntryPoint(g_hInst, DLL_PROCESS_DETACH, nullptr); }

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** pv) {
  return ClassTableGetClassObject(g_Templates, g_cTemplates, rclsid, riid, pv);
}

extern "C" HRESULT DllCanUnloadNow() { return ClassTableCanUnloadNow(); }

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  return ClassTableRegisterServer(g_Templates, g_cTemplates, g_hInst, bRegister);
}

// The platform calls the load and unload work itself; DllMain is exported for hosts that call it,
// as on Windows.
extern "C" SKYVANE_MODULE_EXPORT BOOL DllMain(HINSTANCE hInstance, ULONG ulReason, void* pv) {
  return DllEntryPoint(hInstance, ulReason, pv);
}
