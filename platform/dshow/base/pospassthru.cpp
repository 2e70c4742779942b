#include "platform/dshow/base/pospassthru.h"

#include <new>

#include "platform/com/comptr.h"

CPosPassThru::CPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* pPin)
    : CUnknown(name, outer, phr), m_pPin(pPin) {
  if (!pPin && phr) *phr = E_POINTER;
}

CPosPassThru::~CPosPassThru() = default;

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::SetPin(IPin* pPin) {
  CheckPointer(pPin, E_POINTER);
  m_pPin = pPin;
  return S_OK;
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = nullptr;
  if (!m_pPin) return E_NOTIMPL;
  ComPtr<IPin> connected;
  if (FAILED(m_pPin->ConnectedTo(connected.Put())) || !connected) return E_NOTIMPL;
  if (FAILED(connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS))) || !*ppMS) {
    *ppMS = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

HRESULT CPosPassThru::GetPeerPosition(IMediaPosition** ppMP) {
  *ppMP = nullptr;
  if (!m_pPin) return E_NOTIMPL;
  ComPtr<IPin> connected;
  if (FAILED(m_pPin->ConnectedTo(connected.Put())) || !connected) return E_NOTIMPL;
  if (FAILED(connected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(ppMP))) || !*ppMP) {
    *ppMP = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

// Every forwarded call has the same shape: find the peer, call it, release it.
#define FORWARD_SEEKING(call)                          \
  ComPtr<IMediaSeeking> peer;                          \
  HRESULT hr = GetPeerSeeking(peer.Put());             \
  if (FAILED(hr)) return hr;                           \
  return peer->call

#define FORWARD_POSITION(call)                         \
  ComPtr<IMediaPosition> peer;                         \
  HRESULT hr = GetPeerPosition(peer.Put());            \
  if (FAILED(hr)) return hr;                           \
  return peer->call

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* p) { FORWARD_SEEKING(GetCapabilities(p)); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* p) { FORWARD_SEEKING(CheckCapabilities(p)); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* p) { FORWARD_SEEKING(IsFormatSupported(p)); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* p) { FORWARD_SEEKING(QueryPreferredFormat(p)); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* p) { FORWARD_SEEKING(GetTimeFormat(p)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* p) { FORWARD_SEEKING(IsUsingTimeFormat(p)); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* p) { FORWARD_SEEKING(SetTimeFormat(p)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* p) { FORWARD_SEEKING(GetDuration(p)); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* p) { FORWARD_SEEKING(GetStopPosition(p)); }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* p) { FORWARD_SEEKING(GetCurrentPosition(p)); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  FORWARD_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                        DWORD dwStopFlags) {
  FORWARD_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  FORWARD_SEEKING(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  FORWARD_SEEKING(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CPosPassThru::SetRate(double dRate) { FORWARD_SEEKING(SetRate(dRate)); }
STDMETHODIMP CPosPassThru::GetRate(double* p) { FORWARD_SEEKING(GetRate(p)); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* p) { FORWARD_SEEKING(GetPreroll(p)); }

STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* pctinfo) {
  CheckPointer(pctinfo, E_POINTER);
  *pctinfo = 0;
  return S_OK;
}
STDMETHODIMP CPosPassThru::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}
STDMETHODIMP CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CPosPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* p) { FORWARD_POSITION(get_Duration(p)); }
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME t) { FORWARD_POSITION(put_CurrentPosition(t)); }
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* p) { FORWARD_POSITION(get_CurrentPosition(p)); }
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* p) { FORWARD_POSITION(get_StopTime(p)); }
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME t) { FORWARD_POSITION(put_StopTime(t)); }
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* p) { FORWARD_POSITION(get_PrerollTime(p)); }
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME t) { FORWARD_POSITION(put_PrerollTime(t)); }
STDMETHODIMP CPosPassThru::put_Rate(double r) { FORWARD_POSITION(put_Rate(r)); }
STDMETHODIMP CPosPassThru::get_Rate(double* p) { FORWARD_POSITION(get_Rate(p)); }
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* p) { FORWARD_POSITION(CanSeekForward(p)); }
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* p) { FORWARD_POSITION(CanSeekBackward(p)); }

#undef FORWARD_SEEKING
#undef FORWARD_POSITION

// ---- CSeekingPassThru ---------------------------------------------------------------------------

CSeekingPassThru::CSeekingPassThru(const char* name, IUnknown* outer, HRESULT* phr) : CUnknown(name, outer, phr) {}

CSeekingPassThru::~CSeekingPassThru() { delete m_pPosPassThru; }

HRESULT CSeekingPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISeekingPassThru) return GetInterface(static_cast<ISeekingPassThru*>(this), ppv);
  if (m_pPosPassThru && (riid == IID_IMediaSeeking || riid == IID_IMediaPosition))
    return m_pPosPassThru->NonDelegatingQueryInterface(riid, ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSeekingPassThru::Init(BOOL bSupportRendering, IPin* pPin) {
  CheckPointer(pPin, E_POINTER);
  if (bSupportRendering) return E_NOTIMPL;
  if (m_pPosPassThru) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  // Aggregated by whatever aggregates us, so that its interfaces share one identity.
  m_pPosPassThru = new (std::nothrow) CPosPassThru("Seeking pass-through", GetOwner(), &hr, pPin);
  if (!m_pPosPassThru) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete m_pPosPassThru;
    m_pPosPassThru = nullptr;
  }
  return hr;
}

CUnknown* CSeekingPassThru::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* object = new (std::nothrow) CSeekingPassThru("CSeekingPassThru", outer, phr);
  if (!object && phr) *phr = E_OUTOFMEMORY;
  return object;
}

HRESULT CreatePosPassThru(IUnknown* outer, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru) {
  CheckPointer(ppPassThru, E_POINTER);
  *ppPassThru = nullptr;
  CheckPointer(pPin, E_POINTER);
  if (bRenderer) return E_NOTIMPL;
  HRESULT hr = S_OK;
  auto* object = new (std::nothrow) CPosPassThru("Seeking pass-through", outer, &hr, pPin);
  if (!object) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  object->NonDelegatingAddRef();
  *ppPassThru = object->NonDelegatingUnknown();
  return S_OK;
}
