// The parameter dialog driven through its commands: the snapshot taken when
// it opens, a file read and its INI subset exported, the edited subset saved
// beside the file, the snapshot restored to the device, and "Save To File"
// doing nothing before a file is read.
#include "app/device/driver_params_io_dlg/driver_params_io_dlg.h"

#include <gtest/gtest.h>
#include <w32sim/user.h>

#include <functional>

#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace {

constexpr UINT kEditIni = WM_APP + 1;
constexpr char kParams[] = "C:\\Modes\\Movie.dat";

// Posts its commands once it is up; kEditIni runs the test's edit in between.
class ScriptedParamsDialog : public CDriverParamsIODlg {
 public:
  std::vector<std::pair<UINT, WPARAM>> steps;
  std::function<void()> edit;
  bool saveEnabledAtStart = true;

  BOOL OnInitDialog() override {
    const BOOL focus = CDriverParamsIODlg::OnInitDialog();
    saveEnabledAtStart = ::IsWindowEnabled(::GetDlgItem(m_hWnd, IDC_SAVE_TO_FILE)) != FALSE;
    for (const auto& [message, wParam] : steps) PostMessage(message, wParam, 0);
    return focus;
  }

 protected:
  LRESULT OnEditIni(WPARAM, LPARAM) {
    if (edit) edit();
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ScriptedParamsDialog, CDriverParamsIODlg)
  ON_MESSAGE(kEditIni, &ScriptedParamsDialog::OnEditIni)
END_MESSAGE_MAP()

class DriverParamsIODlgTest : public apptest::AppFilesTest {
 protected:
  static void SetUpTestSuite() {
    rc::Script script;
    script.dialogs.push_back(CDriverParamsIODlg::Template());
    rc::AddResourceScript(nullptr, script);
  }
  void SetUp() override {
    AppFilesTest::SetUp();
    CAppSettings::GetInstance()->InitModulePaths();
    CAppSettings::GetInstance()->InitUserSettingsFile();
    ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\Modes\\"));
    CDeviceParameters movie;
    movie.m_prologic_dwMode = 1;
    movie.m_dts_dwParam = 4;
    CFile file(kParams, CFile::modeCreate | CFile::modeReadWrite);
    CArchive ar(&file, CArchive::store);
    movie.Serialize(ar);
    ar.Close();
  }
  void TearDown() override {
    w32sim::TakeShownFileDialogs();
    CWnd::DeleteTempMap();
    AppFilesTest::TearDown();
  }
  apptest::ScopedScriptedDriver scripted_;
};

TEST_F(DriverParamsIODlgTest, ReadEditSaveAndRestore) {
  const std::string snapshot = CAppSettings::GetInstance()->SettingsFolder() + "kvui_dev_cur_params.dat";
  scripted_.driver->ints["NeoParam"] = 11;
  w32sim::ScriptFileDialogAnswers({kParams});
  ScriptedParamsDialog dialog;
  dialog.steps = {{WM_COMMAND, CDriverParamsIODlg::IDC_SAVE_TO_FILE},
                  {WM_COMMAND, CDriverParamsIODlg::IDC_READ_FROM_FILE},
                  {kEditIni, 0},
                  {WM_COMMAND, CDriverParamsIODlg::IDC_SAVE_TO_FILE},
                  {WM_COMMAND, CDriverParamsIODlg::IDC_RESTORE},
                  {WM_COMMAND, IDCANCEL}};
  dialog.edit = [&] {
    // The exported subset, then the user's edit of it.
    EXPECT_EQ(GetPrivateProfileIntA("Prologic", "m_prologic_dwMode", -1, "C:\\Modes\\Movie.dat.ini"), 1u);
    WritePrivateProfileStringA("Prologic", "m_prologic_dwMode", "3", "C:\\Modes\\Movie.dat.ini");
    scripted_.driver->ints["NeoParam"] = 99;  // the device moves on
    scripted_.driver->trace.clear();
  };
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);

  EXPECT_FALSE(dialog.saveEnabledAtStart) << "nothing to save before a file is read";
  EXPECT_FALSE(Exists(".save")) << "no stray file in the current folder";
  EXPECT_TRUE(Exists(snapshot)) << "taken when the dialog opened";
  const auto shown = w32sim::TakeShownFileDialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].Save);

  // The edited record beside the file; the file itself untouched.
  CDeviceParameters saved;
  {
    CFile file("C:\\Modes\\Movie.dat.save", CFile::modeRead);
    CArchive ar(&file, CArchive::load);
    saved.Serialize(ar);
  }
  EXPECT_EQ(saved.m_prologic_dwMode, 3);
  EXPECT_EQ(saved.m_dts_dwParam, 4);

  // Restore sent the snapshot (taken with parameter 11) back to the device.
  EXPECT_EQ(scripted_.driver->ints["NeoParam"], 11);
  EXPECT_NE(std::find(scripted_.driver->trace.begin(), scripted_.driver->trace.end(), "SetNeoParam(11)"),
            scripted_.driver->trace.end());
}

}  // namespace
