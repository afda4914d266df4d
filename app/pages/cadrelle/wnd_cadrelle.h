// CWndCadrelle: the vocal-effects page. VoiceEX and Local VoiceEX (for 3D
// games), ChatEX with four modes and the magic voice with five (for voice
// chat), and the button that opens the VoIP application list. An effect is
// switched on only with the microphone as the record source and the hook
// switch on; all four go off when the microphone stops being the source.
#pragma once
#include <afxwin.h>

#include <string>

#include "app/shell/skin/base_wnd.h"
#include "app/shell/skin/skin_button.h"

enum CadrelleControlId {
  IDC_CADRELLE_MAGIC_VOICE = 5009,
  IDC_CADRELLE_MAGIC_MODE_FIRST = 5010,  // 5010-5014
  IDC_CADRELLE_VOICE_EX = 5310,
  IDC_CADRELLE_LOCAL_VOICE_EX = 5311,
  IDC_CADRELLE_APP_LIST = 5315,
  IDC_CADRELLE_CHAT_EX = 5316,
  IDC_CADRELLE_CHAT_MODE_FIRST = 7000,  // 7000-7003
};

// Switches every vocal effect that reads on off (the main window's call when
// the record source leaves the microphone). No window is updated.
void TurnOffCadrelleEffects();

class CWndCadrelle : public CBaseWnd {
  DECLARE_DYNAMIC(CWndCadrelle)

 public:
  static constexpr int kChatModes = 4, kMagicModes = 5;

  CWndCadrelle();
  ~CWndCadrelle() override;

  void RefreshState() override;
  void OnCallbackVistaMixer(int type, GUID endpoint) override;
  void OnMixerControlChange() override;
  void OnHookSwitchChange(int state) override;

  CxSkinButton& VoiceExBox() { return m_btnVoiceEx; }
  CxSkinButton& LocalVoiceExBox() { return m_btnLocalVoiceEx; }
  CxSkinButton& ChatExBox() { return m_btnChatEx; }
  CxSkinButton& MagicVoiceBox() { return m_btnMagicVoice; }
  CxSkinButton& ChatModeButton(int mode) { return m_btnChatMode[mode]; }
  CxSkinButton& MagicModeButton(int mode) { return m_btnMagicMode[mode]; }
  CxSkinButton& AppListButton() { return m_btnAppList; }
  int GetChatExMode() const { return m_nChatExMode; }
  int GetMagicVoiceMode() const { return m_nMagicVoiceMode; }

 protected:
  // The record side: whether the microphone is the record source, and making
  // it one (the application's mixer support); a test stands in.
  virtual BOOL MicIsRecordSource();
  virtual BOOL MakeMicTheRecordSource();

  afx_msg int OnCreate(LPCREATESTRUCT create);
  afx_msg void OnPaint();
  afx_msg void OnVoiceEx();
  afx_msg void OnLocalVoiceEx();
  afx_msg void OnAppList();
  afx_msg void OnChatEx();
  afx_msg void OnChatExMode(UINT id);
  afx_msg void OnMagicVoice();
  afx_msg void OnMagicVoiceMode(UINT id);
  DECLARE_MESSAGE_MAP()

 private:
  BOOL PrepareVoiceEffect();
  void SyncWithMicSource();
  void ReadEffectStates();
  void DrawLabels(CDC* dc, BOOL restore);
  void DrawLabelsNow();
  void CreateBox(CxSkinButton& box, UINT id, const CRect& rect);
  void CreateModeButton(CxSkinButton& button, UINT id, const CRect& rect, const CString& text, const CString& icon,
                        const CString& down, const CString& tip);
  void SwitchBox(CxSkinButton& box, BOOL (*set)(int));
  void SwitchAndReread(CxSkinButton& box, int& on, BOOL (*set)(int));
  static void ShowModes(CxSkinButton* buttons, int count, BOOL on, int mode);

  CxSkinButton m_btnVoiceEx, m_btnLocalVoiceEx;
  CRect m_rcGames{12, 8, 112, 26};
  CRect m_rcVoip{187, 8, 247, 26};
  CxSkinButton m_btnMagicVoice;
  int m_bMagicVoiceOn = 0;
  int m_nMagicVoiceMode = 0;
  CxSkinButton m_btnMagicMode[kMagicModes];
  CxSkinButton m_btnChatEx;
  int m_bChatExOn = 0;
  int m_nChatExMode = 0;
  CxSkinButton m_btnChatMode[kChatModes];
  CxSkinButton m_btnAppList;
};
