// The log: its two prefixes and their unit bounds, the text rules of a line,
// the start-time purge of a large file, and the singleton's end.
#include "app/shell/common/kv_log.h"

#include <gtest/gtest.h>

#include "tests/app/support/app_files_fixture.h"

namespace {

class KvLogTest : public apptest::AppFilesTest {
 protected:
  // Each test starts with the temp folder in place, because the trace file and the log's own file
  // are both written there.
  void SetUp() override {
    AppFilesTest::SetUp();
    ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\Users\\kestrel\\AppData\\Local\\Temp\\"));
  }
  // The log reads time from this offset, and both prefixes count from Open. Opened at 1000, a line
  // at 2500 shows 1500 since opening and 1500 since the previous line.
  void At(DWORD ms) { w32sim::SetTickCountOffset(ms); }
  // LogV takes a va_list, so this gathers the arguments first, then ends them once the line is
  // written.
  static void Line(KvLogImpl& log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log.LogV(format, args);
    va_end(args);
  }
};

// A span under 20000 is shown in ms, under 20 minutes in s, under 20 hours in minutes, and
// anything longer in hours. The value is cut down, not rounded: 1199999 ms gives 1199s, and
// 0xFFFFFFFF ms gives 1193h.
TEST(KvLogPrefixTest, EachSpanTakesTheUnitOfItsBound) {
  struct Case {
    DWORD elapsed, delta;
    const char* text;
  } cases[] = {
      {0, 0, "0:0ms: "},
      {19999, 19999, "19999:19999ms: "},
      {20000, 20000, "20s:20s: "},
      {1199999, 25000, "1199s:25s: "},
      {1200000, 1200000, "20m:20m: "},
      {71999999, 59999, "1199m:59s: "},
      {72000000, 72000000, "20h:20h: "},
      {0xFFFFFFFF, 1, "1193h:1ms: "},
  };
  for (const Case& c : cases) EXPECT_EQ(KvLogImpl::FormatPrefixes(c.elapsed, c.delta), c.text) << c.elapsed;
}

// At 2540 the line comes 40 ms after the one at 2500. At 27540 it is 26540 ms since opening, shown
// as 26s, and 25000 ms since the last line, shown as 25s. The empty text still gets its prefixes,
// with a delta of 0ms.
TEST_F(KvLogTest, LinesCarryBothPrefixesAndEndInOneLineFeed) {
  const std::string path = "C:\\Users\\kestrel\\AppData\\Local\\Temp\\trace.txt";
  WriteWhole(path.c_str(), "earlier\r\n");
  At(1000);
  KvLogImpl log;
  ASSERT_TRUE(log.Open(path));
  At(2500);
  Line(log, "begin\n");
  At(2540);
  Line(log, "OnStExit already called, return ");
  At(27540);
  Line(log, "value %d of %s", 7, "x");
  Line(log, "");
  EXPECT_EQ(ReadWhole(path),
            "earlier\r\n"
            "1500:1500ms: begin\r\n"
            "1540:40ms: OnStExit already called, return\r\n"
            "26s:25s: value 7 of x\r\n"
            "26s:0ms: ")
      << "appended, CR LF on disk, trailing blanks dropped, an empty text gets no line feed";
}

// A failed Open leaves the log with no file, so later lines go nowhere and do not create one.
TEST_F(KvLogTest, AFileThatCannotOpenWritesNothing) {
  KvLogImpl log;
  EXPECT_FALSE(log.Open("C:\\No Such Folder\\log.txt"));
  Line(log, "lost\n");
  EXPECT_FALSE(Exists("C:\\No Such Folder\\log.txt"));
}

// The limit is inclusive: exactly 0x100000 bytes stays, and one byte more deletes the file.
TEST_F(KvLogTest, StartDeletesAFileAboveOneMebibyteAndOpensNothingWithTheSwitchOff) {
  // No driver INI here, so the switch reads 0.
  ASSERT_EQ(ReadOutputLogSwitch(), 0);
  const std::string path = LogFilePath();
  EXPECT_EQ(path, "C:\\Users\\kestrel\\AppData\\Local\\Temp\\PelionMarloAudioCenter.log.txt");
  const struct {
    size_t size;
    bool kept;
  } cases[] = {{0x100000, true}, {0x100001, false}};
  for (const auto& c : cases) {
    WriteWhole(path.c_str(), std::string(c.size, 'x'));
    OpenLogFile();
    EXPECT_EQ(Exists(path), c.kept) << c.size;
  }
  OpenLogFile();
  EXPECT_FALSE(Exists(path)) << "no log file is made while the switch is off";
}

// The instance pointer stays the same until DeleteInstance and is null afterwards. KvLogLine still
// returns when there is no instance.
TEST(KvLogInstanceTest, OneObjectPerProcessAndNoneAfterItsDeletion) {
  KvLog* log = KvLog::GetInstance();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(KvLog::GetInstance(), log);
  KvLog::DeleteInstance();
  EXPECT_EQ(KvLog::GetInstance(), nullptr);
  KvLogLine("after the end %d\n", 1);  // harmless
}

}  // namespace
