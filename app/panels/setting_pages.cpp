#include "app/panels/setting_pages.h"

BEGIN_MESSAGE_MAP(CEmptySettingPage, CBaseWnd)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

void CEmptySettingPage::OnPaint() {
  CPaintDC dc(this);
  if (m_pBackgroundDC == nullptr) return;
  CRect client;
  GetClientRect(&client);
  dc.BitBlt(0, 0, client.Width(), client.Height(), m_pBackgroundDC, 0, 0, SRCCOPY);
}

BOOL CEmptySettingPage::OnEraseBkgnd(CDC*) { return TRUE; }

CBaseWnd* NewSettingPage(int /*tab*/, CDC* background, CDC* /*secondBackground*/) {
  auto* page = new CEmptySettingPage;
  page->m_pBackgroundDC = background;
  return page;
}
