// The in-process test server: its class and interface identifiers, shared by the module and the
// tests that load it.
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_TestCounter = MakeGuid("{6F1B2A3C-4D5E-4F60-8A71-92B3C4D5E6F7}");
// A class the module is registered for but does not provide.
inline constexpr CLSID CLSID_TestMissing = MakeGuid("{6F1B2A3C-4D5E-4F60-8A71-92B3C4D5E6F8}");

// A counter object; Next returns 1, 2, 3, ...
struct ITestCounter : IUnknown {
  static constexpr IID iid = MakeGuid("{0A1B2C3D-4E5F-4061-9273-A4B5C6D7E8F9}");
  STDMETHOD_(LONG, Next)() = 0;
};
inline constexpr IID IID_ITestCounter = ITestCounter::iid;

// Setting this variable makes the module's DllRegisterServer fail with E_ACCESSDENIED.
inline constexpr const char* kTestServerFailVariable = "SKYVANE_TEST_SERVER_FAIL";
