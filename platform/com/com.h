// The COM run time: apartments, object creation from built-in classes and in-process servers,
// task memory, GUID strings, BSTR and VARIANT.
//
// Classes are found in this order: the built-in classes that the platform's own libraries
// register with CoRegisterBuiltinClass, then the in-process servers registered under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value is the module's path. A
// server module is loaded on first use and created through its exported DllGetClassObject; it
// stays loaded until CoFreeUnusedLibraries finds its DllCanUnloadNow answering S_OK. The class
// table and the loaded modules are one copy per process, shared by the program and every module.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/wintypes.h"

// ---- Apartments -------------------------------------------------------------------------------

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the thread's first initialisation, S_FALSE for a further one of the same kind (each
// needs its CoUninitialize), RPC_E_CHANGED_MODE when the thread is already in the other kind of
// apartment. Objects are called directly on every thread: there is no marshalling.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// ---- Creation ---------------------------------------------------------------------------------

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// Creates an object of the class and asks it for riid. The calling thread must have initialised
// COM (or some thread the multithreaded apartment): otherwise CO_E_NOTINITIALIZED. A context
// without CLSCTX_INPROC_SERVER or CLSCTX_INPROC_HANDLER gives REGDB_E_CLASSNOTREG, as does a class
// that is neither built in nor registered. A server module that cannot be loaded, or that does
// not export DllGetClassObject, gives CO_E_DLLNOTFOUND or CO_E_ERRORINDLL with the reason on
// stderr. On failure *ppv is null.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
// The class object (usually IClassFactory) of a class, found as for CoCreateInstance.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* serverInfo, REFIID riid, void** ppv);

// Unloads every server module whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD reserved);

// Creates an object of a built-in class: with an outer unknown only IID_IUnknown may be asked for.
// On success *ppv holds one reference for the caller.
using ComCreateFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

// Registers a class that a platform library provides itself; may be called from a static
// initialiser of any library. S_OK, or S_FALSE when it replaces an earlier registration;
// E_INVALIDARG for a null function.
HRESULT CoRegisterBuiltinClass(REFCLSID clsid, ComCreateFunction create);
// S_OK, or S_FALSE when the class was not registered.
HRESULT CoRevokeBuiltinClass(REFCLSID clsid);

// ---- Task memory ------------------------------------------------------------------------------

// Memory that crosses interfaces: whoever receives it frees it with CoTaskMemFree.
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);

// ---- GUID strings -----------------------------------------------------------------------------

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and returns the characters written with the
// terminating zero (39), or 0 when the buffer holds fewer than 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// The same in task memory, which the caller frees.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Parses the braced form in any case: NOERROR, or CO_E_CLASSSTRING (and GUID_NULL in *clsid).
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// ---- BSTR -------------------------------------------------------------------------------------

// A counted wide string: the length sits before the characters, which are zero-terminated.
using BSTR = OLECHAR*;

// A copy of the zero-terminated text (null for null text), or null when out of memory.
BSTR SysAllocString(const OLECHAR* text);
// A string of the given length, copied from text when it is not null, otherwise uninitialised.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Characters, and bytes, without the terminator (0 for null).
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// ---- VARIANT ----------------------------------------------------------------------------------

using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    BYTE bVal;
    std::int16_t iVal;
    VARIANT_BOOL boolVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LONGLONG llVal;
    ULONGLONG ullVal;
    BSTR bstrVal;   // owned by the variant
    IUnknown* punkVal;  // one reference owned by the variant
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees what the variant owns (its BSTR, its reference) and leaves it VT_EMPTY. DISP_E_BADVARTYPE
// for a type this platform does not know, E_INVALIDARG for null.
HRESULT VariantClear(VARIANT* v);
// Clears *dest and makes it a deep copy of *src (a new BSTR, another reference).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// ---- Names of result codes --------------------------------------------------------------------

struct HResultNameEntry {
  HRESULT code;
  const char* name;  // "VFW_E_NOT_CONNECTED"
  const char* text;  // what it means, in a few words; may be null
};

// Adds names for codes that other libraries define. The table must live as long as the process
// (a static array); a code already named keeps its first name.
void RegisterHResultNames(const HResultNameEntry* entries, SIZE_T count);
// What a code means ("Class not registered"), or null when nothing is known about it.
const char* HResultText(HRESULT hr);
