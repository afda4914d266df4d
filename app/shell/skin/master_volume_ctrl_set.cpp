#include "app/shell/skin/master_volume_ctrl_set.h"

#include "app/shell/common/app_settings.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/skin_drawing.h"
#include "app/shell/skin/toolkit_skin_files.h"

namespace {

constexpr int kSliderDrop = 12;  // the marks' band above the slider
constexpr COLORREF kMarkColour = RGB(120, 120, 120);

}  // namespace

CMasterVolumeCtrlSet::CMasterVolumeCtrlSet() : m_bActive(IsOsVistaOrLater() ? FALSE : TRUE) {}

CMasterVolumeCtrlSet::~CMasterVolumeCtrlSet() {
  if (!m_bActive) return;
  if (m_slider.m_hWnd != nullptr) m_slider.DestroyWindow();
  delete m_pTrack;
  delete m_pThumb;
}

BOOL CMasterVolumeCtrlSet::Create(int left, int top, int right, int bottom, CWnd* owner, CDC* ownerBackground,
                                  UINT id) {
  if (!m_bActive || owner == nullptr) return FALSE;
  m_nLeft = left;
  m_nTop = top;
  m_nRight = right;
  m_nBottom = bottom;
  const std::string& skin = CAppSettings::GetInstance()->SkinFolder();
  m_pTrack = LoadGdiplusBitmap(skin + toolkit_skin::kBalanceSlider[0]);
  m_pThumb = LoadGdiplusBitmap(skin + toolkit_skin::kBalanceSlider[1]);
  const CRect sliderRect(left, top + kSliderDrop, right, bottom);
  m_slider.Create(nullptr, "", WS_CHILD | WS_VISIBLE, sliderRect, owner, id);
  m_slider.SetSliderStyle(CMySlider::kHorizontal);
  m_slider.SetSkin(m_pTrack, m_pTrack, m_pThumb, ownerBackground, sliderRect);
  return TRUE;
}

void CMasterVolumeCtrlSet::SetPos(int pos) {
  if (m_bActive) m_slider.SetPos(pos);
}

void CMasterVolumeCtrlSet::Enable(BOOL enable) {
  if (m_bActive && m_slider.m_hWnd != nullptr) m_slider.EnableWindow(enable);
}

void CMasterVolumeCtrlSet::Draw(CDC* dc) {
  if (!m_bActive || dc == nullptr) return;
  CAppSettings* settings = CAppSettings::GetInstance();
  CFont font;
  font.CreatePointFont(7680 / settings->ScreenResolution(), settings->FontFace().c_str());
  CFont* old = dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);

  dc->SetTextColor(kMarkColour);
  CRect marks(m_nLeft - 2, m_nTop, m_nRight + 4, m_nBottom);
  dc->DrawText("L", -1, &marks, 0);
  dc->DrawText("R", -1, &marks, DT_RIGHT);
  CRect centre = marks;
  centre.OffsetRect(0, 4);
  dc->DrawText("I", -1, &centre, DT_CENTER);

  dc->SetTextColor(settings->TextColor());
  CRect captions = marks;
  captions.InflateRect(30, 2);
  const std::string min = settings->GetLangString("IDS_VOLUME_MIN");
  const std::string max = settings->GetLangString("IDS_VOLUME_MAX");
  dc->DrawText(min.c_str(), -1, &captions, 0);
  dc->DrawText(max.c_str(), -1, &captions, DT_RIGHT);

  dc->SelectObject(old);
  font.DeleteObject();
}
