// The clipboard calls in one program: open to one thread at a time, the
// errors of calls made without it open, text formats made from each other
// through the ANSI code page, and the blocks the clipboard owns.
#include <gtest/gtest.h>

#include <w32sim/machine.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class ClipboardTest : public UserTest {
 protected:
  // Closes until CloseClipboard fails so a case that stopped with the clipboard open leaves it
  // closed; the clipboard is then emptied and the code page set back to 1252, which
  // TextFormatsAreMadeFromEachOther changes.
  void TearDown() override {
    while (CloseClipboard()) {
    }
    // The next case starts from an empty clipboard.
    EXPECT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(CloseClipboard());
    w32sim::SetAnsiCodePage(1252);
    UserTest::TearDown();
  }

  // A movable copy of the bytes; it passes to the clipboard only when SetClipboardData accepts it.
  static HGLOBAL Block(const void* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    return block;
  }
  static std::string BytesOf(HANDLE block) {
    if (block == nullptr) return "<none>";
    const SIZE_T size = GlobalSize(block);
    std::string bytes(static_cast<const char*>(GlobalLock(block)), size);
    GlobalUnlock(block);
    return bytes;
  }
  // What another thread's call answers, with its error.
  static std::pair<BOOL, DWORD> OnOtherThread(std::function<BOOL()> call) {
    // job stays in this frame while the thread runs, since the wait below returns only once the
    // thread has ended.
    struct Job {
      std::function<BOOL()> call;
      BOOL result = FALSE;
      DWORD error = 0;
    } job{std::move(call)};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* j = static_cast<Job*>(p);
          // The last error belongs to each thread, so it is cleared and read on the worker thread
          // around the call.
          SetLastError(ERROR_SUCCESS);
          j->result = j->call();
          j->error = GetLastError();
          return 0;
        },
        &job, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    return {job.result, job.error};
  }
};

// UTF-16 bytes with the terminator: u"hi" gives 6 bytes; Narrow gives the bytes with their
// terminator.
std::string Wide(const char16_t* text) {
  return std::string(reinterpret_cast<const char*>(text), (std::char_traits<char16_t>::length(text) + 1) * 2);
}
std::string Narrow(const char* text) { return std::string(text, std::strlen(text) + 1); }

TEST_F(ClipboardTest, CallsThatNeedItOpenFailWithoutIt) {
  char text[] = "x";
  HGLOBAL block = Block(text, sizeof text);
  struct Case {
    const char* call;
    std::function<bool()> fails;
  };
  const Case cases[] = {
      {"CloseClipboard", [] { return !CloseClipboard(); }},
      {"EmptyClipboard", [] { return !EmptyClipboard(); }},
      {"SetClipboardData", [&] { return SetClipboardData(CF_TEXT, block) == nullptr; }},
      {"GetClipboardData", [] { return GetClipboardData(CF_TEXT) == nullptr; }},
      {"EnumClipboardFormats", [] { return EnumClipboardFormats(0) == 0; }},
  };
  for (const Case& c : cases) {
    // Cleared first so an error left by an earlier call cannot pass the check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_TRUE(c.fails()) << c.call;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN)) << c.call;
  }
  GlobalFree(block);  // refused, so still the program's
}

