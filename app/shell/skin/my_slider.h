// CMySlider: the skinned slider of the pages (vertical, horizontal, or a
// rotary knob turned over 270 degrees), drawn from track, trail and thumb
// images over a copy of the parent's background, with an optional value tip.
// It reports every interaction to its parent window with the messages below.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/intelli_tip.h"

// wParam: the slider; sent for every mouse move of a dragged thumb and for a
// click on the track.
constexpr UINT WM_MYSLIDER_POSCHANGING = 0x600;
// wParam: the position's absolute value, lParam 1 when it is negative.
constexpr UINT WM_MYSLIDER_BUTTONDOWN = 0x601;
// wParam: the slider.
constexpr UINT WM_MYSLIDER_BUTTONUP = 0x602;
// wParam: the slider; the value tip shows a new percentage.
constexpr UINT WM_MYSLIDER_TIPCHANGED = 0x603;

class CMySlider : public CWnd {
 public:
  enum SliderStyle { kVertical = 0, kHorizontal = 1, kRotary = 2, kNoStyle = 4 };

  CMySlider();
  ~CMySlider() override;

  // Set before SetSkin, which lays the slider out for it.
  void SetSliderStyle(int style) { m_nStyle = style; }
  int GetSliderStyle() const { return m_nStyle; }
  // Lays the slider out for its style from the image sizes, resizes the
  // window and keeps the parent's background under `rect` (the slider in the
  // parent's coordinates) with the track drawn on it. The images stay the
  // caller's.
  BOOL SetSkin(Gdiplus::Bitmap* track, Gdiplus::Bitmap* trail, Gdiplus::Bitmap* thumb, CDC* parentBackground,
               const RECT& rect);
  int SetRange(int min, int max) { return SetRangeAndPos(min, max, min); }
  // Ignored (returns min) unless min < max; moves to `pos` when it is in range.
  int SetRangeAndPos(int min, int max, int pos);
  // FALSE, unchanged, for a position out of range or an empty range.
  BOOL SetPos(int pos);
  int GetPos() const { return m_nPos; }
  int GetRangeMin() const { return m_nMin; }
  int GetRangeMax() const { return m_nMax; }
  void EnableSlider(BOOL enable);
  BOOL IsSliderEnabled() const { return m_bEnable; }
  void EnableValueTip(BOOL enable) { m_bValueTip = enable; }
  void EnableTrail(BOOL enable) { m_bTrail = enable; }
  void SetThumbImage(Gdiplus::Bitmap* thumb);
  // Where a linear slider's tip goes (its top right corner, client coordinates).
  void SetTipAnchor(int x, int y) { m_nTipX = x, m_nTipY = y; }
  int GetPercent() const;

  void ShowValueTip(int x, int y, BOOL force);
  void HideValueTip();
  // Into `dc`, or the window's DC when null.
  void Draw(CDC* dc);
  void FreeBackgroundDC();
  CPoint GetRotaryTipPoint() const { return CPoint(m_rcThumb.left - 1, m_rcThumb.top - 4); }
  static CString FormatValue(int value);
  // Where a vertical slider skinned with a track and a thumb of these heights
  // centres its thumb for `pos`, from the top of its window.
  static int VerticalThumbCentre(int trackHeight, int thumbHeight, int min, int max, int pos);

  const CRect& GetThumbRect() const { return m_rcThumb; }
  const CRect& GetTravelRect() const { return m_rcTravel; }
  const CRect& GetTrackRect() const { return m_rcTrack; }
  const CRect& GetWindowRectOfSkin() const { return m_rcWindow; }
  BOOL IsDragging() const { return m_bDragging; }
  CIntelliTip& GetValueTip() { return m_tip; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void PostToParent(UINT message, WPARAM wParam, LPARAM lParam) const;
  WPARAM Self() const { return reinterpret_cast<WPARAM>(this); }
  void PlaceThumb();
  void MoveThumbCentre(int x, int y);
  // A rotary drag to the pointer (x, y), the grab offset taken off; FALSE
  // when the move is refused.
  BOOL DragRotary(int x, int y);
  void DrawTrail(Gdiplus::Graphics* graphics);

  BOOL m_bDragging = FALSE;
  int m_nGrabX = 0, m_nGrabY = 0;
  int m_nPos = 0, m_nMax = 100, m_nMin = 0;
  BOOL m_bEnable = TRUE;
  CIntelliTip m_tip;
  BOOL m_bTipPlaced = FALSE;
  BOOL m_bValueTip = FALSE;
  int m_nStyle = kNoStyle;
  CRect m_rcThumb, m_rcTravel, m_rcWindow, m_rcTrack, m_rcThumbImage;
  Gdiplus::Bitmap* m_pTrail = nullptr;
  Gdiplus::Bitmap* m_pThumb = nullptr;
  CRect m_rcTrailImage;
  CDC m_dcBackground;
  CBitmap m_bmpBackground;
  CBitmap* m_pOldBackground = nullptr;
  BOOL m_bTrail = TRUE;
  int m_nLastTip = -1;
  int m_nTipX = 42, m_nTipY = -10;
};
