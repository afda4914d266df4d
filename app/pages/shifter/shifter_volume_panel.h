// The level of each virtual speaker under the shifter room: eight cells of
// a label and its level text ("+0db", "-3db"), drawn into the page's DC.
#pragma once
#include <afxwin.h>

#include "app/shell/skin/base_panel.h"
#include "app/shell/skin/graphic_slider.h"

class CShifterVolumePanel : public CBasePanel {
 public:
  static constexpr int kCells = 8;

  CShifterVolumePanel();
  ~CShifterVolumePanel() override = default;

  // Style 1: cell i at (left + 3, top + 5) + ((i mod 4) x 38, (i div 4) x 16).
  BOOL Create(CWnd* parent, int left, int top, int right, int bottom, int style);
  // Each speaker's level from the driver (0 when the read fails).
  void RefreshLevels();
  void SetVisible(BOOL shown) { m_nReserved = shown; }
  BOOL IsShown() const { return m_nReserved; }
  void Draw(CDC* dc) override { DrawPanel(dc); }
  // 0 when hidden or without a DC, 1 when painted.
  int DrawPanel(CDC* dc);

  int GetLevel(int i) const { return i >= 0 && i < kCells ? m_nLevels[i] : 0; }
  CRect GetCellRect(int i) const { return i >= 0 && i < kCells ? m_sliders[i].GetRect() : CRect(); }
  const CString& GetLabel(int i) const { return m_strLabels[i]; }
  // "+0db", "+4db", "-3db".
  static CString LevelText(int level);

 private:
  int m_nStyle = 0;
  CString m_strLabels[kCells];
  CGraphicSlider m_sliders[kCells];
  int m_nLevels[kCells] = {};
};
