// The machine's one window station across programs: this test serves the
// station as kestrel-host does and joins it; a second program joins too. One
// finds the other's window by title, both number a registered message alike,
// sends (with copied data, and nested sends back) get their results, a
// broadcast reaches every top-level window once, text goes there and back,
// its children are found under its window, notify messages and style
// changes cross, and a program that ends, even without cleaning up, leaves
// no window behind. Controls' messages carry their data there and back or,
// where they point at data that is not carried, never reach the control; a
// burst of posts is refused to its sender while the receiver stays; a text
// is kept as far as the station keeps a title, and the station follows it.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <commctrl.h>
#include <ksim/pnp_notices.h>
#include <usbiodef.h>

#include <cstring>
#include <string>

#include "tests/platform/win32/user32/station_fixture.h"

namespace {

using user32_station::kProgramId;
using user32_station::StalledProgram;
using user32_station::StationTest;

TEST_F(StationTest, TwoProgramsFindAndMessageEachOther) {
  const UINT question = RegisterWindowMessageA("kelvra usb dh message");
  const UINT led = RegisterWindowMessageA("Kelvra HiFi Led Message");
  int leds = 0;
  HWND mine = MakeWindow("Kestrel Test Main", WS_OVERLAPPED, nullptr,
                         [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                           if (m == question) return static_cast<LRESULT>(500 + w);
                           if (m == led) ++leds;
                           return std::nullopt;
                         });
  Start("stay");

  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);
  EXPECT_EQ(FindWindowA("PmpWindow", "PMP"), pmp);
  EXPECT_TRUE(IsWindow(pmp));
  EXPECT_TRUE(IsWindowVisible(pmp));
  char title[16] = {};
  EXPECT_EQ(GetWindowTextA(pmp, title, sizeof title), 3);
  EXPECT_STREQ(title, "PMP");
  DWORD process = 0;
  GetWindowThreadProcessId(pmp, &process);
  EXPECT_EQ(process, kProgramId);
  EXPECT_NE(reinterpret_cast<uintptr_t>(pmp) >> 20, reinterpret_cast<uintptr_t>(mine) >> 20);  // slots apart

  // It answers only its own number for the name: the same number here.
  EXPECT_EQ(SendMessageA(pmp, question, 41, 0), 42);
  BYTE data[3] = {1, 2, 3};
  COPYDATASTRUCT copy{7, sizeof data, data};
  EXPECT_EQ(SendMessageA(pmp, WM_COPYDATA, reinterpret_cast<WPARAM>(mine), reinterpret_cast<LPARAM>(&copy)), 706);
  // It asks this window back before answering; this thread serves that while it waits.
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 6, 0, 0), 509);

  EXPECT_TRUE(PostMessageA(HWND_BROADCAST, led, 0, 0));
  SendMessageA(HWND_BROADCAST, led, 0, 0);  // sent to every program's windows too
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 5, 0, 0), 2);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(leds, 2);

  // A device the machine loses reaches the other program's registered window by name.
  const std::u16string gone = u"\\\\?\\USB#VID_0D8C&PID_0102#5&0&0&9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  ksim::ReportPnpNotice({ksim::PnpNoticeKind::InterfaceRemoval, GUID_DEVINTERFACE_USB_DEVICE, gone});
  SendMessageA(pmp, WM_NULL, 0, 0);  // after the notice on the way there
  EXPECT_EQ(FindWindowA(nullptr, "\\\\?\\USB#VID_0D8C&PID_0102#5&0&0&9#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"), pmp);

  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(FindWindowA(nullptr, "PMP"), nullptr);
  EXPECT_FALSE(IsWindow(pmp));
  EXPECT_FALSE(PostMessageA(pmp, question, 0, 0));
  EXPECT_TRUE(DestroyWindow(mine));
  EXPECT_EQ(hostlink::StationWindowCount(), 0u);
}

