// The effects framework's log line: one kernel debug print per call, in the
// framework's "file:line$<tab>text" form.
#pragma once

// Formats into 256 bytes (longer text is cut), drops trailing newlines and
// prints ":0$\t<text>\r\n".
void FrameworkLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
