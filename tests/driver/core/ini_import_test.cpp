// INI import from fixtures: the plain file, the scrambled text inside the
// driver's DLL, version rules between the two and the stored "IniVersion",
// the mapped section with and without subkey, the value tokens and the lines
// that end a section.
#include "driver/core/ini_import.h"

#include <gtest/gtest.h>

#include <ksim/files.h>
#include <ksim/pool.h>
#include <ksim/registry.h>
#include <ksim/unicode.h>
#include <pcsim/pnp.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/registry_settings.h"
#include "tests/support/kernel_fixture.h"

namespace {

// The device's settings key, under which the import stores every value; Stored and IniVersion read
// beneath it, and a subkey such as "Presets" is appended after a backslash.
const std::u16string kImportedSettings =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}"
    u"\\0000\\Settings";
// These IDs match the VEN, DEV and SUBSYS parts of kMapping's key, so by default Import finds the
// device listed and applies its "[Orvane]" sections.
constexpr HardwareIds kImportIds = {0x0D8C, 0x0102, 0};
// The mapping line names "Orvane" as the device's section; the "; the device" remainder is not
// part of the name, since "[Orvane]" sections are the ones imported.
const std::string kMapping = "[KELVRA]\r\nPCI\\VEN_0d8c&DEV_0102&SUBSYS_00000000 = Orvane ; the device\r\n";

// Puts a VERSION section and the mapping ahead of body; Versioned(5, "X") yields
// "[VERSION]\r\nVersion = 5\r\n" + kMapping + "X".
std::string Versioned(unsigned version, const std::string& body) {
  return "[VERSION]\r\nVersion = " + std::to_string(version) + "\r\n" + kMapping + body;
}

// The DLL as the embedding tool leaves it: code around a block of marker,
// 10-byte length, 2 bytes and the text, each byte XOR the key.
std::vector<uint8_t> Container(const std::string& text, uint8_t key = INI_CONTAINER_KEY, bool hexLength = false) {
  // A small file header ahead of the code, so the block never starts at offset zero.
  std::vector<uint8_t> file = {'M', 'Z', 0x90, 0x00};
  // A false start: the marker's first bytes scrambled, then something else.
  for (char c : std::string("IniLen")) file.push_back(static_cast<uint8_t>(c ^ key));
  // 300 filler bytes from i*31 truncated to a byte, e.g. i = 9 gives 279, stored as 23.
  for (int i = 0; i < 300; ++i) file.push_back(static_cast<uint8_t>(i * 31));
  // Ten length characters plus the terminating NUL: 20 bytes of text print as "0000000020" in
  // decimal or "0x00000014" in hex, both ten characters.
  char length[11];
  std::snprintf(length, sizeof(length), hexLength ? "0x%08zx" : "%010zu", text.size());
  // The "2 bytes" before the text are the CR LF written here.
  const std::string block = std::string(INI_CONTAINER_MARKER) + length + "\r\n" + text;
  for (char c : block) file.push_back(static_cast<uint8_t>(c ^ key));
  // Trailing 0xCC padding, so the block's end is not the file's end and the reader must stop by
  // the length.
  for (int i = 0; i < 64; ++i) file.push_back(0xCC);
  return file;
}

class IniImportTest : public ktest::KernelTest {
 protected:
  // The registry and state folder are reset before the device is created, so every test starts
  // with no stored settings or files.
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ResetRegistry();
    ksim::UseTemporaryStateFolder();
    pdo_ = pcsim::CreatePhysicalDevice();
  }
  void TearDown() override {
    pcsim::DeletePhysicalDevice(pdo_);
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  void WritePlain(const std::string& text) {
    ASSERT_EQ(ksim::WriteStateFile(INI_PLAIN_FILE_PATH, text.data(), text.size()), STATUS_SUCCESS);
  }
  void WriteDll(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(ksim::WriteStateFile(INI_EMBEDDED_FILE_PATH, bytes.data(), bytes.size()), STATUS_SUCCESS);
  }
  // ImportIniSettings takes the device object and a pointer to the IDs; the default matches
  // kMapping.
  void Import(const HardwareIds& ids = kImportIds) { ImportIniSettings(pdo_, &ids); }

  // An empty subkey means the settings key itself.
  std::optional<ksim::RegistryValue> Stored(const std::u16string& name, const std::u16string& subkey = u"") {
    return ksim::GetRegistryValue(subkey.empty() ? kImportedSettings : kImportedSettings + u"\\" + subkey, name);
  }
  std::optional<uint32_t> IniVersion() {
    auto v = Stored(u"IniVersion");
    // Only a 4-byte REG_BINARY value counts as a version; anything else reads as none.
    if (!v || v->data.size() != 4 || v->type != REG_BINARY) return std::nullopt;
    // Little-endian assembly: bytes 5, 0, 0, 0 give 5. The top byte is cast first so shifting by
    // 24 is done unsigned.
    return v->data[0] | v->data[1] << 8 | v->data[2] << 16 | static_cast<uint32_t>(v->data[3]) << 24;
  }

  PDEVICE_OBJECT pdo_ = nullptr;
};

