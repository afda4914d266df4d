// FrameworkLog: two bounded formatting steps, as the framework's logger has
// (the text, then the line around it), each into 256 bytes.
#include "driver/engine/framework_log.h"

#include <wdm.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLogBufferBytes = 256;

void __attribute__((format(printf, 1, 2))) FrameworkPrint(const char* format, ...) {
  char line[kLogBufferBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  // The line is data by now; a '%' in the caller's text must not be read as a format.
  DbgPrint("%s", line);
}

}  // namespace

void FrameworkLog(const char* format, ...) {
  char text[kLogBufferBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
  FrameworkPrint("%s:%d$\t%s\r\n", "", 0, text);
}
