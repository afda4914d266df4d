// CWndFlexSetting: the flexible bass tab, the device's bass management.
// Each speaker group of the current speaker configuration is declared small
// or large in its own list; the bass of small speakers goes to the subwoofer
// below the crossover (50..250 Hz). A picture shows the speakers; "ON"
// switches the bass management, "Reset" puts 120 Hz and all speakers small.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/flat_combo_box.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"

enum FlexSettingControlId {
  IDC_FLEX_RESET = 5005,
  IDC_FLEX_ON = 5006,
  IDC_FLEX_CROSSOVER = 8000,
  IDC_FLEX_SIZE_HEADPHONE = 8001,
  IDC_FLEX_SIZE_FRONT = 8002,
  IDC_FLEX_SIZE_SURROUND = 8003,
  IDC_FLEX_SIZE_CENTER = 8004,
  IDC_FLEX_SIZE_BACK = 8005,
};

class CWndFlexSetting : public CBaseWnd {
  DECLARE_DYNAMIC(CWndFlexSetting)

 public:
  static constexpr int kCrossoverMin = 50, kCrossoverMax = 250, kCrossoverReset = 120;
  // The speaker groups' lists in the order of `SizeList`: front, surround,
  // centre, back, headphones.
  enum Group { kFront, kSurround, kCenter, kBack, kHeadphone, kGroups };
  static const UINT kGroupListIds[kGroups];

  // The channel count of a speaker configuration code: 1 headphones, 3 and
  // 5 four, 6 six, 7 eight, every other code two.
  static int ChannelCountFromSpeakerCode(int code);
  // Whether a group's list is shown for a channel count.
  static bool IsGroupShown(int group, int channels);

  CWndFlexSetting();
  ~CWndFlexSetting() override;

  void RefreshState() override;
  void Update(BOOL repaint);

  void OnEnableButton();
  void OnReset();
  void OnSpeakerSizeChange(UINT listId);
  void OnCrossoverSlider();

  int GetChannelCount() const { return m_nChannels; }
  BOOL IsFlexBassOn() const { return m_bFlexBassOn; }
  int GetCrossover() const { return m_nCrossover; }
  CCJFlatComboBox& SizeList(int group) { return m_comboSize[group]; }
  CMySlider& CrossoverSlider() { return m_slider; }
  CxSkinButton& OnButton() { return m_btnOn; }
  CxSkinButton& ResetButton() { return m_btnReset; }
  const CRect& SceneRect() const { return m_rcScene; }
  const CRect& ValueBoxRect() const { return m_rcValueBox; }
  // Where a slot's image (0-7, 8 the headphones) is drawn in scene pixels,
  // small or large; empty when the slot is not drawn now.
  CRect DrawnSlotRect(int slot) const;

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

 private:
  void LoadImages();
  void FreeImages();
  void CreateCrossoverSlider();
  void CreateSizeCombos();
  void DrawSpeakers(CDC* dc);
  void DrawSpeakerLabels(CDC* dc);
  void DrawCrossover(CDC* dc, BOOL skipLabels);
  void DrawOnWindow(bool labels, bool scene, bool crossover);
  void RestoreBackground(CDC* dc, const CRect& rect);
  // Whether a slot is drawn large now (its list visible and showing large).
  bool SlotLarge(int slot) const;
  bool SlotShown(int slot) const;
  COLORREF StateColour() const;

  Gdiplus::Bitmap* m_pSceneBackground = nullptr;
  Gdiplus::Bitmap* m_pSceneMask = nullptr;
  Gdiplus::Bitmap* m_pHeadphone[2] = {};      // small, large
  Gdiplus::Bitmap* m_pSpeaker[2][8] = {};      // [large][slot]
  CRect m_rcSmall[9], m_rcLarge[9];            // slots 0-7 and the headphones
  CRect m_rcScene{160, 70, 404, 187};
  CRect m_rcLfeLabel{0, 0, 0, 0};
  CRect m_rcValueBox{0, 0, 0, 0};
  Gdiplus::Bitmap* m_pSliderTrack = nullptr;
  Gdiplus::Bitmap* m_pSliderTrail = nullptr;
  Gdiplus::Bitmap* m_pSliderThumb = nullptr;
  int m_bCenterLarge = 0, m_bBackLarge = 0, m_bFrontLarge = 0, m_bSurroundLarge = 0, m_bHeadphoneLarge = 0;
  BOOL m_bFlexBassOn = FALSE;
  int m_nCrossover = kCrossoverMin;
  int m_nChannels = 0;
  CxSkinButton m_btnOn;
  CxSkinButton m_btnReset;
  CMySlider m_slider;
  CCJFlatComboBox m_comboSize[kGroups];
};
