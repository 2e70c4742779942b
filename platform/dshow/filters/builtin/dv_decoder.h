// The DV video decoder's class (CLSID_DVVideoCodec), with IIPDVDec to choose the display
// resolution: full, half, quarter or DC (DVRESOLUTION_...; full is the default).
//
// This platform does not decode DV frames. So that a DV device never shows pictures that are not
// its own, the decoder's input refuses every media type: a graph that puts the decoder after a DV
// device fails to connect it, which the program meets as a device whose format it cannot use.
#pragma once

#include "platform/dshow/base/interfaces.h"

HRESULT CreateDvDecoder(IUnknown* outer, REFIID riid, void** ppv);
