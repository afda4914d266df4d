// The parameter dialog's commands. "Save To File" stays off until a file has
// been read, so it never writes a stray ".save" into the current folder.
#include "app/device/driver_params_io_dlg/driver_params_io_dlg.h"

#include <afxdlgs.h>

#include "app/device/driver_instance2.h"
#include "app/resources/app_resources.h"

namespace {
// Buffer size in bytes for every CArchive this dialog opens, when loading and when storing.
constexpr int kArchiveBuffer = 4096;
}  // namespace

BEGIN_MESSAGE_MAP(CDriverParamsIODlg, CDialog)
  ON_BN_CLICKED(CDriverParamsIODlg::IDC_SAVE_TO_FILE, &CDriverParamsIODlg::OnSaveToFile)
  ON_BN_CLICKED(CDriverParamsIODlg::IDC_READ_FROM_FILE, &CDriverParamsIODlg::OnReadFromFile)
  ON_BN_CLICKED(CDriverParamsIODlg::IDC_RESTORE, &CDriverParamsIODlg::OnRestore)
END_MESSAGE_MAP()

const rc::Dialog& CDriverParamsIODlg::Template() { return *FindAppDialog(IDD); }

// The driver instance takes its snapshot here, before the user can read a file, so OnRestore has
// something to load back. Save starts disabled because m_strPath is still empty at this point.
BOOL CDriverParamsIODlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CDriverInstance2::GetInstance()->SaveCurrentParamsOnce();
  if (CWnd* save = GetDlgItem(IDC_SAVE_TO_FILE)) save->EnableWindow(FALSE);
  return TRUE;
}

// The INI path is the data path plus ".ini", so "a.dat" is exported to "a.dat.ini". Save is
// enabled only after the whole record has been deserialised.
void CDriverParamsIODlg::OnReadFromFile() {
  CFileDialog open(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_EXPLORER, "Driver Params Files (*.dat)|*.dat||",
                   this);
  if (open.DoModal() != IDOK) return;
  m_strPath = open.GetPathName();
  m_strIniPath = m_strPath + ".ini";
  CFile file;
  if (!file.Open(m_strPath, CFile::modeRead | CFile::shareDenyNone)) return;
  bool read = false;
  // Any MFC exception while loading is deleted here. The read flag then stays false, so no INI is
  // exported and Save keeps its earlier state.
  try {
    CArchive ar(&file, CArchive::load, kArchiveBuffer);
    m_params.Serialize(ar);
    ar.Close();
    read = true;
  } catch (CException* e) {
    e->Delete();
  }
  file.Close();
  if (!read) return;
  m_params.ExportIni(m_strIniPath);
  if (CWnd* save = GetDlgItem(IDC_SAVE_TO_FILE)) save->EnableWindow(TRUE);
}

// Save depends on OnReadFromFile having set m_strPath. While that path is empty, the method
// returns without writing anything.
void CDriverParamsIODlg::OnSaveToFile() {
  if (m_strPath.IsEmpty()) return;
  CFile file;
  // modeCreate truncates an earlier ".save" file. That file is created before the INI edits are
  // imported and before serialising, so it exists even if serialising throws.
  if (!file.Open(m_strPath + ".save", CFile::modeCreate | CFile::modeReadWrite)) return;
  m_params.ImportIni(m_strIniPath);
  try {
    CArchive ar(&file, CArchive::store, kArchiveBuffer);
    m_params.Serialize(ar);
    ar.Close();
  } catch (CException* e) {
    e->Delete();
  }
  file.Close();
}

// Loads back the parameters that the driver instance saved when the dialog opened.
void CDriverParamsIODlg::OnRestore() { CDriverInstance2::GetInstance()->LoadCurrentParams(); }
