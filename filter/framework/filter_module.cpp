// The module SkyvaneFilterF: one class, the motion filter, and the data with which it registers
// itself as a COM class and as a DirectShow filter. The entry points DllMain, DllGetClassObject
// and DllCanUnloadNow, and the load and unload work, come from the module support.
#include "filter/framework/motion_filter.h"
#include "platform/dshow/base/module.h"

namespace {

const AMOVIESETUP_MEDIATYPE kVideoPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kAudioPinTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}};

// The names of the registration only: at run time the pins report others.
const AMOVIESETUP_PIN kPins[] = {
    {L"Input Video", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, kVideoPinTypes},
    {L"Output Video Preview", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, kVideoPinTypes},
    {L"Output Video Capture", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, kVideoPinTypes},
    {L"Input Audio", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 1, kAudioPinTypes},
    {L"Output Audio", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, kAudioPinTypes},
};

// Never chosen by automatic graph building: the program inserts the filter itself.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_SkyvaneMotionDetector, L"Skyvane Motion Detector",
                                         MERIT_DO_NOT_USE, sizeof kPins / sizeof kPins[0], kPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Skyvane MotionDetector", &CLSID_SkyvaneMotionDetector, MotionFilter::CreateInstance, nullptr, &kFilterSetup},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" SKYVANE_MODULE_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

extern "C" SKYVANE_MODULE_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

