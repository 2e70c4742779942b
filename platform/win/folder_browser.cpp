// The folder browser: a hidden helper window lets the caller's callback preselect a folder, then
// the backend asks the user.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "platform/shell/files.h"
#include "platform/win/backend.h"
#include "platform/win/shlobj.h"

using namespace win;

// An item list here is a zero-terminated path in task memory.
struct ITEMIDLIST {};

namespace {

LRESULT BrowserProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == BFFM_SETSELECTION) {
    if (wParam && lParam) {
      if (Window* w = FindWindowState(hwnd)) w->text = reinterpret_cast<const char*>(lParam);
    }
    return TRUE;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFO* info) {
  if (!info || info->pidlRoot) return nullptr;
  // The helper stands for the browser window that the callback talks to.
  HWND helper = CreateWindowEx(0, "Static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!helper) return nullptr;
  SetWindowProc(helper, BrowserProc);
  if (info->lpfn) info->lpfn(helper, BFFM_INITIALIZED, 0, info->lParam);
  std::string initial = FindWindowState(helper) ? FindWindowState(helper)->text : std::string();
  DestroyWindow(helper);

  std::optional<std::string> chosen =
      CurrentBackend().BrowseForFolder(info->hwndOwner, info->lpszTitle ? info->lpszTitle : "", initial);
  if (!chosen || chosen->empty()) return nullptr;
  auto* bytes = static_cast<char*>(CoTaskMemAlloc(chosen->size() + 1));
  if (!bytes) return nullptr;
  std::memcpy(bytes, chosen->c_str(), chosen->size() + 1);
  auto* list = reinterpret_cast<ITEMIDLIST*>(bytes);
  if (info->pszDisplayName) {
    std::string name = *chosen;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    auto slash = name.find_last_of('/');
    if (slash != std::string::npos && name.size() > 1) name = name.substr(slash + 1);
    std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.data(), n);
    info->pszDisplayName[n] = '\0';
  }
  return list;
}

BOOL SHGetPathFromIDList(PCIDLIST_ABSOLUTE list, LPSTR path) {
  if (!path) return FALSE;
  path[0] = '\0';
  if (!list) return FALSE;
  const char* text = reinterpret_cast<const char*>(list);
  std::size_t n = strnlen(text, MAX_PATH);
  if (n >= MAX_PATH) return FALSE;
  std::memcpy(path, text, n + 1);
  return TRUE;
}