TEST_F(StationTest, TextChildrenNotifiesAndStylesCrossPrograms) {
  Start("more");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);

  // Its children, found under its window by title, and one after the other.
  HWND one = FindWindowExA(pmp, nullptr, nullptr, "child one");
  HWND two = FindWindowExA(pmp, nullptr, "PmpChild", "child two");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_TRUE(IsWindow(one));
  HWND first = FindWindowExA(pmp, nullptr, "PmpChild", nullptr);
  HWND next = FindWindowExA(pmp, first, "PmpChild", nullptr);
  EXPECT_TRUE((first == one && next == two) || (first == two && next == one));
  SetLastError(0);
  EXPECT_EQ(FindWindowExA(pmp, next, "PmpChild", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindWindowExA(one, nullptr, nullptr, nullptr), nullptr) << "a child has no children";
  // Top-level windows after another program's one go on in the station's order.
  HWND second = FindWindowA("PmpWindow", "PMP 2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, second, "PmpWindow", nullptr), pmp);
  EXPECT_EQ(FindWindowExA(nullptr, pmp, "PmpWindow", nullptr), nullptr);

  // WM_GETTEXT brings the text back, cut to the buffer; a length that claims
  // more than came back is cut to what came.
  struct TextCase {
    HWND window;
    WPARAM size;
    const char* text;
    LRESULT length;
  };
  for (const TextCase& c : {TextCase{one, 16, "child one", 9}, TextCase{one, 4, "chi", 3}, TextCase{two, 16, "xy", 2}}) {
    char text[16];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(SendMessageA(c.window, WM_GETTEXT, c.size, reinterpret_cast<LPARAM>(text)), c.length) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  char childTitle[16] = {};
  EXPECT_EQ(GetWindowTextA(one, childTitle, sizeof childTitle), 9);
  EXPECT_STREQ(childTitle, "child one");
  EXPECT_EQ(GetWindowTextLengthA(one), 9);
  // WM_SETTEXT carries the text there, and others find the window by it.
  EXPECT_EQ(SendMessageA(pmp, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("renamed")), TRUE);
  EXPECT_EQ(FindWindowA(nullptr, "renamed"), pmp);
  char title[16] = {};
  EXPECT_EQ(SendMessageA(pmp, WM_GETTEXT, sizeof title, reinterpret_cast<LPARAM>(title)), 7);
  EXPECT_STREQ(title, "renamed");

  // Notify messages: to its window and to every top-level window; nobody waits.
  EXPECT_TRUE(SendNotifyMessageA(pmp, WM_USER + 8, 3, 0));
  EXPECT_TRUE(SendNotifyMessageA(HWND_BROADCAST, WM_USER + 8, 10, 0));  // both its windows
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 9, 0, 0), 23);
  EXPECT_FALSE(SendNotifyMessageA(pmp, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));

  // Style changes it makes are seen here.
  EXPECT_EQ(GetWindowLongA(pmp, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  EXPECT_FALSE(IsIconic(pmp));
  SendMessageA(pmp, WM_USER + 10, 0, 0);
  EXPECT_NE(GetWindowLongA(pmp, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  EXPECT_TRUE(IsIconic(pmp));
  EXPECT_NE(GetWindowLongA(pmp, GWL_STYLE) & WS_MINIMIZE, 0);

  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(FindWindowExA(pmp, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(IsWindow(one));
  EXPECT_EQ(hostlink::StationWindowCount(), 0u);
}

TEST_F(StationTest, ABurstOfPostsIsRefusedToItsSenderAndTheReceiverStays) {
  Start("stay");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);
  StalledProgram stalled;
  ASSERT_TRUE(stalled.Join(served_.Socket()));
  // The other program posts 20,000 WM_NULL to the window of a program that
  // reads nothing: once its share of the station's queue is full, the posts
  // fail as they do on a full queue.
  const LRESULT full = SendMessageA(pmp, WM_USER + 11, 0, 0);
  EXPECT_GT(full, 10000);
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 12, 0, 0), 0) << "no post failed for another reason";
  EXPECT_NE(FindWindowA(nullptr, "stalled"), nullptr) << "the receiver keeps its connection";
  // Broadcasts likewise, for each receiver on its own.
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(PostMessageA(HWND_BROADCAST, WM_NULL, 0, 0));
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 9, 0, 0), 0) << "the other program is served";
  EXPECT_NE(FindWindowA(nullptr, "stalled"), nullptr);
  EXPECT_FALSE(hostlink::WaitForStationProcessToLeave(StalledProgram::kProcessId, 0));
  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
}

TEST_F(StationTest, ControlMessagesCarryTheirDataAndUncarriedPointersNeverArrive) {
  Start("controls");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);
  HWND combo = FindWindowExA(pmp, nullptr, "ComboBox", nullptr);
  HWND edit = FindWindowExA(pmp, nullptr, "Edit", nullptr);
  HWND tip = FindWindowExA(pmp, nullptr, TOOLTIPS_CLASSA, nullptr);
  HWND list = FindWindowExA(pmp, nullptr, "SysListView32", nullptr);
  ASSERT_TRUE(combo != nullptr && edit != nullptr && tip != nullptr && list != nullptr);

  // Strings go there, item texts and selections come back, as Windows copies them.
  char text[32];
  std::memset(text, '#', sizeof text - 1);
  text[sizeof text - 1] = '\0';  // read whole even when a send fails
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 4);
  EXPECT_STREQ(text, "beta");
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 7, reinterpret_cast<LPARAM>(text)), CB_ERR) << "no such item";
  EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("gamma")), 2);
  EXPECT_EQ(SendMessageA(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("zero")), 0);
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("GAMMA")), 3);
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("be")), 2);
  EXPECT_EQ(SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("al")), 1);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_STREQ(text, "gamma");
  SendMessageA(edit, EM_SETSEL, 0, 5);
  DWORD from = 99, to = 99;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, 5u);
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("howdy"));
  EXPECT_EQ(SendMessageA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text)), 11);
  EXPECT_STREQ(text, "howdy world");

  // Pointers Windows leaves raw (the common controls' own messages) and the
  // system's records are refused: the window never sees them.
  LPARAM const nowhere = 0x10;
  struct Refused {
    HWND window;
    UINT message;
    const char* name;
  };
  for (const Refused& r : {Refused{tip, TTM_RELAYEVENT, "TTM_RELAYEVENT"}, Refused{tip, TTM_ADDTOOLA, "TTM_ADDTOOL"},
                           Refused{tip, TTM_UPDATETIPTEXTA, "TTM_UPDATETIPTEXT"},
                           Refused{list, LVM_GETITEMA, "LVM_GETITEM"}, Refused{list, LVM_INSERTITEMA, "LVM_INSERTITEM"},
                           Refused{list, LVM_SETITEMSTATE, "LVM_SETITEMSTATE"},
                           Refused{list, LVM_GETITEMTEXTA, "LVM_GETITEMTEXT"},
                           Refused{pmp, WM_MOVING, "WM_MOVING"}, Refused{pmp, WM_GETMINMAXINFO, "WM_GETMINMAXINFO"},
                           Refused{edit, WM_GETDLGCODE, "WM_GETDLGCODE"}}) {
    SetLastError(0);
    EXPECT_EQ(SendMessageA(r.window, r.message, 0, nowhere), 0) << r.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << r.name;
  }
  // Posted, they are dropped there (or refused here, below WM_USER).
  EXPECT_TRUE(PostMessageA(tip, TTM_RELAYEVENT, 0, nowhere));
  EXPECT_TRUE(PostMessageA(list, LVM_GETITEMA, 0, nowhere));
  EXPECT_FALSE(PostMessageA(combo, CB_GETLBTEXT, 0, nowhere));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));
  // Their messages that carry numbers only still pass, and the program lives on.
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 9, 0, 0), 0);

  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
}

