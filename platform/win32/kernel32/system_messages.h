// The system's message texts by error code, as FormatMessage finds them.
#pragma once
#include <windows.h>

#include <cstddef>

namespace w32::detail {

struct SystemMessage {
  DWORD code;
  const char* text;
};
extern const SystemMessage kSystemMessages[];
extern const size_t kSystemMessageCount;

}  // namespace w32::detail
