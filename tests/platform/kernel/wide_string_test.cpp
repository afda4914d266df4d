// The wide-string C runtime over 16-bit WCHAR: comparison and case, the
// secure copies on short buffers, number parsing and the formatter.
#include <wide_string.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

namespace {

std::u16string Format(const char16_t* format, ...) {
  char16_t buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vswprintf_s(buffer, 512, format, args);
  va_end(args);
  EXPECT_GE(n, 0) << "format failed";
  return n < 0 ? u"<failed>" : std::u16string(buffer, static_cast<size_t>(n));
}

TEST(WideStringTest, LengthCompareAndSearch) {
  EXPECT_EQ(wcslen(u""), 0u);
  EXPECT_EQ(wcslen(u"Kestrel"), 7u);
  EXPECT_EQ(wcsnlen(u"Kestrel", 3), 3u);
  EXPECT_EQ(wcsnlen(u"Ke", 10), 2u);

  struct Case {
    const char16_t* a;
    const char16_t* b;
    int exact;        // sign of wcscmp
    int insensitive;  // sign of _wcsicmp
  };
  const Case cases[] = {
      {u"abc", u"abc", 0, 0},
      {u"abc", u"ABC", 1, 0},
      {u"ab", u"abc", -1, -1},
      {u"Grüße", u"GRÜSSE", 1, 1},   // no ß folding
      {u"ÄÖÜ", u"äöü", -1, 0},       // Latin-1 folds
      {u"Ωμέγα", u"ΩΜέΓΑ", 1, 0},    // basic Greek folds (έ stays)
      {u"Привет", u"ПРИВЕТ", 1, 0},  // Cyrillic folds
      // The Microsoft runtime folds to lower case, so '_' sorts before letters.
      {u"_", u"A", 1, -1},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(sign(wcscmp(c.a, c.b)), c.exact);
    EXPECT_EQ(sign(_wcsicmp(c.a, c.b)), c.insensitive);
    EXPECT_EQ(sign(_wcsicmp(c.b, c.a)), -c.insensitive);
  }
  EXPECT_EQ(_wcsnicmp(u"KestrelX", u"KESTRELY", 7), 0);
  EXPECT_NE(_wcsnicmp(u"KestrelX", u"KESTRELY", 8), 0);
  EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);

  const char16_t* path = u"\\SystemRoot\\System32\\coef.bin";
  EXPECT_EQ(wcschr(path, u'S'), path + 1);
  EXPECT_EQ(wcsrchr(path, u'\\'), path + 20);
  EXPECT_EQ(wcsstr(path, u"System32"), path + 12);
  EXPECT_EQ(wcschr(path, u'\0'), path + wcslen(path));
  EXPECT_EQ(wcschr(path, u'#'), nullptr);
  EXPECT_EQ(wcsstr(path, u"System64"), nullptr);
  EXPECT_EQ(wcsstr(path, u""), path);
}

TEST(WideStringTest, CaseMappingPairsUp) {
  const struct {
    char16_t lower, upper;
  } pairs[] = {{u'a', u'A'},    {u'z', u'Z'},    {0xE4, 0xC4},    {0xFE, 0xDE},    {0xFF, 0x178},
               {0x101, 0x100},  {0x133, 0x132},  {0x142, 0x141},  {0x14B, 0x14A},  {0x17E, 0x17D},
               {0x3B1, 0x391},  {0x3C9, 0x3A9},  {0x430, 0x410},  {0x44F, 0x42F},  {0x451, 0x401}};
  for (const auto& p : pairs) {
    EXPECT_EQ(towupper(p.lower), p.upper) << std::hex << unsigned(p.lower);
    EXPECT_EQ(towlower(p.upper), p.lower) << std::hex << unsigned(p.upper);
  }
  for (char16_t same : {u'1', u'_', char16_t(0xDF), char16_t(0xF7), char16_t(0xD7), char16_t(0x131),
                        char16_t(0x138), char16_t(0x4E00)}) {
    EXPECT_EQ(towupper(same), same) << std::hex << unsigned(same);
  }
  EXPECT_EQ(towupper(char16_t(0x3C2)), 0x3A3) << "final sigma upper-cases to sigma";
  // Every mapping is undone by the other direction (final sigma aside).
  for (unsigned c = 0; c < 0x500; ++c) {
    const auto ch = static_cast<char16_t>(c);
    if (ch == 0x3C2) continue;
    if (towupper(ch) != ch) {
      EXPECT_EQ(towlower(towupper(ch)), ch) << std::hex << c;
    }
    if (towlower(ch) != ch) {
      EXPECT_EQ(towupper(towlower(ch)), ch) << std::hex << c;
    }
  }

  char16_t text[] = u"Hello Wörld";
  EXPECT_EQ(_wcsupr_s(text, 12), 0);
  EXPECT_EQ(std::u16string(text), u"HELLO WÖRLD");
  EXPECT_EQ(_wcslwr_s(text), 0);
  EXPECT_EQ(std::u16string(text), u"hello wörld");
  EXPECT_EQ(_wcslwr_s(text, 5), EINVAL) << "no terminator within the given size";
}

