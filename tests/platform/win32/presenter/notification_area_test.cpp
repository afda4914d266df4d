// The notification area on X, used as a person uses it (XTest at the icons'
// places on the screen): with a tray manager running, each icon is docked
// into its tray with its tip as the window's name and its icon drawn; a
// double click and a right click reach the program as the icon's callback
// message (wParam the id, lParam the mouse message, the double click made by
// the notification area) with the cursor where the click was; without a
// manager (or once it ends) the icons show in the presenter's own small
// window at the screen's bottom-right corner and take clicks the same way;
// an icon deleted, or its window destroyed, leaves the screen.
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <resource_script.h>

#include "tests/platform/win32/presenter/presenter_fixture.h"
#include "tests/platform/win32/presenter/x_tray_manager.h"
#include "tests/support/machine_wait.h"

namespace {

constexpr WORD kBlueIcon = 5101, kPictureIcon = 5102;
constexpr uint32_t kBlue = 0xFF1E64B4;
// A picture of four quadrants (top left, top right, bottom left, bottom
// right): where each colour lands shows the picture drawn, not a flat square.
constexpr uint32_t kQuadrants[4] = {0xFFE02020, 0xFF20C040, 0xFF2040E0, 0xFFF0F0F0};
constexpr int kPictureSide = 16;

std::vector<uint32_t> QuadrantPicture() {
  std::vector<uint32_t> pixels;
  for (int y = 0; y < kPictureSide; ++y) {
    for (int x = 0; x < kPictureSide; ++x) pixels.push_back(kQuadrants[(y >= kPictureSide / 2) * 2 + (x >= kPictureSide / 2)]);
  }
  return pixels;
}
constexpr UINT kCallback = WM_APP + 7;

struct Callback {
  WPARAM id;
  LPARAM mouse;
  bool operator==(const Callback&) const = default;
};

class NotificationAreaTest : public ktest::PresenterTest {
 protected:
  void SetUp() override {
    ktest::PresenterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rc::Script script;
    script.icons.push_back({kBlueIcon, 16, 16, kBlue, {0, 0}});
    script.icons.push_back({kPictureIcon, kPictureSide, kPictureSide, kBlue, {0, 0}, QuadrantPicture()});
    ASSERT_TRUE(rc::AddResourceScript(nullptr, script));
    owner_ = MakeWindow("tray owner", WS_POPUP, nullptr, [this](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
      if (m == kCallback) calls_.push_back({w, l});
      return std::nullopt;
    });
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    if (owner_ != nullptr && IsWindow(owner_)) DestroyWindow(owner_);
    ktest::PresenterTest::TearDown();
  }

  BOOL Icon(DWORD message, UINT id, const char* tip, WORD resource = kBlueIcon) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = owner_;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kCallback;
    data.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resource));
    std::strncpy(data.szTip, tip, sizeof data.szTip - 1);
    return Shell_NotifyIconA(message, &data);
  }

  // The pointer to the middle of an X window, then clicks there; the
  // callbacks that came, moves left out.
  std::vector<Callback> ClickOn(unsigned long window, std::initializer_list<unsigned> buttons, POINT* at = nullptr) {
    ktest::XTestInput::Rect place;
    EXPECT_TRUE(input_->RootRect(window, &place));
    const POINT middle{place.CentreX(), place.CentreY()};
    if (at != nullptr) *at = middle;
    for (unsigned button : buttons) input_->Click(middle.x, middle.y, button);
    EXPECT_TRUE(w32sim::PresenterSync());
    calls_.clear();
    ktest::Pump();
    std::vector<Callback> clicks;
    moves_ = 0;
    for (const Callback& c : calls_) {
      if (c.mouse == WM_MOUSEMOVE) {
        ++moves_;
      } else {
        clicks.push_back(c);
      }
    }
    return clicks;
  }

  // Another client's doing reaches the presenter in its own time: looked
  // for after each of its passes, 60 s of the host's time at most.
  template <typename Seen>
  bool WaitFor(Seen seen) {
    return ktest::WaitForOtherSide([&] { return w32sim::PresenterSync() && seen(); }, {});
  }

  // The icon's colour fills the middle of its window on the server.
  void ExpectIconDrawn(unsigned long window) {
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = x_->Grab(window, &width, &height);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels[static_cast<size_t>(height / 2) * width + width / 2], kBlue & 0xFFFFFFu);
  }

  HWND owner_ = nullptr;
  std::vector<Callback> calls_;
  int moves_ = 0;
};

const std::vector<Callback> kDoubleThenRight = {{1, WM_LBUTTONDOWN}, {1, WM_LBUTTONUP},   {1, WM_LBUTTONDBLCLK},
                                                {1, WM_LBUTTONUP},   {1, WM_RBUTTONDOWN}, {1, WM_RBUTTONUP}};

