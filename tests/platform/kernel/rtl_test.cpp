// The run-time library's memory helpers and counted strings: lengths,
// conversions with pool-allocated results, the short-buffer statuses and
// comparisons.
#include <wdm.h>

#include <ksim/pool.h>

#include <string>

#include "tests/support/kernel_fixture.h"

namespace {

class RtlTest : public ktest::KernelTest {
 protected:
  static std::u16string Text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / sizeof(WCHAR)); }
  static std::string Text(const ANSI_STRING& s) { return std::string(s.Buffer, s.Length); }
  // The tag the run-time library allocates its strings with.
  static ULONG StringTag() { return ksim::PoolTagFromName("Strg"); }
};

TEST_F(RtlTest, MemoryHelpers) {
  UCHAR a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  UCHAR b[8] = {1, 2, 3, 9, 5, 6, 7, 8};
  EXPECT_EQ(RtlCompareMemory(a, b, 8), 3u) << "the count of leading bytes that match";
  EXPECT_EQ(RtlCompareMemory(a, a, 8), 8u);
  EXPECT_FALSE(RtlEqualMemory(a, b, 8));
  EXPECT_TRUE(RtlEqualMemory(a, b, 3));
  RtlMoveMemory(a + 2, a, 5);  // overlapping
  const UCHAR moved[8] = {1, 2, 1, 2, 3, 4, 5, 8};
  EXPECT_TRUE(RtlEqualMemory(a, moved, 8));
  RtlFillMemory(a, 4, 0xEE);
  RtlZeroMemory(a + 4, 4);
  const UCHAR filled[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0};
  EXPECT_TRUE(RtlEqualMemory(a, filled, 8));
  RtlCopyMemory(nullptr, nullptr, 0);  // a zero length touches nothing
}

TEST_F(RtlTest, InitSetsByteLengths) {
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, u"Kestrel");
  EXPECT_EQ(u.Length, 14);
  EXPECT_EQ(u.MaximumLength, 16);
  RtlInitUnicodeString(&u, nullptr);
  EXPECT_EQ(u.Length, 0);
  EXPECT_EQ(u.MaximumLength, 0);
  EXPECT_EQ(u.Buffer, nullptr);
  ANSI_STRING s;
  RtlInitAnsiString(&s, "coef.bin");
  EXPECT_EQ(s.Length, 8);
  EXPECT_EQ(s.MaximumLength, 9);
  // A string longer than a counted string can hold is cut, not wrapped.
  std::u16string huge(40000, u'x');
  RtlInitUnicodeString(&u, huge.c_str());
  EXPECT_EQ(u.Length, 0xFFFC);
  EXPECT_EQ(u.MaximumLength, 0xFFFE);
}

TEST_F(RtlTest, AnsiToUnicodeAllocatesFromPoolUntilFreed) {
  ANSI_STRING a;
  RtlInitAnsiString(&a, "\\SystemRoot\\System32\\caf\xE9\x80.bin");
  UNICODE_STRING u{};
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Text(u), u"\\SystemRoot\\System32\\café€.bin") << "ANSI is Windows-1252";
  EXPECT_EQ(u.Length, a.Length * 2);
  EXPECT_EQ(u.MaximumLength, u.Length + 2);
  EXPECT_EQ(u.Buffer[u.Length / 2], u'\0');
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(StringTag()), 1u);
  RtlFreeUnicodeString(&u);
  EXPECT_EQ(u.Buffer, nullptr);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(StringTag()), 0u);
  RtlFreeUnicodeString(&u);  // freeing an empty string is harmless

  ksim::FailNthAllocation(1);
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_NO_MEMORY);
}

TEST_F(RtlTest, AnsiToUnicodeIntoCallerBuffer) {
  ANSI_STRING a;
  RtlInitAnsiString(&a, "abcd");
  WCHAR buffer[5];
  UNICODE_STRING u;
  RtlInitEmptyUnicodeString(&u, buffer, 8);  // room for the text, not the terminator
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&u, &a, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(u.Length, 0) << "left as it was";
  u.MaximumLength = sizeof(buffer);
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Text(u), u"abcd");
  EXPECT_EQ(buffer[4], u'\0');
}

TEST_F(RtlTest, AllocatingConversionAtDispatchIsCaught) {
  ANSI_STRING a;
  RtlInitAnsiString(&a, "x");
  UNICODE_STRING u{};
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    RtlAnsiStringToUnicodeString(&u, &a, TRUE);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  if (u.Buffer != nullptr) RtlFreeUnicodeString(&u);
}

TEST_F(RtlTest, UnicodeToAnsi) {
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, u"€ and Ω");
  ANSI_STRING a{};
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&a, &u, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Text(a), "\x80 and ?") << "characters outside the code page become '?'";
  EXPECT_EQ(a.Buffer[a.Length], '\0');
  RtlFreeAnsiString(&a);

  char buffer[4];
  RtlInitEmptyAnsiString(&a, buffer, sizeof(buffer));
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&a, &u, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(Text(a), "\x80 a") << "what fits is converted and terminated";
  EXPECT_EQ(buffer[3], '\0');
}

