// MultiByteToWideChar and WideCharToMultiByte for code page 1252 (the ANSI
// code page by default) and UTF-8.
#include <windows.h>

#include <atomic>
#include <string>

#include <ksim/unicode.h>
#include <w32sim/machine.h>

#include "base/code_page_1252.h"

namespace {

std::atomic<UINT> g_ansiCodePage{1252};

UINT Resolve(UINT codePage) { return codePage == CP_ACP || codePage == CP_OEMCP ? g_ansiCodePage.load() : codePage; }

char16_t From1252(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? w32::detail::kCodePage1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

// -1 when the character has no byte in 1252.
int To1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i) {
    if (w32::detail::kCodePage1252High[i] == c) return 0x80 + i;
  }
  return -1;
}

// Stores `text` into the caller's buffer with Windows' size rules.
template <typename Char>
int Deliver(const std::basic_string<Char>& text, Char* destination, int destinationSize) {
  if (destinationSize == 0) return static_cast<int>(text.size());
  if (destination == nullptr || destinationSize < 0 || static_cast<size_t>(destinationSize) < text.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  text.copy(destination, text.size());
  return static_cast<int>(text.size());
}

}  // namespace

void w32sim::SetAnsiCodePage(uint32_t codePage) { g_ansiCodePage = codePage; }

UINT GetACP() { return g_ansiCodePage; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationSize) {
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = sourceLength == -1 ? std::char_traits<char>::length(source) + 1 : static_cast<size_t>(sourceLength);
  std::string_view bytes(source, length);
  std::u16string text;
  UINT page = Resolve(codePage);
  if (page == 1252) {
    for (char b : bytes) text += From1252(static_cast<uint8_t>(b));
  } else if (page == CP_UTF8) {
    if ((flags & MB_ERR_INVALID_CHARS) != 0) {
      if (!ksim::Utf8ToUtf16Exact(bytes, &text)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
    } else {
      text = ksim::Utf8ToUtf16(bytes);
    }
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Deliver(text, destination, destinationSize);
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationSize, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationSize < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length =
      sourceLength == -1 ? std::char_traits<char16_t>::length(source) + 1 : static_cast<size_t>(sourceLength);
  std::u16string_view chars(source, length);
  std::string text;
  UINT page = Resolve(codePage);
  bool usedDefault = false;
  if (page == 1252) {
    for (char16_t c : chars) {
      int b = To1252(c);
      if (b < 0) {
        usedDefault = true;
        text += defaultChar != nullptr ? *defaultChar : '?';
      } else {
        text += static_cast<char>(b);
      }
    }
  } else if (page == CP_UTF8) {
    if (defaultChar != nullptr || usedDefaultChar != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);  // as Windows: no default character for UTF-8
      return 0;
    }
    text = ksim::Utf16ToUtf8(chars);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return Deliver(text, destination, destinationSize);
}