TEST_F(NotificationAreaTest, DockedIconTakesClicksAndLeavesWhenDeleted) {
  // A desktop's tray starts after the program: the icon goes there.
  ktest::XTrayManager tray(server_->display(), 40, 40);
  ASSERT_TRUE(tray.ok());
  ASSERT_TRUE(Icon(NIM_ADD, 1, "Kestrel volume"));
  const unsigned long docked = tray.WaitDocked("Kestrel volume");
  ASSERT_NE(docked, 0u) << "the icon was not docked";
  EXPECT_EQ(tray.requests(), 1);
  ASSERT_TRUE(w32sim::PresenterSync());
  ExpectIconDrawn(docked);
  EXPECT_EQ(input_->FindByTitle("Notification area"), 0u);  // no window of our own beside the tray

  POINT at{};
  EXPECT_EQ(ClickOn(docked, {1, 1, 3}, &at), kDoubleThenRight);
  EXPECT_GT(moves_, 0);  // the pointer coming over it
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, at.x);  // where a menu for the right click opens
  EXPECT_EQ(cursor.y, at.y);

  // The tip changed: the docked window's name follows.
  ASSERT_TRUE(Icon(NIM_MODIFY, 1, "Kestrel muted"));
  ASSERT_TRUE(w32sim::PresenterSync());
  EXPECT_EQ(x_->ViewableChildren(tray.window()).size(), 1u);
  EXPECT_NE(input_->FindByTitle("Kestrel muted"), 0u);

  ASSERT_TRUE(Icon(NIM_DELETE, 1, ""));
  ASSERT_TRUE(w32sim::PresenterSync());
  EXPECT_TRUE(x_->ViewableChildren(tray.window()).empty());
  EXPECT_EQ(input_->FindByTitle("Kestrel muted"), 0u);
}

// A tray sizes a docked window by its size hints (without them, one pixel
// wide in some trays); the icon's picture is drawn in it, and a top-level
// window's icon is given to the desktop as _NET_WM_ICON.
TEST_F(NotificationAreaTest, DockedIconAsksForItsSizeAndShowsItsPicture) {
  ktest::XTrayManager tray(server_->display(), 40, 40);
  ASSERT_TRUE(tray.ok());
  ASSERT_TRUE(Icon(NIM_ADD, 1, "Kestrel picture", kPictureIcon));
  const unsigned long docked = tray.WaitDocked("Kestrel picture");
  ASSERT_NE(docked, 0u);
  ktest::XClient::SizeHints hints;
  ASSERT_TRUE(x_->NormalHints(docked, &hints)) << "no WM_NORMAL_HINTS";
  EXPECT_GE(hints.minWidth, 16);
  EXPECT_EQ(hints.minHeight, hints.minWidth);
  EXPECT_EQ(hints.baseWidth, hints.minWidth);
  EXPECT_EQ(hints.baseHeight, hints.minHeight);

  ASSERT_TRUE(w32sim::PresenterSync());
  int width = 0, height = 0;
  const std::vector<uint32_t> shown = x_->Grab(docked, &width, &height);
  ASSERT_FALSE(shown.empty());
  // Three pixels either side of the middle: inside each quadrant of the centred picture.
  const int dx[4] = {-3, 2, -3, 2}, dy[4] = {-3, -3, 2, 2};
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(shown[static_cast<size_t>(height / 2 + dy[q]) * width + width / 2 + dx[q]], kQuadrants[q] & 0xFFFFFFu)
        << "quadrant " << q;
  }

  HWND top = MakeWindow("window with an icon", WS_POPUP);
  ASSERT_NE(top, nullptr);
  SendMessageA(top, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kPictureIcon))));
  SetWindowPos(top, nullptr, 100, 100, 60, 40, SWP_NOZORDER | SWP_SHOWWINDOW);
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long x = x_->FindShown("window with an icon");
  ASSERT_NE(x, 0u);
  const std::vector<uint32_t> icon = x_->NetWmIcon(x);
  ASSERT_EQ(icon.size(), 2u + kPictureSide * kPictureSide);
  EXPECT_EQ(icon[0], static_cast<uint32_t>(kPictureSide));
  EXPECT_EQ(icon[1], static_cast<uint32_t>(kPictureSide));
  EXPECT_EQ(std::vector<uint32_t>(icon.begin() + 2, icon.end()), QuadrantPicture());
  DestroyWindow(top);
  ASSERT_TRUE(Icon(NIM_DELETE, 1, ""));
}

