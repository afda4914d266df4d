// CxSkinButton's behaviour: the kind taken from the style, the check state
// it keeps itself (the window is owner-drawn), press tracking, hover with its
// class cursor, radio groups and the tooltip text.
#include "app/shell/skin/skin_button.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/resources/resource.h"
#include "app/shell/common/kv_log.h"

BEGIN_MESSAGE_MAP(CxSkinButton, CButton)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_KILLFOCUS()
  ON_WM_KEYDOWN()
  ON_WM_DESTROY()
  ON_MESSAGE(BM_SETCHECK, &CxSkinButton::OnSetCheck)
  ON_MESSAGE(BM_GETCHECK, &CxSkinButton::OnGetCheck)
  ON_MESSAGE(WM_SKINBUTTON_RADIO, &CxSkinButton::OnGroupRadio)
  ON_NOTIFY_EX(TTN_NEEDTEXTA, 0, &CxSkinButton::OnNeedToolTipText)
END_MESSAGE_MAP()

CxSkinButton::~CxSkinButton() {
  // A window still alive goes now, while this object still answers its WM_DESTROY.
  if (m_hWnd != nullptr && CWnd::FromHandlePermanent(m_hWnd) == this) DestroyWindow();
  FreeImages();
  FreeBackground();
}

void CxSkinButton::PreSubclassWindow() {
  const DWORD style = GetStyle();
  // Owner-draw (0xB) shares the check box's low bits but is the push kind:
  // every skinned button made with it is a plain button face.
  if ((style & BS_TYPEMASK) == BS_OWNERDRAW) {
    m_kind = kPushButton;
  } else if ((style & 3) == 3) {
    m_kind = kCheckBox;
  } else if ((style & 9) == 9) {
    m_kind = kRadioButton;
  } else {
    m_kind = kPushButton;
  }
  // The type bits become owner-draw (OR-ing the bits in would turn a
  // BS_RADIOBUTTON or BS_AUTO3STATE into no type at all).
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
  CButton::PreSubclassWindow();
}

LRESULT CxSkinButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CButton::WindowProc(message, wParam, lParam);
}

int CxSkinButton::OnCreate(LPCREATESTRUCT create) {
  if (CButton::OnCreate(create) == -1) return -1;
  EnableToolTips(TRUE);
  return 0;
}

BOOL CxSkinButton::OnEraseBkgnd(CDC* dc) {
  if (!m_bgReady && dc != nullptr) {
    CRect client;
    GetClientRect(&client);
    FreeBackground();
    m_bgDc = new CDC;
    m_bgBitmap = new CBitmap;
    if (m_bgDc->CreateCompatibleDC(dc) && m_bgBitmap->CreateCompatibleBitmap(dc, client.Width(), client.Height())) {
      m_bgOldBitmap = m_bgDc->SelectObject(m_bgBitmap);
      m_bgDc->BitBlt(0, 0, client.Width(), client.Height(), dc, client.left, client.top, SRCCOPY);
      m_bgReady = true;
    } else {
      FreeBackground();
    }
  }
  return TRUE;
}

void CxSkinButton::UpdateBgDC(CDC* parentDc, int offsetX, int offsetY) {
  if (parentDc == nullptr) {
    KvLogLine("CxSkinButton::UpdateBgDC pDC NULL, offsetX(%d),offsetY(%d)\n", offsetX, offsetY);
    return;
  }
  FreeBackground();
  CWnd* parent = GetParent();
  CRect parentRect, buttonRect;
  if (parent != nullptr) parent->GetWindowRect(&parentRect);
  GetWindowRect(&buttonRect);
  buttonRect.OffsetRect(-parentRect.left, -parentRect.top);
  m_bgDc = new CDC;
  m_bgBitmap = new CBitmap;
  if (!m_bgDc->CreateCompatibleDC(parentDc) ||
      !m_bgBitmap->CreateCompatibleBitmap(parentDc, buttonRect.Width(), buttonRect.Height())) {
    FreeBackground();
    return;
  }
  m_bgOldBitmap = m_bgDc->SelectObject(m_bgBitmap);
  m_bgDc->BitBlt(0, 0, buttonRect.Width(), buttonRect.Height(), parentDc, offsetX + buttonRect.left,
                 offsetY + buttonRect.top, SRCCOPY);
  m_bgReady = true;
  m_bgUpdated = true;
}

