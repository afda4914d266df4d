// A user-mode test with its own empty state folder, removed afterwards, and
// the current directory back at C:\.
#pragma once
#include <ksim/files.h>

#include "tests/support/win32_fixture.h"

namespace ktest {

class Win32FilesTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    ASSERT_FALSE(ksim::UseTemporaryStateFolder().empty());
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  }
  void TearDown() override {
    SetCurrentDirectoryA("C:\\");
    ksim::RemoveTemporaryStateFolder();
    Win32Test::TearDown();
  }
  // Writes a whole file through the user-mode calls.
  static void WriteWhole(const char* path, const std::string& text) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(file);
  }
};

}  // namespace ktest
