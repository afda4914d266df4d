#include "app/shell/skin/base_wnd.h"

#include "app/resources/resource.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/skin/no_operation.h"
#include "app/shell/skin/skin_button.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CBaseWnd, CWnd)

BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CBaseWnd::CBaseWnd() = default;

CBaseWnd::~CBaseWnd() {
  delete m_pBackground;
  m_pBackground = nullptr;
  FreeMemDC();
  m_font.DeleteObject();
}

CString CBaseWnd::GetName() { return m_strName; }

Gdiplus::Bitmap* CBaseWnd::GetBackground() { return m_pBackground; }

void CBaseWnd::RefreshState() { NoOperation(); }

void CBaseWnd::OnRefresh(int) { RefreshState(); }

void CBaseWnd::InitSkin(const RECT& pageRect, const CString& name, const CString& backgroundPath, int textLeft,
                        int textTop, int textRight, int textBottom) {
  m_rcPage = pageRect;
  m_strName = name;
  m_rcText = CRect(textLeft, textTop, textRight, textBottom);
  if (!backgroundPath.IsEmpty()) {
    delete m_pBackground;
    // A file that cannot be read leaves an empty bitmap (no width, a failed status).
    m_pBackground = new Gdiplus::Bitmap(AnsiToWide(static_cast<LPCSTR>(backgroundPath)).data());
  }
}

void CBaseWnd::PrepareMemDC() {
  CDC* windowDc = GetDC();
  if (windowDc == nullptr) return;
  CRect client;
  GetClientRect(&client);
  FreeMemDC();
  m_pMemDC = new CDC;
  m_pMemDC->CreateCompatibleDC(windowDc);
  m_pMemBitmap = new CBitmap;
  m_pMemBitmap->CreateCompatibleBitmap(windowDc, client.Width(), client.Height());
  m_pOldBitmap = m_pMemDC->SelectObject(m_pMemBitmap);
  // The window's current content, until the page paints over it.
  m_pMemDC->BitBlt(0, 0, client.Width(), client.Height(), windowDc, 0, 0, SRCCOPY);
  ReleaseDC(windowDc);
}

void CBaseWnd::Unused() {}

CDC* CBaseWnd::MemDCWithBackground(int sourceX, int sourceY) {
  if (m_pMemDC == nullptr) PrepareMemDC();
  if (m_pMemDC == nullptr) return nullptr;
  CRect client;
  GetClientRect(&client);
  if (m_pBackgroundDC != nullptr) {
    m_pMemDC->BitBlt(0, 0, client.Width(), client.Height(), m_pBackgroundDC, sourceX, sourceY, SRCCOPY);
  } else {
    m_pMemDC->FillSolidRect(client, 0);
  }
  return m_pMemDC;
}

void CBaseWnd::PaintBuffered(const std::function<void(CDC*)>& draw, int sourceX, int sourceY) {
  CPaintDC paint(this);
  CRect client;
  GetClientRect(&client);
  if (MemDCWithBackground(sourceX, sourceY) == nullptr) return;
  if (draw) draw(m_pMemDC);
  paint.BitBlt(0, 0, client.Width(), client.Height(), m_pMemDC, 0, 0, SRCCOPY);
}

void CBaseWnd::CreateCheckBox(CxSkinButton& box, UINT id, const CRect& rect, const CString& normal,
                              const CString& checked) {
  box.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, rect, this, id);
  box.SetSkin("", normal, "NULL", "NULL", "", "", 1, 0, 0);
  box.SetPowerImage(checked);
  if (m_pBackgroundDC != nullptr) box.UpdateBgDC(m_pBackgroundDC, 0, 0);
}

void CBaseWnd::FreeMemDC() {
  if (m_pMemDC != nullptr) {
    if (m_pOldBitmap != nullptr) m_pMemDC->SelectObject(m_pOldBitmap);
    m_pMemDC->DeleteDC();
    delete m_pMemDC;
    m_pMemDC = nullptr;
  }
  m_pOldBitmap = nullptr;
  delete m_pMemBitmap;
  m_pMemBitmap = nullptr;
}

int CBaseWnd::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_hCursor = static_cast<HCURSOR>(
      ::LoadImageA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(IDC_PAGE_HAND), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
  return 0;
}

void CBaseWnd::OnDestroy() {
  CWnd::OnDestroy();
  m_font.DeleteObject();
  if (m_hCursor != nullptr) {
    ::DestroyCursor(m_hCursor);
    m_hCursor = nullptr;
  }
}
