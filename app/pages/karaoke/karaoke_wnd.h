// CKaraokeWnd: the karaoke tab of the setting container. It drives the
// device's karaoke block: the karaoke switch, key shifting (-4..+4
// semitones), vocal cancellation (voice .. no voice) and the microphone
// effect (echo with its gain, or one of five magic voices). A device with the
// vocal-effects interface gets one row for that interface's microphone echo
// instead of the microphone-effect group. A microphone effect only works
// while the microphone is the record source: switching one on offers to make
// it the source, and a source change switches the vocal-effects echo off.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <utility>
#include <vector>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"

enum KaraokeControlId {
  IDC_KARAOKE_VOCAL_CANCEL = 5001,
  IDC_KARAOKE_KEY_SHIFT = 5002,
  IDC_KARAOKE_RESET = 5005,
  IDC_KARAOKE_ON = 5006,
  IDC_KARAOKE_MIC_EFFECT = 5007,
  IDC_KARAOKE_EFFECT_ECHO = 5008,
  IDC_KARAOKE_EFFECT_MAGIC = 5009,
  IDC_KARAOKE_MAGIC_DEFAULT = 5010,
  IDC_KARAOKE_MAGIC_MONSTER = 5011,
  IDC_KARAOKE_MAGIC_CARTOON = 5012,
  IDC_KARAOKE_MAGIC_MALE = 5013,
  IDC_KARAOKE_MAGIC_FEMALE = 5014,
  IDC_KARAOKE_CADRELLE_ECHO = 5317,
  IDC_KARAOKE_SLIDER_MIC_ECHO = 2034,
  IDC_KARAOKE_SLIDER_VOCAL = 2035,
  IDC_KARAOKE_SLIDER_KEY = 2036,
  IDC_KARAOKE_SLIDER_CADRELLE_ECHO = 5318,
};

class CKaraokeWnd : public CBaseWnd {
  DECLARE_DYNAMIC(CKaraokeWnd)

 public:
  // The rows move up this far when the microphone-effect group is hidden.
  static constexpr int kCompactShift = 60;
  static constexpr COLORREF kValueBoxColour = 0x898883;

  CKaraokeWnd();
  ~CKaraokeWnd() override;

  // The value box's text of a slider (by id) at `value`.
  static CString FormatSliderValue(UINT sliderId, int value);

  void RefreshState() override;
  void OnCallbackVistaMixer(int type, GUID endpoint) override;
  void OnMixerControlChange() override;

  // Places the rows (60 pixels higher when compact) and loads the slider images.
  virtual void LayoutControls();

  // What a test or a person sees.
  BOOL IsCompact() const { return m_bCompact; }
  BOOL HasEchoRow() const { return m_bHasEchoRow; }
  CMySlider* SliderOf(UINT id);
  CxSkinButton* ButtonOf(UINT id);
  // Where a slider's value box is (page coordinates); empty for an unknown id.
  CRect ValueBoxOf(UINT id) const;
  // Whether the texts of a slider's group are drawn in the active colour.
  BOOL IsSliderGroupActive(UINT id) const;
  // Each drawn label's text and the rectangle it is drawn in (page coordinates).
  std::vector<std::pair<CString, CRect>> LabelPlaces() const;
  BOOL IsRememberedEchoOn() const { return m_nRememberedEcho != 0; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

  void OnButtonMicEnable();
  void OnMicEffectEcho();
  void OnMicEffectMagicVoice();
  void OnVocalCancelButton();
  void OnKeyShiftButton();
  void OnReset();
  void OnKaraokeButton();
  void OnMagicVoice(UINT id);
  void OnButtonCadrelleMicEcho();
  void OnSliderChange(CMySlider* slider);
  void OnRecordSourceChange();

 private:
  // One drawn text: its place, language key, alignment and the slider whose
  // group decides its colour (0: the microphone-effect group's labels).
  struct Label {
    CRect rect;
    const char* key;
    UINT format;
    UINT group;
  };

  BOOL IsMicSourceMissing();
  BOOL WriteItem(int item, int value);
  BOOL ReadItem(int item, int* value);
  void SwitchMicEchoOff();
  void RestoreMicEcho();
  void ToggleMicEcho();
  void DoCheckMicEchoInput_Mic();
  // FALSE when the user declines the microphone notice.
  BOOL OfferMicrophone();
  void UpdateButtons();
  void UpdateSliders();
  void UpdateMicEchoButton();
  void UpdateMicEchoSlider();
  void DrawTexts(CDC* dc, BOOL restoreBackground);
  void DrawTextsNow();
  void DrawValueBox(CDC* dc, UINT id);
  int KeptValueOf(UINT id) const;
  void MakeSlider(CMySlider& slider, UINT id, const CRect& rect, int min, int max);
  void MakeCheck(CxSkinButton& button, UINT id, const CRect& rect, const char* normal, const char* checked);
  static void ShowChecked(CxSkinButton& button, BOOL checked);
  void MakeTextButton(CxSkinButton& button, UINT id, const CRect& rect, const char* caption);

  // The members follow the page's own order.
  CxSkinButton m_btnOn;
  int m_nKaraokeOn = 0;
  int m_nMicEffectType = -1;
  CxSkinButton m_btnReset;
  CxSkinButton m_checkMicEffect;
  CxSkinButton m_radioEcho;
  CRect m_rcMicEffectRow, m_rcMagicRow;
  int m_nMicEffectOn = 0;
  int m_nMicEchoGain = 0;
  int m_nMicEffectOnCopy = 0;
  int m_nRememberedEcho = 0;
  CxSkinButton m_radioMagic;
  int m_nMagicVoice = 0;
  CxSkinButton m_btnMagic[5];
  CxSkinButton m_checkKeyShift;
  CRect m_rcKeyShiftRow;
  int m_nKeyShiftOn = 0;
  int m_nKeyShift = 0;
  CxSkinButton m_checkVocalCancel;
  CRect m_rcVocalRow;
  int m_nVocalCancelOn = 0;
  int m_nVocalCancelLevel = 0;
  BOOL m_bHasEchoRow = FALSE;
  CxSkinButton m_checkCadrelleEcho;
  CRect m_rcEchoRow;
  int m_nCadrelleEchoOn = 0;
  int m_nCadrelleEchoGain = 0;
  BOOL m_bCapture = FALSE;
  Gdiplus::Bitmap* m_pSliderTrack = nullptr;
  Gdiplus::Bitmap* m_pSliderColor = nullptr;
  Gdiplus::Bitmap* m_pSliderThumb = nullptr;
  BOOL m_bCompact = FALSE;
  BOOL m_bMicEffectRead = FALSE;

  CMySlider m_sliderMicEcho, m_sliderVocal, m_sliderKey, m_sliderCadrelleEcho;
  std::vector<Label> m_labels;
};
