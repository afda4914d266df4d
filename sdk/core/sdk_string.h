// The SDK's small owned string and its GUID comparison.
#pragma once
#include <windows.h>

namespace kvsdk {

class SdkString {
 public:
  SdkString() = default;
  explicit SdkString(const char* text);
  ~SdkString();
  SdkString(const SdkString&) = delete;
  SdkString& operator=(const SdkString&) = delete;

  void Assign(const char* text);
  // printf-style; the scratch buffer grows by 100 bytes until the text fits.
  bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Equals(const char* other) const;
  void MakeUpper();
  void Clear();
  void Free();

  const char* Text() const { return text_ != nullptr ? text_ : ""; }
  DWORD Length() const { return length_; }

 private:
  char* text_ = nullptr;
  DWORD length_ = 0;
};

// Whether `text` begins with `prefix`, letters compared without case.
bool StartsWithNoCase(const char* text, const char* prefix);

// 16-byte equality.
bool IsEqualGuid(const GUID& a, const GUID& b);

}  // namespace kvsdk
