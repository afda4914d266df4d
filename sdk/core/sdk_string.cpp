// SdkString and IsEqualGuid.
#include "sdk/core/sdk_string.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kvsdk {

// SdkString owns a heap copy of its text and keeps the length beside it. Assign and Format release
// the old buffer through Free before taking a new one. Clear empties the text but keeps the
// buffer, and Text answers an empty string while no buffer is held.
SdkString::SdkString(const char* text) { Assign(text); }
SdkString::~SdkString() { Free(); }

void SdkString::Assign(const char* text) {
  Free();
  if (text == nullptr) return;
  length_ = static_cast<DWORD>(std::strlen(text));
  text_ = new char[length_ + 1];
  std::memcpy(text_, text, length_ + 1);
}

bool SdkString::Format(const char* format, ...) {
  // vsnprintf returns the full length without the terminator, so a 150-character result fails at
  // size 100 (150 ≥ 100) and fits at 200. va_start is repeated on each pass because a va_list is
  // consumed by use.
  for (size_t size = 100;; size += 100) {
    char* scratch = new char[size];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(scratch, size, format, args);
    va_end(args);
    if (written < 0) {
      delete[] scratch;
      return false;
    }
    if (static_cast<size_t>(written) < size) {
      Free();
      text_ = scratch;
      length_ = static_cast<DWORD>(written);
      return true;
    }
    delete[] scratch;
  }
}

bool SdkString::Equals(const char* other) const { return other != nullptr && std::strcmp(Text(), other) == 0; }

void SdkString::MakeUpper() {
  for (DWORD i = 0; i < length_; ++i) text_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[i])));
}

void SdkString::Clear() {
  if (text_ != nullptr) text_[0] = '\0';
  length_ = 0;
}

void SdkString::Free() {
  delete[] text_;
  text_ = nullptr;
  length_ = 0;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  // A text shorter than the prefix fails at its terminator, which cannot match a non-empty prefix
  // character.
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (std::toupper(static_cast<unsigned char>(*text)) != std::toupper(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

bool IsEqualGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace kvsdk
