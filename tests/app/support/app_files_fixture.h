// Fixture for tests of the application: the user-mode world with an empty
// state folder, the program at its installed path, and file helpers.
#pragma once
#include <dbghelp.h>
#include <w32sim/modules.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/win32_files_fixture.h"

namespace apptest {

constexpr char kProgramPath[] = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";
constexpr char kProgramFolder[] = "C:\\Program Files\\Orvane\\";

// The language file the program ships, installed in the program folder as
// the setup installs it; the application reads it from there.
inline void InstallShippedLanguageFile() {
  std::ifstream shipped(ktest::ProgramBesideTests(ORVANE_SHIPPED_TEXTS), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty()) << "the shipped language file " << ORVANE_SHIPPED_TEXTS;
  const std::string path = std::string(kProgramFolder) + "OrvaneAudioCenterResEnu.dll";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_EQ(written, text.size());
}

// The whole of a file of the machine, or `missing` when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path, const std::string& missing = "<missing>") {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return missing;
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return text;
}

class AppFilesTest : public ktest::Win32FilesTest {
 protected:
  void SetUp() override {
    Win32FilesTest::SetUp();
    w32sim::ModuleDefinition program;
    program.path = kProgramPath;
    w32sim::SetMainModule(program);
    ASSERT_TRUE(MakeSureDirectoryPathExists(kProgramFolder));
  }
  void TearDown() override {
    w32sim::ModuleDefinition program;
    program.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
    w32sim::SetMainModule(program);
    Win32FilesTest::TearDown();
  }

  // The whole file, or "<missing>".
  static std::string ReadWhole(const std::string& path) { return apptest::ReadWholeFile(path); }
  static bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

}  // namespace apptest
