// A filter module built the way every module is: the base classes, the entry library and a class
// table of one sink filter. The module tests load it through COM.
#include "tests/platform/dshow/base/test_filters.h"
#include "tests/platform/dshow/base/test_module.h"

namespace {

CUnknown* CreateModuleSink(IUnknown*, HRESULT*) { return new dshow_test::SinkFilter(); }

const REGPINTYPES kVideoAny = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {{L"Input", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, &kVideoAny}};
const AMOVIESETUP_FILTER kSetup = {&kTestModuleClsid, L"Test Module Sink", MERIT_DO_NOT_USE, 1, kPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {{L"Test Module Sink", &kTestModuleClsid, CreateModuleSink, nullptr, &kSetup}};
int g_cTemplates = 1;

extern "C" SKYVANE_MODULE_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" SKYVANE_MODULE_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
