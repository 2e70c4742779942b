// IUnknown and the interfaces every COM object is built from.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

// Interfaces have no virtual destructor: their virtual functions are exactly their COM slots, and
// an object is only ever destroyed through its own Release.
struct IUnknown {
  static constexpr IID iid = MakeGuid("{00000000-0000-0000-C000-000000000046}");
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) = 0;
  STDMETHOD_(ULONG, AddRef)() = 0;
  STDMETHOD_(ULONG, Release)() = 0;
};
inline constexpr IID IID_IUnknown = IUnknown::iid;

struct IClassFactory : IUnknown {
  static constexpr IID iid = MakeGuid("{00000001-0000-0000-C000-000000000046}");
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) = 0;
  STDMETHOD(LockServer)(BOOL lock) = 0;
};
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

// The inner unknown of an object that can be aggregated: it answers for the object itself, while
// the object's public IUnknown delegates to whichever unknown controls it (the outer one, or this).
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
};
