// A counted UNICODE_STRING that owns its text, for tests that pass names to
// the kernel (registry keys and values, NT file paths).
#pragma once
#include <string>
#include <string_view>

#include <wdm.h>

namespace ktest {

class NtName {
 public:
  explicit NtName(std::u16string_view text) : text_(text) {
    us_.Buffer = text_.data();
    us_.Length = static_cast<USHORT>(text_.size() * sizeof(WCHAR));
    us_.MaximumLength = us_.Length;
  }
  NtName(const NtName&) = delete;
  NtName& operator=(const NtName&) = delete;
  PUNICODE_STRING get() { return &us_; }

 private:
  std::u16string text_;
  UNICODE_STRING us_;
};

}  // namespace ktest
