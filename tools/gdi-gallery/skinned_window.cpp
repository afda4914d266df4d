// The skinned window and its panel (see skinned_window.h).
#include "tools/gdi-gallery/skinned_window.h"

#include <afxwin.h>
#include <resource_script.h>

namespace gallery {
namespace {

// Built once, as a function-local static, and registered by CreateSkinnedWindow. The fourth
// section holds the 16 x 16 ARGB cursor and its hot spot. OnInitDialog loads that cursor by
// kSkinCursor.
const rc::Script& Script() {
  // The sizes are the skin's: the templates only make the dialogs.
  static const rc::Script script{{{kSkinnedDialog, 0, 0, 40, 20, WS_POPUP, 0, kSkinnedTitle, "MS Sans Serif", 8, {}},
                                  {kSkinnedPanelDialog, 0, 0, 20, 20, WS_POPUP, 0, "", "MS Sans Serif", 8, {}}},
                                 {},
                                 {},
                                 {{kSkinCursor, 16, 16, kSkinCursorArgb, kSkinCursorHotSpot}},
                                 {},
                                 {}};
  return script;
}

// The window's shape: its rectangle less a square at each corner.
HRGN MakeSkinRegion() {
  // The region goes to SetWindowRgn in OnInitDialog, and the window then owns it. Each cut is
  // deleted once it has been combined.
  HRGN shape = CreateRectRgn(0, 0, kSkinnedWidth, kSkinnedHeight);
  for (POINT corner : {POINT{0, 0}, POINT{kSkinnedWidth - kSkinCorner, 0}, POINT{0, kSkinnedHeight - kSkinCorner},
                       POINT{kSkinnedWidth - kSkinCorner, kSkinnedHeight - kSkinCorner}}) {
    HRGN cut = CreateRectRgn(corner.x, corner.y, corner.x + kSkinCorner, corner.y + kSkinCorner);
    CombineRgn(shape, shape, cut, RGN_DIFF);
    DeleteObject(cut);
  }
  return shape;
}

// A modeless dialog, made by CSkinnedWindow with that window as its parent. Its client area is
// painted solid kPanelColor.
class CSkinnedPanel : public CDialog {
 public:
  CSkinnedPanel() : CDialog(kSkinnedPanelDialog) {}

 protected:
  BOOL OnEraseBkgnd(CDC*) { return TRUE; }  // the paint covers it
  void OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kPanelColor);
  }
  void OnCancel() override {}  // goes with its owner
  void PostNcDestroy() override { delete this; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSkinnedPanel, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
END_MESSAGE_MAP()

class CSkinnedWindow : public CDialog {
 public:
  CSkinnedWindow() : CDialog(kSkinnedDialog) {}
  // Null when the panel could not be created.
  HWND Panel() const { return panel_ != nullptr ? panel_->m_hWnd : nullptr; }

 protected:
  // The window is resized from the template's size to the skin's first, then shaped. SetClassLong
  // changes the cursor of every window of this window's class, not just this one; that is why
  // OnDestroy restores the previous value it returns. When the panel's Create fails there is no
  // window, so the panel is deleted here.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowPos(nullptr, 0, 0, kSkinnedWidth, kSkinnedHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowRgn(MakeSkinRegion(), FALSE);
    // The skin's cursor as the class cursor, the class's own given back on destroy.
    HCURSOR cursor = ::LoadCursorA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kSkinCursor));
    oldCursor_ = ::SetClassLong(m_hWnd, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(cursor)));
    panel_ = new CSkinnedPanel;
    if (!panel_->Create(kSkinnedPanelDialog, this)) {
      delete panel_;
      panel_ = nullptr;
    }
    return TRUE;
  }
  // The erase draws the top band and the body. OnPaint then draws the face and the title over
  // them.
  BOOL OnEraseBkgnd(CDC* dc) {
    dc->FillSolidRect(0, 0, kSkinnedWidth, kSkinBand, kSkinBandColor);
    dc->FillSolidRect(0, kSkinBand, kSkinnedWidth, kSkinnedHeight - kSkinBand, kSkinBodyColor);
    return TRUE;
  }
  // The title uses the DC's default font, since no font is selected.
  void OnPaint() {
    CPaintDC dc(this);
    dc.FillSolidRect(&kSkinFace, kSkinFaceColor);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 255));
    CRect band(0, 0, kSkinnedWidth, kSkinBand);
    dc.DrawText(kSkinnedTitle, &band, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  // The body drags the window.
  void OnLButtonDown(UINT, CPoint point) { PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(point.x, point.y)); }
  // The panel keeps to the window's right.
  void OnMove(int x, int y) {
    // x and y are the new top-left of the client area. The panel goes kPanelGap pixels past the
    // window's right edge, at the same top, kPanelWidth wide and as tall as the window.
    if (panel_ != nullptr && panel_->m_hWnd != nullptr) {
      panel_->SetWindowPos(nullptr, x + kSkinnedWidth + kPanelGap, y, kPanelWidth, kSkinnedHeight,
                           SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // The class cursor is given back before the base handler runs, while m_hWnd is still valid.
  void OnDestroy() {
    ::SetClassLong(m_hWnd, GCL_HCURSOR, static_cast<LONG>(oldCursor_));
    CDialog::OnDestroy();
  }
  void OnCancel() override { DestroyWindow(); }
  void PostNcDestroy() override { delete this; }
  DECLARE_MESSAGE_MAP()

 private:
  CSkinnedPanel* panel_ = nullptr;  // deletes itself when its window goes
  // The class cursor that SetClassLong returned; 0 until OnInitDialog.
  DWORD oldCursor_ = 0;
};

// These five handlers are all the messages the window itself takes; the rest go to CDialog.
BEGIN_MESSAGE_MAP(CSkinnedWindow, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOVE()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

}  // namespace

// The script is registered once. The move after Create sends WM_MOVE, so OnMove places the panel.
// The panel is shown without taking activation from the window, and both are painted at once,
// before the handle is returned.
HWND CreateSkinnedWindow(int x, int y) {
  static const bool added = rc::AddResourceScript(nullptr, Script());
  (void)added;
  auto* window = new CSkinnedWindow;
  if (!window->Create(kSkinnedDialog)) {
    delete window;
    return nullptr;
  }
  window->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  window->ShowWindow(SW_SHOW);
  if (HWND panel = window->Panel()) ::ShowWindow(panel, SW_SHOWNOACTIVATE);
  window->UpdateWindow();
  if (HWND panel = window->Panel()) ::UpdateWindow(panel);
  return window->m_hWnd;
}

// FromHandlePermanent finds only windows that an MFC object owns, and dynamic_cast rejects any
// that are not a CSkinnedWindow. Other handles, or a window without a panel, give nullptr.
HWND SkinnedPanelOf(HWND window) {
  auto* skinned = dynamic_cast<CSkinnedWindow*>(CWnd::FromHandlePermanent(window));
  return skinned != nullptr ? skinned->Panel() : nullptr;
}

}  // namespace gallery
