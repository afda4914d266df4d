// The Western European ANSI code page (1252): bytes 0x80-0x9F map to these
// characters; every other byte is the Latin-1 character of the same value.
// The five unassigned bytes map to the C1 control of the same value, as
// Windows maps them.
#pragma once
#include <cstdint>

namespace w32::detail {
extern const char16_t kCodePage1252High[32];
}
