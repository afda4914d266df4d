// The skinned dialog on the default skin: the window takes the skin's size,
// its outline is the mask's non-white pixels (drawing and hit testing both:
// a press in a cut corner reaches the window below), the body paints the
// skin image and drags the window; mask failures report and keep the window;
// mouse messages reach the tooltip only while it exists and the point lies
// over the dialog; the drag hit test turns client area into caption.
#include "app/shell/skin/skin_dialog.h"

#include <resource_script.h>

#include <memory>

#include "app/shell/common/gdiplus_text.h"
#include "tests/app/shell/skin/skin_window_fixture.h"

namespace {

using skintest::kSkinFolder;

enum SkinDialogId : WORD { kSkinnedDialog = 7101, kDragDialog = 7102 };
enum : int { kButton = 1001 };

class CTestSkinDialog : public CSkinDialog {
 public:
  CTestSkinDialog(CString image, CString mask, bool withTip = false)
      : CSkinDialog(kSkinnedDialog, nullptr), m_image(image), m_mask(mask), m_withTip(withTip) {}
  using CSkinDialog::m_rgn;
  using CSkinDialog::m_toolTip;

 protected:
  BOOL OnInitDialog() override {
    CSkinDialog::OnInitDialog();
    if (m_withTip) m_toolTip.Create(this);
    SetSkin(m_image, m_mask);
    return TRUE;
  }

 private:
  CString m_image, m_mask;
  bool m_withTip;
};

// A borderless dialog that drags by its body, with one button on it.
class CDragDialog : public CSkinDialog {
 public:
  CDragDialog() : CSkinDialog(kDragDialog, nullptr) {}

 protected:
  afx_msg LRESULT OnNcHitTest(CPoint point) { return OnNcHitTestDragClient(this, point); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDragDialog, CSkinDialog)
  ON_WM_NCHITTEST()
END_MESSAGE_MAP()

class SkinDialogTest : public skintest::SkinWindowTest {
 protected:
  static void SetUpTestSuite() {
    rc::AddResourceScript(nullptr, rc::Script{{{kSkinnedDialog, 0, 0, 50, 30, WS_POPUP | WS_VISIBLE, 0, "", "MS Sans Serif", 8, {}},
                                               {kDragDialog, 0, 0, 100, 60, WS_POPUP | WS_VISIBLE, 0, "", "MS Sans Serif", 8,
                                                {{"Button", "OK", kButton, 10, 10, 40, 14, WS_VISIBLE}}}},
                                              {}, {}, {}, {}, {}});
  }
  static std::string Skin(const char* file) { return std::string(kSkinFolder) + file; }
  // A window under everything the test makes, covering the screen's corner.
  static HWND MakeBelow() {
    return CreateWindowExA(0, "Static", "below", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 700, nullptr, nullptr, nullptr,
                           nullptr);
  }
};

TEST_F(SkinDialogTest, TheDefaultSkinSizesShapesAndPaintsTheWindow) {
  WriteDefaultSkin();
  HWND below = MakeBelow();
  CTestSkinDialog dialog(Skin("main.jpg").c_str(), Skin("Mask.bmp").c_str());
  ASSERT_TRUE(dialog.Create(kSkinnedDialog));
  dialog.SetWindowPos(nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  dialog.UpdateWindow();
  Pump();

  // The size is the skin image's.
  Gdiplus::Bitmap body(AnsiToWide(Skin("main.jpg")).data());
  const int w = static_cast<int>(body.GetWidth()), h = static_cast<int>(body.GetHeight());
  ASSERT_GT(w, 0);
  CRect r;
  dialog.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), w);
  EXPECT_EQ(r.Height(), h);
  EXPECT_EQ(dialog.GetSkinSize(), CSize(w, h));

