// The notification area: icons added, changed and removed by (window, id),
// the user's action delivered as the icon's callback message, records too
// short refused, icons of a window gone dropped.
#include <shellapi.h>

#include "tests/support/user_fixture.h"

namespace {

class NotifyIconTest : public ktest::UserTest {};

TEST_F(NotifyIconTest, IconsAreKeptAndTheirCallbackReachesTheWindow) {
  std::vector<std::pair<WPARAM, LPARAM>> callbacks;
  const UINT tray = RegisterWindowMessageA("OrvaneAudioCenter tray notification");
  HWND window = MakeWindow("main", WS_OVERLAPPEDWINDOW, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m == tray) callbacks.push_back({w, l});
    return std::nullopt;
  });
  NOTIFYICONDATAA data{};
  data.cbSize = 488;  // as programs built for the older shell pass it
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = tray;
  data.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  std::strcpy(data.szTip, "Orvane Audio Center");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));  // already there
  data.uFlags = NIF_TIP;
  std::strcpy(data.szTip, "Muted");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
  auto icons = w32sim::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].Tip, "Muted");
  EXPECT_EQ(icons[0].CallbackMessage, tray);
  EXPECT_EQ(icons[0].Icon, data.hIcon);

  EXPECT_TRUE(w32sim::ClickTrayIcon(window, 1, WM_RBUTTONUP));
  EXPECT_TRUE(w32sim::ClickTrayIcon(window, 1, WM_LBUTTONDBLCLK));
  EXPECT_FALSE(w32sim::ClickTrayIcon(window, 2, WM_RBUTTONUP));
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(callbacks, (std::vector<std::pair<WPARAM, LPARAM>>{{1, WM_RBUTTONUP}, {1, WM_LBUTTONDBLCLK}}));

  data.cbSize = 60;  // shorter than the tip's end
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
  data.cbSize = sizeof data;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
  data.uFlags = NIF_MESSAGE;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(w32sim::TrayIcons().empty());  // gone with its window
}

}  // namespace
