// CArchive's byte layout, checked byte for byte against MFC's format: value
// widths, the string length escapes (0xFF, 0xFFFF, 0xFFFFFFFF), the UTF-16
// marker, counts; damaged data fails with an exception and nothing read past
// it; a parameter-style file round trips through CFile across buffer refills.
#include <afx.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/win32_files_fixture.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes Stored(const std::function<void(CArchive&)>& write) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    write(ar);
    ar.Close();
  }
  return file.Data();
}

Bytes Le(uint64_t v, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ArchiveTest, StringLengthPrefixesFollowMfcEscapes) {
  struct Case {
    size_t length;
    Bytes prefix;
  } cases[] = {
      {0, {0x00}},
      {3, {0x03}},
      {254, {0xFE}},
      {255, Cat({{0xFF}, Le(255, 2)})},
      {0xFFFD, Cat({{0xFF}, Le(0xFFFD, 2)})},
      {0xFFFE, Cat({{0xFF, 0xFF, 0xFF}, Le(0xFFFE, 4)})},  // 0xFFFE as a WORD would be the UTF-16 marker
      {0x10001, Cat({{0xFF, 0xFF, 0xFF}, Le(0x10001, 4)})},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'k');
    const Bytes bytes = Stored([&](CArchive& ar) { ar << CString(text.c_str()); });
    ASSERT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.length;
    CMemFile in(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&in, CArchive::load);
    CString back;
    ar >> back;
    EXPECT_EQ(std::string(back), text) << c.length;
  }
}

TEST(ArchiveTest, ValuesAndCountsInTheirOwnWidths) {
  const Bytes bytes = Stored([](CArchive& ar) {
    ar << static_cast<BYTE>(0xAB) << static_cast<WORD>(0x1234) << -2 << static_cast<DWORD>(0xCAFEF00D) << 1.0f << -0.5
       << static_cast<LONGLONG>(-3);
    ar.WriteCount(5);
    ar.WriteCount(0xFFFE);
    ar.WriteCount(0xFFFF);
    ar.WriteCount(0x12345);
  });
  const Bytes expected = Cat({{0xAB}, Le(0x1234, 2), Le(0xFFFFFFFE, 4), Le(0xCAFEF00D, 4), Le(0x3F800000, 4),
                              Le(0xBFE0000000000000ull, 8), Le(0xFFFFFFFFFFFFFFFDull, 8), Le(5, 2), Le(0xFFFE, 2),
                              Le(0xFFFF, 2), Le(0xFFFF, 4), Le(0xFFFF, 2), Le(0x12345, 4)});
  EXPECT_EQ(bytes, expected);
  CMemFile in(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&in, CArchive::load);
  BYTE b;
  WORD w;
  int i;
  DWORD d;
  float f;
  double g;
  LONGLONG q;
  ar >> b >> w >> i >> d >> f >> g >> q;
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(d, 0xCAFEF00Du);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(g, -0.5);
  EXPECT_EQ(q, -3);
  EXPECT_EQ(ar.ReadCount(), 5u);
  EXPECT_EQ(ar.ReadCount(), 0xFFFEu);
  EXPECT_EQ(ar.ReadCount(), 0xFFFFu);
  EXPECT_EQ(ar.ReadCount(), 0x12345u);
}

TEST(ArchiveTest, Utf16StringsAfterTheMarkerReadAsAnsi) {
  std::u16string longText(300, u'w');
  struct Case {
    Bytes bytes;
    std::string expected;
  } cases[] = {
      {{0xFF, 0xFE, 0xFF, 0x02, 'h', 0, 'i', 0}, "hi"},
      {{0xFF, 0xFE, 0xFF, 0x03, 'c', 0, 'a', 0, 0xE9, 0x00}, "ca\xE9"},  // é in the ANSI code page
      {{0xFF, 0xFE, 0xFF, 0x00}, ""},
      {Cat({{0xFF, 0xFE, 0xFF, 0xFF}, Le(300, 2), Bytes(reinterpret_cast<const BYTE*>(longText.data()),
                                                        reinterpret_cast<const BYTE*>(longText.data()) + 600)}),
       std::string(300, 'w')},
  };
  for (const Case& c : cases) {
    CMemFile in(c.bytes.data(), static_cast<UINT>(c.bytes.size()));
    CArchive ar(&in, CArchive::load);
    CString text;
    ar >> text;
    EXPECT_EQ(std::string(text), c.expected);
  }
}

TEST(ArchiveTest, DamagedDataThrowsEndOfFile) {
  const Bytes cases[] = {
      {},                                                // nothing where an int is
      {0x01, 0x02},                                      // half an int
      {0x05, 'a', 'b'},                                  // string shorter than its length
      {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 'x'},   // a 4 GB length in a tiny file
      {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
  };
  int index = 0;
  for (const Bytes& bytes : cases) {
    CMemFile in(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&in, CArchive::load);
    int cause = -1;
    try {
      if (index < 2) {
        int value;
        ar >> value;
      } else {
        CString text;
        ar >> text;
      }
    } catch (CArchiveException* e) {
      cause = e->m_cause;
      e->Delete();
    }
    EXPECT_EQ(cause, CArchiveException::endOfFile) << "case " << index;
    ++index;
  }
}

class ArchiveFileTest : public ktest::Win32FilesTest {};

TEST_F(ArchiveFileTest, ParameterFileRoundTripsAcrossBufferRefills) {
  const CString longName(std::string(5000, 'n').c_str());  // longer than the 4096-byte buffer
  {
    CFile file;
    ASSERT_TRUE(file.Open("C:\\params.dat", CFile::modeCreate | CFile::modeReadWrite));
    CArchive ar(&file, CArchive::store);
    ar << 15 << CString("Music") << longName;
    for (int band = 0; band < 1000; ++band) ar << static_cast<float>(band) * 0.5f;
    ar.Close();
    file.Close();
  }
  CFile file("C:\\params.dat", CFile::modeRead);
  EXPECT_EQ(file.GetLength(), 4u + 6u + 3u + 5000u + 4000u);
  CArchive ar(&file, CArchive::load);
  int version;
  CString mode, name;
  ar >> version >> mode >> name;
  EXPECT_EQ(version, 15);
  EXPECT_EQ(mode, "Music");
  EXPECT_EQ(name, longName);
  for (int band = 0; band < 1000; ++band) {
    float gain;
    ar >> gain;
    ASSERT_EQ(gain, static_cast<float>(band) * 0.5f);
  }
  BYTE extra;
  EXPECT_THROW(
      {
        try {
          ar >> extra;
        } catch (CArchiveException* e) {
          e->Delete();
          throw 1;
        }
      },
      int);
  ar.Close();
  file.Close();
  CFileException error;
  CFile missing;
  EXPECT_FALSE(missing.Open("C:\\nowhere\\params.dat", CFile::modeRead, &error));
  EXPECT_NE(error.m_cause, CFileException::none);
}

}  // namespace
