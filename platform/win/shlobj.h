// The shell's folder browser.
#pragma once

#include "platform/win/user.h"

struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND browser, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFO {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;  // only null (the whole file system) is supported
  LPSTR pszDisplayName;        // receives the chosen folder's own name (MAX_PATH bytes), may be null
  LPCSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

// Messages to the callback, and from the callback to the browser window.
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;
inline constexpr UINT BFFM_SETSELECTION = WM_USER + 103;  // wParam TRUE: lParam is a path

// Shows the folder browser, modal to its owner. The callback gets BFFM_INITIALIZED first and may
// answer with BFFM_SETSELECTION to preselect a folder. Returns the chosen folder as an item list
// that the caller frees with CoTaskMemFree, or null when the user cancelled. Qt shows its folder
// dialog; the headless backend answers from the hook in driver.h, or cancels.
PIDLIST_ABSOLUTE SHBrowseForFolder(BROWSEINFO* info);
// Writes the item list's path (at most MAX_PATH bytes with the zero); FALSE for a null list or a
// path that does not fit, with path set to the empty string.
BOOL SHGetPathFromIDList(PCIDLIST_ABSOLUTE list, LPSTR path);
