// Readable names of the result codes, for logs, the register tool and test failures.
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/com.h"

namespace {

constexpr HResultNameEntry kCodes[] = {
    {S_OK, "S_OK", "Success"},
    {S_FALSE, "S_FALSE", "Success, with a negative answer"},
    {E_UNEXPECTED, "E_UNEXPECTED", "Unexpected failure"},
    {E_NOTIMPL, "E_NOTIMPL", "Not implemented"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "An argument is not valid"},
    {E_NOINTERFACE, "E_NOINTERFACE", "The object does not support the interface"},
    {E_POINTER, "E_POINTER", "A pointer is not valid"},
    {E_HANDLE, "E_HANDLE", "A handle is not valid"},
    {E_ABORT, "E_ABORT", "The operation was aborted"},
    {E_FAIL, "E_FAIL", "Unspecified failure"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "Access denied"},
    {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION", "The class cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "The module does not provide this class"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG", "Class not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED", "COM has not been initialised on this thread"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND", "The server module was not found"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL", "The server module could not be loaded or has no DllGetClassObject"},
    {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE", "The thread is already in another kind of apartment"},
    {CO_E_CLASSSTRING, "CO_E_CLASSSTRING", "The class string is not valid"},
    {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH", "Type mismatch"},
    {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE", "The variant type is not supported"},
    {VFW_S_NO_MORE_ITEMS, "VFW_S_NO_MORE_ITEMS", "The end of the list has been reached"},
    {VFW_S_STATE_INTERMEDIATE, "VFW_S_STATE_INTERMEDIATE", "The state change is not yet complete"},
    {VFW_S_CANT_CUE, "VFW_S_CANT_CUE", "The filter is paused but cannot produce data"},
    {VFW_S_NOPREVIEWPIN, "VFW_S_NOPREVIEWPIN", "A preview pin was emulated by splitting the capture pin"},
    {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE", "The media type is not valid"},
    {VFW_E_INVALIDSUBTYPE, "VFW_E_INVALIDSUBTYPE", "The media subtype is not valid"},
    {VFW_E_NEED_OWNER, "VFW_E_NEED_OWNER", "The object can only be created as an aggregated object"},
    {VFW_E_ENUM_OUT_OF_SYNC, "VFW_E_ENUM_OUT_OF_SYNC", "The enumerator is out of date"},
    {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED", "The pin is already connected"},
    {VFW_E_FILTER_ACTIVE, "VFW_E_FILTER_ACTIVE", "The filter is active"},
    {VFW_E_NO_TYPES, "VFW_E_NO_TYPES", "The pin offers no media types"},
    {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES", "No media type in common"},
    {VFW_E_INVALID_DIRECTION, "VFW_E_INVALID_DIRECTION", "Two pins of the same direction cannot be connected"},
    {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED", "The pin is not connected"},
    {VFW_E_NO_ALLOCATOR, "VFW_E_NO_ALLOCATOR", "No sample allocator is available"},
    {VFW_E_RUNTIME_ERROR, "VFW_E_RUNTIME_ERROR", "A run-time error occurred"},
    {VFW_E_BUFFER_NOTSET, "VFW_E_BUFFER_NOTSET", "No buffer space has been set"},
    {VFW_E_BUFFER_OVERFLOW, "VFW_E_BUFFER_OVERFLOW", "The buffer is too small"},
    {VFW_E_BADALIGN, "VFW_E_BADALIGN", "The alignment is not valid"},
    {VFW_E_ALREADY_COMMITTED, "VFW_E_ALREADY_COMMITTED", "The allocator is already committed"},
    {VFW_E_BUFFERS_OUTSTANDING, "VFW_E_BUFFERS_OUTSTANDING", "Buffers are still in use"},
    {VFW_E_NOT_COMMITTED, "VFW_E_NOT_COMMITTED", "The allocator is not committed"},
    {VFW_E_SIZENOTSET, "VFW_E_SIZENOTSET", "The allocator has no buffer size"},
    {VFW_E_NO_CLOCK, "VFW_E_NO_CLOCK", "No clock is available"},
    {VFW_E_NO_SINK, "VFW_E_NO_SINK", "No event sink is set"},
    {VFW_E_NO_INTERFACE, "VFW_E_NO_INTERFACE", "A required interface is missing"},
    {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND", "The object was not found"},
    {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT", "No combination of filters connects the pins"},
    {VFW_E_CANNOT_RENDER, "VFW_E_CANNOT_RENDER", "No combination of filters renders the stream"},
    {VFW_E_CHANGING_FORMAT, "VFW_E_CHANGING_FORMAT", "The format cannot be changed now"},
    {VFW_E_NO_COLOR_KEY_SET, "VFW_E_NO_COLOR_KEY_SET", "No colour key has been set"},
    {VFW_E_NOT_OVERLAY_CONNECTION, "VFW_E_NOT_OVERLAY_CONNECTION", "Not an overlay connection"},
    {VFW_E_NOT_SAMPLE_CONNECTION, "VFW_E_NOT_SAMPLE_CONNECTION", "Not a sample connection"},
    {VFW_E_PALETTE_SET, "VFW_E_PALETTE_SET", "A palette is set"},
    {VFW_E_COLOR_KEY_SET, "VFW_E_COLOR_KEY_SET", "A colour key is set"},
    {VFW_E_NO_COLOR_KEY_FOUND, "VFW_E_NO_COLOR_KEY_FOUND", "No matching colour key"},
    {VFW_E_NO_PALETTE_AVAILABLE, "VFW_E_NO_PALETTE_AVAILABLE", "No palette is available"},
    {VFW_E_NO_DISPLAY_PALETTE, "VFW_E_NO_DISPLAY_PALETTE", "The display has no palette"},
    {VFW_E_TOO_MANY_COLORS, "VFW_E_TOO_MANY_COLORS", "Too many colours"},
    {VFW_E_STATE_CHANGED, "VFW_E_STATE_CHANGED", "The state changed during the operation"},
    {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED", "The filter is not stopped"},
    {VFW_E_NOT_PAUSED, "VFW_E_NOT_PAUSED", "The filter is not paused"},
    {VFW_E_NOT_RUNNING, "VFW_E_NOT_RUNNING", "The filter is not running"},
    {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE", "The filter is in the wrong state"},
    {VFW_E_START_TIME_AFTER_END, "VFW_E_START_TIME_AFTER_END", "The start time is after the end time"},
    {VFW_E_INVALID_RECT, "VFW_E_INVALID_RECT", "The rectangle is not valid"},
    {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED", "The media type is not accepted"},
    {VFW_E_SAMPLE_REJECTED, "VFW_E_SAMPLE_REJECTED", "The sample was rejected"},
    {VFW_E_SAMPLE_REJECTED_EOS, "VFW_E_SAMPLE_REJECTED_EOS", "The sample was rejected after the end of the stream"},
    {VFW_E_DUPLICATE_NAME, "VFW_E_DUPLICATE_NAME", "A filter of that name is already in the graph"},
    {VFW_E_TIMEOUT, "VFW_E_TIMEOUT", "The time ran out"},
    {VFW_E_INVALID_FILE_FORMAT, "VFW_E_INVALID_FILE_FORMAT", "The file format is not valid"},
    {VFW_E_ENUM_OUT_OF_RANGE, "VFW_E_ENUM_OUT_OF_RANGE", "The index is out of range"},
    {VFW_E_CIRCULAR_GRAPH, "VFW_E_CIRCULAR_GRAPH", "The graph would be circular"},
    {VFW_E_NOT_ALLOWED_TO_SAVE, "VFW_E_NOT_ALLOWED_TO_SAVE", "Saving is not allowed in this state"},
    {VFW_E_TIME_ALREADY_PASSED, "VFW_E_TIME_ALREADY_PASSED", "The time has already passed"},
    {VFW_E_ALREADY_CANCELLED, "VFW_E_ALREADY_CANCELLED", "The request was already cancelled"},
    {VFW_E_CORRUPT_GRAPH_FILE, "VFW_E_CORRUPT_GRAPH_FILE", "The graph file is damaged"},
    {VFW_E_ADVISE_ALREADY_SET, "VFW_E_ADVISE_ALREADY_SET", "An advise link is already set"},
    {VFW_E_NO_MODEX_AVAILABLE, "VFW_E_NO_MODEX_AVAILABLE", "No full-screen mode is available"},
    {VFW_E_NO_ADVISE_SET, "VFW_E_NO_ADVISE_SET", "No advise link is set"},
    {VFW_E_NO_FULLSCREEN, "VFW_E_NO_FULLSCREEN", "Full screen is not available"},
    {VFW_E_UNKNOWN_FILE_TYPE, "VFW_E_UNKNOWN_FILE_TYPE", "The file type is not known"},
    {VFW_E_CANNOT_LOAD_SOURCE_FILTER, "VFW_E_CANNOT_LOAD_SOURCE_FILTER", "The source filter cannot be loaded"},
    {VFW_E_UNSUPPORTED_STREAM, "VFW_E_UNSUPPORTED_STREAM", "The stream is not supported"},
    {VFW_E_NOT_IN_GRAPH, "VFW_E_NOT_IN_GRAPH", "The filter is not in a graph"},
};

// Win32 errors, named inside HRESULT_FROM_WIN32(...).
constexpr HResultNameEntry kWin32Errors[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "Not found"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "Path not found"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "Access denied"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "The handle is not valid"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "Not enough memory"},
    {ERROR_WRITE_FAULT, "ERROR_WRITE_FAULT", "Write fault"},
    {ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL", "The disk is full"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "A parameter is not valid"},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL", "The disk is full"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "The buffer is too small"},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", "The module was not found"},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", "The procedure was not found"},
    {ERROR_BAD_PATHNAME, "ERROR_BAD_PATHNAME", "The path is not valid"},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", "It exists already"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA", "More data is available than fits"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS", "No more items"},
    {ERROR_NOACCESS, "ERROR_NOACCESS", "Invalid access to memory"},
    {ERROR_BADDB, "ERROR_BADDB", "The registry is damaged"},
    {ERROR_BADKEY, "ERROR_BADKEY", "The registry key is not valid"},
    {ERROR_CANTOPEN, "ERROR_CANTOPEN", "The registry key cannot be opened"},
    {ERROR_CANTREAD, "ERROR_CANTREAD", "The registry key cannot be read"},
    {ERROR_CANTWRITE, "ERROR_CANTWRITE", "The registry key cannot be written"},
    {ERROR_KEY_DELETED, "ERROR_KEY_DELETED", "The registry key has been deleted"},
};

// Names made for codes without one ("0x8004A001"), kept so that the pointers handed out stay
// valid; past this many the made names stop, so that a stream of odd codes cannot grow it forever.
constexpr std::size_t kMaxMadeNames = 4096;

struct NameTable {
  std::mutex mutex;
  std::unordered_map<HRESULT, const HResultNameEntry*> byCode;
  std::unordered_map<HRESULT, std::string> made;
};

NameTable& Names() {
  static NameTable* table = [] {
    auto* t = new NameTable;
    for (const HResultNameEntry& e : kCodes) t->byCode.emplace(e.code, &e);
    return t;
  }();
  return *table;
}

const HResultNameEntry* Win32ErrorOf(HRESULT hr) {
  if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) != 0x80070000u) return nullptr;
  for (const HResultNameEntry& e : kWin32Errors)
    if (HRESULT_FROM_WIN32(e.code) == hr) return &e;
  return nullptr;
}

}  // namespace

void RegisterHResultNames(const HResultNameEntry* entries, SIZE_T count) {
  if (!entries) return;
  NameTable& t = Names();
  std::lock_guard lock(t.mutex);
  for (SIZE_T i = 0; i < count; ++i)
    if (entries[i].name) t.byCode.emplace(entries[i].code, &entries[i]);
}

const char* HResultName(HRESULT hr) {
  NameTable& t = Names();
  std::lock_guard lock(t.mutex);
  if (auto it = t.byCode.find(hr); it != t.byCode.end()) return it->second->name;
  if (auto it = t.made.find(hr); it != t.made.end()) return it->second.c_str();
  if (t.made.size() >= kMaxMadeNames) return "unnamed HRESULT";
  std::string name;
  if (const HResultNameEntry* e = Win32ErrorOf(hr)) {
    name = std::string("HRESULT_FROM_WIN32(") + e->name + ")";
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    name = hex;
  }
  return t.made.emplace(hr, std::move(name)).first->second.c_str();
}

const char* HResultText(HRESULT hr) {
  NameTable& t = Names();
  std::lock_guard lock(t.mutex);
  if (auto it = t.byCode.find(hr); it != t.byCode.end()) return it->second->text;
  if (const HResultNameEntry* e = Win32ErrorOf(hr)) return e->text;
  return nullptr;
}