void CxSkinButton::FreeBackground() {
  if (m_bgDc != nullptr) {
    if (m_bgOldBitmap != nullptr) m_bgDc->SelectObject(m_bgOldBitmap);
    m_bgDc->DeleteDC();
    delete m_bgDc;
  }
  if (m_bgBitmap != nullptr) {
    m_bgBitmap->DeleteObject();
    delete m_bgBitmap;
  }
  m_bgDc = nullptr;
  m_bgBitmap = nullptr;
  m_bgOldBitmap = nullptr;
}

BOOL CxSkinButton::CancelLeaveTracking() {
  TRACKMOUSEEVENT track{sizeof track, TME_CANCEL | TME_LEAVE, m_hWnd, 0};
  return ::TrackMouseEvent(&track);
}

void CxSkinButton::OnLButtonDown(UINT flags, CPoint point) {
  if (m_hover && CancelLeaveTracking()) m_hover = false;
  CButton::OnLButtonDown(flags, point);
  m_pressTracking = true;
}

void CxSkinButton::OnLButtonUp(UINT flags, CPoint point) {
  // Only a release that ends this button's own press counts (the press the
  // default handling turns into BN_CLICKED), so the state and the parent's
  // notification never part.
  const bool ownPress = m_pressTracking && GetCapture() == this;
  CRect client;
  GetClientRect(&client);
  if (ownPress && client.PtInRect(point)) {
    if (m_kind == kCheckBox) {
      SendMessage(BM_SETCHECK, m_checked ? 0 : 1);
    } else if (m_kind == kRadioButton) {
      SendMessage(BM_SETCHECK, 1);
    }
  }
  m_pressTracking = false;
  CButton::OnLButtonUp(flags, point);
}

void CxSkinButton::OnLButtonDblClk(UINT flags, CPoint point) {
  SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(point.x, point.y));
}

void CxSkinButton::OnMouseMove(UINT flags, CPoint point) {
  SetHoverCursor(TRUE);
  if (m_pressTracking && GetCapture() == this) {
    CRect client;
    GetClientRect(&client);
    const BOOL over = client.PtInRect(point);
    const BOOL pushed = (GetState() & BST_PUSHED) != 0;
    if (over != pushed) {
      SetState(over);
      Invalidate(FALSE);
    }
  } else if (!m_hover) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
    if (::TrackMouseEvent(&track) && !m_active) {
      m_hover = true;
      Invalidate(FALSE);
    }
  }
  CButton::OnMouseMove(flags, point);
}

void CxSkinButton::OnMouseLeave() {
  m_hover = false;
  Invalidate(FALSE);
  SetHoverCursor(FALSE);
}

void CxSkinButton::SetHoverCursor(BOOL on) {
  if (on) {
    if (m_classCursor == nullptr) {
      m_classCursor = reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(::GetClassLong(m_hWnd, GCL_HCURSOR)));
    }
    if (m_hoverCursor == nullptr) {
      m_hoverCursor = static_cast<HCURSOR>(
          ::LoadImageA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDC_PAGE_HAND), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
    }
    if (!m_cursorSwitched && m_hoverCursor != nullptr) {
      ::SetClassLong(m_hWnd, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_hoverCursor)));
      m_cursorSwitched = TRUE;
    }
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_hWnd, 0};
    ::TrackMouseEvent(&track);
  } else {
    if (m_cursorSwitched) {
      ::SetClassLong(m_hWnd, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_classCursor)));
      m_cursorSwitched = FALSE;
    }
    CancelLeaveTracking();
  }
}

