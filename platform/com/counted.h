// The small COM objects that are never aggregated: a reference count for one interface.
#pragma once

#include "platform/com/aggregation.h"
#include "platform/kernel/kernel.h"

// A plain reference-counted object that answers for IUnknown and Interface. It starts with one
// reference, the creator's, and destroys itself when the last one goes.
template <class Interface>
class Counted : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == Interface::iid) return ComGetInterface<Interface>(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  virtual ~Counted() = default;

 private:
  LONG volatile refs_ = 1;
};
