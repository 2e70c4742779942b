// The seeking pass-through: IMediaSeeking and IMediaPosition on a filter's output pin, answered by
// the pin connected upstream of one of its input pins. A filter that does not seek itself
// aggregates one per output pin it wants seekable.
#pragma once

#include "platform/dshow/base/combase.h"
#include "platform/dshow/base/interfaces.h"


class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition {
 public:
  // pPin is the input pin whose upstream answers; it is not referenced (it belongs to the same
  // filter as the aggregating output pin). *phr becomes E_POINTER for a null pin.
  CPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* pPin);
  ~CPosPassThru() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Binds the object to another input pin (ISeekingPassThru::Init does this).
  HRESULT SetPin(IPin* pPin);

  // IMediaSeeking: every call goes to the upstream pin's IMediaSeeking; E_NOTIMPL when the input
  // pin is unconnected or its upstream pin does not seek.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // IDispatch: no type information is offered.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                             DISPID* rgDispId) override;
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  // IMediaPosition: forwarded to the upstream pin's IMediaPosition in the same way.
  STDMETHODIMP get_Duration(REFTIME* plength) override;
  STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
  STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
  STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
  STDMETHODIMP put_StopTime(REFTIME llTime) override;
  STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
  STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
  STDMETHODIMP put_Rate(double dRate) override;
  STDMETHODIMP get_Rate(double* pdRate) override;
  STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
  STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

 protected:
  // The upstream pin's interface, with a reference for the caller.
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);
  HRESULT GetPeerPosition(IMediaPosition** ppMP);

  IPin* m_pPin;
};

// The object behind CLSID_SeekingPassThru: ISeekingPassThru::Init binds it to its input pin,
// after which it answers IMediaSeeking and IMediaPosition through a CPosPassThru.
class CSeekingPassThru : public CUnknown, public ISeekingPassThru {
 public:
  CSeekingPassThru(const char* name, IUnknown* outer, HRESULT* phr);
  ~CSeekingPassThru() override;

  DECLARE_IUNKNOWN
  // ISeekingPassThru; IMediaSeeking and IMediaPosition once initialised.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // bSupportRendering asks for a renderer's pass-through, which this platform does not have
  // (E_NOTIMPL). A second Init gives E_UNEXPECTED.
  STDMETHODIMP Init(BOOL bSupportRendering, IPin* pPin) override;

  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

 private:
  CPosPassThru* m_pPosPassThru = nullptr;  // owned; aggregated with our owner as its outer
};

// Creates a seeking pass-through aggregated by outer, bound to pPin; *ppPassThru receives its
// inner unknown with one reference, which the aggregating object keeps and releases.
// E_NOTIMPL for a renderer (bRenderer TRUE), E_POINTER for null arguments.
HRESULT CreatePosPassThru(IUnknown* outer, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru);
