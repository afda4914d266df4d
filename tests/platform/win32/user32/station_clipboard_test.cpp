// The machine's one clipboard across two programs of kestrel-host's window
// station: text one copies the other pastes, each through its own code
// page's form; it is open to one program at a time; and what a program put
// there stays after it ends, which lets go of its open.
#include <gtest/gtest.h>
#include <hostlink/station_hub.h>

#include <cstring>
#include <string>

#include "tests/platform/win32/user32/station_fixture.h"

namespace {

using user32_station::StationTest;

class StationClipboardTest : public StationTest {
 protected:
  void TearDown() override {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
    }
    StationTest::TearDown();
  }
};

std::string TitleOf(HWND window) {
  char title[64] = {};
  GetWindowTextA(window, title, sizeof title);
  return title;
}

TEST_F(StationClipboardTest, TwoProgramsShareOneClipboard) {
  HWND mine = MakeWindow("Kestrel Test Main", WS_OVERLAPPED);
  Start("die");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);

  // Copied here as UTF-16, pasted there as ANSI text.
  ASSERT_TRUE(OpenClipboard(mine));
  ASSERT_TRUE(EmptyClipboard());
  const char16_t text[] = u"na\u00EFve";
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(block), text, sizeof text);
  GlobalUnlock(block);
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 24, 0, 0), reinterpret_cast<LRESULT>(mine)) << "its owner, seen there";
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 21, 0, 0), 5);
  EXPECT_EQ(TitleOf(pmp), "na\xEFve");

  // Copied there as ANSI text, pasted here as UTF-16.
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 20, 0, 0), 1);
  EXPECT_EQ(GetClipboardOwner(), pmp);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(OpenClipboard(mine));
  HANDLE pasted = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(pasted))), u"caf\u00E9");
  GlobalUnlock(pasted);
  ASSERT_TRUE(CloseClipboard());

  // Open to one program at a time.
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 22, 0, 0), TRUE);
  EXPECT_FALSE(OpenClipboard(mine));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 23, 0, 0), TRUE);
  ASSERT_TRUE(OpenClipboard(mine));
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 22, 0, 0), FALSE) << "while this program has it";
  ASSERT_TRUE(CloseClipboard());

  // A program that ends with the clipboard open lets go of it; its data stay.
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 22, 0, 0), TRUE);
  EXPECT_TRUE(hostlink::StationClipboardOpen());
  PostMessageA(pmp, WM_USER + 7, 0, 0);
  EXPECT_EQ(Finish(), 0);
  EXPECT_FALSE(hostlink::StationClipboardOpen());
  EXPECT_EQ(GetClipboardOwner(), nullptr) << "its window went with it";
  ASSERT_TRUE(OpenClipboard(mine));
  HANDLE kept = GetClipboardData(CF_TEXT);
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(kept)), "caf\xE9");
  GlobalUnlock(kept);
  ASSERT_TRUE(CloseClipboard());
  DestroyWindow(mine);
}

}  // namespace
