// The filters the run time offers as built-in classes: the AVI decompressor, the DV decoder, the
// video renderer, and the AVI multiplexer and file writer of the AVI family.
#pragma once

// Registers each with COM; called once when the library loads.
void RegisterBuiltinFilters();