void CxSkinButton::OnKillFocus(CWnd* newFocus) {
  if (GetCapture() == this) ReleaseCapture();
  m_pressTracking = false;
  CButton::OnKillFocus(newFocus);
}

void CxSkinButton::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  // A held key repeats its key-down but clicks once, at its key-up: only the
  // first key-down changes the state (bit 14 of the flags: the key was down).
  const bool firstPress = (flags & 0x4000) == 0;
  if (key == VK_SPACE && firstPress) {
    if (m_kind == kCheckBox) {
      SendMessage(BM_SETCHECK, m_checked ? 0 : 1);
    } else if (m_kind == kRadioButton) {
      SendMessage(BM_SETCHECK, 1);
    }
  }
  CButton::OnKeyDown(key, repeat, flags);
}

LRESULT CxSkinButton::OnSetCheck(WPARAM wParam, LPARAM) {
  m_checked = m_kind != kPushButton && wParam != 0;
  if (m_kind == kRadioButton && m_checked) PostToGroup();
  Invalidate(TRUE);
  return 0;
}

LRESULT CxSkinButton::OnGetCheck(WPARAM, LPARAM) { return m_checked; }

void CxSkinButton::PostToGroup() {
  CWnd* parent = GetParent();
  if (parent == nullptr) return;
  // The group walk skips hidden and disabled members and so may never come
  // back to a hidden or disabled starter: it ends at the first repeat.
  std::vector<HWND> seen{m_hWnd};
  for (CWnd* other = parent->GetNextDlgGroupItem(this); other != nullptr && other->m_hWnd != m_hWnd;
       other = parent->GetNextDlgGroupItem(other)) {
    bool repeated = false;
    for (HWND s : seen) repeated = repeated || s == other->m_hWnd;
    if (repeated) break;
    seen.push_back(other->m_hWnd);
    other->PostMessage(WM_SKINBUTTON_RADIO, 0, 0);
  }
}

LRESULT CxSkinButton::OnGroupRadio(WPARAM, LPARAM) {
  if (m_checked) {
    m_checked = FALSE;
    Invalidate(TRUE);
  }
  return 0;
}

void CxSkinButton::SetChecked(BOOL active) {
  const BOOL changed = m_active != active;
  m_active = active;
  if (changed && m_hWnd != nullptr) Invalidate(FALSE);
}

INT_PTR CxSkinButton::OnToolHitTest(CPoint point, TOOLINFOA* info) const {
  const INT_PTR hit = static_cast<INT_PTR>(static_cast<DWORD>(MAKELONG(point.x, point.y)));
  info->hwnd = m_hWnd;
  info->rect = CRect(point.x - 1, point.y - 1, point.x + 1, point.y + 1);
  info->uId = static_cast<UINT_PTR>(hit);
  info->lpszText = LPSTR_TEXTCALLBACKA;
  info->uFlags |= 0xC0000000;
  return hit;
}

BOOL CxSkinButton::OnNeedToolTipText(UINT, NMHDR* header, LRESULT* result) {
  auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
  static_assert(sizeof info->szText == kToolTipChars, "the notification's own buffer");
  // A longer text is cut to what the buffer holds.
  const size_t length = std::min<size_t>(static_cast<size_t>(m_toolTip.GetLength()), kToolTipChars - 1);
  std::memcpy(info->szText, static_cast<LPCSTR>(m_toolTip), length);
  info->szText[length] = '\0';
  info->lpszText = info->szText;
  if (result != nullptr) *result = 0;
  return TRUE;
}

void CxSkinButton::OnDestroy() {
  // The class cursor is every button's: never leave it on the cursor freed below.
  SetHoverCursor(FALSE);
  CButton::OnDestroy();
  FreeImages();
  if (m_hoverCursor != nullptr) ::DestroyCursor(m_hoverCursor);
  m_hoverCursor = nullptr;
}
