// CFileDialog: MFC's '|' filter turned into comdlg32's NUL-separated one, the
// dialog run, and the parts of the chosen path.
#include <afxdlgs.h>

#include <cstring>

IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExt, LPCSTR fileName, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : m_open(openFileDialog), m_defaultExt(defaultExt) {
  m_pParentWnd = parent;
  if (filter != nullptr) {
    // Each '|' becomes a NUL, so "Text|*.txt|" turns into "Text", NUL, "*.txt", NUL.
    for (const char* c = filter; *c != '\0'; ++c) m_filter.push_back(*c == '|' ? '\0' : *c);
  }
  // Two NULs end the list. With no filter the vector holds only these two, so a size of 2 or less
  // means no filter and lpstrFilter is left null.
  m_filter.push_back('\0');
  m_filter.push_back('\0');
  // snprintf cuts an over-long name to fit the buffer and always ends it with a NUL.
  if (fileName != nullptr) std::snprintf(m_file, sizeof m_file, "%s", fileName);
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.lpstrFilter = m_filter.size() > 2 ? m_filter.data() : nullptr;
  m_ofn.nFilterIndex = 1;
  m_ofn.lpstrFile = m_file;
  m_ofn.nMaxFile = sizeof m_file;
  m_ofn.lpstrFileTitle = m_title;
  m_ofn.nMaxFileTitle = sizeof m_title;
  m_ofn.Flags = flags | OFN_EXPLORER;
  m_ofn.lpstrDefExt = defaultExt != nullptr ? m_defaultExt.GetString() : nullptr;
}

INT_PTR CFileDialog::DoModal() {
  // Without a parent, the main window owns the dialog.
  CWnd* parent = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
  m_ofn.hwndOwner = parent != nullptr ? parent->m_hWnd : nullptr;
  const BOOL chosen = m_open ? ::GetOpenFileNameA(&m_ofn) : ::GetSaveFileNameA(&m_ofn);
  // Only IDOK or IDCANCEL comes back, so a common-dialog error looks the same as a cancel.
  return chosen ? IDOK : IDCANCEL;
}

// nFileOffset is where the name starts inside the full path in lpstrFile.
CString CFileDialog::GetFileName() const { return CString(m_ofn.lpstrFile + m_ofn.nFileOffset); }

CString CFileDialog::GetFileExt() const {
  // An offset of 0 is treated as no extension. Otherwise the text from that offset is returned,
  // which does not include the dot.
  return m_ofn.nFileExtension == 0 ? CString() : CString(m_ofn.lpstrFile + m_ofn.nFileExtension);
}

CString CFileDialog::GetFileTitle() const {
  CString name = GetFileName();
  const int dot = name.ReverseFind('.');
  // Only the last dot is cut: "report.final.txt" gives "report.final".
  return dot < 0 ? name : name.Left(dot);
}
