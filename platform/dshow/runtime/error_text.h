// Texts for the result codes a graph can give, as the run time's error-text call hands them out.
#pragma once

#include "platform/com/wintypes.h"

// Copies the text for hr into buffer (at most maxLength characters with the terminating zero)
// and returns its length without the zero; 0 when there is no text for the code or no room.
DWORD AMGetErrorTextA(HRESULT hr, LPSTR buffer, DWORD maxLength);
DWORD AMGetErrorTextW(HRESULT hr, LPWSTR buffer, DWORD maxLength);
inline DWORD AMGetErrorText(HRESULT hr, LPSTR buffer, DWORD maxLength) { return AMGetErrorTextA(hr, buffer, maxLength); }
inline DWORD AMGetErrorText(HRESULT hr, LPWSTR buffer, DWORD maxLength) { return AMGetErrorTextW(hr, buffer, maxLength); }
