// Conversions between the ANSI code page and UTF-16 for the A forms of the
// system's functions, which are the W forms behind a conversion.
#pragma once
#include <windows.h>

#include <string>
#include <string_view>

namespace w32::detail {
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
}  // namespace w32::detail
