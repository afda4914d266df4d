// CDriverParamsIODlg: the "Driver Params I/O" dialog. It takes the normal-state
// snapshot when it opens, exports a parameter file's INI subset for editing,
// saves the edited record beside the file, and restores the snapshot.
#pragma once
#include <afxwin.h>
#include <resource_script.h>

#include "app/device/device_parameters.h"

class CDriverParamsIODlg : public CDialog {
 public:
  enum { IDD = 139 };
  enum : int { IDC_SAVE_TO_FILE = 1007, IDC_READ_FROM_FILE = 1008, IDC_RESTORE = 1009 };

  explicit CDriverParamsIODlg(CWnd* parent = nullptr) : CDialog(IDD, parent) {}
  BOOL OnInitDialog() override;

  // The dialog's template in the program's resource script.
  static const rc::Dialog& Template();

  const CString& FilePath() const { return m_strPath; }

 protected:
  afx_msg void OnSaveToFile();
  afx_msg void OnReadFromFile();
  afx_msg void OnRestore();
  DECLARE_MESSAGE_MAP()

 private:
  CDeviceParameters m_params;
  CString m_strPath;
  CString m_strIniPath;
};
