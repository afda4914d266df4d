// The page base: a page is a device-event listener for exactly its
// lifetime and a refresh request runs its own RefreshState; its window loads
// the page cursor on creation and frees it on destruction; the off-screen DC
// holds a bitmap of the client size, remade (not leaked) on each call; the
// skin's name, rectangle and background are kept.
#include "app/shell/skin/base_wnd.h"

#include "app/device/dev_event_instance.h"
#include "app/resources/app_resources.h"
#include "app/resources/resource.h"
#include "tests/app/shell/skin/skin_window_fixture.h"

namespace {

class CTestPage : public CBaseWnd {
 public:
  int m_refreshes = 0;
  int m_modeChanges = 0;
  void RefreshState() override { ++m_refreshes; }
  void OnAppModeChange() override { ++m_modeChanges; }
  using CBaseWnd::m_hCursor;
  using CBaseWnd::m_pMemDC;
  using CBaseWnd::m_rcPage;
  using CBaseWnd::m_rcText;
};

class BaseWndTest : public skintest::SkinWindowTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(AddAppResources(nullptr)); }
};

TEST_F(BaseWndTest, APageListensForItsLifetimeAndRefreshesItself) {
  int modeChangesSeen = 0;
  {
    CTestPage page;
    CDevEventInstance::GetInstance()->NotifyAppModeChange();
    EXPECT_EQ(page.m_modeChanges, 1);
    static_cast<CDevEventNotify&>(page).OnRefresh(17);
    EXPECT_EQ(page.m_refreshes, 1);
    modeChangesSeen = page.m_modeChanges;
  }
  EXPECT_EQ(modeChangesSeen, 1);
  CDevEventInstance::GetInstance()->NotifyAppModeChange();  // the page is gone from the list

  CBaseWnd plain;  // the base's refresh does nothing
  static_cast<CDevEventNotify&>(plain).OnRefresh(0);
  EXPECT_EQ(plain.GetName(), CString(""));
  EXPECT_EQ(plain.GetBackground(), nullptr);
}

TEST_F(BaseWndTest, TheWindowHoldsThePageCursorAndAnOffScreenDcOfItsSize) {
  HWND host = CreateWindowExA(0, "Static", "host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  CTestPage page;
  ASSERT_TRUE(page.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(10, 20, 130, 100), CWnd::FromHandle(host), 3390));
  const HCURSOR pageCursor = ::LoadCursorA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDC_PAGE_HAND));
  ASSERT_NE(pageCursor, nullptr);
  EXPECT_EQ(page.m_hCursor, pageCursor);

  const size_t before = w32sim::LiveGdiObjectCount();
  for (int round = 0; round < 2; ++round) {
    page.PrepareMemDC();
    ASSERT_NE(page.m_pMemDC, nullptr);
    BITMAP bitmap = {};
    ASSERT_NE(GetObjectA(GetCurrentObject(page.m_pMemDC->m_hDC, OBJ_BITMAP), sizeof bitmap, &bitmap), 0);
    EXPECT_EQ(bitmap.bmWidth, 120);
    EXPECT_EQ(bitmap.bmHeight, 80);
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), before + 2) << "a DC and its bitmap, once";
  }
  page.FreeMemDC();
  EXPECT_EQ(page.m_pMemDC, nullptr);
  EXPECT_EQ(w32sim::LiveGdiObjectCount(), before);

  EXPECT_TRUE(page.DestroyWindow());
  EXPECT_EQ(page.m_hCursor, nullptr);
  DestroyWindow(host);
}

TEST_F(BaseWndTest, InitSkinKeepsNameRectangleLayoutAndBackground) {
  WriteWhole("C:\\Program Files\\Orvane\\page.bmp", skintest::SolidBmp(466, 251, 10, 20, 30));
  CTestPage page;
  page.InitSkin(CRect(27, 54, 493, 305), "Mixer", "C:\\Program Files\\Orvane\\page.bmp", 5, 6, 7, 8);
  EXPECT_EQ(page.GetName(), CString("Mixer"));
  EXPECT_EQ(page.m_rcPage, CRect(27, 54, 493, 305));
  EXPECT_EQ(page.m_rcText, CRect(5, 6, 7, 8));
  ASSERT_NE(page.GetBackground(), nullptr);
  EXPECT_EQ(page.GetBackground()->GetWidth(), 466u);
  // A file that cannot be read leaves an empty bitmap.
  page.InitSkin(CRect(0, 0, 1, 1), "Effect", "C:\\Program Files\\Orvane\\missing.png", 0, 0, 0, 0);
  ASSERT_NE(page.GetBackground(), nullptr);
  EXPECT_EQ(page.GetBackground()->GetWidth(), 0u);
  EXPECT_NE(page.GetBackground()->GetLastStatus(), Gdiplus::Ok);
}

}  // namespace
