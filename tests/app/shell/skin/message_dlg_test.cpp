// The message dialog on the default skin (338 x 248), driven inside its modal
// loop: each kind's answer buttons, their places and the default focus; the
// result of each button and key; the close button through a derived
// OnCancel; the window title the main window looks for; the pop-up
// registration that keeps the floating panels disabled while any is up.
#include "app/shell/skin/message_dlg.h"

#include <gtest/gtest.h>
#include <w32sim/user.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "app/resources/app_resources.h"
#include "app/shell/common/popup_dialogs.h"
#include "tests/app/shell/skin/app_texts_fixture.h"

namespace {

constexpr int kAnswerIds[] = {IDOK, IDCANCEL, IDRETRY, IDYES, IDNO};

struct Shown {
  std::map<int, CRect> buttons;  // visible answer buttons: client rectangle
  int focus = 0;
  CRect close;
  CString caption;
  CSize size;
};

CRect ClientRectOf(CWnd& dialog, int id) {
  CRect rect;
  CWnd* item = dialog.GetDlgItem(id);
  if (item == nullptr) return rect;
  item->GetWindowRect(&rect);
  dialog.ScreenToClient(&rect);
  return rect;
}

// What the dialog shows once it has painted.
Shown ShownLook(CDialog& dialog) {
  Shown shown;
  dialog.UpdateWindow();
  for (int id : kAnswerIds) {
    CWnd* item = dialog.GetDlgItem(id);
    if (item != nullptr && item->IsWindowVisible()) shown.buttons[id] = ClientRectOf(dialog, id);
  }
  CWnd* focus = CWnd::GetFocus();
  shown.focus = focus != nullptr ? focus->GetDlgCtrlID() : 0;
  if (CWnd* close = dialog.GetDlgItem(CMessageDlg::kCloseButtonId); close != nullptr && close->IsWindowVisible()) {
    shown.close = ClientRectOf(dialog, CMessageDlg::kCloseButtonId);
  }
  dialog.GetWindowText(shown.caption);
  CRect client;
  dialog.GetClientRect(&client);
  shown.size = client.Size();
  return shown;
}

class MessageDlgTest : public skintest::SkinAppTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    SkinAppTest::SetUp();
    WriteDefaultSkin();
  }
  void TearDown() override {
    CPopupDialogs::GetInstance()->SetFloatingPanels({});
    SkinAppTest::TearDown();
  }
};

TEST_F(MessageDlgTest, EachKindShowsItsButtonsInTheirPlaces) {
  // The 338 x 248 skin: slot 1 at x 77 (338/3 - 35), slot 2 at 189, the
  // button row from y 208 to 236; centred OK at 134; kind 3 at quarters.
  const CRect slot1(77, 208, 147, 236), slot2(189, 208, 259, 236), centred(134, 208, 204, 236);
  const struct {
    int kind;
    std::map<int, CRect> buttons;
    int focus;
  } cases[] = {
      {0, {{IDOK, centred}}, IDOK},
      {1, {{IDOK, slot1}, {IDCANCEL, slot2}}, IDOK},
      {2, {{IDOK, centred}}, IDOK},
      {3, {{IDYES, {49, 208, 119, 236}}, {IDNO, {133, 208, 203, 236}}, {IDCANCEL, {217, 208, 287, 236}}}, IDYES},
      {4, {{IDYES, slot1}, {IDNO, slot2}}, IDYES},
      {5, {{IDRETRY, slot1}, {IDCANCEL, slot2}}, IDRETRY},
      {9, {{IDOK, centred}}, IDOK},
  };
  for (const auto& c : cases) {
    CMessageDlg dialog;
    dialog.SetNoticeType(c.kind);
    Shown shown;
    const INT_PTR result = RunModal(dialog, [&shown](CDialog& d) {
      shown = ShownLook(d);
      d.EndDialog(IDABORT);
    });
    EXPECT_EQ(result, IDABORT);
    EXPECT_EQ(shown.size, CSize(338, 248)) << c.kind;
    EXPECT_EQ(shown.buttons, c.buttons) << "kind " << c.kind;
    EXPECT_EQ(shown.focus, c.focus) << "kind " << c.kind;
    EXPECT_EQ(shown.close, CRect(306, 0, 333, 27)) << "kind " << c.kind;
    EXPECT_EQ(shown.caption, KV_MessageDlg_Wnd_Title);
  }
}

// What the user does inside the dialog.
enum class Act { Click, Enter, Escape, Close };

