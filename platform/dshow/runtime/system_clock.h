// The reference clock every graph of this platform runs on: the monotonic system clock in 100 ns
// units.
#pragma once

#include "platform/dshow/base/interfaces.h"

// A new clock object with one reference for the caller.
IReferenceClock* SystemReferenceClock();
