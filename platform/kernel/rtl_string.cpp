// The run-time library's counted strings: initialisation, ANSI <-> Unicode
// conversion (pool-allocated on request), copy, append, compare, case and
// integer conversion.
#include <wdm.h>

#include <ksim/pool.h>

#include <type_traits>

namespace {

// The pool tag of strings the run-time library allocates ("Strg").
constexpr ULONG kStringTag = 'grtS';
constexpr SIZE_T kMaxCountedBytes = 0xFFFE;

// Windows-1252 at 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

WCHAR AnsiToWide(CHAR c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<WCHAR>(b);
}

CHAR WideToAnsi(WCHAR w) {
  if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) return static_cast<CHAR>(w);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == w) return static_cast<CHAR>(0x80 + i);
  }
  return '?';
}

PVOID AllocateString(SIZE_T bytes) { return ExAllocatePoolWithTag(PagedPool, bytes, kStringTag); }

template <typename Char>
USHORT CappedLength(const Char* s) {
  SIZE_T n = 0;
  while (s[n] != 0 && (n + 1) * sizeof(Char) <= kMaxCountedBytes - sizeof(Char)) ++n;
  return static_cast<USHORT>(n * sizeof(Char));
}

template <typename Char>
LONG CompareCounted(const Char* a, USHORT aBytes, const Char* b, USHORT bBytes, bool caseInsensitive,
                    Char (*upcase)(Char)) {
  const SIZE_T n = (aBytes < bBytes ? aBytes : bBytes) / sizeof(Char);
  for (SIZE_T i = 0; i < n; ++i) {
    Char x = a[i];
    Char y = b[i];
    if (caseInsensitive) {
      x = upcase(x);
      y = upcase(y);
    }
    if (x != y) {
      using U = std::make_unsigned_t<Char>;
      return static_cast<LONG>(static_cast<U>(x)) - static_cast<LONG>(static_cast<U>(y));
    }
  }
  return static_cast<LONG>(aBytes) - static_cast<LONG>(bBytes);
}

