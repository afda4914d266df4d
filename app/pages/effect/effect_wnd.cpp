#include "app/pages/effect/effect_wnd.h"

IMPLEMENT_DYNAMIC(CEffectWnd, CBaseWnd)

BEGIN_MESSAGE_MAP(CEffectWnd, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CEffectWnd::CEffectWnd() = default;

CEffectWnd::~CEffectWnd() = default;

CBaseWnd* CEffectWnd::EqualizerPage() { return &m_wndSoundEffect; }

int CEffectWnd::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  CRect client;
  GetClientRect(&client);
  const int split = client.Width() / 2 - 23;
  const CRect left(0, 0, split, client.bottom), right(split, 0, client.right, client.bottom);
  m_wndEnvironment.m_pBackgroundDC = m_pBackgroundDC;
  m_wndEnvironment.InitSkin(left, "", "", 0, 0, 0, 0);
  m_wndEnvironment.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, left, this, kEnvironmentId);
  if (CBaseWnd* equalizer = EqualizerPage()) {
    equalizer->m_pBackgroundDC = m_pBackgroundDC;
    equalizer->InitSkin(right, "", "", 0, 0, 0, 0);
    equalizer->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, right, this, kEqualizerId);
  }
  return 0;
}

void CEffectWnd::RefreshState() {
  m_wndEnvironment.RefreshState();
  if (CBaseWnd* equalizer = EqualizerPage()) equalizer->RefreshState();
}
