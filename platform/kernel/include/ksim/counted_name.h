// A UNICODE_STRING that owns its text: for handing a name built on the fly
// to the kernel's Zw* calls.
#pragma once
#include <ntdef.h>

#include <string>
#include <string_view>

namespace ksim {

struct CountedName {
  explicit CountedName(std::u16string_view text) : storage(text) {
    name.Buffer = storage.data();
    name.Length = static_cast<USHORT>(storage.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
  }
  CountedName(const CountedName&) = delete;
  CountedName& operator=(const CountedName&) = delete;

  std::u16string storage;
  UNICODE_STRING name;
};

}  // namespace ksim
