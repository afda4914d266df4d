// The program folder of the application's tests: the default skin and the
// shipped language file written where the setup puts them, and the
// application's settings read from them.
#pragma once
#include <afxwin.h>
#include <dbghelp.h>
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <w32sim/modules.h>

#include <string>

#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tools/default-skin/skin_writer.h"

namespace apptest {

class ProgramFiles {
 public:
  static void SetUp() {
    w32sim::ModuleDefinition program;
    program.path = kProgramPath;
    w32sim::SetMainModule(program);
    ASSERT_TRUE(MakeSureDirectoryPathExists(kProgramFolder));
    WriteDefaultSkin();
    InstallShippedLanguageFile();
    CAppSettings* settings = CAppSettings::GetInstance();
    settings->InitModulePaths();
    settings->InitUserSettingsFile();
    settings->LoadSkinSettings();
    settings->LoadResourceStrings(0);  // once per program: every test installs the same file
    settings->InstallSkinFont(1);      // as the application does at start
  }
  static void TearDown() {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    w32sim::ModuleDefinition program;
    program.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
    w32sim::SetMainModule(program);
  }

  static void WriteText(const std::string& path, const std::string& text) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }
  static void WriteDefaultSkin() {
    ASSERT_EQ(ksim::CreateStateDirectory(u"\\??\\C:\\Program Files\\Orvane\\Skin"), STATUS_SUCCESS);
    std::string folder;
    ASSERT_EQ(ksim::NtPathToHostPath(u"\\??\\C:\\Program Files\\Orvane\\Skin", &folder), STATUS_SUCCESS);
    std::string error;
    ASSERT_TRUE(skin::WriteDefaultSkin(folder, &error)) << error;
  }
};

// The default skin and the language file the program ships in the program
// folder, both loaded into the application's settings.
inline void InstallSkinAndTexts() {
  ProgramFiles::WriteDefaultSkin();
  InstallShippedLanguageFile();
  CAppSettings::GetInstance()->LoadSkinSettings();
  CAppSettings::GetInstance()->LoadResourceStrings(0);
}

inline std::string SettingsFile() { return CAppSettings::GetInstance()->SettingsFile(); }

}  // namespace apptest
