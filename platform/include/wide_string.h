// The C runtime's wide-string functions over 16-bit WCHAR (char16_t), which
// the host's own wchar_t functions cannot serve.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef int errno_t;

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

size_t wcslen(const char16_t* s);
size_t wcsnlen(const char16_t* s, size_t max);
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, size_t n);
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t n);
char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcsrchr(const char16_t* s, char16_t c);
char16_t* wcsstr(const char16_t* s, const char16_t* find);
// Case mapping covers ASCII, Latin-1, Latin Extended-A, basic Greek and
// Cyrillic; other characters map to themselves.
char16_t towlower(char16_t c);
char16_t towupper(char16_t c);

// Secure forms: on a short destination they store an empty string and
// return an error instead of overrunning (the debug CRT's invalid-parameter
// handler is not modelled). With count == _TRUNCATE the n-forms copy what
// fits and return STRUNCATE.
errno_t wcscpy_s(char16_t* dst, size_t dstCount, const char16_t* src);
errno_t wcsncpy_s(char16_t* dst, size_t dstCount, const char16_t* src, size_t count);
errno_t wcscat_s(char16_t* dst, size_t dstCount, const char16_t* src);
errno_t wcsncat_s(char16_t* dst, size_t dstCount, const char16_t* src, size_t count);
errno_t _wcslwr_s(char16_t* s, size_t count);
errno_t _wcsupr_s(char16_t* s, size_t count);
char16_t* _wcslwr(char16_t* s);
char16_t* _wcsupr(char16_t* s);

// Number parsing with the Windows widths: long is 32-bit. (wcstol and
// wcstoul are left out: the host's C++ library takes their addresses, which
// a char16_t overload would make ambiguous.)
int64_t _wcstoi64(const char16_t* s, char16_t** end, int base);
uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base);
int _wtoi(const char16_t* s);
int32_t _wtol(const char16_t* s);

// Formatted output, as the Microsoft runtime reads its format: %s, %c and %ls
// (%ws) are wide, %S, %hs and %hc narrow (bytes taken as Latin-1); %l is
// 32-bit (LONG), %ll and %I64 are 64-bit, %I and %z pointer-sized; %p prints
// 16 hex digits. %n is refused. Flags - + space # 0, width and precision
// (also as *), and %d %i %u %o %x %X %c %C %s %S %p %f %F %e %E %g %G %a %A.
// The _s forms return the length written, or -1 with dst[0] = 0 when the
// text does not fit (with _TRUNCATE: cut to fit, -1) or the format is bad.
int swprintf_s(char16_t* dst, size_t dstCount, const char16_t* format, ...);
int vswprintf_s(char16_t* dst, size_t dstCount, const char16_t* format, va_list args);
int _snwprintf_s(char16_t* dst, size_t dstCount, size_t maxCount, const char16_t* format, ...);
int _vsnwprintf_s(char16_t* dst, size_t dstCount, size_t maxCount, const char16_t* format, va_list args);
// The old form: writes at most `count` characters; the terminator only when
// it fits; -1 when the text was cut.
int _snwprintf(char16_t* dst, size_t count, const char16_t* format, ...);
int _vsnwprintf(char16_t* dst, size_t count, const char16_t* format, va_list args);

template <size_t N>
errno_t wcscpy_s(char16_t (&dst)[N], const char16_t* src) { return wcscpy_s(dst, N, src); }
template <size_t N>
errno_t wcsncpy_s(char16_t (&dst)[N], const char16_t* src, size_t count) { return wcsncpy_s(dst, N, src, count); }
template <size_t N>
errno_t wcscat_s(char16_t (&dst)[N], const char16_t* src) { return wcscat_s(dst, N, src); }
template <size_t N>
errno_t wcsncat_s(char16_t (&dst)[N], const char16_t* src, size_t count) { return wcsncat_s(dst, N, src, count); }
template <size_t N>
errno_t _wcslwr_s(char16_t (&s)[N]) { return _wcslwr_s(s, N); }
template <size_t N>
errno_t _wcsupr_s(char16_t (&s)[N]) { return _wcsupr_s(s, N); }
template <size_t N>
int swprintf_s(char16_t (&dst)[N], const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf_s(dst, N, format, args);
  va_end(args);
  return n;
}
template <size_t N>
int _snwprintf_s(char16_t (&dst)[N], size_t maxCount, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf_s(dst, N, maxCount, format, args);
  va_end(args);
  return n;
}
