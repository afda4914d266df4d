// The INI profile functions with Windows semantics: case-insensitive names,
// defaults, lists, and writes that keep the rest of the file.
#include <gtest/gtest.h>

#include <ksim/files.h>
#include <signal.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/win32_files_fixture.h"

namespace {

// kIni ends in .dll but is read and written as an INI file throughout. Read also checks that the
// returned length equals the length of the string placed in the buffer.
class ProfileTest : public ktest::Win32FilesTest {
 protected:
  static constexpr const char* kIni = "C:\\OrvaneAudioCenter.dll";
  std::string Read(const char* section, const char* key, const char* fallback = "none") {
    char buffer[260];
    DWORD length = GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, kIni);
    EXPECT_EQ(length, std::string(buffer).size());
    return buffer;
  }
  std::string FileText() {
    std::vector<uint8_t> bytes;
    // The state file is addressed by the NT form of the same path that kIni names.
    EXPECT_EQ(ksim::ReadStateFile(u"\\??\\C:\\OrvaneAudioCenter.dll", &bytes), STATUS_SUCCESS);
    return std::string(bytes.begin(), bytes.end());
  }
};

TEST_F(ProfileTest, ReadsIgnoreCaseTrimAndFallBack) {
  // The content mixes CRLF and LF line ends and has a comment line, blanks around a key and its
  // value, a quoted value, and the same section twice in different case.
  WriteWhole(kIni,
             "; settings\r\n[CUSTOMER]\r\n APP_MODE = 2 \r\nVAL_SPDIF=\"with spaces \"\r\n\r\n"
             "[AppMain]\nShowMainDlg=1\n[customer]\nAPP_MODE=9\n");
  // [CUSTOMER] and [customer] are one section, so the earlier APP_MODE (2) wins over the later 9.
  // The blanks around " 2 " are trimmed.
  EXPECT_EQ(Read("customer", "app_mode"), "2") << "the first of duplicates wins";
  // The enclosing quotes are removed, but the space inside them is kept.
  EXPECT_EQ(Read("CUSTOMER", "VAL_SPDIF"), "with spaces ");
  EXPECT_EQ(Read("CUSTOMER", "DDL_UPMIX_PROLIIx", "0   "), "0") << "the default loses trailing blanks";
  // A null default reads as an empty string.
  EXPECT_EQ(Read("Nowhere", "Key", nullptr), "");
  EXPECT_EQ(GetPrivateProfileIntA("AppMain", "ShowMainDlg", 7, kIni), 1u);
  EXPECT_EQ(GetPrivateProfileIntA("AppMain", "Missing", 7, kIni), 7u);
  // A value with no leading digits reads as 0, not as the default 7.
  EXPECT_EQ(GetPrivateProfileIntA("CUSTOMER", "VAL_SPDIF", 7, kIni), 0u) << "no digits";
  char small[4];
  // A 4-byte buffer holds 3 characters and the NUL, and the returned count is 3.
  EXPECT_EQ(GetPrivateProfileStringA("CUSTOMER", "VAL_SPDIF", "", small, sizeof small, kIni), 3u);
  EXPECT_STREQ(small, "wit");
  // Lists: section names, key names, a section's lines.
  char list[64];
  DWORD length = GetPrivateProfileStringA(nullptr, nullptr, "", list, sizeof list, kIni);
  // Each name ends in its own NUL, and both case spellings of the duplicate section appear. The
  // length is 8+1+7+1+8+1 = 26.
  EXPECT_EQ(std::string(list, length), std::string("CUSTOMER\0AppMain\0customer\0", 26));
  length = GetPrivateProfileStringA("CUSTOMER", nullptr, "", list, sizeof list, kIni);
  // The key names come back in file order: 8+1+9+1 = 19.
  EXPECT_EQ(std::string(list, length), std::string("APP_MODE\0VAL_SPDIF\0", 19));
  length = GetPrivateProfileSectionA("appmain", list, sizeof list, kIni);
  // "ShowMainDlg=1" is 13 characters, so with its NUL the returned length is 14. The list's
  // closing NUL is not counted, and length + 1 takes it in (15).
  EXPECT_EQ(std::string(list, length + 1), std::string("ShowMainDlg=1\0\0", 15));
  // With a 10-byte buffer the cut list reports 8, that is 10 - 2.
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", list, 10, kIni), 8u) << "a cut list gives size - 2";
}

