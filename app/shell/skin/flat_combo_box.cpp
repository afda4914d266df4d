// CCJFlatComboBox: the flat look painted over the default combo box, the
// hover timer that switches it, completion of typed text, and the Delete key
// that removes an application-mode preset and its file.
#include "app/shell/skin/flat_combo_box.h"

#include <cstring>

#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"

IMPLEMENT_DYNAMIC(CCJFlatComboBox, CComboBox)

BEGIN_MESSAGE_MAP(CCJFlatComboBox, CComboBox)
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_TIMER()
  ON_WM_PAINT()
  ON_CONTROL_REFLECT(CBN_SETFOCUS, &CCJFlatComboBox::OnCbnSetFocus)
  ON_CONTROL_REFLECT(CBN_KILLFOCUS, &CCJFlatComboBox::OnCbnKillFocus)
  ON_CONTROL_REFLECT(CBN_EDITUPDATE, &CCJFlatComboBox::OnEditUpdate)
  ON_WM_SYSCOLORCHANGE()
END_MESSAGE_MAP()

namespace {

constexpr COLORREF kDarkFace = RGB(100, 100, 100);
constexpr COLORREF kDisabledButton = RGB(200, 200, 200);
constexpr COLORREF kArrow = RGB(50, 50, 50);
constexpr COLORREF kDisabledArrow = RGB(120, 120, 120);

// A name that stays a plain file name inside the data folder.
bool IsPlainFileName(const char* name) {
  if (name == nullptr || *name == '\0' || std::strstr(name, "..") != nullptr) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || std::strchr("\\/:*?\"<>|", byte) != nullptr) return false;
  }
  return true;
}

}  // namespace

CCJFlatComboBox::CCJFlatComboBox()
    : m_nOffset(::GetSystemMetrics(SM_CXHTHUMB)),
      m_clrHilite(::GetSysColor(COLOR_BTNHIGHLIGHT)),
      m_clrShadow(::GetSysColor(COLOR_BTNSHADOW)),
      m_clrBtnFace(kDarkFace) {}

CCJFlatComboBox::~CCJFlatComboBox() = default;

CString CCJFlatComboBox::PresetFilePath(const CString& name) {
  const std::string& folder = CAppSettings::GetInstance()->SettingsFolder();
  if (folder.empty() || !IsPlainFileName(name)) return CString();
  CString path(folder.c_str());
  path += "PARAMS_";
  path += name;
  path += ".DAT";
  return path;
}

void CCJFlatComboBox::OnMouseMove(UINT flags, CPoint point) {
  SetTimer(kHoverTimer, kHoverPeriodMs, nullptr);
  OnTimer(kHoverTimer);
  CComboBox::OnMouseMove(flags, point);
}

void CCJFlatComboBox::OnLButtonDown(UINT flags, CPoint point) {
  m_bLBtnDown = TRUE;
  CComboBox::OnLButtonDown(flags, point);
}

void CCJFlatComboBox::OnLButtonUp(UINT flags, CPoint point) {
  m_bLBtnDown = FALSE;
  Invalidate(TRUE);
  CComboBox::OnLButtonUp(flags, point);
}

BOOL CCJFlatComboBox::CursorOverOrFocused() const {
  CPoint cursor;
  ::GetCursorPos(&cursor);
  CRect window;
  GetWindowRect(&window);
  return window.PtInRect(cursor) || CWnd::GetFocus() == this;
}

void CCJFlatComboBox::OnTimer(UINT_PTR id) {
  if (m_bLBtnDown) {
    KillTimer(kHoverTimer);
    if (m_bPainted) DrawCombo(kPressed, m_clrShadow, m_clrHilite);
    m_bPainted = FALSE;
    return;
  }
  if (CursorOverOrFocused()) {
    if (!m_bPainted) {
      m_bPainted = TRUE;
      DrawCombo(kRaised, m_clrShadow, m_clrHilite);
      DefWindowProc(WM_TIMER, id, 0);
    }
    return;
  }
  KillTimer(kHoverTimer);
  if (m_bPainted) DrawCombo(kFlat, m_clrBtnFace, m_clrBtnFace);
  m_bPainted = FALSE;
}

void CCJFlatComboBox::OnPaint() {
  ModifyStyleEx(WS_EX_STATICEDGE | WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME, 0, SWP_FRAMECHANGED);
  Default();
  DrawArrow();
  if (CursorOverOrFocused()) {
    DrawCombo(kRaised, m_clrShadow, m_clrHilite);
  } else {
    DrawCombo(kFlat, m_clrBtnFace, m_clrBtnFace);
  }
}