TEST_F(NotificationAreaTest, WithoutATrayTheIconsShowInAWindowOfTheirOwn) {
  ASSERT_TRUE(Icon(NIM_ADD, 1, "first icon"));
  ASSERT_TRUE(Icon(NIM_ADD, 2, "second icon"));
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long area = input_->FindByTitle("Notification area");
  ASSERT_NE(area, 0u);
  ktest::XTestInput::Rect place;
  ASSERT_TRUE(input_->RootRect(area, &place));
  EXPECT_EQ(place.x + place.width, 320);  // the screen's bottom-right corner
  EXPECT_EQ(place.y + place.height, 240);
  const unsigned long first = input_->FindByTitle("first icon"), second = input_->FindByTitle("second icon");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(x_->ViewableChildren(area).size(), 2u);
  ktest::XTestInput::Rect a, b;
  ASSERT_TRUE(input_->RootRect(first, &a));
  ASSERT_TRUE(input_->RootRect(second, &b));
  EXPECT_LT(a.x, b.x);  // in the order added
  ExpectIconDrawn(first);

  EXPECT_EQ(ClickOn(second, {3}), (std::vector<Callback>{{2, WM_RBUTTONDOWN}, {2, WM_RBUTTONUP}}));
  EXPECT_EQ(ClickOn(first, {1, 1}),
            (std::vector<Callback>{{1, WM_LBUTTONDOWN}, {1, WM_LBUTTONUP}, {1, WM_LBUTTONDBLCLK}, {1, WM_LBUTTONUP}}));

  ASSERT_TRUE(Icon(NIM_DELETE, 2, ""));
  ASSERT_TRUE(w32sim::PresenterSync());
  EXPECT_EQ(input_->FindByTitle("second icon"), 0u);
  EXPECT_EQ(x_->ViewableChildren(area).size(), 1u);
  // The icon's window destroyed: the icon goes, and the area with its last icon.
  ASSERT_TRUE(DestroyWindow(owner_));
  ASSERT_TRUE(w32sim::PresenterSync());
  EXPECT_EQ(input_->FindByTitle("first icon"), 0u);
  EXPECT_EQ(input_->FindByTitle("Notification area"), 0u);
}

TEST_F(NotificationAreaTest, IconsMoveToTheirOwnWindowWhenTheTrayEnds) {
  auto tray = std::make_unique<ktest::XTrayManager>(server_->display(), 40, 40);
  ASSERT_TRUE(tray->ok());
  ASSERT_TRUE(Icon(NIM_ADD, 1, "Kestrel volume"));
  ASSERT_NE(tray->WaitDocked("Kestrel volume"), 0u);
  tray.reset();  // the desktop's tray ends
  unsigned long area = 0;
  ASSERT_TRUE(WaitFor([&] { return (area = input_->FindByTitle("Notification area")) != 0; }));
  const std::vector<unsigned long> icons = x_->ViewableChildren(area);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(input_->FindByTitle("Kestrel volume"), icons[0]);
  EXPECT_EQ(ClickOn(icons[0], {1, 1, 3}), kDoubleThenRight);
  ASSERT_TRUE(Icon(NIM_DELETE, 1, ""));
  ASSERT_TRUE(w32sim::PresenterSync());
  EXPECT_EQ(input_->FindByTitle("Notification area"), 0u);
}

// A program starts its presenter from DISPLAY at its first icon or window.
// When that display refuses (an X server still starting, or resetting as its
// last client left), the next icon tries again: the program is not left
// without a screen for the rest of its life.
class PresenterFromEnvironmentTest : public ktest::UserTest {
 protected:
  void TearDown() override {
    w32sim::StopPresenter();
    if (saved_.has_value()) {
      setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    ktest::UserTest::TearDown();
  }
  std::optional<std::string> saved_ = std::getenv("DISPLAY") != nullptr
                                          ? std::optional<std::string>(std::getenv("DISPLAY"))
                                          : std::nullopt;
};

TEST_F(PresenterFromEnvironmentTest, AnIconAddedAfterTheDisplayRefusedStartsThePresenter) {
  ktest::XvfbServer server;
  if (!server.Start(320, 240)) GTEST_SKIP() << "Xvfb is not installed";
  unsetenv("KESTREL_PRESENTER");
  const HWND owner = MakeWindow("tray owner", WS_POPUP, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  auto add = [&](UINT id) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = id;
    data.uFlags = NIF_TIP;
    std::strcpy(data.szTip, "Kestrel");
    return Shell_NotifyIconA(NIM_ADD, &data);
  };
  setenv("DISPLAY", "unix:65432", 1);  // no server there
  ASSERT_TRUE(add(1));
  EXPECT_FALSE(w32sim::PresenterRunning());
  setenv("DISPLAY", server.display().c_str(), 1);
  ASSERT_TRUE(add(2));
  EXPECT_TRUE(w32sim::PresenterRunning());
  DestroyWindow(owner);
  w32sim::StopPresenter();  // before its server goes
}

}  // namespace
