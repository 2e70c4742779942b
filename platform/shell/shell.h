// Shell services: the user's special folders and opening a document with the desktop's
// preferred application.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/wintypes.h"
#include "platform/shell/files.h"

using INT_PTR = std::intptr_t;

// Special folders. CSIDL_PERSONAL is the user's documents folder: $XDG_DOCUMENTS_DIR, else the
// DOCUMENTS entry of ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs, else ~/Documents when that
// folder exists. CSIDL_PROFILE is the home folder.
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_PROFILE = 0x0028;
// Or'ed into the folder number: create the folder (and its parents) when it is missing.
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Writes the folder's path into path (MAX_PATH bytes). S_OK, or E_FAIL when the folder is not
// known, is too long for the buffer, or could not be created; path is then an empty string.
HRESULT SHGetFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, char* path);
// The same, with creation asked for by the last argument.
BOOL SHGetSpecialFolderPath(HWND owner, char* path, int folder, BOOL create);

// How the opened application shows its window; the desktop's opener decides, so these are
// accepted and otherwise have no effect.
inline constexpr INT SW_HIDE = 0;
inline constexpr INT SW_SHOWNORMAL = 1;
inline constexpr INT SW_NORMAL = 1;
inline constexpr INT SW_SHOWMINIMIZED = 2;
inline constexpr INT SW_SHOWMAXIMIZED = 3;
inline constexpr INT SW_MAXIMIZE = 3;
inline constexpr INT SW_SHOWNOACTIVATE = 4;
inline constexpr INT SW_SHOW = 5;
inline constexpr INT SW_MINIMIZE = 6;
inline constexpr INT SW_SHOWMINNOACTIVE = 7;
inline constexpr INT SW_SHOWNA = 8;
inline constexpr INT SW_RESTORE = 9;
inline constexpr INT SW_SHOWDEFAULT = 10;

// ShellExecute results at or below 32 are failures.
inline constexpr INT SE_ERR_FNF = 2;
inline constexpr INT SE_ERR_PNF = 3;
inline constexpr INT SE_ERR_ACCESSDENIED = 5;
inline constexpr INT SE_ERR_OOM = 8;
inline constexpr INT SE_ERR_NOASSOC = 31;

// Opens file (a path or a URL) with the verb "open" (a null verb means the same) by starting the
// desktop's opener, xdg-open, with the file as its one argument; no shell is involved, so no
// character of the name has a meaning of its own. $SKYVANE_OPEN_COMMAND names another opener
// program. The opener runs detached from the caller and is reaped when it ends.
// directory, when given, is the opener's working directory. Parameters are not supported: a
// non-empty one fails with SE_ERR_NOASSOC, as does any other verb. A path that does not exist
// fails with SE_ERR_FNF, an opener that cannot be started with SE_ERR_NOASSOC.
// Returns a value above 32 on success; compare it as ShellExecuteResult does.
HINSTANCE ShellExecute(HWND owner, const char* operation, const char* file, const char* parameters,
                       const char* directory, INT showCommand);

// The number inside a ShellExecute result.
inline INT_PTR ShellExecuteResult(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result); }