TEST_F(ClipboardTest, OpenToOneThreadAtATime) {
  HWND first = MakeWindow("first");
  HWND second = MakeWindow("second");
  // A value that names no window is refused.
  EXPECT_FALSE(OpenClipboard(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7654))));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  ASSERT_TRUE(OpenClipboard(first));
  EXPECT_TRUE(OpenClipboard(second)) << "the thread that has it may open it again";
  // Another thread cannot open the clipboard while this thread has it, and its close and empty
  // fail as though the clipboard were not open.
  EXPECT_EQ(OnOtherThread([] { return OpenClipboard(nullptr); }), std::make_pair(FALSE, DWORD{ERROR_ACCESS_DENIED}));
  EXPECT_EQ(OnOtherThread([] { return CloseClipboard(); }),
            std::make_pair(FALSE, DWORD{ERROR_CLIPBOARD_NOT_OPEN}));
  EXPECT_EQ(OnOtherThread([] { return EmptyClipboard(); }), std::make_pair(FALSE, DWORD{ERROR_CLIPBOARD_NOT_OPEN}));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardOwner(), second) << "the window it was last opened with owns it";
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());

  // Once it is closed another thread may open and close it; without emptying, the owner stays as
  // it was.
  EXPECT_EQ(OnOtherThread([] { return OpenClipboard(nullptr) && CloseClipboard(); }),
            std::make_pair(TRUE, DWORD{ERROR_SUCCESS}));
  EXPECT_EQ(GetClipboardOwner(), second);
  DestroyWindow(second);
  EXPECT_EQ(GetClipboardOwner(), nullptr) << "a destroyed owner is no owner";
  DestroyWindow(first);
}

TEST_F(ClipboardTest, TextFormatsAreMadeFromEachOther) {
  struct Case {
    UINT codePage;
    UINT setFormat;
    std::string set;  // the block as the program puts it
    std::string text, oem, unicode;  // each text format as read back, with its terminator
  };
  const Case cases[] = {
      {1252, CF_TEXT, Narrow("caf\xE9"), Narrow("caf\xE9"), Narrow("caf\xE9"), Wide(u"caf\u00E9")},
      {1252, CF_UNICODETEXT, Wide(u"na\u00EFve \u20AC"), Narrow("na\xEFve \x80"), Narrow("na\xEFve \x80"),
       Wide(u"na\u00EFve \u20AC")},
      // A letter the code page lacks reads as its default character.
      {1252, CF_UNICODETEXT, Wide(u"\u03A9 ok"), Narrow("? ok"), Narrow("? ok"), Wide(u"\u03A9 ok")},
      {1252, CF_OEMTEXT, Narrow("abc"), Narrow("abc"), Narrow("abc"), Wide(u"abc")},
      // Text ends at its first terminator, or at the block's end without one.
      {1252, CF_TEXT, std::string("one\0two", 8), Narrow("one"), Narrow("one"), Wide(u"one")},
      {1252, CF_TEXT, std::string("open"), Narrow("open"), Narrow("open"), Wide(u"open")},
      {1252, CF_UNICODETEXT, std::string("h\0i\0\0\0x\0", 8), Narrow("hi"), Narrow("hi"), Wide(u"hi")},
      {1252, CF_TEXT, std::string(1, '\0'), Narrow(""), Narrow(""), Wide(u"")},
      {65001, CF_UNICODETEXT, Wide(u"\u00E9\u03A9"), Narrow("\xC3\xA9\xCE\xA9"), Narrow("\xC3\xA9\xCE\xA9"),
       Wide(u"\u00E9\u03A9")},
  };
  HWND window = MakeWindow("copier");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ", format " << c.setFormat << ", "
                                    << testing::PrintToString(c.set));
    // The code page governs the conversions: in 1252 U+20AC becomes 0x80 and U+03A9 the default
    // '?', while 65001 makes CF_TEXT UTF-8.
    w32sim::SetAnsiCodePage(c.codePage);
    ASSERT_TRUE(OpenClipboard(window));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(c.setFormat, Block(c.set.data(), c.set.size())), nullptr);
    ASSERT_TRUE(CloseClipboard());
    // Whichever text format is set, the other two and CF_LOCALE are made, so four formats show.
    for (UINT format : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT, CF_LOCALE}) {
      EXPECT_TRUE(IsClipboardFormatAvailable(format)) << format;
    }
    // Format 2 (CF_BITMAP) is never made from text.
    EXPECT_FALSE(IsClipboardFormatAvailable(2));
    EXPECT_EQ(CountClipboardFormats(), 4);
    ASSERT_TRUE(OpenClipboard(window));
    EXPECT_EQ(BytesOf(GetClipboardData(CF_TEXT)), c.text);
    EXPECT_EQ(BytesOf(GetClipboardData(CF_OEMTEXT)), c.oem);
    EXPECT_EQ(BytesOf(GetClipboardData(CF_UNICODETEXT)), c.unicode);
    // CF_LOCALE holds only an LCID.
    EXPECT_EQ(GlobalSize(GetClipboardData(CF_LOCALE)), sizeof(LCID));
    EXPECT_EQ(GetClipboardData(2), nullptr);
    EXPECT_EQ(EnumClipboardFormats(0), c.setFormat) << "the format put there comes first";
    ASSERT_TRUE(CloseClipboard());
  }
  DestroyWindow(window);
}

