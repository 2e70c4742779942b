#pragma once

#include "platform/com/guid.h"

inline constexpr CLSID kTestModuleClsid = MakeGuid("{5B0F3C6A-1D2E-4F50-8A61-7C8D9EAFB020}");