NTSTATUS MapCase(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate, WCHAR (*map)(WCHAR)) {
  const USHORT length = source->Length & ~1;
  if (allocate) {
    auto* buffer = static_cast<PWCHAR>(AllocateString(length == 0 ? sizeof(WCHAR) : length));
    if (buffer == nullptr) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = length;
  } else if (length > destination->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (USHORT i = 0; i < length / sizeof(WCHAR); ++i) destination->Buffer[i] = map(source->Buffer[i]);
  destination->Length = length;
  return STATUS_SUCCESS;
}

int DigitOf(ULONG c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return 99;
}

// Shared by the wide and narrow forms; `count` characters at most.
template <typename Char>
NTSTATUS ParseInteger(const Char* s, SIZE_T count, ULONG base, PULONG value) {
  if (value == nullptr) return STATUS_ACCESS_VIOLATION;
  if (base != 0 && base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  SIZE_T i = 0;
  while (i < count && static_cast<ULONG>(s[i]) <= ' ') ++i;
  bool negative = false;
  if (i < count && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (base == 0) {
    base = 10;
    if (i + 1 < count && s[i] == '0') {
      const ULONG p = static_cast<ULONG>(s[i + 1]);
      if (p == 'x' || p == 'X') base = 16;
      if (p == 'o' || p == 'O') base = 8;
      if (p == 'b' || p == 'B') base = 2;
      if (base != 10) i += 2;
    }
  }
  ULONG result = 0;
  for (; i < count; ++i) {
    const int d = DigitOf(static_cast<ULONG>(s[i]));
    if (d >= static_cast<int>(base)) break;
    result = result * base + static_cast<ULONG>(d);
  }
  *value = negative ? 0u - result : result;
  return STATUS_SUCCESS;
}

}  // namespace

SIZE_T RtlCompareMemory(const void* source1, const void* source2, SIZE_T length) {
  const auto* a = static_cast<const UCHAR*>(source1);
  const auto* b = static_cast<const UCHAR*>(source2);
  SIZE_T i = 0;
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  destination->Buffer = const_cast<PWSTR>(source);
  if (source == nullptr) {
    destination->Length = destination->MaximumLength = 0;
    return;
  }
  destination->Length = CappedLength(source);
  destination->MaximumLength = static_cast<USHORT>(destination->Length + sizeof(WCHAR));
}

void RtlInitAnsiString(PANSI_STRING destination, PCSZ source) {
  destination->Buffer = const_cast<PCHAR>(source);
  if (source == nullptr) {
    destination->Length = destination->MaximumLength = 0;
    return;
  }
  destination->Length = CappedLength(source);
  destination->MaximumLength = static_cast<USHORT>(destination->Length + 1);
}

void RtlInitString(PSTRING destination, PCSZ source) { RtlInitAnsiString(destination, source); }

ULONG RtlAnsiStringToUnicodeSize(PCANSI_STRING source) { return (source->Length + 1u) * sizeof(WCHAR); }
ULONG RtlUnicodeStringToAnsiSize(PCUNICODE_STRING source) { return source->Length / sizeof(WCHAR) + 1u; }

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source, BOOLEAN allocate) {
  const ULONG size = RtlAnsiStringToUnicodeSize(source);
  if (size > 0xFFFF) return STATUS_INVALID_PARAMETER;
  const auto length = static_cast<USHORT>(size - sizeof(WCHAR));
  if (allocate) {
    auto* buffer = static_cast<PWCHAR>(AllocateString(size));
    if (buffer == nullptr) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>(size);
  } else if (size > destination->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (USHORT i = 0; i < source->Length; ++i) destination->Buffer[i] = AnsiToWide(source->Buffer[i]);
  destination->Buffer[source->Length] = 0;
  destination->Length = length;
  return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
  const ULONG size = RtlUnicodeStringToAnsiSize(source);
  if (size > 0xFFFF) return STATUS_INVALID_PARAMETER;
  USHORT count = static_cast<USHORT>(size - 1);
  NTSTATUS status = STATUS_SUCCESS;
  if (allocate) {
    auto* buffer = static_cast<PCHAR>(AllocateString(size));
    if (buffer == nullptr) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>(size);
  } else if (count >= destination->MaximumLength) {
    // Windows converts what fits and says the rest was cut.
    if (destination->MaximumLength == 0) return STATUS_BUFFER_OVERFLOW;
    count = static_cast<USHORT>(destination->MaximumLength - 1);
    status = STATUS_BUFFER_OVERFLOW;
  }
  for (USHORT i = 0; i < count; ++i) destination->Buffer[i] = WideToAnsi(source->Buffer[i]);
  destination->Buffer[count] = 0;
  destination->Length = count;
  return status;
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  if (string->Buffer != nullptr) ExFreePoolWithTag(string->Buffer, kStringTag);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING string) {
  if (string->Buffer != nullptr) ExFreePoolWithTag(string->Buffer, kStringTag);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (source == nullptr) {
    destination->Length = 0;
    return;
  }
  const USHORT bytes = (source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength) & ~1;
  RtlMoveMemory(destination->Buffer, source->Buffer, bytes);
  destination->Length = bytes;
  if (bytes + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[bytes / sizeof(WCHAR)] = 0;
}

void RtlCopyString(PSTRING destination, const STRING* source) {
  if (source == nullptr) {
    destination->Length = 0;
    return;
  }
  const USHORT bytes = source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
  RtlMoveMemory(destination->Buffer, source->Buffer, bytes);
  destination->Length = bytes;
  if (bytes < destination->MaximumLength) destination->Buffer[bytes] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  const ULONG add = source->Length & ~1u;
  if (add == 0) return STATUS_SUCCESS;
  const ULONG total = destination->Length + add;
  if (total > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  RtlMoveMemory(reinterpret_cast<PUCHAR>(destination->Buffer) + destination->Length, source->Buffer, add);
  destination->Length = static_cast<USHORT>(total);
  if (total + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[total / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  if (source == nullptr) return STATUS_SUCCESS;
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, source);
  return RtlAppendUnicodeStringToString(destination, &s);
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) { return towupper(c); }
WCHAR RtlDowncaseUnicodeChar(WCHAR c) { return towlower(c); }
CHAR RtlUpperChar(CHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<CHAR>(c - 32) : c; }

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  return CompareCounted<WCHAR>(a->Buffer, a->Length & ~1, b->Buffer, b->Length & ~1, caseInsensitive,
                               RtlUpcaseUnicodeChar);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  return (a->Length & ~1) == (b->Length & ~1) && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING string, BOOLEAN caseInsensitive) {
  if (prefix->Length > string->Length) return FALSE;
  return CompareCounted<WCHAR>(prefix->Buffer, prefix->Length & ~1, string->Buffer, prefix->Length & ~1,
                               caseInsensitive, RtlUpcaseUnicodeChar) == 0;
}

LONG RtlCompareString(const STRING* a, const STRING* b, BOOLEAN caseInsensitive) {
  return CompareCounted<CHAR>(a->Buffer, a->Length, b->Buffer, b->Length, caseInsensitive, RtlUpperChar);
}

BOOLEAN RtlEqualString(const STRING* a, const STRING* b, BOOLEAN caseInsensitive) {
  return a->Length == b->Length && RtlCompareString(a, b, caseInsensitive) == 0;
}

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
  return MapCase(destination, source, allocate, RtlUpcaseUnicodeChar);
}

NTSTATUS RtlDowncaseUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
  return MapCase(destination, source, allocate, RtlDowncaseUnicodeChar);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
  if (base == 0) base = 10;
  if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  WCHAR digits[33];
  int n = 0;
  do {
    digits[n++] = static_cast<WCHAR>("0123456789ABCDEF"[value % base]);
    value /= base;
  } while (value != 0);
  const ULONG bytes = static_cast<ULONG>(n) * sizeof(WCHAR);
  if (bytes > string->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) string->Buffer[i] = digits[n - 1 - i];
  string->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= string->MaximumLength) string->Buffer[n] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value) {
  return ParseInteger(string->Buffer, string->Length / sizeof(WCHAR), base, value);
}

NTSTATUS RtlCharToInteger(PCSZ string, ULONG base, PULONG value) {
  if (string == nullptr) return STATUS_ACCESS_VIOLATION;
  return ParseInteger(string, std::strlen(string), base, value);
}
