// The input pin of a one-in, one-out filter of the run time: a stream's end, flushes and segments
// go on to the filter's output pin. End of stream takes the filter's receive lock, as its Receive
// does, so it follows the last frame; flushes take the filter lock.
#pragma once

#include "platform/dshow/base/filter.h"

class ForwardingInputPin : public CBaseInputPin {
 public:
  // `output` and `receiveLock` belong to the filter and may be constructed after this pin.
  ForwardingInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, CCritSec* receiveLock,
                     CBaseOutputPin* output, HRESULT* phr);

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  CCritSec* receiveLock_;
  CBaseOutputPin* output_;
};
