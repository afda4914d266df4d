// CDlgVoipAppList: the skinned dialog in which the user names the programs
// the audio hook treats as voice-chat programs: add (file dialog), remove,
// and a double click that starts the listed program after a question.
#pragma once
#include <afxcmn.h>
#include <afxcoll.h>
#include <afxwin.h>

#include "app/shell/skin/message_dlg.h"
#include "app/shell/skin/skin_button.h"

enum VoipAppListControlId {
  IDC_VOIP_APP_LIST = 5320,
  IDC_VOIP_APP_ADD = 5321,
  IDC_VOIP_APP_REMOVE = 5322,
  IDC_VOIP_APP_BUILT_IN = 20000,
};

class CDlgVoipAppList : public CMessageDlg {
  DECLARE_DYNAMIC(CDlgVoipAppList)

 public:
  static constexpr int kBuiltInCount = 2;

  explicit CDlgVoipAppList(CWnd* parent = nullptr);
  ~CDlgVoipAppList() override;

  // Set after a successful addition; the opener reads it after DoModal.
  BOOL IsChanged() const { return m_bChanged; }
  const CStringArray& StoredPaths() const { return m_strPaths; }
  CListCtrl& List() { return m_list; }
  int FindAppIndex(const CString& shortName) const;
  BOOL IsListed(const CString& shortName);

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnDestroy();
  afx_msg void OnAdd();
  afx_msg void OnRemove();
  afx_msg void OnBuiltInName(UINT id);
  afx_msg void OnListDoubleClick(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  void FillList();

  CListCtrl m_list;
  CStringArray m_strPaths;
  CStringArray m_strBuiltIn;
  int m_nBuiltInWidth[kBuiltInCount] = {};
  BOOL m_bChanged = FALSE;
  CxSkinButton m_btnAdd, m_btnRemove;
  CxSkinButton* m_pBuiltIn[kBuiltInCount] = {};
};
