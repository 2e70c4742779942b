// Files and folders with the Windows API's shape: searching a folder, moving, deleting and
// creating, and the attributes, size and times of one file. Paths are narrow UTF-8 strings with
// "/" between their parts.
#pragma once

#include "platform/com/wintypes.h"

// Every path buffer of the system has room for 259 bytes and the terminating zero.
inline constexpr DWORD MAX_PATH = 260;

using HANDLE = void*;
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#endif

// 100 ns intervals since 1601-01-01 00:00 UTC, split in two halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Starts a search of one folder. The pattern is "folder/name", where name may hold the wildcards
// "*" (any run of characters) and "?" (one character); a pattern without "/" searches the
// current folder. Matching is case-sensitive, as the file system is. Entries come in the order
// the file system lists them, folders (including "." and "..") among the files. The creation
// time is the file's birth time where the file system records one, else its last write time.
// Returns INVALID_HANDLE_VALUE when the folder cannot be read or nothing matches; otherwise the
// first entry is in *findData and the caller owns the handle until FindClose.
HANDLE FindFirstFile(const char* fileName, WIN32_FIND_DATA* findData);
// The next matching entry; FALSE when there is none left or the handle is not an open search.
BOOL FindNextFile(HANDLE findFile, WIN32_FIND_DATA* findData);
// Ends a search. FALSE for a handle that is not an open search.
BOOL FindClose(HANDLE findFile);

// Renames a file or folder; never replaces an existing target. A file moved to another file
// system is copied and then deleted, and the source stays when the copy cannot be completed.
BOOL MoveFile(const char* existingFileName, const char* newFileName);
// Deletes a file; folders are refused.
BOOL DeleteFile(const char* fileName);
// Creates one folder; its parent must exist. FALSE when the path exists already.
BOOL CreateDirectory(const char* pathName, LPSECURITY_ATTRIBUTES securityAttributes);
// Removes an empty folder.
BOOL RemoveDirectory(const char* pathName);

// INVALID_FILE_ATTRIBUTES when the path does not exist.
DWORD GetFileAttributes(const char* fileName);
BOOL GetFileAttributesEx(const char* fileName, GET_FILEEX_INFO_LEVELS infoLevel, void* fileInformation);

// A file system time (seconds and nanoseconds since 1970) as FILETIME, and a FILETIME as one
// 64-bit count.
FILETIME FileTimeFromUnix(LONGLONG seconds, LONG nanoseconds);
ULONGLONG FileTimeValue(const FILETIME& time);