  // The window's region and the dialog's copy are the mask's non-white pixels.
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  ASSERT_EQ(GetWindowRgn(dialog.m_hWnd, shape), COMPLEXREGION);
  EXPECT_TRUE(EqualRgn(shape, dialog.m_rgn));
  auto mask = static_cast<HBITMAP>(LoadImageA(nullptr, Skin("Mask.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(mask, nullptr);
  HDC maskDc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(maskDc, mask);
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool kept = GetPixel(maskDc, x, y) != RGB(255, 255, 255);
      if ((PtInRegion(shape, x, y) != FALSE) != kept) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  SelectObject(maskDc, old);
  DeleteDC(maskDc);
  DeleteObject(mask);
  DeleteObject(shape);

  // Drawn: the skin image in the body, nothing in the cut corners.
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(dialog.m_hWnd, &image));
  EXPECT_EQ(image.At(0, 0) >> 24, 0u);
  EXPECT_EQ(image.At(w - 1, h - 1) >> 24, 0u);
  for (const POINT p : {POINT{w / 2, h / 2}, POINT{w / 4, h / 3}, POINT{w - 30, h - 30}}) {
    Gdiplus::Color expected;
    body.GetPixel(p.x, p.y, &expected);
    EXPECT_EQ(image.At(p.x, p.y), expected.GetValue() | 0xFF000000u) << p.x << "," << p.y;
  }

  // A press in a cut corner lands on the window below; one on the body on the dialog.
  EXPECT_EQ(w32sim::InjectScreenClick({r.left + 1, r.top + 1}), below);
  EXPECT_EQ(w32sim::InjectScreenClick({r.right - 2, r.bottom - 2}), below);
  EXPECT_EQ(w32sim::InjectScreenClick({r.left + w / 2, r.top + h / 2}), dialog.m_hWnd);
  Pump();
  EXPECT_TRUE(dialog.DestroyWindow());
  DestroyWindow(below);
}

TEST_F(SkinDialogTest, ADragOnTheBodyMovesTheWindow) {
  WriteDefaultSkin();
  CTestSkinDialog dialog(Skin("Common\\Dialog.jpg").c_str(), "");
  ASSERT_TRUE(dialog.Create(kSkinnedDialog));
  dialog.SetWindowPos(nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Pump();
  CRect before, after;
  dialog.GetWindowRect(&before);
  w32sim::InjectDrag(dialog.m_hWnd, {40, 30}, {90, 60}, 2);
  Pump();
  dialog.GetWindowRect(&after);
  EXPECT_EQ(after.left, before.left + 50);
  EXPECT_EQ(after.top, before.top + 30);
  EXPECT_EQ(after.Size(), before.Size());
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_TRUE(dialog.DestroyWindow());
}

TEST_F(SkinDialogTest, MaskFailuresReportAndKeepTheWindow) {
  WriteDefaultSkin();
  // A missing mask: "Region Unload", no outline; the size is the image's.
  w32sim::ScriptMessageBoxAnswers({IDOK});
  CTestSkinDialog missing(Skin("Common\\Dialog.jpg").c_str(), Skin("NoSuchMask.bmp").c_str());
  ASSERT_TRUE(missing.Create(kSkinnedDialog));
  Pump();
  auto boxes = w32sim::TakeShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Region Unload");
  EXPECT_EQ(boxes[0].Caption, "Hata");
  EXPECT_EQ(boxes[0].Type, static_cast<UINT>(MB_OK));
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(missing.m_hWnd, shape), ERROR);
  Gdiplus::Bitmap body(AnsiToWide(Skin("Common\\Dialog.jpg")).data());
  EXPECT_EQ(missing.GetSkinSize(), CSize(static_cast<int>(body.GetWidth()), static_cast<int>(body.GetHeight())));
  EXPECT_TRUE(missing.DestroyWindow());

  // An all-white mask: an empty outline, so nothing of the window shows or
  // takes the mouse, but it lives on; the mask's size is the window's.
  WriteWhole("C:\\Program Files\\Orvane\\white.bmp", skintest::SolidBmp(30, 20, 255, 255, 255));
  CTestSkinDialog white("", "C:\\Program Files\\Orvane\\white.bmp");
  ASSERT_TRUE(white.Create(kSkinnedDialog));
  Pump();
  EXPECT_TRUE(w32sim::TakeShownMessageBoxes().empty());
  EXPECT_EQ(GetWindowRgn(white.m_hWnd, shape), NULLREGION);
  EXPECT_EQ(white.GetSkinSize(), CSize(30, 20));
  CRect r;
  white.GetWindowRect(&r);
  EXPECT_EQ(r.Size(), CSize(30, 20));
  EXPECT_NE(WindowFromPoint(CPoint(r.left + 10, r.top + 10)), white.m_hWnd);
  EXPECT_TRUE(IsWindow(white.m_hWnd));
  DeleteObject(shape);
  EXPECT_TRUE(white.DestroyWindow());
}

TEST_F(SkinDialogTest, MouseMessagesReachTheTooltipOnlyOverTheDialog) {
  WriteDefaultSkin();
  // The base makes no tooltip window: nothing is relayed, nothing breaks.
  CTestSkinDialog plain(Skin("Common\\Dialog.jpg").c_str(), "");
  ASSERT_TRUE(plain.Create(kSkinnedDialog));
  EXPECT_FALSE(IsWindow(plain.m_toolTip.m_hWnd));
  plain.RelayToolTipEvent(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(plain.DestroyWindow());

  CTestSkinDialog dialog(Skin("Common\\Dialog.jpg").c_str(), "", true);
  ASSERT_TRUE(dialog.Create(kSkinnedDialog));
  Pump();
  HWND tip = dialog.m_toolTip.m_hWnd;
  ASSERT_TRUE(IsWindow(tip));
  CRect client;
  dialog.GetClientRect(&client);
  auto tipMessages = [&](const std::vector<w32sim::TracedMessage>& trace) {
    std::vector<std::pair<UINT, WPARAM>> seen;
    for (const auto& m : trace) {
      if (m.Window == tip && (m.Message == TTM_ACTIVATE || m.Message == TTM_RELAYEVENT)) seen.push_back({m.Message, m.WParam});
    }
    return seen;
  };
  using Seen = std::vector<std::pair<UINT, WPARAM>>;
  const Seen relayed{{TTM_ACTIVATE, TRUE}, {TTM_RELAYEVENT, 0}};
  const Seen off{{TTM_ACTIVATE, FALSE}};

  // Moves and presses through the dialog's own handlers.
  w32sim::StartMessageTrace();
  w32sim::InjectMouseMove(dialog.m_hWnd, 10, 10);
  Pump();
  EXPECT_EQ(tipMessages(w32sim::StopMessageTrace()), relayed);
  // The x limit: the client width + 2.
  const struct {
    int x;
    Seen expected;
  } cases[] = {{client.Width() + 2, relayed}, {client.Width() + 3, off}, {0, relayed}};
  for (const auto& c : cases) {
    w32sim::StartMessageTrace();
    dialog.RelayToolTipEvent(WM_MOUSEMOVE, 0, MAKELPARAM(c.x, 4));
    EXPECT_EQ(tipMessages(w32sim::StopMessageTrace()), c.expected) << c.x;
  }
  EXPECT_TRUE(dialog.DestroyWindow());
}

TEST_F(SkinDialogTest, TheDragHitTestTurnsClientIntoCaption) {
  CDragDialog dialog;
  ASSERT_TRUE(dialog.Create(kDragDialog));
  dialog.SetWindowPos(nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  CRect r;
  dialog.GetWindowRect(&r);
  auto hit = [&](int x, int y) { return dialog.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
  EXPECT_EQ(hit(r.left + 2, r.bottom - 2), HTCAPTION);
  EXPECT_EQ(hit(r.left - 5, r.top + 5), HTNOWHERE);  // outside: unchanged
  // Cut by a region, a point is outside the window again.
  dialog.SetWindowRgn(CreateRectRgn(10, 0, r.Width(), r.Height()), FALSE);
  EXPECT_EQ(hit(r.left + 2, r.bottom - 2), HTNOWHERE);
  // A drag on the body moves it; on the button it does not.
  CWnd* button = dialog.GetDlgItem(kButton);
  ASSERT_NE(button, nullptr);
  w32sim::InjectDrag(button->m_hWnd, {3, 3}, {33, 23}, 1);
  Pump();
  CRect after;
  dialog.GetWindowRect(&after);
  EXPECT_EQ(after, r);
  EXPECT_TRUE(dialog.DestroyWindow());
}

}  // namespace
