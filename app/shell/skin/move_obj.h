// CMoveObj: a skin object drawn as a coloured disc with a selection look,
// wave arcs on both sides and a text label; the game-audio demo page moves
// such objects around.
#pragma once
#include "app/shell/skin/base_obj.h"

class CMoveObj : public CBaseObj {
 public:
  // Visible, with an empty name.
  CMoveObj();
  ~CMoveObj() override = default;

  void SetSelected(BOOL selected) { m_bSelected = selected; }
  // Wave arcs drawn on each side while selected.
  void SetMarker(int count) { m_nMarkers = count; }
  void SetShowLabel(BOOL show) { m_bShowLabel = show; }
  void SetLabel(const CString& label) { m_strName = label; }
  void Draw(CDC* dc);
  BOOL IsSelected() const { return m_bSelected; }
  int GetMarker() const { return m_nMarkers; }
  BOOL IsLabelShown() const { return m_bShowLabel; }

 private:
  BOOL m_bSelected = FALSE;
  int m_nMarkers = 0;
  BOOL m_bShowLabel = FALSE;
};
