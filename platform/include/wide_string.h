// The C runtime's wide-string functions over 16-bit WCHAR (char16_t), which
// the host's own wchar_t functions cannot serve.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int errno_t;

size_t wcslen(const char16_t* s);
size_t wcsnlen(const char16_t* s, size_t max);
int wcscmp(const char16_t* a, const char16_t* b);
int wcsncmp(const char16_t* a, const char16_t* b, size_t n);
int _wcsicmp(const char16_t* a, const char16_t* b);
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t n);
char16_t* wcschr(const char16_t* s, char16_t c);
char16_t* wcsrchr(const char16_t* s, char16_t c);
char16_t* wcsstr(const char16_t* s, const char16_t* find);
char16_t towlower(char16_t c);
char16_t towupper(char16_t c);

// Secure forms: on a short destination they store an empty string and
// return an error instead of overrunning (the debug CRT's invalid-parameter
// handler is not modelled).
errno_t wcscpy_s(char16_t* dst, size_t dstCount, const char16_t* src);
errno_t wcsncpy_s(char16_t* dst, size_t dstCount, const char16_t* src, size_t count);
errno_t wcscat_s(char16_t* dst, size_t dstCount, const char16_t* src);
errno_t _wcslwr_s(char16_t* s, size_t count);
errno_t _wcsupr_s(char16_t* s, size_t count);

template <size_t N>
errno_t wcscpy_s(char16_t (&dst)[N], const char16_t* src) { return wcscpy_s(dst, N, src); }
template <size_t N>
errno_t wcscat_s(char16_t (&dst)[N], const char16_t* src) { return wcscat_s(dst, N, src); }
