// The wide-string C runtime over char16_t: comparison, case mapping, the
// secure copy forms, number parsing and the wide formatter.
#include <wide_string.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

// ---- Case mapping -------------------------------------------------------------

char16_t towupper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (c < 0x100) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    return c;
  }
  if (c < 0x180) {
    // Latin Extended-A pairs upper/lower in turn; the pairing flips parity
    // after the dotted/dotless i and again after kra.
    if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && (c & 1)) return c - 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !(c & 1)) return c - 1;
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

char16_t towlower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? static_cast<char16_t>(c + 32) : c;
  if (c < 0x180) {
    if (c == 0x178) return 0xFF;
    if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && !(c & 1)) return c + 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1)) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

// ---- Length, comparison, search ------------------------------------------------

size_t wcslen(const char16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

size_t wcsnlen(const char16_t* s, size_t max) {
  if (s == nullptr) return 0;
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

int wcscmp(const char16_t* a, const char16_t* b) { return wcsncmp(a, b, SIZE_MAX); }

int wcsncmp(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) break;
  }
  return 0;
}

int _wcsicmp(const char16_t* a, const char16_t* b) { return _wcsnicmp(a, b, SIZE_MAX); }

// The Microsoft runtime compares case-folded to lower case, which decides how
// '_' sorts against letters.
int _wcsnicmp(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = towlower(a[i]);
    const char16_t y = towlower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

char16_t* wcschr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    if (*s == c) return const_cast<char16_t*>(s);
    if (*s == 0) return nullptr;
  }
}

char16_t* wcsrchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (*s == 0) return const_cast<char16_t*>(found);
  }
}

char16_t* wcsstr(const char16_t* s, const char16_t* find) {
  const size_t n = wcslen(find);
  if (n == 0) return const_cast<char16_t*>(s);
  for (; *s != 0; ++s) {
    if (wcsncmp(s, find, n) == 0) return const_cast<char16_t*>(s);
  }
  return nullptr;
}

// ---- Secure copy forms --------------------------------------------------------

errno_t wcscpy_s(char16_t* dst, size_t dstCount, const char16_t* src) {
  return wcsncpy_s(dst, dstCount, src, _TRUNCATE - 1);
}

errno_t wcsncpy_s(char16_t* dst, size_t dstCount, const char16_t* src, size_t count) {
  if (dst == nullptr || dstCount == 0) return EINVAL;
  if (src == nullptr) {
    dst[0] = 0;
    return count == 0 ? 0 : EINVAL;
  }
  const bool truncate = count == _TRUNCATE;
  const size_t n = wcsnlen(src, truncate ? dstCount : count);
  if (n >= dstCount) {
    if (truncate) {
      std::memcpy(dst, src, (dstCount - 1) * sizeof(char16_t));
      dst[dstCount - 1] = 0;
      return STRUNCATE;
    }
    dst[0] = 0;
    return ERANGE;
  }
  std::memmove(dst, src, n * sizeof(char16_t));
  dst[n] = 0;
  return 0;
}

errno_t wcscat_s(char16_t* dst, size_t dstCount, const char16_t* src) {
  return wcsncat_s(dst, dstCount, src, _TRUNCATE - 1);
}

errno_t wcsncat_s(char16_t* dst, size_t dstCount, const char16_t* src, size_t count) {
  if (dst == nullptr || dstCount == 0) return EINVAL;
  const size_t used = wcsnlen(dst, dstCount);
  if (used == dstCount || (src == nullptr && count != 0)) {
    dst[0] = 0;
    return EINVAL;
  }
  if (src == nullptr) return 0;
  errno_t e = wcsncpy_s(dst + used, dstCount - used, src, count);
  if (e != 0 && e != STRUNCATE) dst[0] = 0;
  return e;
}

namespace {
errno_t MapInPlace(char16_t* s, size_t count, char16_t (*map)(char16_t)) {
  if (s == nullptr) return EINVAL;
  const size_t n = wcsnlen(s, count);
  if (n == count) {
    if (count > 0) s[0] = 0;
    return EINVAL;
  }
  for (size_t i = 0; i < n; ++i) s[i] = map(s[i]);
  return 0;
}
}  // namespace

errno_t _wcslwr_s(char16_t* s, size_t count) { return MapInPlace(s, count, towlower); }
errno_t _wcsupr_s(char16_t* s, size_t count) { return MapInPlace(s, count, towupper); }

