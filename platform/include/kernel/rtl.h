// The kernel's run-time library: memory helpers and counted strings
// (UNICODE_STRING, ANSI_STRING). Lengths are in bytes, strings need not be
// terminated; results are terminated only where Windows does it.
#pragma once
#include <cstring>
#include "ke_base.h"

// ---- Memory ---------------------------------------------------------------------
inline void RtlZeroMemory(void* destination, SIZE_T length) {
  if (length) std::memset(destination, 0, length);
}
inline void RtlSecureZeroMemory(void* destination, SIZE_T length) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(destination);
  while (length--) *p++ = 0;
}
inline void RtlFillMemory(void* destination, SIZE_T length, UCHAR fill) {
  if (length) std::memset(destination, fill, length);
}
inline void RtlCopyMemory(void* destination, const void* source, SIZE_T length) {
  if (length) std::memcpy(destination, source, length);
}
inline void RtlMoveMemory(void* destination, const void* source, SIZE_T length) {
  if (length) std::memmove(destination, source, length);
}
// The number of leading bytes that match.
SIZE_T RtlCompareMemory(const void* source1, const void* source2, SIZE_T length);
inline BOOLEAN RtlEqualMemory(const void* source1, const void* source2, SIZE_T length) {
  return length == 0 || std::memcmp(source1, source2, length) == 0;
}

// ---- Counted strings -------------------------------------------------------------
// Source lengths are capped at the largest a counted string can hold.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
void RtlInitAnsiString(PANSI_STRING destination, PCSZ source);
void RtlInitString(PSTRING destination, PCSZ source);
inline void RtlInitEmptyUnicodeString(PUNICODE_STRING destination, PWCHAR buffer, USHORT bufferSize) {
  destination->Length = 0;
  destination->MaximumLength = bufferSize;
  destination->Buffer = buffer;
}
inline void RtlInitEmptyAnsiString(PANSI_STRING destination, PCHAR buffer, USHORT bufferSize) {
  destination->Length = 0;
  destination->MaximumLength = bufferSize;
  destination->Buffer = buffer;
}

// ANSI is the Windows-1252 code page; characters it lacks become '?'.
// With allocate = TRUE the buffer comes from paged pool (so PASSIVE_LEVEL
// only) and is given back with RtlFreeUnicodeString / RtlFreeAnsiString.
// Without it a short destination gives STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
void RtlFreeUnicodeString(PUNICODE_STRING string);
void RtlFreeAnsiString(PANSI_STRING string);
// Size in bytes, terminator included, of the conversion's result.
ULONG RtlAnsiStringToUnicodeSize(PCANSI_STRING source);
ULONG RtlUnicodeStringToAnsiSize(PCUNICODE_STRING source);

// Copies what fits; terminates when there is room.
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
void RtlCopyString(PSTRING destination, const STRING* source);
// STATUS_BUFFER_TOO_SMALL, destination unchanged, when the result does not fit.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);

// <0, 0, >0 as a sorts before, equal to, after b; case-insensitive compares
// upper-cased characters.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive);
LONG RtlCompareString(const STRING* a, const STRING* b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualString(const STRING* a, const STRING* b, BOOLEAN caseInsensitive);

WCHAR RtlUpcaseUnicodeChar(WCHAR c);
WCHAR RtlDowncaseUnicodeChar(WCHAR c);
CHAR RtlUpperChar(CHAR c);
// Not terminated. Without allocate a short destination gives STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);
NTSTATUS RtlDowncaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate);

// Base 0 means 10 for output; for input it reads a 0x, 0o or 0b prefix.
// Output is terminated when there is room; STATUS_BUFFER_OVERFLOW when the
// digits do not fit.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value);
NTSTATUS RtlCharToInteger(PCSZ string, ULONG base, PULONG value);
