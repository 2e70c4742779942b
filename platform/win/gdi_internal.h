// Shared by the window system's own sources; not part of its interface.
#pragma once

#include "platform/win/user.h"

namespace win {

// Fills the device context's clip rectangle with the dialog background.
void FillBackground(HDC dc);

}  // namespace win
