// Task memory, GUID strings, BSTR and VARIANT.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/com.h"

// ---- Task memory ------------------------------------------------------------------------------

void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void* CoTaskMemRealloc(void* block, SIZE_T size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

// ---- GUID strings -----------------------------------------------------------------------------

namespace {
constexpr int kGuidTextLength = 38;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"

HRESULT GuidFromText(LPCOLESTR text, GUID* guid) {
  if (!guid) return E_INVALIDARG;
  *guid = GUID_NULL;
  if (!text) return CO_E_CLASSSTRING;
  char narrow[kGuidTextLength + 1];
  int n = 0;
  for (; text[n] != 0; ++n) {
    if (n == kGuidTextLength || text[n] < 0 || text[n] > 0x7F) return CO_E_CLASSSTRING;
    narrow[n] = static_cast<char>(text[n]);
  }
  if (n != kGuidTextLength) return CO_E_CLASSSTRING;
  auto parsed = ParseGuid(std::string_view(narrow, kGuidTextLength));
  if (!parsed) return CO_E_CLASSSTRING;
  *guid = *parsed;
  return NOERROR;
}

HRESULT GuidToTaskString(REFGUID guid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidTextLength + 1) * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *text, kGuidTextLength + 1);
  return S_OK;
}
}  // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  if (!buffer || size < kGuidTextLength + 1) return 0;
  const std::string text = GuidToString(guid);
  for (int i = 0; i < kGuidTextLength; ++i) buffer[i] = static_cast<OLECHAR>(text[static_cast<std::size_t>(i)]);
  buffer[kGuidTextLength] = 0;
  return kGuidTextLength + 1;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return GuidToTaskString(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return GuidToTaskString(iid, text); }
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) { return GuidFromText(text, clsid); }
HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return GuidFromText(text, iid); }

// ---- BSTR -------------------------------------------------------------------------------------

// A BSTR points just past a 32-bit byte count and has a terminating zero after its characters.
namespace {
using BstrPrefix = std::uint32_t;
static_assert(alignof(OLECHAR) <= sizeof(BstrPrefix));

BstrPrefix* PrefixOf(BSTR text) { return reinterpret_cast<BstrPrefix*>(text) - 1; }
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  constexpr UINT kMaxLength = (std::numeric_limits<BstrPrefix>::max() - sizeof(OLECHAR)) / sizeof(OLECHAR);
  if (length > kMaxLength) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  auto* block = static_cast<BstrPrefix*>(std::malloc(sizeof(BstrPrefix) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  *block = static_cast<BstrPrefix>(bytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
  if (text) std::memcpy(chars, text, bytes);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  if (length > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *PrefixOf(text) : 0; }
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// ---- VARIANT ----------------------------------------------------------------------------------

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(static_cast<void*>(v), 0, sizeof *v);
  v->vt = VT_EMPTY;
}

namespace {
bool PlainType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}
}  // namespace

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (v->vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if (v->vt == VT_UNKNOWN) {
    if (v->punkVal) v->punkVal->Release();
  } else if (!PlainType(v->vt)) {
    return DISP_E_BADVARTYPE;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (src->vt != VT_BSTR && src->vt != VT_UNKNOWN && !PlainType(src->vt)) return DISP_E_BADVARTYPE;
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) return hr;
  if (src->vt == VT_BSTR) {
    BSTR copy = nullptr;
    if (src->bstrVal) {
      copy = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy) return E_OUTOFMEMORY;
    }
    dest->vt = VT_BSTR;
    dest->bstrVal = copy;
    return S_OK;
  }
  std::memcpy(static_cast<void*>(dest), src, sizeof *dest);
  if (src->vt == VT_UNKNOWN && src->punkVal) src->punkVal->AddRef();
  return S_OK;
}