// Narrows each int to one byte, for writing the expected registry data compactly.
std::vector<uint8_t> IniBytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// One-byte hex tokens give one byte each, decimal and wider hex tokens give four little-endian
// bytes, and the leading spaces and tabs around names and values are skipped.
TEST_F(IniImportTest, ValueTokensBecomeRegistryData) {
  WritePlain(Versioned(5,
                       "[Orvane]\r\n"
                       "  EqEnable = 0x01\r\n"
                       "IniBytes=0x10 0x20\r\n"
                       "Numbers = 16, 32\r\n"
                       "Hex\t=\t0x1234 ; a comment\r\n"
                       "Word = Speaker1\r\n"
                       "Mixed = 7 Hall\r\n"
                       "Wrap = 4294967297\r\n"));
  Import();
  // Expected name, registry type and raw bytes for each line written above.
  const struct {
    const char16_t* name;
    ULONG type;
    std::vector<uint8_t> data;
  } expected[] = {
      {u"EqEnable", REG_BINARY, IniBytes({1})},
      {u"IniBytes", REG_BINARY, IniBytes({0x10, 0x20})},
      {u"Numbers", REG_BINARY, IniBytes({16, 0, 0, 0, 32, 0, 0, 0})},
      {u"Hex", REG_BINARY, IniBytes({0x34, 0x12, 0, 0})},
      {u"Word", REG_SZ, IniBytes({'S', 0, 'p', 0, 'e', 0, 'a', 0, 'k', 0, 'e', 0, 'r', 0, '1', 0})},
      {u"Mixed", REG_SZ, IniBytes({7, 0, 0, 0, 'H', 0, 'a', 0, 'l', 0, 'l', 0})},  // the last token's type
      {u"Wrap", REG_BINARY, IniBytes({1, 0, 0, 0})},                                 // 32-bit arithmetic wraps
  };
  for (const auto& e : expected) {
    auto v = Stored(e.name);
    ASSERT_TRUE(v.has_value()) << ksim::Utf16ToUtf8(e.name);
    EXPECT_EQ(v->type, e.type) << ksim::Utf16ToUtf8(e.name);
    EXPECT_EQ(v->data, e.data) << ksim::Utf16ToUtf8(e.name);
  }
  // The VERSION section's value is stored as IniVersion after a successful import.
  EXPECT_EQ(IniVersion(), 5u);
}

// Each "[Orvane]" or "[Orvane:Presets]" header opens a section anew, and each of the lines tested
// below ends the current one, so later lines of that section are dropped.
TEST_F(IniImportTest, SectionsEndAtTheirFirstEmptyOrCommentLine) {
  WritePlain(Versioned(2,
                       "[Orvane]\r\nA = 1\r\n\r\nB = 2\r\n"
                       "[Other]\r\nX = 1\r\n"
                       "[Orvane:Presets]\r\nC = 3\r\n; comment\r\nD = 4\r\n"
                       "[Orvane]\r\nE = 5\r\nF = 12ab\r\nG = 6\r\nH\r\n"
                       "[OrvaneX]\r\nI = 1\r\n"
                       "[Orvane]\r\nJ = 1, Two, Three\r\nK = 9\r\n"));
  Import();
  EXPECT_TRUE(Stored(u"A"));
  EXPECT_FALSE(Stored(u"B"));  // after the empty line
  EXPECT_FALSE(Stored(u"X"));
  // The part after the colon becomes a subkey, and its values are not stored in the settings key
  // itself.
  EXPECT_TRUE(Stored(u"C", u"Presets"));
  EXPECT_FALSE(Stored(u"C"));
  EXPECT_FALSE(Stored(u"D", u"Presets"));
  EXPECT_TRUE(Stored(u"E"));
  EXPECT_FALSE(Stored(u"F"));  // a number with letters ends the section
  // G follows the line that ended the section, so it is dropped too; likewise K after J.
  EXPECT_FALSE(Stored(u"G"));
  EXPECT_FALSE(Stored(u"I"));  // another section whose name starts the same
  EXPECT_FALSE(Stored(u"J"));  // two text tokens
  EXPECT_FALSE(Stored(u"K"));
}

