#include "app/shell/skin/intelli_tip.h"

#include "app/resources/resource.h"

namespace {

constexpr COLORREF kTipBackground = 0xC8FFFF;
constexpr char kFixedWidthText[] = "100";

}  // namespace

BEGIN_MESSAGE_MAP(CIntelliTip, CDialog)
  ON_WM_SETFOCUS()
  ON_WM_PAINT()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CIntelliTip::CIntelliTip(CWnd* parent) : CDialog(IDD_INTELLI_TIP, parent), m_pParent(parent) {}

CIntelliTip::~CIntelliTip() {
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CIntelliTip::Create(CWnd* parent) {
  m_pParent = parent;
  return CDialog::Create(IDD_INTELLI_TIP, parent);
}

BOOL CIntelliTip::OnInitDialog() {
  CDialog::OnInitDialog();
  // A tip, as Windows' own: never on the task bar, nothing a desktop's
  // window manager frames or focuses.
  ::SetWindowLongA(m_hWnd, GWL_EXSTYLE, ::GetWindowLongA(m_hWnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  m_font.CreateFont(15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
  return TRUE;
}

void CIntelliTip::OnDestroy() {
  CDialog::OnDestroy();
  m_font.DeleteObject();  // made again if the tip is created again
}

void CIntelliTip::SetTipText(const CString& text) {
  m_text = text;
  if (m_hWnd != nullptr) Invalidate(FALSE);
}

void CIntelliTip::ShowAt(CPoint point) {
  if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) m_pParent->ClientToScreen(&point);
  m_x = point.x;
  m_y = point.y;
  Reposition();
}

CSize CIntelliTip::MeasureText(const CString& text) {
  CDC* dc = GetDC();
  CFont* old = dc->SelectObject(&m_font);
  const CSize extent = dc->GetTextExtent(text);
  dc->SelectObject(old);
  ReleaseDC(dc);
  return extent;
}

void CIntelliTip::Reposition() {
  if (m_hWnd == nullptr) return;
  const CSize extent = MeasureText(m_fixedWidth ? CString(kFixedWidthText) : m_text);
  const int width = extent.cx + 3, height = extent.cy + 2;
  MoveWindow(m_x - width, m_y, width, height, TRUE);
  Invalidate(FALSE);
  UpdateWindow();
}

void CIntelliTip::ShowTip() {
  if (m_hWnd != nullptr) ShowWindow(SW_SHOW);
}

void CIntelliTip::HideTip() {
  if (m_hWnd != nullptr) ShowWindow(SW_HIDE);
}

void CIntelliTip::OnSetFocus(CWnd* oldWnd) {
  if (oldWnd != nullptr && oldWnd->m_hWnd != nullptr) oldWnd->SetFocus();
}

void CIntelliTip::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, kTipBackground);
  dc.SetBkMode(TRANSPARENT);
  CFont* old = dc.SelectObject(&m_font);
  CRect text = client;
  text.DeflateRect(2, 0);
  if (m_fixedWidth) text.left = client.left + (client.Width() - dc.GetTextExtent(m_text).cx) / 2 + 1;
  dc.TextOut(text.left, text.top, m_text);
  CBrush black(RGB(0, 0, 0));
  dc.FrameRect(&client, &black);
  dc.SelectObject(old);
}
