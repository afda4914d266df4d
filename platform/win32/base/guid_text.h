// GUID text as the registry and INI files hold it: "{8-4-4-4-12}", upper
// case hex digits written, either case read.
#pragma once
#include <windows.h>

#include <string>

namespace w32::detail {

std::u16string GuidText(REFGUID guid);
// False for anything but exactly "{8-4-4-4-12}" in hex digits.
bool ParseBraced(const char16_t* text, GUID* guid);

}  // namespace w32::detail