// A window keeps as much of a text as the station keeps of a title, and the
// station follows every change, from this program or another.
TEST_F(StationTest, AHugeTextIsCutToATitleAndTheStationFollowsIt) {
  Start("stay");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);
  const std::string huge(3u << 20, 'h');
  const std::string kept(hostlink::station::kMaxTitle, 'h');
  EXPECT_EQ(SendMessageA(pmp, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(huge.c_str())), TRUE);
  EXPECT_EQ(GetWindowTextLengthA(pmp), static_cast<int>(kept.size()));
  EXPECT_EQ(FindWindowA(nullptr, kept.c_str()), pmp) << "the station has the window's text";
  EXPECT_EQ(FindWindowA(nullptr, "PMP"), nullptr);

  HWND mine = MakeWindow("mine", WS_OVERLAPPED, nullptr, nullptr);
  EXPECT_TRUE(SetWindowTextA(mine, huge.c_str()));
  EXPECT_EQ(GetWindowTextLengthA(mine), static_cast<int>(kept.size()));
  std::string read(huge.size(), '\0');
  EXPECT_EQ(GetWindowTextA(mine, read.data(), static_cast<int>(read.size())), static_cast<int>(kept.size()));
  EXPECT_EQ(read.c_str(), kept);
  EXPECT_TRUE(SetWindowTextA(mine, "short again"));
  EXPECT_EQ(SendMessageA(pmp, WM_USER + 13, 0, 0), 1) << "the other program found it by its new title";
  EXPECT_TRUE(DestroyWindow(mine));

  EXPECT_TRUE(PostMessageA(pmp, WM_CLOSE, 0, 0));
  EXPECT_EQ(Finish(), 0);
}

TEST_F(StationTest, AProgramThatDiesLeavesNoWindow) {
  Start("die");
  HWND pmp = FindWindowA(nullptr, "PMP");
  ASSERT_NE(pmp, nullptr);
  EXPECT_EQ(hostlink::StationWindowCount(), 1u);
  PostMessageA(pmp, WM_USER + 7, 0, 0);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(hostlink::StationWindowCount(), 0u);
  EXPECT_EQ(FindWindowA(nullptr, "PMP"), nullptr);
  LRESULT answer = 0;
  EXPECT_FALSE(SendMessageTimeoutA(pmp, WM_USER, 0, 0, SMTO_NORMAL, 1000, reinterpret_cast<PDWORD_PTR>(&answer)));
}

}  // namespace
