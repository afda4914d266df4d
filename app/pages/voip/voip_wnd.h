// CVoipWnd: the voice-chat page. Two switches (the two-microphone array and
// echo cancellation), the microphone volume (usable while echo cancellation
// is on) and a layered picture of the voice chain. Echo cancellation needs
// the device in a known state (Hi-Fi parameters, stereo output, smart volume
// and record monitors off) with the main window's mode buttons locked; the
// page keeps that state while echo cancellation is on.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <string>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"

enum VoipControlId {
  IDC_VOIP_MIC_ARRAY = 3000,
  IDC_VOIP_AEC = 3010,
  IDC_VOIP_MIC_VOLUME = 3200,
};

class CVoipWnd : public CBaseWnd {
  DECLARE_DYNAMIC(CVoipWnd)

 public:
  static constexpr int kImageX = 186, kImageY = 12;
  static constexpr COLORREF kValueBoxColor = 0x5A4B4B;
  static constexpr COLORREF kLabelTextColor = 0xC8C8C8;

  CVoipWnd();
  ~CVoipWnd() override;

  void RefreshState() override;
  virtual void LoadSliderImages();

  void OnCallbackVistaMixer(int type, GUID endpoint) override;
  void OnMixerControlChange() override;
  void OnDspText(int value, std::string text) override;
  void OnRefreshState(int value) override;

  BOOL IsMicArraySupported() const { return m_bMicArraySupported; }
  BOOL IsMicArrayOn() const { return m_bMicArrayOn; }
  BOOL IsAecSupported() const { return m_bAecSupported; }
  BOOL IsAecOn() const { return m_bAecOn; }
  int GetMicVolume() const { return m_nMicVolume; }
  CxSkinButton& MicArrayBox() { return m_btnMicArray; }
  CxSkinButton& AecBox() { return m_btnAec; }
  CMySlider* MicVolumeSlider() const { return m_pSlider; }
  const CRect& MicVolumeLabelRect() const { return m_rcVolumeLabel; }
  const CRect& ValueBoxRect() const { return m_rcValue; }
  const CRect& MicArrayLabelRect() const { return m_rcMicArrayLabel; }
  const CRect& AecLabelRect() const { return m_rcAecLabel; }

 protected:
  // The record side the page works on (voip_functions.h); a test stands in.
  virtual BOOL SetXMicVolume(BOOL set, int* volume);
  virtual int GetRecordLineCount();
  virtual int SetXRecordLineStates(BOOL set, int* states, int count);
  virtual BOOL IsMicEchoSourceReady();
  virtual BOOL MakeMicTheRecordSource();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnDestroy();
  afx_msg void OnPaint();
  afx_msg void OnMicArray();
  afx_msg void OnCheckAEC();
  DECLARE_MESSAGE_MAP()

 private:
  void PrepareEchoCancellation();
  // TRUE while the device still holds the state echo cancellation needs.
  BOOL IsEchoCancellationStateKept();
  void OnMicVolumeSlider();
  void UpdateMicVolumeControls();
  BOOL ReadMicVolume();
  void CreateBox(CxSkinButton& box, UINT id, const CRect& rect, BOOL active);
  void DrawLabels(CDC* dc);
  void DrawImages(CDC* dc);
  void DrawMicVolumeLabel(CDC* dc);
  void DrawValueBox(CDC* dc);
  void RestoreBackground(CDC* dc, const CRect& rect);
  void RedrawImages();

  CxSkinButton m_btnMicArray;
  CxSkinButton m_btnAec;
  Gdiplus::Bitmap* m_pVoipBg = nullptr;
  Gdiplus::Bitmap* m_pVoipEnv = nullptr;
  Gdiplus::Bitmap* m_pMicArray = nullptr;
  Gdiplus::Bitmap* m_pAecBg = nullptr;
  Gdiplus::Bitmap* m_pAecOn = nullptr;
  BOOL m_bMicArraySupported = FALSE;
  int m_bMicArrayOn = 0;
  BOOL m_bAecSupported = FALSE;
  int m_bAecOn = 0;
  CRect m_rcMicArrayLabel{0, 0, 0, 0};
  CRect m_rcAecLabel{0, 0, 0, 0};
  Gdiplus::Bitmap* m_pTrack = nullptr;
  Gdiplus::Bitmap* m_pTrail = nullptr;
  Gdiplus::Bitmap* m_pThumb = nullptr;
  CRect m_rcVolumeLabel{0, 0, 0, 0};
  CRect m_rcSlider{0, 0, 0, 0};
  CRect m_rcValue{0, 0, 0, 0};
  int m_nMicVolume = 0;
  COLORREF m_clrLabel = 0xFFFFFF;
  CMySlider* m_pSlider = nullptr;
  CFont m_labelFont;
};
