// Walking filters and pins: the small questions the graph and the capture graph builder ask.
#pragma once

#include <vector>

#include "platform/com/comptr.h"
#include "platform/dshow/base/interfaces.h"

// Every pin of the filter, in its own order.
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* filter);
// The filter a pin belongs to (null when it says none).
ComPtr<IBaseFilter> PinFilter(IPin* pin);
// The filters that the filter's connected output pins (or input pins) lead to.
std::vector<ComPtr<IBaseFilter>> DownstreamFilters(IBaseFilter* filter);
std::vector<ComPtr<IBaseFilter>> UpstreamFilters(IBaseFilter* filter);
// The first pin of that direction that is not connected, or null.
ComPtr<IPin> FindUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction);
bool IsConnected(IPin* pin);
// The pin's category as its IKsPropertySet tells it (GUID_NULL when it has none).
GUID PinCategory(IPin* pin);
// True when the pin is connected with that major type, or, unconnected, offers one of it.
bool PinHasMajorType(IPin* pin, const GUID& majorType);