// The version line here is named "V", not "Version", and is still read, as the next tests rely on
// too.
TEST_F(IniImportTest, OnlyHeadersAfterTheMappingLineAreSeen) {
  WritePlain("[VERSION]\r\nV = 3\r\n[Orvane]\r\nEarly = 1\r\n" + kMapping + "[Orvane]\r\nLate = 1\r\n");
  Import();
  EXPECT_FALSE(Stored(u"Early"));
  EXPECT_TRUE(Stored(u"Late"));
}

// With no match nothing is stored, not even IniVersion, so the next import reads the file again.
TEST_F(IniImportTest, AnUnlistedDeviceImportsNothingAndTriesAgainNextTime) {
  WritePlain(Versioned(4, "[Orvane]\r\nA = 1\r\n"));
  Import({0x0D8C, 0x0103, 0});
  EXPECT_FALSE(Stored(u"A"));
  EXPECT_FALSE(IniVersion().has_value());
  // The key is compared without regard to case.
  WritePlain("[VERSION]\r\nV = 4\r\n[KELVRA]\r\npci\\ven_0D8C&dev_0103&subsys_00000000=Orvane\r\n[Orvane]\r\nA = 1\r\n");
  Import({0x0D8C, 0x0103, 0});
  EXPECT_TRUE(Stored(u"A"));
  EXPECT_EQ(IniVersion(), 4u);
  // A listed device mapped to no name is found: only "[]" headers are its sections.
  WritePlain("[VERSION]\r\nV = 6\r\n[KELVRA]\r\nPCI\\VEN_0D8C&DEV_0103&SUBSYS_00000000=\r\n[Orvane]\r\nB = 1\r\n[]\r\nC = 1\r\n");
  Import({0x0D8C, 0x0103, 0});
  EXPECT_FALSE(Stored(u"B"));
  EXPECT_TRUE(Stored(u"C"));
  EXPECT_EQ(IniVersion(), 6u);
}