TEST_F(RtlTest, CopyAndAppendRespectTheDestination) {
  WCHAR buffer[8];
  UNICODE_STRING dst;
  RtlInitEmptyUnicodeString(&dst, buffer, sizeof(buffer));
  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"0123456789");
  RtlCopyUnicodeString(&dst, &src);
  EXPECT_EQ(Text(dst), u"01234567") << "cut to the destination";

  RtlInitUnicodeString(&src, u"abc");
  RtlCopyUnicodeString(&dst, &src);
  EXPECT_EQ(Text(dst), u"abc");
  EXPECT_EQ(buffer[3], u'\0') << "terminated when there is room";
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, u"defg"), STATUS_SUCCESS);
  EXPECT_EQ(Text(dst), u"abcdefg");
  EXPECT_EQ(RtlAppendUnicodeToString(&dst, u"hi"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Text(dst), u"abcdefg") << "unchanged after a failed append";
  RtlInitUnicodeString(&src, u"h");
  EXPECT_EQ(RtlAppendUnicodeStringToString(&dst, &src), STATUS_SUCCESS);
  EXPECT_EQ(Text(dst), u"abcdefgh");
  EXPECT_EQ(RtlAppendUnicodeStringToString(&dst, &src), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(RtlTest, CompareEqualAndPrefix) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool caseInsensitive;
    int sign;
  };
  const Case cases[] = {
      {u"Settings", u"Settings", false, 0}, {u"Settings", u"SETTINGS", false, 1},
      {u"Settings", u"SETTINGS", true, 0},  {u"abc", u"abd", true, -1},
      {u"ab", u"abc", false, -1},           {u"Ärger", u"ärger", true, 0},
      {u"", u"", false, 0},                 {u"b", u"A", true, 1},
  };
  auto sign = [](LONG v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, c.a);
    RtlInitUnicodeString(&b, c.b);
    EXPECT_EQ(sign(RtlCompareUnicodeString(&a, &b, c.caseInsensitive)), c.sign);
    EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.caseInsensitive), c.sign == 0);
  }
  UNICODE_STRING prefix, full;
  RtlInitUnicodeString(&prefix, u"\\registry\\MACHINE");
  RtlInitUnicodeString(&full, u"\\Registry\\Machine\\Software");
  EXPECT_TRUE(RtlPrefixUnicodeString(&prefix, &full, TRUE));
  EXPECT_FALSE(RtlPrefixUnicodeString(&prefix, &full, FALSE));
  EXPECT_FALSE(RtlPrefixUnicodeString(&full, &prefix, TRUE));

  ANSI_STRING x, y;
  RtlInitAnsiString(&x, "Kestrel");
  RtlInitAnsiString(&y, "KESTREL");
  EXPECT_TRUE(RtlEqualString(&x, &y, TRUE));
  EXPECT_FALSE(RtlEqualString(&x, &y, FALSE));
}

TEST_F(RtlTest, UpcaseAndDowncase) {
  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"Hardware\\Überblick");
  UNICODE_STRING up{};
  ASSERT_EQ(RtlUpcaseUnicodeString(&up, &src, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Text(up), u"HARDWARE\\ÜBERBLICK");
  RtlFreeUnicodeString(&up);

  WCHAR buffer[4];
  UNICODE_STRING small;
  RtlInitEmptyUnicodeString(&small, buffer, sizeof(buffer));
  EXPECT_EQ(RtlDowncaseUnicodeString(&small, &src, FALSE), STATUS_BUFFER_OVERFLOW);
  RtlInitUnicodeString(&src, u"ABÇD");
  ASSERT_EQ(RtlDowncaseUnicodeString(&small, &src, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(Text(small), u"abçd");
  EXPECT_EQ(RtlUpcaseUnicodeChar(u'ÿ'), 0x178);
}

TEST_F(RtlTest, IntegersToAndFromText) {
  struct Out {
    ULONG value;
    ULONG base;
    const char16_t* text;
  };
  for (const Out& c : {Out{0, 10, u"0"}, Out{4294967295u, 0, u"4294967295"}, Out{255, 16, u"FF"},
                       Out{5, 2, u"101"}, Out{8, 8, u"10"}}) {
    WCHAR buffer[16];
    UNICODE_STRING s;
    RtlInitEmptyUnicodeString(&s, buffer, sizeof(buffer));
    ASSERT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &s), STATUS_SUCCESS);
    EXPECT_EQ(Text(s), c.text);
  }
  WCHAR two[2];
  UNICODE_STRING s;
  RtlInitEmptyUnicodeString(&s, two, sizeof(two));
  EXPECT_EQ(RtlIntegerToUnicodeString(123, 10, &s), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(RtlIntegerToUnicodeString(12, 10, &s), STATUS_SUCCESS) << "digits fit; the terminator is optional";
  EXPECT_EQ(Text(s), u"12");
  EXPECT_EQ(RtlIntegerToUnicodeString(1, 7, &s), STATUS_INVALID_PARAMETER);

  struct In {
    const char16_t* text;
    ULONG base;
    ULONG value;
  };
  for (const In& c : {In{u"123", 0, 123}, In{u"  -12", 10, 0u - 12u}, In{u"0x1A", 0, 26}, In{u"0b101", 0, 5},
                      In{u"0o17", 0, 15}, In{u"1010", 2, 10}, In{u"ff", 16, 255}, In{u"12abc", 10, 12},
                      In{u"", 0, 0}}) {
    UNICODE_STRING t;
    RtlInitUnicodeString(&t, c.text);
    ULONG value = 999;
    ASSERT_EQ(RtlUnicodeStringToInteger(&t, c.base, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, c.value) << "text '" << std::string(t.Buffer, t.Buffer + t.Length / 2) << "'";
  }
  UNICODE_STRING t;
  RtlInitUnicodeString(&t, u"12");
  ULONG value;
  EXPECT_EQ(RtlUnicodeStringToInteger(&t, 7, &value), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlCharToInteger("0x10", 0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 16u);
}

}  // namespace
