// The application's resource script as the program loads it: every template
// of resource.h found and made into a dialog, the tray menu with its
// commands, the window icon (a picture, drawn) and the page cursor; control
// ids unique within each template.
#include <gtest/gtest.h>

#include <set>

#include "app/resources/app_resources.h"
#include "app/resources/resource.h"
#include "tests/support/user_fixture.h"

namespace {

class AppResourcesTest : public ktest::UserTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AddAppResources(nullptr)); }
};

TEST_F(AppResourcesTest, TemplatesAreFoundAndBecomeDialogs) {
  for (WORD id : {IDD_DRIVER_PARAMS_IO, IDD_ASIO_CONFIG, IDD_STATUS_PANEL, IDD_DSP_INFO, IDD_USB_MONITOR}) {
    const rc::Dialog* made = FindAppDialog(id);
    ASSERT_NE(made, nullptr) << id;
    std::set<int> ids;
    for (const rc::Control& c : made->controls) EXPECT_TRUE(ids.insert(c.id).second) << id << " control " << c.id;
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), RT_DIALOG);
    ASSERT_NE(found, nullptr) << id;
    auto* dialogTemplate = static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(nullptr, found)));
    HWND dialog = CreateDialogIndirectParamA(nullptr, dialogTemplate, nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr) << id;
    for (const rc::Control& c : made->controls) EXPECT_NE(GetDlgItem(dialog, c.id), nullptr) << id << " control " << c.id;
    EXPECT_TRUE(DestroyWindow(dialog));
  }
  EXPECT_EQ(FindAppDialog(1), nullptr);
}

TEST_F(AppResourcesTest, TrayMenuIconAndCursor) {
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_TRAY_MENU));
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(GetMenuItemCount(popup), 4);
  const UINT commands[] = {ID_TRAY_RESTORE, 0, IDM_ABOUTBOX, ID_TRAY_EXIT};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(GetMenuItemID(popup, i), commands[i]) << i;
  char text[32];
  GetMenuStringA(popup, ID_TRAY_EXIT, text, sizeof text, MF_BYCOMMAND);
  EXPECT_STREQ(text, "E&xit");
  EXPECT_TRUE(DestroyMenu(menu));

  EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME)), nullptr);
  HANDLE cursor = LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDC_PAGE_HAND), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE);
  ASSERT_NE(cursor, nullptr);
  // A cursor handle fits the 32-bit class call the skinned button makes.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(cursor) >> 31, 0u);
}

// The icon drawn on a white ground: a picture of several colours whose
// rounded corners let the ground through, not a flat square.
TEST_F(AppResourcesTest, WindowIconIsAPicture) {
  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
  ASSERT_NE(icon, nullptr);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, 32, 32};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ASSERT_TRUE(DrawIcon(dc, 0, 0, icon));
  std::set<COLORREF> colours;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) colours.insert(GetPixel(dc, x, y));
  }
  EXPECT_GE(colours.size(), 8u);
  for (POINT corner : {POINT{0, 0}, POINT{31, 0}, POINT{0, 31}, POINT{31, 31}}) {
    EXPECT_EQ(GetPixel(dc, corner.x, corner.y), RGB(255, 255, 255)) << corner.x << "," << corner.y;
  }
  EXPECT_NE(GetPixel(dc, 16, 28), RGB(255, 255, 255));  // the body under the speaker
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