TEST(WideStringTest, SecureCopiesNeverOverrun) {
  // The destination is given as 6 characters inside a larger array; the rest
  // must stay untouched whatever happens.
  char16_t buffer[10];
  auto reset = [&] {
    for (char16_t& c : buffer) c = u'#';
  };
  auto tailIntact = [&] {
    for (int i = 6; i < 10; ++i) {
      if (buffer[i] != u'#') return false;
    }
    return true;
  };

  reset();
  EXPECT_EQ(wcscpy_s(buffer, 6, u"12345"), 0);
  EXPECT_EQ(std::u16string(buffer), u"12345");
  reset();
  EXPECT_EQ(wcscpy_s(buffer, 6, u"123456"), ERANGE);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_TRUE(tailIntact());
  EXPECT_EQ(wcscpy_s(nullptr, 6, u"x"), EINVAL);
  EXPECT_EQ(wcscpy_s(buffer, 6, nullptr), EINVAL);
  EXPECT_EQ(buffer[0], u'\0');

  reset();
  EXPECT_EQ(wcsncpy_s(buffer, 6, u"123456789", 3), 0);
  EXPECT_EQ(std::u16string(buffer), u"123");
  reset();
  EXPECT_EQ(wcsncpy_s(buffer, 6, u"123456789", 6), ERANGE);
  EXPECT_EQ(buffer[0], u'\0');
  reset();
  EXPECT_EQ(wcsncpy_s(buffer, 6, u"123456789", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(buffer), u"12345");
  EXPECT_TRUE(tailIntact());

  reset();
  wcscpy_s(buffer, 6, u"ab");
  EXPECT_EQ(wcscat_s(buffer, 6, u"cde"), 0);
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  EXPECT_EQ(wcscat_s(buffer, 6, u"f"), ERANGE);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_TRUE(tailIntact());
  wcscpy_s(buffer, 6, u"ab");
  EXPECT_EQ(wcsncat_s(buffer, 6, u"cdefgh", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  for (char16_t& c : buffer) c = u'x';  // no terminator anywhere
  EXPECT_EQ(wcscat_s(buffer, 6, u"y"), EINVAL);

  char16_t fixed[4];
  EXPECT_EQ(wcscpy_s(fixed, u"abc"), 0) << "the array form takes the array's size";
  EXPECT_EQ(wcscpy_s(fixed, u"abcd"), ERANGE);
}

TEST(WideStringTest, ParsesNumbersWithWindowsWidths) {
  EXPECT_EQ(_wtoi(u"  -42abc"), -42);
  EXPECT_EQ(_wtoi(u"+17"), 17);
  EXPECT_EQ(_wtoi(u"x"), 0);
  EXPECT_EQ(_wtol(u"99999999999"), INT32_MAX) << "long is 32-bit and saturates";
  EXPECT_EQ(_wtol(u"-99999999999"), INT32_MIN);
  char16_t* end = nullptr;
  const char16_t* hex = u"0x1Fz";
  EXPECT_EQ(_wcstoi64(hex, &end, 0), 31);
  EXPECT_EQ(end, hex + 4);
  EXPECT_EQ(_wcstoi64(u"017", nullptr, 0), 15) << "leading zero means octal";
  EXPECT_EQ(_wcstoi64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
  EXPECT_EQ(_wcstoi64(u"9223372036854775808", nullptr, 10), INT64_MAX);
  EXPECT_EQ(_wcstoui64(u"18446744073709551615", nullptr, 10), UINT64_MAX);
  const char16_t* none = u"  zz";
  EXPECT_EQ(_wcstoi64(none, &end, 10), 0);
  EXPECT_EQ(end, none) << "no digits: end points at the start";
}

TEST(WideStringTest, FormatsTheMicrosoftWay) {
  EXPECT_EQ(Format(u"%d|%5d|%-5d|%05d|%+d|% d|%.3d|%i", -42, 42, 42, -42, 42, 42, 7, 0), u"-42|   42|42   |-0042|+42| 42|007|0");
  EXPECT_EQ(Format(u"%u|%x|%X|%#x|%08X|%o|%#o", 0xFFFFFFFFu, 255u, 255u, 255u, 0xBEEFu, 8u, 8u),
            u"4294967295|ff|FF|0xff|0000BEEF|10|010");
  // LLP64: %l is 32-bit; %ll and %I64 are 64-bit; %I and %z pointer-sized.
  const int32_t longValue = -5;
  EXPECT_EQ(Format(u"%ld|%lu|%lx", longValue, uint32_t{4000000000u}, uint32_t{0xABCDu}), u"-5|4000000000|abcd");
  EXPECT_EQ(Format(u"%lld|%I64d|%I64X|%llu", INT64_MIN, int64_t{-1}, uint64_t{0x123456789ABCull}, UINT64_MAX),
            u"-9223372036854775808|-1|123456789ABC|18446744073709551615");
  EXPECT_EQ(Format(u"%zu|%Iu|%Ix", size_t{1} << 40, size_t{7}, size_t{0xFFFFFFFFFFull}), u"1099511627776|7|ffffffffff");
  EXPECT_EQ(Format(u"%hd|%hu|%hx", 70000, 70000, 0x12345), u"4464|4464|2345");
  // %s and %c are wide in the wide functions; %S, %hs, %hc, %C narrow.
  EXPECT_EQ(Format(u"[%s][%ls][%ws][%S][%hs]", u"wide", u"ls", u"ws", "narrow", "hs"), u"[wide][ls][ws][narrow][hs]");
  EXPECT_EQ(Format(u"[%c][%hc][%C][%lc]", u'Ω', 'A', 'B', u'Ж'), u"[Ω][A][B][Ж]");
  EXPECT_EQ(Format(u"[%.2s][%-6s][%6s][%.1S]", u"abc", u"ab", u"ab", "xyz"), u"[ab][ab    ][    ab][x]");
  EXPECT_EQ(Format(u"[%s][%S]", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
            u"[(null)][(null)]");
  EXPECT_EQ(Format(u"%S", "caf\xE9"), u"café") << "narrow bytes are Latin-1";
  EXPECT_EQ(Format(u"[%*d][%-*d][%.*s]", 4, 7, 3, 7, 2, u"xyz"), u"[   7][7  ][xy]");
  EXPECT_EQ(Format(u"100%%"), u"100%");
  EXPECT_EQ(Format(u"%p", reinterpret_cast<void*>(0x1234)), u"0000000000001234");
  EXPECT_EQ(Format(u"%.2f|%8.3f|%e|%g|%G", 3.14159, -2.5, 12345.678, 0.0001, 1e20),
            u"3.14|  -2.500|1.234568e+04|0.0001|1E+20");
}

TEST(WideStringTest, FormatterHandlesShortBuffersAndBadFormats) {
  char16_t buffer[8];
  for (char16_t& c : buffer) c = u'#';
  EXPECT_EQ(swprintf_s(buffer, 5, u"%d", 1234), 4) << "four digits and the terminator fit";
  EXPECT_EQ(std::u16string(buffer), u"1234");
  EXPECT_EQ(swprintf_s(buffer, 5, u"%d", 12345), -1);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(buffer[5], u'#') << "nothing written past the given size";
  EXPECT_EQ(swprintf_s(buffer, u"%s", u"1234567"), 7) << "array form";
  EXPECT_EQ(swprintf_s(buffer, u"%s", u"12345678"), -1);
  EXPECT_EQ(swprintf_s(buffer, u"%n", nullptr), -1) << "%n is refused";
  EXPECT_EQ(swprintf_s(buffer, u"%q"), -1);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(swprintf_s(nullptr, 4, u"x"), -1);

  // _snwprintf_s: a count below the buffer cuts the text; _TRUNCATE cuts to fit.
  EXPECT_EQ(_snwprintf_s(buffer, 8, 3, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  EXPECT_EQ(_snwprintf_s(buffer, 8, 6, u"%s", u"abcdef"), 6);
  EXPECT_EQ(std::u16string(buffer), u"abcdef");
  EXPECT_EQ(_snwprintf_s(buffer, 8, _TRUNCATE, u"%s", u"abcdefghij"), -1);
  EXPECT_EQ(std::u16string(buffer), u"abcdefg");
  EXPECT_EQ(_snwprintf_s(buffer, 4, 6, u"%s", u"abcdef"), -1) << "count larger than the buffer";
  EXPECT_EQ(buffer[0], u'\0');

  // The old form: no terminator when the text fills the count exactly.
  for (char16_t& c : buffer) c = u'#';
  EXPECT_EQ(_snwprintf(buffer, 4, u"%s", u"abcd"), 4);
  EXPECT_EQ(buffer[3], u'd');
  EXPECT_EQ(buffer[4], u'#');
  EXPECT_EQ(_snwprintf(buffer, 4, u"%s", u"abcde"), -1);
  EXPECT_EQ(buffer[4], u'#');
  EXPECT_EQ(_snwprintf(buffer, 8, u"%d", 12), 2);
  EXPECT_EQ(std::u16string(buffer), u"12");
}

}  // namespace