char16_t* _wcslwr(char16_t* s) {
  for (char16_t* p = s; *p != 0; ++p) *p = towlower(*p);
  return s;
}

char16_t* _wcsupr(char16_t* s) {
  for (char16_t* p = s; *p != 0; ++p) *p = towupper(*p);
  return s;
}

// ---- Number parsing -----------------------------------------------------------

namespace {

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Parses an optionally signed number; the magnitude saturates at `limit`
// (overflow set). `end` is set to s when no digits were found.
uint64_t ParseMagnitude(const char16_t* s, char16_t** end, int base, uint64_t limit, bool* negative,
                        bool* overflow) {
  *negative = false;
  *overflow = false;
  const char16_t* p = s;
  if (end) *end = const_cast<char16_t*>(s);
  if (p == nullptr || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return 0;
  }
  while (IsSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') *negative = *p++ == u'-';
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  const char16_t* digits = p;
  uint64_t value = 0;
  for (; DigitValue(*p) < base; ++p) {
    const uint64_t d = static_cast<uint64_t>(DigitValue(*p));
    if (value > (limit - d) / static_cast<uint64_t>(base)) {
      *overflow = true;
      value = limit;
    } else if (!*overflow) {
      value = value * static_cast<uint64_t>(base) + d;
    }
  }
  if (p == digits) return 0;
  if (end) *end = const_cast<char16_t*>(p);
  return value;
}

}  // namespace

int64_t _wcstoi64(const char16_t* s, char16_t** end, int base) {
  bool negative, overflow;
  const uint64_t m = ParseMagnitude(s, end, base, static_cast<uint64_t>(INT64_MAX) + 1, &negative, &overflow);
  if (!negative && m > static_cast<uint64_t>(INT64_MAX)) overflow = true;
  if (overflow) {
    errno = ERANGE;
    return negative ? INT64_MIN : INT64_MAX;
  }
  return negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

uint64_t _wcstoui64(const char16_t* s, char16_t** end, int base) {
  bool negative, overflow;
  const uint64_t m = ParseMagnitude(s, end, base, UINT64_MAX, &negative, &overflow);
  if (overflow) {
    errno = ERANGE;
    return UINT64_MAX;
  }
  return negative ? 0 - m : m;
}

namespace {
int32_t ToLong(const char16_t* s) {
  bool negative, overflow;
  const uint64_t m = ParseMagnitude(s, nullptr, 10, static_cast<uint64_t>(INT32_MAX) + 1, &negative, &overflow);
  if (!negative && m > static_cast<uint64_t>(INT32_MAX)) overflow = true;
  if (overflow) {
    errno = ERANGE;
    return negative ? INT32_MIN : INT32_MAX;
  }
  return negative ? static_cast<int32_t>(0 - m) : static_cast<int32_t>(m);
}
}  // namespace

int _wtoi(const char16_t* s) { return ToLong(s); }
int32_t _wtol(const char16_t* s) { return ToLong(s); }

// ---- Formatter ----------------------------------------------------------------

namespace {

// Writes what fits and counts everything, so callers can tell a cut text.
struct Output {
  char16_t* buffer;
  size_t capacity;
  size_t length = 0;

  void Put(char16_t c) {
    if (length < capacity) buffer[length] = c;
    ++length;
  }
  void Repeat(char16_t c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(c);
  }
};

struct FieldFormat {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  size_t width = 0;
  int precision = -1;
};

// The largest width or precision honoured; bigger ones make the format bad
// rather than a runaway loop.
constexpr size_t kMaxField = 1 << 20;

void PutInteger(Output& out, const FieldFormat& field, uint64_t magnitude, bool negative, bool isSigned, unsigned base,
                bool upper) {
  char16_t digits[70];
  size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint64_t v = magnitude; v != 0; v /= base) digits[n++] = static_cast<char16_t>(set[v % base]);
  size_t zeros = 0;
  if (field.precision >= 0) {
    if (static_cast<size_t>(field.precision) > n) zeros = static_cast<size_t>(field.precision) - n;
  } else if (n == 0) {
    zeros = 1;
  }
  char16_t prefix[2];
  size_t prefixLength = 0;
  if (isSigned && negative) {
    prefix[prefixLength++] = u'-';
  } else if (isSigned && field.plus) {
    prefix[prefixLength++] = u'+';
  } else if (isSigned && field.space) {
    prefix[prefixLength++] = u' ';
  }
  if (field.alternate && magnitude != 0) {
    if (base == 16) {
      prefix[prefixLength++] = u'0';
      prefix[prefixLength++] = upper ? u'X' : u'x';
    } else if (base == 8 && zeros == 0) {
      zeros = 1;
    }
  }
  size_t body = prefixLength + zeros + n;
  size_t pad = field.width > body ? field.width - body : 0;
  if (field.zero && !field.left && field.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!field.left) out.Repeat(u' ', pad);
  for (size_t i = 0; i < prefixLength; ++i) out.Put(prefix[i]);
  out.Repeat(u'0', zeros);
  while (n > 0) out.Put(digits[--n]);
  if (field.left) out.Repeat(u' ', pad);
}

template <typename Char>
void PutText(Output& out, const FieldFormat& field, const Char* s, size_t available) {
  size_t n = 0;
  const size_t limit = field.precision >= 0 ? static_cast<size_t>(field.precision) : available;
  while (n < limit && s[n] != 0) ++n;
  const size_t pad = field.width > n ? field.width - n : 0;
  if (!field.left) out.Repeat(field.zero ? u'0' : u' ', pad);
  for (size_t i = 0; i < n; ++i) {
    out.Put(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(s[i])));
  }
  if (field.left) out.Repeat(u' ', pad);
}

// Returns the length of the whole text, or -1 for a bad format.
int Format(Output& out, const char16_t* f, va_list args) {
  while (*f != 0) {
    if (*f != u'%') {
      out.Put(*f++);
      continue;
    }
    ++f;
    if (*f == u'%') {
      out.Put(*f++);
      continue;
    }
    FieldFormat field;
    for (;; ++f) {
      if (*f == u'-') field.left = true;
      else if (*f == u'+') field.plus = true;
      else if (*f == u' ') field.space = true;
      else if (*f == u'#') field.alternate = true;
      else if (*f == u'0') field.zero = true;
      else break;
    }
    if (*f == u'*') {
      int w = va_arg(args, int);
      if (w < 0) {
        field.left = true;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      field.width = static_cast<size_t>(w);
      ++f;
    } else {
      while (*f >= u'0' && *f <= u'9') {
        field.width = field.width * 10 + static_cast<size_t>(*f++ - u'0');
        if (field.width > kMaxField) return -1;
      }
    }
    if (*f == u'.') {
      ++f;
      field.precision = 0;
      if (*f == u'*') {
        int p = va_arg(args, int);
        field.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        while (*f >= u'0' && *f <= u'9') {
          field.precision = field.precision * 10 + (*f++ - u'0');
          if (static_cast<size_t>(field.precision) > kMaxField) return -1;
        }
      }
    }
    if (field.width > kMaxField || (field.precision > 0 && static_cast<size_t>(field.precision) > kMaxField)) return -1;

    // Size prefix: 0 default, 'h' short/narrow, 'H' char, 'l' long (32-bit)
    // or wide, 'q' 64-bit, 'z' pointer-sized.
    char size = 0;
    if (f[0] == u'h' && f[1] == u'h') size = 'H', f += 2;
    else if (f[0] == u'h') size = 'h', f += 1;
    else if (f[0] == u'l' && f[1] == u'l') size = 'q', f += 2;
    else if (f[0] == u'l' || f[0] == u'w') size = 'l', f += 1;
    else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') size = 'q', f += 3;
    else if (f[0] == u'I' && f[1] == u'3' && f[2] == u'2') size = 'l', f += 3;
    else if (f[0] == u'I' || f[0] == u'z' || f[0] == u'j' || f[0] == u't') size = 'z', f += 1;
    else if (f[0] == u'L') size = 'L', f += 1;

    const char16_t conversion = *f++;
    switch (conversion) {
      case u'd':
      case u'i': {
        int64_t v;
        if (size == 'q' || size == 'z') v = va_arg(args, int64_t);
        else v = va_arg(args, int);
        if (size == 'h') v = static_cast<int16_t>(v);
        if (size == 'H') v = static_cast<int8_t>(v);
        const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutInteger(out, field, m, v < 0, true, 10, false);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        uint64_t v;
        if (size == 'q' || size == 'z') v = va_arg(args, uint64_t);
        else v = va_arg(args, unsigned int);
        if (size == 'h') v = static_cast<uint16_t>(v);
        if (size == 'H') v = static_cast<uint8_t>(v);
        const unsigned base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : 16;
        PutInteger(out, field, v, false, false, base, conversion == u'X');
        break;
      }
      case u'p': {
        FieldFormat p;
        p.precision = 16;
        p.width = field.width;
        p.left = field.left;
        PutInteger(out, p, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, false, 16, true);
        break;
      }
      case u'c':
      case u'C': {
        const int v = va_arg(args, int);
        const bool narrow = size == 'h' || (conversion == u'C' && size != 'l');
        const char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(v)) : static_cast<char16_t>(v);
        FieldFormat s = field;
        s.precision = -1;
        PutText(out, s, &c, 1);
        break;
      }
      case u's':
      case u'S': {
        const bool narrow = size == 'h' || (conversion == u'S' && size != 'l');
        if (narrow) {
          const char* s = va_arg(args, const char*);
          PutText(out, field, s ? s : "(null)", SIZE_MAX);
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          PutText(out, field, s ? s : u"(null)", SIZE_MAX);
        }
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        // The host's formatter does the digits; the Windows long double is a double.
        const double v = va_arg(args, double);
        char narrowSpec[32];
        snprintf(narrowSpec, sizeof(narrowSpec), "%%%s%s%s%s%s*.*%c", field.left ? "-" : "", field.plus ? "+" : "",
                 field.space ? " " : "", field.alternate ? "#" : "", field.zero ? "0" : "",
                 static_cast<char>(conversion));
        const int width = static_cast<int>(field.width);
        const int precision = field.precision;
        const int n = snprintf(nullptr, 0, narrowSpec, width, precision, v);
        if (n < 0) return -1;
        std::string text(static_cast<size_t>(n) + 1, '\0');
        snprintf(text.data(), text.size(), narrowSpec, width, precision, v);
        for (int i = 0; i < n; ++i) out.Put(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
        break;
      }
      default:
        // Unknown conversions and %n (which writes through a pointer) are refused.
        return -1;
    }
  }
  return out.length > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(out.length);
}

}  // namespace

int vswprintf_s(char16_t* dst, size_t dstCount, const char16_t* format, va_list args) {
  if (dst == nullptr || dstCount == 0) return -1;
  Output out{dst, dstCount - 1};
  const int n = format ? Format(out, format, args) : -1;
  if (n < 0 || out.length > dstCount - 1) {
    dst[0] = 0;
    return -1;
  }
  dst[n] = 0;
  return n;
}

int swprintf_s(char16_t* dst, size_t dstCount, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vswprintf_s(dst, dstCount, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf_s(char16_t* dst, size_t dstCount, size_t maxCount, const char16_t* format, va_list args) {
  if (dst == nullptr || dstCount == 0) return -1;
  if (format == nullptr) {
    dst[0] = 0;
    return -1;
  }
  const bool truncate = maxCount == _TRUNCATE;
  const size_t room = dstCount - 1;
  const size_t limit = truncate ? room : (maxCount < room ? maxCount : room);
  Output out{dst, limit};
  const int n = Format(out, format, args);
  if (n < 0) {
    dst[0] = 0;
    return -1;
  }
  const size_t length = static_cast<size_t>(n);
  if (length <= limit) {
    dst[length] = 0;
    return n;
  }
  // Cut text: allowed when the caller asked for at most maxCount characters
  // (or _TRUNCATE) and that many fit; otherwise the buffer was too small.
  if (truncate || maxCount <= room) {
    dst[limit] = 0;
    return -1;
  }
  dst[0] = 0;
  return -1;
}

int _snwprintf_s(char16_t* dst, size_t dstCount, size_t maxCount, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = _vsnwprintf_s(dst, dstCount, maxCount, format, args);
  va_end(args);
  return n;
}

int _vsnwprintf(char16_t* dst, size_t count, const char16_t* format, va_list args) {
  if (format == nullptr || (dst == nullptr && count != 0)) return -1;
  Output out{dst, count};
  const int n = Format(out, format, args);
  if (n < 0) return -1;
  const size_t length = static_cast<size_t>(n);
  if (length < count) dst[length] = 0;
  return length <= count ? n : -1;
}

int _snwprintf(char16_t* dst, size_t count, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = _vsnwprintf(dst, count, format, args);
  va_end(args);
  return n;
}
