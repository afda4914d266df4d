// A dialog built the way the skin toolkit builds one: its own erase handler
// then a CPaintDC on the same paint DC, a control taken through GetDlgItem
// and then subclassed (and one through DDX_Control), and the cursor chosen
// by OnSetCursor and by the classes as the mouse moves over it. Also the
// small members the toolkit calls: CFont::CreateFont and GetNextDlgGroupItem.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <resource_script.h>
#include <w32sim/screen.h>

#include "tests/support/user_fixture.h"

namespace {

enum : WORD { kPanelDialog = 150, kHoverCursor = 5049 };
enum : int { kMenuButton = 1003, kWebLink = 1004, kFirstRadio = 1010, kSecondRadio = 1011, kThirdRadio = 1012 };
constexpr COLORREF kBackground = RGB(20, 40, 60), kFace = RGB(200, 180, 40);
const CRect kFaceRect(10, 10, 40, 30);

const rc::Script& Script() {
  static const rc::Script script{
      {{kPanelDialog, 0, 0, 200, 100, WS_POPUP | WS_VISIBLE, 0, "", "MS Sans Serif", 8,
        {{"Button", "Menu", kMenuButton, 100, 10, 40, 14, WS_VISIBLE},
         {"Button", "www", kWebLink, 100, 40, 40, 14, WS_VISIBLE},
         {"Button", "A", kFirstRadio, 10, 60, 30, 10, WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON},
         {"Button", "B", kSecondRadio, 50, 60, 30, 10, WS_VISIBLE | BS_AUTORADIOBUTTON},
         {"Button", "C", kThirdRadio, 90, 60, 30, 10, WS_VISIBLE | BS_AUTORADIOBUTTON}}}},
      {},
      {},
      {{kHoverCursor, 32, 32, 0xFF2050A0, {4, 2}}},
      {},
      {}};
  return script;
}

class CSkinnedPanel : public CDialog {
 public:
  CSkinnedPanel() : CDialog(kPanelDialog) {}
  CButton m_menu;
  CButton m_link;
  CWnd* m_menuSeenFirst = nullptr;  // GetDlgItem's answer before the subclassing
  CDC* m_eraseDc = nullptr;
  int m_erased = 0, m_painted = 0;
  bool m_eraseDcStillGood = false;

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kWebLink, m_link); }
  BOOL OnInitDialog() override {
    m_menuSeenFirst = GetDlgItem(kMenuButton);
    m_menu.SubclassDlgItem(kMenuButton, this);
    GetDlgItem(kWebLink);  // a temporary wrapper first, then DDX_Control attaches its own
    return CDialog::OnInitDialog();
  }
  BOOL OnEraseBkgnd(CDC* dc) {
    ++m_erased;
    m_eraseDc = dc;
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, kBackground);
    return TRUE;
  }
  void OnPaint() {
    CPaintDC dc(this);  // the erase handler's DC is this one's handle
    ++m_painted;
    m_eraseDcStillGood = m_eraseDc != nullptr && m_eraseDc->m_hDC == dc.m_hDC;
    dc.FillSolidRect(&kFaceRect, kFace);
  }
  BOOL OnSetCursor(CWnd* window, UINT hit, UINT message) {
    if (window == &m_link) {
      ::SetCursor(::LoadCursorA(nullptr, IDC_HAND));
      return TRUE;
    }
    return CDialog::OnSetCursor(window, hit, message);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSkinnedPanel, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()

class SkinnedDialogTest : public ktest::UserTest {
 protected:
  static void SetUpTestSuite() { rc::AddResourceScript(nullptr, Script()); }
  void TearDown() override {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    ktest::UserTest::TearDown();
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
};

TEST_F(SkinnedDialogTest, EraseThenPaintDcAndGetDlgItemThenSubclassComplete) {
  CSkinnedPanel panel;
  ASSERT_TRUE(panel.Create(kPanelDialog));
  panel.UpdateWindow();
  Pump();
  EXPECT_GE(panel.m_erased, 1);
  EXPECT_GE(panel.m_painted, 1);
  EXPECT_TRUE(panel.m_eraseDcStillGood);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(panel.m_hWnd, &image));
  EXPECT_EQ(image.At(2, 2) & 0xFFFFFF, static_cast<uint32_t>(0x14283C));  // the erase handler's background
  EXPECT_EQ(image.At(kFaceRect.left + 1, kFaceRect.top + 1) & 0xFFFFFF, static_cast<uint32_t>(0xC8B428));

  // Both controls belong to their members now; the pointer handed out before stays good.
  EXPECT_EQ(CWnd::FromHandlePermanent(panel.m_menu.m_hWnd), &panel.m_menu);
  EXPECT_EQ(CWnd::FromHandle(::GetDlgItem(panel.m_hWnd, kMenuButton)), &panel.m_menu);
  ASSERT_NE(panel.m_menuSeenFirst, nullptr);
  EXPECT_EQ(panel.m_menuSeenFirst->m_hWnd, panel.m_menu.m_hWnd);
  EXPECT_EQ(panel.GetDlgItem(kWebLink), &panel.m_link);
  EXPECT_TRUE(panel.DestroyWindow());
}

TEST_F(SkinnedDialogTest, TheCursorFollowsTheMouseOverTheDialog) {
  CSkinnedPanel panel;
  ASSERT_TRUE(panel.Create(kPanelDialog));
  Pump();
  const HCURSOR arrow = ::LoadCursorA(nullptr, IDC_ARROW), hand = ::LoadCursorA(nullptr, IDC_HAND);
  const HCURSOR hover = ::LoadCursorA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kHoverCursor));
  ASSERT_NE(hover, nullptr);
  // The skinned button's hover: the class cursor swapped through the 32-bit call.
  const DWORD buttonCursor = ::SetClassLong(panel.m_menu.m_hWnd, GCL_HCURSOR,
                                            static_cast<LONG>(reinterpret_cast<LONG_PTR>(hover)));
  EXPECT_EQ(reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(buttonCursor)), arrow);
  ::SetCursor(nullptr);
  struct Step {
    CWnd* over;
    HCURSOR expected;
  } steps[] = {{&panel, arrow}, {&panel.m_link, hand}, {&panel.m_menu, hover}, {&panel, arrow}};
  for (const Step& s : steps) {
    w32sim::InjectMouseMove(s.over->m_hWnd, 3, 3);
    Pump();
    EXPECT_EQ(::GetCursor(), s.expected);
  }
  ::SetClassLong(panel.m_menu.m_hWnd, GCL_HCURSOR, static_cast<LONG>(buttonCursor));
  ::SetCursor(nullptr);
  EXPECT_TRUE(panel.DestroyWindow());
}

