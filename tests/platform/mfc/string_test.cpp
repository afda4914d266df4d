// CString as the application's texts use it: searching and cutting with
// MFC's clamping, trimming, case, formatting, and the buffer hand-out.
#include <afx.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CStringTest, SearchAndCutClampAsMfcDoes) {
  const CString path("C:\\Program Files\\Orvane\\Skin\\main.jpg");
  EXPECT_EQ(path.ReverseFind('\\'), 28);
  EXPECT_EQ(path.Find("Orvane"), 17);
  // Searching starts at index 3, so the backslash at index 2 is skipped and the next one, at 16,
  // is found.
  EXPECT_EQ(path.Find('\\', 3), 16);
  // A start index past the end gives -1 instead of reading past the text.
  EXPECT_EQ(path.Find('x', 100), -1);
  EXPECT_EQ(path.Find("zz"), -1);
  // ReverseFind gives 28, so Mid starts at 29 and takes everything to the end.
  EXPECT_EQ(path.Mid(path.ReverseFind('\\') + 1), "main.jpg");
  EXPECT_EQ(path.Left(2), "C:");
  EXPECT_EQ(path.Right(3), "jpg");
  // Each cut gives Mid's start and count and the text that MFC's clamping leaves: a start of -3
  // counts as 0, so "ab"; a count of 100 from 2 stops at the end, so "cde"; a start of 9 in five
  // characters gives empty; a negative count gives empty.
  struct Cut {
    int first, count;
    const char* expected;
  } cuts[] = {{-3, 2, "ab"}, {2, 100, "cde"}, {9, 1, ""}, {1, -1, ""}};
  const CString abc("abcde");
  // The streamed pair names the cut that failed.
  for (const Cut& c : cuts) EXPECT_EQ(abc.Mid(c.first, c.count), c.expected) << c.first << "," << c.count;
  EXPECT_EQ(abc.Left(-1), "");
  EXPECT_EQ(abc.Right(99), "abcde");
  EXPECT_EQ(abc.GetAt(99), '\0');
}

TEST(CStringTest, TrimCaseCompareAndFormat) {
  CString s(" \t Volume 7 \r\n");
  EXPECT_EQ(s.Trim(), "Volume 7");
  CString t("xxabcxx");
  EXPECT_EQ(t.Trim('x'), "abc");
  CString u("-=a=-");
  EXPECT_EQ(u.TrimLeft("-="), "a=-");
  EXPECT_EQ(CString("MiXeD").MakeUpper(), "MIXED");
  EXPECT_EQ(CString("MiXeD").MakeLower(), "mixed");
  EXPECT_EQ(CString("Speaker").CompareNoCase("SPEAKER"), 0);
  EXPECT_LT(CString("a").CompareNoCase("B"), 0);
  EXPECT_GT(CString("b").Compare("a"), 0);
  CString f;
  f.Format("%s %d dB %.1f", "Gain", -12, 0.25);
  EXPECT_EQ(f, "Gain -12 dB 0.2");
  // 0x2C41 already has four hex digits, so %04X adds no padding and the result goes after the "|".
  f.AppendFormat("|%04X", 0x2C41);
  EXPECT_EQ(f, "Gain -12 dB 0.2|2C41");
  CString big;
  big.Format("%s", std::string(5000, 'q').c_str());
  EXPECT_EQ(big.GetLength(), 5000);
  CString r("a.b.c");
  // Replace returns the number of replacements, here the two dots.
  EXPECT_EQ(r.Replace(".", "::"), 2);
  EXPECT_EQ(r, "a::b::c");
  EXPECT_EQ(CString("x") + "y" + CString('z', 2), "xyzz");
}

TEST(CStringTest, BufferTakesBackTheWrittenLength) {
  CString s("old");
  // ReleaseBuffer with no length measures up to the first null that the C code wrote.
  char* buffer = s.GetBuffer(64);
  std::strcpy(buffer, "written by C");
  s.ReleaseBuffer();
  EXPECT_EQ(s, "written by C");
  // GetBuffer(0) still hands out the current 12-character text, so four bytes fit. No null follows
  // them, so ReleaseBuffer(4) gives the length.
  std::memcpy(s.GetBuffer(0), "WRIT", 4);
  s.ReleaseBuffer(4);
  EXPECT_EQ(s, "WRIT");
  EXPECT_FALSE(s.IsEmpty());
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
}

}  // namespace