// Only the first token of the version line counts, read as the number it encodes.
TEST_F(IniImportTest, TheVersionIsTheFirstValueOfItsLine) {
  const struct {
    const char* values;
    uint32_t version;
  } cases[] = {
      {"0x05 0x01", 5},    // two one-byte tokens: the first one alone
      {"0x0102, 9", 258},  // a wider number token whole
      {"7 Hall", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    ksim::ResetRegistry();
    WritePlain(std::string("[VERSION]\r\nV = ") + c.values + "\r\n" + kMapping + "[Orvane]\r\nA = 1\r\n");
    Import();
    EXPECT_EQ(IniVersion(), c.version);
  }
}

// plain and dll are the versions written to each source, absent meaning no file; stored is a
// preset IniVersion; after is the IniVersion expected once the import is done.
struct VersionCase {
  const char* name;
  std::optional<unsigned> plain;
  std::optional<unsigned> dll;
  std::optional<uint32_t> stored;
  const char16_t* imported;  // the setting that shows which source was used, or null
  std::optional<uint32_t> after;
};

// Per the table, the higher of the two versions is picked, the plain file on a tie, and only if it
// exceeds the stored version.
TEST_F(IniImportTest, TheNewerSourceWinsWhenItIsNewerThanTheStoredVersion) {
  const VersionCase cases[] = {
      {"dll newer", 5, 7, std::nullopt, u"FromDll", 7},
      {"equal: plain file", 7, 7, std::nullopt, u"FromPlain", 7},
      {"plain newer", 8, 7, std::nullopt, u"FromPlain", 8},
      {"dll only", std::nullopt, 3, std::nullopt, u"FromDll", 3},
      {"plain only", 3, std::nullopt, std::nullopt, u"FromPlain", 3},
      {"already imported", 5, 7, 7, nullptr, 7},
      {"stored older", 5, 7, 6, u"FromDll", 7},
      {"neither file", std::nullopt, std::nullopt, std::nullopt, nullptr, std::nullopt},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ksim::ResetRegistry();
    // Recreating the folder drops files written by the previous case.
    ksim::RemoveTemporaryStateFolder();
    ksim::UseTemporaryStateFolder();
    if (c.plain) WritePlain(Versioned(*c.plain, "[Orvane]\r\nFromPlain = 1\r\n"));
    if (c.dll) WriteDll(Container(Versioned(*c.dll, "[Orvane]\r\nFromDll = 1\r\n")));
    if (c.stored) {
      uint32_t stored = *c.stored;
      // Written in the same 4-byte REG_BINARY form that IniVersion reads back.
      ksim::SetRegistryValue(kImportedSettings, u"IniVersion", REG_BINARY, &stored, 4);
    }
    Import();
    EXPECT_EQ(Stored(u"FromPlain").has_value(), c.imported != nullptr && std::u16string(c.imported) == u"FromPlain");
    EXPECT_EQ(Stored(u"FromDll").has_value(), c.imported != nullptr && std::u16string(c.imported) == u"FromDll");
    EXPECT_EQ(IniVersion(), c.after);
  }
}

// A key off by one bit hides the marker, so no embedded text is found.
TEST_F(IniImportTest, TheEmbeddedTextNeedsTheKeyAndKeepsItsLastLine) {
  const std::string text = Versioned(2, "[Orvane]\r\nFirst = 1\r\nLast = 2");  // no CR after the last line
  WriteDll(Container(text, INI_CONTAINER_KEY ^ 0x01));
  Import();
  EXPECT_FALSE(IniVersion().has_value());  // scrambled with another key: no text found

  // A length written as "0x..." hex is accepted as well as ten decimal digits.
  WriteDll(Container(text, INI_CONTAINER_KEY, /*hexLength=*/true));
  Import();
  EXPECT_TRUE(Stored(u"First"));
  EXPECT_TRUE(Stored(u"Last"));  // the text's end ends the last line
  EXPECT_EQ(IniVersion(), 2u);
}

// Unlike the embedded text, the plain file drops a final line that lacks its CR.
TEST_F(IniImportTest, APlainFilesLastLineWithoutCrIsNotSeen) {
  WritePlain(Versioned(2, "[Orvane]\r\nFirst = 1\r\nLast = 2"));
  Import();
  EXPECT_TRUE(Stored(u"First"));
  EXPECT_FALSE(Stored(u"Last"));
}

// Each " 1" is a decimal token worth 4 bytes: 257 tokens give 1028 bytes and are refused, 256 give
// exactly 1024 and are kept.
TEST_F(IniImportTest, OversizedLinesAndDataAreBounded) {
  std::string numbers = "Many =";
  for (int i = 0; i < 257; ++i) numbers += " 1";  // 1028 bytes of numeric data
  std::string fits = "Fits =";
  for (int i = 0; i < 256; ++i) fits += " 1";  // exactly 1024
  const std::string longLine = "Long = " + std::string(9000, 'w');
  const std::string longName(300, 'n');
  WritePlain(Versioned(2, "[Orvane]\r\n" + fits + "\r\nOk = 1\r\n[Orvane]\r\n" + numbers +
                              "\r\n\r\n[Orvane]\r\n" + longLine + "\r\n\r\n[Orvane]\r\n" + longName +
                              " = 1\r\n\r\n[Orvane:" + std::string(80, 's') + "]\r\nS = 1\r\n[Orvane]\r\nAfter = 1\r\n"));
  // The empty lines after each oversized line end that section, and "After" shows parsing resumes
  // at the next header.
  Import();
  ASSERT_TRUE(Stored(u"Fits"));
  EXPECT_EQ(Stored(u"Fits")->data.size(), 1024u);
  EXPECT_TRUE(Stored(u"Ok"));
  EXPECT_FALSE(Stored(u"Many"));
  EXPECT_FALSE(Stored(u"S", std::u16string(80, u's')));  // subkey names stop at 79 characters
  EXPECT_TRUE(Stored(u"After"));
  EXPECT_TRUE(Stored(std::u16string(300, u'n'))) << "a long name is the registry's to refuse";
}

// The first import fails on an allocation tagged 'INIP', the second on one tagged 'INI ', and the
// third runs without failures and stores A.
TEST_F(IniImportTest, WithoutMemoryTheImportIsSkipped) {
  WritePlain(Versioned(2, "[Orvane]\r\nA = 1\r\n"));
  ksim::FailAllocationsWithTag('INIP', 1);  // "PINI"
  Import();
  EXPECT_FALSE(Stored(u"A"));
  ksim::FailAllocationsWithTag('INI ', 1);  // " INI"
  Import();
  EXPECT_FALSE(Stored(u"A"));
  Import();
  EXPECT_TRUE(Stored(u"A"));
}

}  // namespace