void Do(CDialog& dialog, Act act, int id) {
  HWND focus = ::GetFocus() != nullptr ? ::GetFocus() : dialog.m_hWnd;
  switch (act) {
    case Act::Click: w32sim::InjectClick(dialog.GetDlgItem(id)->m_hWnd, 10, 10); break;
    case Act::Enter: w32sim::InjectKey(focus, VK_RETURN); break;
    case Act::Escape: w32sim::InjectKey(focus, VK_ESCAPE); break;
    case Act::Close: w32sim::InjectClick(dialog.GetDlgItem(CMessageDlg::kCloseButtonId)->m_hWnd, 10, 10); break;
  }
}

TEST_F(MessageDlgTest, EachButtonAndKeyGivesItsResult) {
  const struct {
    int kind;
    Act act;
    int id;  // the button clicked
    INT_PTR result;
  } cases[] = {
      {2, Act::Click, IDOK, IDOK},          {2, Act::Enter, 0, IDOK},          {0, Act::Enter, 0, IDOK},
      {9, Act::Enter, 0, IDOK},             {2, Act::Escape, 0, IDCANCEL},     {2, Act::Close, 0, IDCANCEL},
      {1, Act::Click, IDOK, IDOK},          {1, Act::Click, IDCANCEL, IDCANCEL}, {1, Act::Escape, 0, IDCANCEL},
      {3, Act::Click, IDYES, IDYES},        {3, Act::Click, IDNO, IDNO},       {3, Act::Click, IDCANCEL, IDCANCEL},
      {3, Act::Escape, 0, IDCANCEL},        {3, Act::Close, 0, IDCANCEL},      {4, Act::Click, IDYES, IDYES},
      {4, Act::Click, IDNO, IDNO},          {4, Act::Escape, 0, IDCANCEL},     {5, Act::Click, IDRETRY, IDRETRY},
      {5, Act::Click, IDCANCEL, IDCANCEL},  {5, Act::Escape, 0, IDCANCEL},     {5, Act::Close, 0, IDCANCEL},
      // Enter is the dialog's IDOK whatever the kind shows.
      {4, Act::Enter, 0, IDOK},             {5, Act::Enter, 0, IDOK},
  };
  for (const auto& c : cases) {
    CMessageDlg dialog;
    dialog.SetNoticeType(c.kind);
    const INT_PTR result = RunModal(dialog, [&c](CDialog& d) {
      d.UpdateWindow();  // paints, and so takes the default focus
      Do(d, c.act, c.id);
    });
    EXPECT_EQ(result, c.result) << "kind " << c.kind << " act " << static_cast<int>(c.act) << " id " << c.id;
  }
}

// A derived dialog's OnCancel decides what the close button and Escape do.
class CStayingDlg : public CMessageDlg {
 public:
  int cancels = 0;

 protected:
  void OnCancel() override {
    if (++cancels == 2) CMessageDlg::OnCancel();
  }
};

