// File dialogs and message boxes answered from a script: CFileDialog hands
// MFC's '|' filter to the dialog and returns the path, an open dialog that
// wants an existing file skips answers naming none, a short buffer is
// refused; AfxMessageBox asks with the application's name.
#include <afxdlgs.h>
#include <gtest/gtest.h>

#include "tests/support/user_fixture.h"
#include "tests/support/win32_files_fixture.h"

namespace {

class CommonDialogsTest : public ktest::Win32FilesTest {
 protected:
  void TearDown() override {
    w32sim::TakeShownFileDialogs();
    w32sim::TakeShownMessageBoxes();
    ktest::Win32FilesTest::TearDown();
  }
};

TEST_F(CommonDialogsTest, FileDialogsAnswerFromTheScript) {
  WriteWhole("C:\\player.exe", "MZ");
  w32sim::ScriptFileDialogAnswers({"C:\\missing.exe", "C:\\player", "", "C:\\saved"});
  CFileDialog open(TRUE, "exe", nullptr, OFN_EXPLORER | OFN_FILEMUSTEXIST, "Application Files (*.exe)|*.exe||");
  ASSERT_EQ(open.DoModal(), IDOK);  // the missing file skipped; the default extension added
  EXPECT_EQ(open.GetPathName(), "C:\\player.exe");
  EXPECT_EQ(open.GetFileName(), "player.exe");
  EXPECT_EQ(open.GetFileExt(), "exe");
  EXPECT_EQ(open.GetFileTitle(), "player");
  CFileDialog cancelled(TRUE, "exe", nullptr, OFN_FILEMUSTEXIST, "Application Files (*.exe)|*.exe||");
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  CFileDialog save(FALSE, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), "C:\\saved");
  EXPECT_EQ(save.GetFileExt(), "");
  CFileDialog unscripted(TRUE);
  EXPECT_EQ(unscripted.DoModal(), IDCANCEL);

  const auto shown = w32sim::TakeShownFileDialogs();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].Filter, "Application Files (*.exe)|*.exe|");
  EXPECT_EQ(shown[0].Flags & OFN_FILEMUSTEXIST, static_cast<DWORD>(OFN_FILEMUSTEXIST));
  EXPECT_EQ(shown[0].Answer, "C:\\player.exe");
  EXPECT_TRUE(shown[2].Save);

  // A buffer too small for the answer: refused, the size needed in its first bytes.
  w32sim::ScriptFileDialogAnswers({"C:\\a\\rather\\long\\name.exe"});
  char small[8] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = small;
  ofn.nMaxFile = sizeof small;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  WORD needed;
  std::memcpy(&needed, small, sizeof needed);
  EXPECT_EQ(needed, 26);  // 25 characters and the NUL
  ofn.lStructSize = 76;  // an older record
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

TEST_F(CommonDialogsTest, AfxMessageBoxAsksWithTheApplicationsName) {
  CWinApp app("OrvaneAudioCenter");
  w32sim::ScriptMessageBoxAnswers({IDNO});
  EXPECT_EQ(AfxMessageBox("Exit the program?", MB_YESNO), IDNO);
  const auto boxes = w32sim::TakeShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "OrvaneAudioCenter");
  EXPECT_EQ(boxes[0].Type, static_cast<UINT>(MB_YESNO));
}

}  // namespace
