#include "platform/dshow/base/combase.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/kernel/kernel.h"

LONG volatile CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(const char* name) : m_pName(name) { InterlockedIncrement(&m_cObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&m_cObjects); }

LONG CBaseObject::ObjectsActive() { return InterlockedExchangeAdd(&m_cObjects, 0); }

CUnknown::CUnknown(const char* name, IUnknown* outer, HRESULT*)
    : CBaseObject(name), m_inner(this), m_pUnknown(outer ? outer : &m_inner) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG ref = InterlockedDecrement(&m_cRef);
  if (ref == 0) {
    // A destructor that hands out and takes back references must not delete us twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(ref);
}

HRESULT GetInterface(IUnknown* p, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = p;
  p->AddRef();
  return S_OK;
}

HRESULT AMGetWideString(LPCWSTR text, LPWSTR* out) {
  CheckPointer(out, E_POINTER);
  *out = nullptr;
  if (!text) text = L"";
  std::size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, text, bytes);
  *out = copy;
  return S_OK;
}

std::wstring WideFromUtf8(const char* text) {
  if (!text || !*text) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}

std::string Utf8FromWide(const wchar_t* text) {
  if (!text || !*text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}