TEST_F(ClipboardTest, BlocksBelongToTheClipboardOnceGiven) {
  const size_t before = w32sim::LiveGlobalBlocks();
  HWND window = MakeWindow("owner");
  ASSERT_TRUE(OpenClipboard(window));
  ASSERT_TRUE(EmptyClipboard());
  const char first[] = "first";
  HGLOBAL given = Block(first, sizeof first);
  // Accepting returns the handle given; from then the clipboard owns it.
  EXPECT_EQ(SetClipboardData(CF_TEXT, given), given);
  EXPECT_EQ(GetClipboardData(CF_TEXT), given) << "the program reads back its own block while it has it open";
  EXPECT_EQ(BytesOf(GetClipboardData(CF_UNICODETEXT)), Wide(u"first"));
  const char second[] = "second";
  HGLOBAL replacing = Block(second, sizeof second);
  EXPECT_EQ(SetClipboardData(CF_TEXT, replacing), replacing);
  // Replacing frees the old block, so GlobalSize on it answers 0 and sets ERROR_INVALID_HANDLE.
  EXPECT_EQ(GlobalSize(given), 0u) << "a replaced block is freed";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(BytesOf(GetClipboardData(CF_UNICODETEXT)), Wide(u"second")) << "made again from the new text";

  // Refused blocks stay the program's.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr) << "no rendering on request";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // Format 0 is no format.
  EXPECT_EQ(SetClipboardData(0, replacing), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A value that is no global block.
  EXPECT_EQ(SetClipboardData(CF_TEXT, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x4321))), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // One byte over 1 MiB, put in a registered-format number (0xC000 and up), is refused for lack of
  // memory.
  HGLOBAL huge = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, (1 << 20) + 1);
  EXPECT_EQ(SetClipboardData(0xC123, huge), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // GlobalFree returning null shows the refused block was still the program's to free.
  EXPECT_EQ(GlobalFree(huge), nullptr);

  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(w32sim::LiveGlobalBlocks(), before) << "closing frees what the clipboard held in this program";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(BytesOf(GetClipboardData(CF_TEXT)), Narrow("second")) << "the data stays after the close";
  EXPECT_EQ(EnumClipboardFormats(0), static_cast<UINT>(CF_TEXT));
  // Set beforehand so the check below shows that reaching the end sets ERROR_SUCCESS.
  SetLastError(ERROR_INVALID_PARAMETER);
  UINT format = 0, count = 0;
  while ((format = EnumClipboardFormats(format)) != 0) ++count;
  // CF_TEXT and the three formats made from it.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the end of the list is no error";
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardOwner(), nullptr) << "opened without a window: no owner";
  const char third[] = "third";
  EXPECT_NE(SetClipboardData(CF_TEXT, Block(third, sizeof third)), nullptr);
  ASSERT_TRUE(CloseClipboard());
  // The third block was handed to the clipboard, so the count is back to where it started.
  EXPECT_EQ(w32sim::LiveGlobalBlocks(), before);
  // The made Unicode text stays available after the close.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  DestroyWindow(window);
}

}  // namespace
