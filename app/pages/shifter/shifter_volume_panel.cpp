// The speakers' levels under the shifter room, read from the driver and
// painted as label and "+Ndb" text cells.
#include "app/pages/shifter/shifter_volume_panel.h"

#include <gdiplus.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/device/dsp_func_sdk.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/skin/page_support.h"

CShifterVolumePanel::CShifterVolumePanel() {
  const char* labels[kCells] = {"L", "R", "C", "Sub", "LS", "RS", "LB", "RB"};
  for (int i = 0; i < kCells; ++i) m_strLabels[i] = labels[i];
}

BOOL CShifterVolumePanel::Create(CWnd* parent, int left, int top, int right, int bottom, int style) {
  // The owner word holds the parent's window handle (32 bits, as Windows' handles).
  const HWND owner = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
  CBasePanel::Create(left, top, right, bottom, static_cast<int>(reinterpret_cast<intptr_t>(owner)));
  m_nStyle = style;
  if (style == 1) {
    const int originX = left + 3, originY = top + 5;
    for (int i = 0; i < kCells; ++i) {
      const int x = originX + (i % 4) * 38;
      const int y = originY + (i / 4) * 16;
      m_sliders[i].Create(parent, x, y, x + (right - left), y + (bottom - top), i, 1, "");
      m_sliders[i].SetRange(-20, 6);
    }
  }
  RefreshLevels();
  return TRUE;
}

void CShifterVolumePanel::RefreshLevels() {
  for (int i = 0; i < kCells; ++i) {
    int level = 0;
    if (!CDSPFuncSDK::GetSpeakerLevel(FALSE, static_cast<unsigned>(i), &level)) level = 0;
    m_nLevels[i] = level;
    m_sliders[i].SetPos(level, FALSE);
  }
}

CString CShifterVolumePanel::LevelText(int level) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%ddb", level >= 0 ? "+" : "", level);
  return text;
}

int CShifterVolumePanel::DrawPanel(CDC* dc) {
  if (!IsShown() || dc == nullptr) return 0;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  Gdiplus::SolidBrush back{Gdiplus::Color(0x32282814)};
  graphics.FillRectangle(&back, m_nLeft, m_nTop, m_nRight - m_nLeft, m_nBottom - m_nTop);
  const int dpi = Dpi();
  LOGFONTA logFont = {};
  logFont.lfHeight = MulDiv(8640 / dpi, dpi, 72) / 10;
  std::snprintf(logFont.lfFaceName, sizeof logFont.lfFaceName, "%s", "standard 07_57");
  Gdiplus::Font font(dc->GetSafeHdc(), &logFont);
  Gdiplus::SolidBrush labelBack{Gdiplus::Color(0xFF00FAFF)};
  Gdiplus::SolidBrush black{Gdiplus::Color(0xFF000000)};
  Gdiplus::SolidBrush grey{Gdiplus::Color(0xFF969696)};
  for (int i = 0; i < kCells; ++i) {
    CRect cell = m_sliders[i].GetRect();
    const std::string label = static_cast<LPCSTR>(m_strLabels[i]);
    const POINT size = MeasureStringGdiplus(&graphics, label, &font, 0, 0);
    const int fillWidth = label.size() == 3 ? size.x - 1 : size.x;
    graphics.FillRectangle(&labelBack, cell.left, cell.top, fillWidth, size.y);
    DrawStringToImage(&graphics, label, cell.left, cell.top, cell.right, cell.bottom, &font, &black, nullptr);
    cell.OffsetRect(std::max<int>(14, size.x), 0);
    const std::string level = static_cast<LPCSTR>(LevelText(m_nLevels[i]));
    DrawStringToImage(&graphics, level, cell.left, cell.top, cell.right, cell.bottom, &font, &grey, nullptr);
  }
  return 1;
}