TEST_F(ProfileTest, WritesCreateAndKeepTheRest) {
  // The first write creates the file. Later writes find "VISTA-DEVICE" regardless of case, add
  // Record to the end of that section, and replace Playback under the new spelling PLAYBACK. The
  // section keeps its first spelling, and [CUSTOMER] stays after it.
  ASSERT_TRUE(WritePrivateProfileStringA("vista-device", "Playback", "1", kIni));
  ASSERT_TRUE(WritePrivateProfileStringA("CUSTOMER", "APP_MODE", "2", kIni));
  ASSERT_TRUE(WritePrivateProfileStringA("VISTA-DEVICE", "Record", "0", kIni));
  ASSERT_TRUE(WritePrivateProfileStringA("vista-device", "PLAYBACK", "3", kIni));
  EXPECT_EQ(FileText(), "[vista-device]\r\nPLAYBACK=3\r\nRecord=0\r\n[CUSTOMER]\r\nAPP_MODE=2\r\n");
  // A null value removes one key, and a null key removes the whole section.
  ASSERT_TRUE(WritePrivateProfileStringA("vista-device", "Record", nullptr, kIni));
  ASSERT_TRUE(WritePrivateProfileStringA("customer", nullptr, nullptr, kIni));
  EXPECT_EQ(FileText(), "[vista-device]\r\nPLAYBACK=3\r\n");
  // A bare name lives in the Windows folder.
  ASSERT_TRUE(WritePrivateProfileStringA("WAVE", "FRONTLEFT", "1", "kestrel.ini"));
  // The file is read back through a full path spelled in different case and finds the same file.
  EXPECT_TRUE(ksim::StateFileExists(u"\\SystemRoot\\kestrel.ini"));
  EXPECT_EQ(GetPrivateProfileIntA("wave", "frontleft", 0, "C:\\Windows\\KESTREL.ini"), 1u);
  // A path whose folder does not exist fails with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "V", "C:\\missing\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A program killed while it writes leaves the file it had or the file it
// was writing, whole: its settings are never cut short or emptied.
TEST_F(ProfileTest, AWriterKilledAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
  // The 400 lines are each "KeyNNN=" plus 60 letters plus CRLF, 69 bytes apiece, or about 27.6 KB.
  // The file is large enough that each rewrite has work in progress to interrupt.
  std::string before;
  for (int i = 0; i < 400; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "Key%03d=%s\r\n", i, std::string(60, static_cast<char>('a' + i % 26)).c_str());
    before += line;
  }
  before = "[Padding]\r\n" + before;
  // The fixed seed makes every run choose the same numbers of writes before each kill.
  std::mt19937 random(79);
  for (int round = 0; round < 30; ++round) {
    // Each round starts from the same padded file, so the head comparison below always has the
    // same reference.
    ASSERT_EQ(ksim::WriteStateFile(u"\\??\\C:\\OrvaneAudioCenter.dll", before.data(), before.size()),
              STATUS_SUCCESS);
    ktest::ChildProgram writer;
    ASSERT_TRUE(writer.Start({ktest::ProgramBesideTests(PROFILE_WRITER_PROGRAM), ksim::StateFolder(), kIni}));
    const std::string ready = writer.Line();
    // The writer's first line is "ready " followed by its process id, which substr(6) takes for
    // the kill.
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    // Killed while it is in the middle of some write: the first, or one after others.
    const unsigned writes = random() % 4;
    for (unsigned i = 1; i <= writes; ++i) ASSERT_EQ(writer.Line(), "wrote " + std::to_string(i));
    ASSERT_EQ(kill(std::stoi(ready.substr(6)), SIGKILL), 0);
    // Wait reports a death by signal as the negated signal number.
    EXPECT_EQ(writer.Wait(), -SIGKILL);
    const std::string after = FileText();
    // If no write completed, an untouched file is an acceptable result.
    if (writes == 0 && after == before) continue;
    // The whole file with a value it wrote.
    const std::string head = before + "[Counter]\r\nValue=";
    ASSERT_EQ(after.substr(0, head.size()), head) << "round " << round << ": " << after.size() << " bytes";
    const std::string value = after.substr(head.size());
    // The value needs at least one digit and the CRLF.
    ASSERT_GE(value.size(), 3u) << "round " << round;
    EXPECT_EQ(value.substr(value.size() - 2), "\r\n") << "round " << round;
    const unsigned written = static_cast<unsigned>(std::stoul(value));
    // Nothing may follow the digits and CRLF: no partial tail of a second write.
    EXPECT_EQ(value, std::to_string(written) + "\r\n") << "round " << round;
    // The value is at least the number of writes reported before the kill, and at least 1. For
    // example, after "wrote 2" the value may be 2, or 3 if the interrupted write had already
    // finished.
    EXPECT_GE(written, std::max(writes, 1u)) << "round " << round << ": a write it finished is kept";
  }
}

}  // namespace
