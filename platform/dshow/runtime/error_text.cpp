#include "platform/dshow/runtime/error_text.h"

#include <cstring>
#include <string>

#include "platform/com/com.h"

DWORD AMGetErrorTextA(HRESULT hr, LPSTR buffer, DWORD maxLength) {
  if (!buffer || maxLength == 0) return 0;
  const char* text = HResultText(hr);
  if (!text) return 0;
  std::size_t length = std::strlen(text);
  if (length + 1 > maxLength) length = maxLength - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

DWORD AMGetErrorTextW(HRESULT hr, LPWSTR buffer, DWORD maxLength) {
  if (!buffer || maxLength == 0) return 0;
  const char* text = HResultText(hr);
  if (!text) return 0;
  // The texts are plain ASCII.
  DWORD length = 0;
  while (text[length] && length + 1 < maxLength) {
    buffer[length] = static_cast<WCHAR>(static_cast<unsigned char>(text[length]));
    ++length;
  }
  buffer[length] = L'\0';
  return length;
}
