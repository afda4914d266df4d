// MFC's common dialogs: CFileDialog over comdlg32's open and save dialogs
// (the filter written with '|' between entries, as MFC takes it).
#pragma once
#include <commdlg.h>

#include <vector>

#include "afxwin.h"

class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)
 public:
  explicit CFileDialog(BOOL openFileDialog, LPCSTR defaultExt = nullptr, LPCSTR fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr,
                       CWnd* parent = nullptr);
  // IDOK with the path chosen, IDCANCEL otherwise.
  INT_PTR DoModal() override;
  CString GetPathName() const { return CString(m_ofn.lpstrFile); }
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;
  OPENFILENAMEA m_ofn{};

 private:
  BOOL m_open;
  std::vector<char> m_filter;
  char m_file[MAX_PATH] = {};
  char m_title[MAX_PATH] = {};
  CString m_defaultExt;
};
