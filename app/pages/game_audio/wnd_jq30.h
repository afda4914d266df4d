// CWndJq30: the game-audio page. A master switch, a reset button, the two
// features (3D SoundBooster: Attenuation and Distance; 3D SoundRadar: Angle
// and Gain) each with its box and two sliders, and a demonstration view
// (CWndJq30Demo) where a sound source can be dragged over distance rings and
// a radar sector while a helicopter clip plays.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/move_obj.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"

class CWavePlayerDx;

enum Jq30ControlId {
  IDC_JQ30_PAGE = 11000,
  IDC_JQ30_ON = 11006,
  IDC_JQ30_RESET = 11007,
  IDC_JQ30_PLAY = 11008,
  IDC_JQ30_STOP = 11009,
  IDC_JQ30_BOOSTER = 11020,
  IDC_JQ30_ATTENUATION = 11021,
  IDC_JQ30_DISTANCE = 11022,
  IDC_JQ30_RADAR = 11030,
  IDC_JQ30_ANGLE = 11031,
  IDC_JQ30_GAIN = 11032,
  IDC_JQ30_DEMO = 122,
};

// The demonstration view: background picture, radar sector, five distance
// rings and the draggable sound source.
class CWndJq30Demo : public CBaseWnd {
  DECLARE_DYNAMIC(CWndJq30Demo)

 public:
  static constexpr Gdiplus::ARGB kSectorColour = 0xFFFFC800;
  static constexpr Gdiplus::ARGB kNearRingColour = 0xFF141450;
  static constexpr Gdiplus::ARGB kFarRingColour = 0xFF808080;
  static constexpr int kSourceId = 1000;

  // What the view draws from the values: dark rings (0..5) and the radar
  // sector in degrees (0: none).
  struct Scene {
    int rings = 0;
    int angle = 0;
  };
  static Scene SceneFromData();

  CWndJq30Demo();
  ~CWndJq30Demo() override;

  void RefreshState() override;
  const CMoveObj* SoundSource() const { return m_pSource; }
  BOOL IsDragging() const { return m_bDragging; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  Gdiplus::Bitmap* m_pDemoBg = nullptr;
  CMoveObj* m_pSource = nullptr;
  BOOL m_bDragging = FALSE;
};

class CWndJq30 : public CBaseWnd {
  DECLARE_DYNAMIC(CWndJq30)

 public:
  static constexpr int kItemCount = 4;
  static constexpr COLORREF kBrightTextColor = 0xA0A0A0;
  static constexpr COLORREF kDimTextColor = 0x606060;
  static constexpr COLORREF kValueBoxColor = 0x888888;
  static constexpr COLORREF kBrightValueColor = 0xF3F3F3;

  CWndJq30();
  ~CWndJq30() override;

  void RefreshState() override;

  CxSkinButton& Button(UINT id);
  CMySlider& Slider(int item) { return m_slider[item]; }
  CWndJq30Demo& Demo() { return m_wndDemo; }
  const CRect& DemoRect() const { return m_rcDemo; }
  const CRect& TitleRect(int group) const { return m_rcTitle[group]; }
  const CRect& LabelRect(int item) const { return m_rcLabel[item]; }
  const CRect& SliderRect(int item) const { return m_rcSlider[item]; }
  const CRect& ValueRect(int item) const { return m_rcValue[item]; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  BOOL OnJq30Command(UINT id);
  void OnSliderChange(int item);
  void EnableButtons(BOOL enable);
  void UpdateGroup(int group);
  void PlayDemoSound();
  void StopDemoSound();
  void DrawTexts(CDC* dc);
  void MakeButton(CxSkinButton& button, UINT id, const CRect& rect, const char* text);
  void MakeBox(CxSkinButton& box, UINT id, const CRect& rect);

  CxSkinButton m_btnOn;
  CxSkinButton m_btnReset;
  CxSkinButton m_btnPlay;
  CxSkinButton m_btnStop;
  CxSkinButton m_btnBooster;
  CxSkinButton m_btnRadar;
  CRect m_rcTitle[2];
  CMySlider m_slider[kItemCount];
  CRect m_rcSlider[kItemCount];
  CRect m_rcLabel[kItemCount];
  CRect m_rcValue[kItemCount];
  Gdiplus::Bitmap* m_pTrack = nullptr;
  Gdiplus::Bitmap* m_pTrail = nullptr;
  Gdiplus::Bitmap* m_pThumb = nullptr;
  CRect m_rcDemo{0, 0, 0, 0};
  CWndJq30Demo m_wndDemo;
  CWavePlayerDx* m_pPlayer = nullptr;
};