TEST_F(SkinnedDialogTest, CreateFontAndTheGroupWalk) {
  CSkinnedPanel panel;
  ASSERT_TRUE(panel.Create(kPanelDialog));
  CFont font;
  ASSERT_TRUE(font.CreateFont(-13, 0, 0, 0, FW_BOLD, FALSE, TRUE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial"));
  LOGFONTA made{};
  ASSERT_EQ(font.GetLogFont(&made), static_cast<int>(sizeof made));
  EXPECT_EQ(made.lfHeight, -13);
  EXPECT_EQ(made.lfWeight, FW_BOLD);
  EXPECT_EQ(made.lfUnderline, TRUE);
  EXPECT_STREQ(made.lfFaceName, "Arial");

  CWnd* first = panel.GetDlgItem(kFirstRadio);
  CWnd* third = panel.GetDlgItem(kThirdRadio);
  EXPECT_EQ(panel.GetNextDlgGroupItem(first)->GetDlgCtrlID(), kSecondRadio);
  EXPECT_EQ(panel.GetNextDlgGroupItem(third)->GetDlgCtrlID(), kFirstRadio);  // round within the group
  EXPECT_EQ(panel.GetNextDlgGroupItem(first, TRUE)->GetDlgCtrlID(), kThirdRadio);
  EXPECT_TRUE(panel.DestroyWindow());
}

}  // namespace
