#include "platform/dshow/filters/builtin/forwarding_input_pin.h"

ForwardingInputPin::ForwardingInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock,
                                       CCritSec* receiveLock, CBaseOutputPin* output, HRESULT* phr)
    : CBaseInputPin(objectName, filter, lock, phr, L"XForm In"), receiveLock_(receiveLock), output_(output) {}

STDMETHODIMP ForwardingInputPin::EndOfStream() {
  CAutoLock hold(receiveLock_);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return output_->DeliverEndOfStream();
}

STDMETHODIMP ForwardingInputPin::BeginFlush() {
  CAutoLock hold(m_pLock);
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return output_->DeliverBeginFlush();
}

STDMETHODIMP ForwardingInputPin::EndFlush() {
  CAutoLock hold(m_pLock);
  HRESULT hr = output_->DeliverEndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP ForwardingInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return output_->DeliverNewSegment(start, stop, rate);
}