TEST_F(MessageDlgTest, CloseButtonGoesThroughTheDerivedOnCancel) {
  CStayingDlg dialog;
  const INT_PTR result = RunModal(dialog, [](CDialog& d) {
    Do(d, Act::Close, 0);
    Do(d, Act::Close, 0);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dialog.cancels, 2);
}

TEST_F(MessageDlgTest, TitlesAndTextsCanBeSetAndTheWindowIsFoundByItsTitle) {
  CWarningDlg warning;
  warning.SetTitle("Device removed");
  warning.SetContent("The device was removed while the program was running, and this text is long enough to wrap.");
  HWND found = nullptr;
  const INT_PTR result = RunModal(warning, [&found](CDialog& d) {
    found = FindWindowA("#32770", KV_MessageDlg_Wnd_Title);
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(FindWindowA("#32770", KV_MessageDlg_Wnd_Title), nullptr) << "gone with the dialog";
}

// A floating panel of the main window: notes each change of its enabled state.
class FloatingPanel : public CWnd {
 public:
  std::vector<BOOL> switched;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ENABLE) switched.push_back(wParam != 0 ? TRUE : FALSE);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

TEST_F(MessageDlgTest, OpenDialogsKeepTheFloatingPanelsDisabledUntilTheLastCloses) {
  FloatingPanel panel;
  ASSERT_TRUE(panel.CreateEx(0, nullptr, "panel", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr));
  CPopupDialogs* popups = CPopupDialogs::GetInstance();
  popups->SetFloatingPanels({panel.m_hWnd});
  CMessageDlg outer;
  std::vector<size_t> openWhileInner;
  std::vector<BOOL> enabledWhileOpen;
  const INT_PTR result = RunModal(outer, [&](CDialog& d) {
    CMessageDlg inner(&d);
    inner.SetNoticeType(4);
    RunModal(inner, [&](CDialog& i) {
      openWhileInner.push_back(popups->Dialogs().size());
      enabledWhileOpen.push_back(panel.IsWindowEnabled());
      i.EndDialog(IDNO);
    });
    openWhileInner.push_back(popups->Dialogs().size());
    enabledWhileOpen.push_back(panel.IsWindowEnabled());
    EXPECT_EQ(panel.switched, (std::vector<BOOL>{FALSE})) << "still disabled after the inner one";
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(openWhileInner, (std::vector<size_t>{2, 1}));
  EXPECT_EQ(enabledWhileOpen, (std::vector<BOOL>{FALSE, FALSE}));
  EXPECT_EQ(panel.switched, (std::vector<BOOL>{FALSE, TRUE}));
  EXPECT_TRUE(panel.IsWindowEnabled());
  EXPECT_TRUE(popups->Dialogs().empty());

  // A dialog told not to register leaves the list alone.
  panel.switched.clear();
  CMessageDlg unregistered;
  unregistered.SetPopupRegistration(FALSE);
  RunModal(unregistered, [](CDialog& d) { d.EndDialog(IDOK); });
  EXPECT_TRUE(panel.switched.empty());
  popups->SetFloatingPanels({});
  panel.DestroyWindow();
}

// Title pixels: fully covered by the title colour (magenta), whatever lies below.
bool IsTitle(uint32_t argb) {
  return ((argb >> 16) & 0xFF) > 0xF0 && ((argb >> 8) & 0xFF) < 0x10 && (argb & 0xFF) > 0xF0;
}

// The leftmost and rightmost title columns in the title band.
std::pair<int, int> TitleExtent(const std::function<uint32_t(int, int)>& pixel, int width) {
  int left = width, right = -1;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < width; ++x) {
      if (IsTitle(pixel(x, y))) left = std::min(left, x), right = std::max(right, x);
    }
  }
  return {left, right};
}

TEST_F(MessageDlgTest, TheTitleIsDrawnTwiceAPixelApart) {
  CMessageDlg dialog;
  dialog.SetTitle("Hill");
  dialog.SetColors(RGB(255, 0, 255), 0);
  w32sim::WindowImage image;
  RunModal(dialog, [&image](CDialog& d) {
    d.UpdateWindow();
    w32sim::CaptureWindow(d.m_hWnd, &image);
    d.EndDialog(IDOK);
  });
  ASSERT_EQ(image.width, 338);

  // The same title drawn in the same font (12 points at 96 dpi) once at
  // (20, 3), then again at (21, 3): a face's thin stems may cover their
  // pixels whole only where the two passes overlap.
  CDC reference;
  ASSERT_TRUE(reference.CreateCompatibleDC(nullptr));
  CBitmap surface;
  ASSERT_TRUE(surface.CreateCompatibleBitmap(&reference, 338, 30));
  CBitmap* oldBitmap = reference.SelectObject(&surface);
  reference.FillSolidRect(0, 0, 338, 30, RGB(255, 255, 255));
  CFont font;
  font.CreatePointFont(120, CAppSettings::GetInstance()->FontFace().c_str());
  CFont* oldFont = reference.SelectObject(&font);
  reference.SetBkMode(TRANSPARENT);
  reference.SetTextColor(RGB(255, 0, 255));
  const auto extent = [&reference] {
    return TitleExtent(
        [&reference](int x, int y) {
          const COLORREF c = ::GetPixel(reference.m_hDC, x, y);
          return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        },
        338);
  };
  reference.TextOut(20, 3, "Hill");
  const auto once = extent();
  reference.TextOut(21, 3, "Hill");
  const auto twice = extent();
  reference.SelectObject(oldFont);
  reference.SelectObject(oldBitmap);

  const auto drawn = TitleExtent([&image](int x, int y) { return image.At(x, y); }, 338);
  ASSERT_GE(once.second, once.first);
  EXPECT_EQ(drawn.first, once.first);
  EXPECT_GT(twice.second, once.second);
  EXPECT_EQ(drawn.second, twice.second) << "wider than once: drawn again at x 21";
}

}  // namespace