void CCJFlatComboBox::DrawArrow() {
  const BOOL enabled = IsWindowEnabled();
  CRect button;
  GetClientRect(&button);
  button.DeflateRect(1, 1);
  button.left = button.right - m_nOffset;
  CDC* dc = GetDC();
  dc->FillSolidRect(&button, enabled ? kDarkFace : kDisabledButton);
  const int w = button.Width();
  const int middle = (button.top + button.bottom) / 2 - 2;
  const POINT corners[3] = {{button.left + w / 4, middle},
                            {button.left + w / 2 - 1, button.top + button.Height() * 3 / 4 - 2},
                            {button.left + 3 * w / 4 - 1, middle}};
  CBrush brush(enabled ? kArrow : kDisabledArrow);
  CBrush* old = dc->SelectObject(&brush);
  dc->Polygon(corners, 3);
  dc->SelectObject(old);
  ReleaseDC(dc);
}

void CCJFlatComboBox::DrawCombo(Look look, COLORREF topLeft, COLORREF bottomRight) {
  CRect item;
  GetClientRect(&item);
  CDC* dc = GetDC();
  dc->Draw3dRect(&item, topLeft, bottomRight);
  item.DeflateRect(1, 1);
  const BOOL enabled = IsWindowEnabled();
  const COLORREF inner = enabled ? m_clrBtnFace : m_clrHilite;
  dc->Draw3dRect(&item, inner, inner);
  // The drop-down button's own 3D edges are covered in the face colour.
  item.DeflateRect(1, 1);
  item.left = item.right - m_nOffset;
  dc->Draw3dRect(&item, m_clrBtnFace, m_clrBtnFace);
  item.DeflateRect(1, 1);
  dc->Draw3dRect(&item, m_clrBtnFace, m_clrBtnFace);
  if (enabled) {
    item.top -= 1;
    item.bottom += 1;
    switch (look) {
      case kFlat:
        dc->Draw3dRect(&item, m_clrHilite, m_clrHilite);
        item.left -= 1;
        dc->Draw3dRect(&item, m_clrHilite, m_clrHilite);
        break;
      case kRaised:
        dc->Draw3dRect(&item, m_clrHilite, m_clrShadow);
        break;
      case kPressed:
        item.OffsetRect(1, 1);
        dc->Draw3dRect(&item, m_clrShadow, m_clrHilite);
        break;
    }
  }
  ReleaseDC(dc);
}

void CCJFlatComboBox::OnCbnSetFocus() {
  m_bHasFocus = TRUE;
  DrawCombo(kRaised, m_clrShadow, m_clrHilite);
}

void CCJFlatComboBox::OnCbnKillFocus() {
  m_bHasFocus = FALSE;
  DrawCombo(kFlat, m_clrBtnFace, m_clrBtnFace);
}

void CCJFlatComboBox::OnSysColorChange() {
  CComboBox::OnSysColorChange();
  m_clrHilite = ::GetSysColor(COLOR_BTNHIGHLIGHT);
  m_clrShadow = ::GetSysColor(COLOR_BTNSHADOW);
  m_clrBtnFace = ::GetSysColor(COLOR_BTNFACE);
}

void CCJFlatComboBox::OnEditUpdate() {
  if (!m_bAutoComp) return;
  CString typed;
  GetWindowText(typed);
  const int length = typed.GetLength();
  const DWORD selection = GetEditSel();
  const WORD start = LOWORD(selection), end = HIWORD(selection);
  if (SelectString(-1, typed) == CB_ERR) {
    SetWindowText(typed);
    if (selection != static_cast<DWORD>(CB_ERR)) SetEditSel(start, end);
  }
  if (end < length && selection != static_cast<DWORD>(CB_ERR)) {
    SetEditSel(start, end);
  } else {
    SetEditSel(length, -1);
  }
}

BOOL CCJFlatComboBox::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_CHAR) return TRUE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_DELETE) DeleteSelectedPreset();
  return CComboBox::PreTranslateMessage(msg);
}

void CCJFlatComboBox::DeleteSelectedPreset() {
  const int index = GetCurSel();
  if (index <= 0) return;
  CString name;
  GetLBText(index, name);
  if (name.IsEmpty()) return;
  // The name comes from the list the user filled: one that could reach
  // outside the data folder is refused before anything is asked or removed.
  const CString path = PresetFilePath(name);
  if (path.IsEmpty()) {
    KvLogLine("CCJFlatComboBox::PreTranslateMessage, preset name refused (%s)\n", static_cast<LPCSTR>(name));
    return;
  }
  const CString prompt(CAppSettings::GetInstance()->GetLangString("IDS_APPMODE_DELETE_PROMPT").c_str());
  if (AfxMessageBox(prompt, MB_YESNO) != IDYES) return;
  DeleteString(static_cast<UINT>(index));
  ::DeleteFileA(path);
}
