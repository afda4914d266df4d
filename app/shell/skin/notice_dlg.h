// The ready-made skinned notices of the pages, on CMessageDlg:
// - CNoticeDlg: a notice by type (texts, background, colours) with a check
//   box for not showing it again, its flag kept per type in the per-user INI;
// - CNoticeDlgChooseMicStereo: the karaoke page's choice of the microphone or
//   "Stereo Mix" as recording source, with its own flag;
// - CDlgParamSetting: the S/PDIF menu with the digital output's upmix flag.
// The pages read a notice's flag first (the readers below) to decide whether
// to show it.
#pragma once
#include <afxwin.h>

#include <vector>

#include "app/shell/skin/message_dlg.h"

class CNoticeDlg : public CMessageDlg {
  DECLARE_DYNAMIC(CNoticeDlg)
 public:
  static constexpr UINT kNotRemindId = 1000;

  CNoticeDlg(int noticeType, CWnd* parent = nullptr);
  ~CNoticeDlg() override;

  int GetNoticeType() const { return m_nNoticeType; }

  // Writes the flag of this notice type (types 7 and above have none).
  void SaveShowFlag(int value);
  // Whether to show a notice: the stored flag, 1 when absent.
  static BOOL IsShowMicArrayNotice();
  static BOOL IsShowMicNotice();
  static BOOL IsShowLocalVoiceExNotice();
  static BOOL IsShowAppListWarnNotice();
  static BOOL IsShowHdmiAttachedNotice();

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void DoDataExchange(CDataExchange*) override {}
  afx_msg void OnNotRemind();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  int m_nNoticeType;
  int m_nCheckBoxes = 0;
  std::vector<CButton*> m_checkBoxes;
};

class CNoticeDlgChooseMicStereo : public CMessageDlg {
  DECLARE_DYNAMIC(CNoticeDlgChooseMicStereo)
 public:
  static constexpr UINT kNotRemindId = 2000;
  static constexpr UINT kMicId = 2001;
  static constexpr UINT kStereoMixId = 2002;

  explicit CNoticeDlgChooseMicStereo(CWnd* parent = nullptr);
  ~CNoticeDlgChooseMicStereo() override;

  static BOOL IsShowNotice();
  static void SetShowNotice(int value);
  // 2001 (microphone) or 2002 (Stereo Mix); any other stored value gives 2001.
  static int GetChosenId();
  static void SaveChosenId(int id);

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void DoDataExchange(CDataExchange*) override {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

  int m_nControls = 0;
  int m_nChosenId = -1;
  std::vector<CButton*> m_controls;
};

class CDlgParamSetting : public CMessageDlg {
  DECLARE_DYNAMIC(CDlgParamSetting)
 public:
  static constexpr UINT kUpmixId = 1000;

  explicit CDlgParamSetting(CWnd* parent = nullptr);
  ~CDlgParamSetting() override;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange*) override {}
  afx_msg void OnUpmix();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  int m_nCheckBoxes = 0;
  CButton m_upmix;
};
