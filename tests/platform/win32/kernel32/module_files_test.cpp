// Modules the program was not linked with, loaded from their files on the
// machine's disk: the entry point runs once per load, exports are found by
// name and ordinal (nothing else), the module's platform calls reach this
// program's own platform, and a file that is no module of this machine is
// refused with the Windows error, leaving nothing loaded.
#include <gtest/gtest.h>

#include <w32sim/modules.h>
#include <winver.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/win32_files_fixture.h"
#include "tools/product-modules/module_file.h"

namespace {

constexpr DWORD kBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT
constexpr char kPath[] = "C:\\Program Files\\Kestrel Test\\TestModule.dll";

// Returns an empty string both when the variable is unset and when its value does not fit in 64
// bytes, since GetEnvironmentVariable then returns the size it needs.
std::string Variable(const char* name) {
  char value[64] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Reads a file of the build machine itself, not of the simulated disk; a missing file gives an
// empty string.
std::string HostBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ModuleFilesTest : public ktest::Win32FilesTest {
 protected:
  // Clears the variables the test module writes, so every test sees "1" after its first attach and
  // no leftover refusal.
  void SetUp() override {
    ktest::Win32FilesTest::SetUp();
    SetEnvironmentVariableA("TEST_MODULE_ATTACHES", nullptr);
    SetEnvironmentVariableA("TEST_MODULE_DETACHED", nullptr);
    SetEnvironmentVariableA("TEST_MODULE_REFUSE", nullptr);
  }
  // Puts the built library at a path on the machine's disk; the test module is the default.
  static void Install(const char* path, const char* builtFile = TEST_MODULE_FILE) {
    ASSERT_TRUE(InstallModuleFile(path, ktest::ProgramBesideTests(builtFile))) << path;
  }
};

TEST_F(ModuleFilesTest, ModuleFromItsFileRunsItsEntryOnceAndSharesTheProgramsPlatform) {
  Install(kPath);
  HMODULE module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  EXPECT_EQ(Variable("TEST_MODULE_ATTACHES"), "1");
  // The lowercase bare name matches the loaded module, so this second load only adds a reference:
  // the attach count stays at 1 while the load count goes to 2.
  EXPECT_EQ(LoadLibraryA("testmodule.dll"), module) << "a loaded module is found by its name";
  EXPECT_EQ(Variable("TEST_MODULE_ATTACHES"), "1") << "one attach for every load of the file";
  EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 2);
  EXPECT_EQ(GetModuleHandleA("TestModule"), module);

  auto path = reinterpret_cast<DWORD (*)(char*, DWORD)>(GetProcAddress(module, "TestModulePath"));
  ASSERT_NE(path, nullptr);
  // The export is reached by name and by ordinal 5 at one address.
  EXPECT_EQ(reinterpret_cast<FARPROC>(path), GetProcAddress(module, MAKEINTRESOURCEA(5)));
  char name[MAX_PATH] = {};
  ASSERT_GT(path(name, MAX_PATH), 0u);
  // The module's own GetModuleFileName call must answer with the same path the program sees for
  // it.
  EXPECT_STREQ(name, kPath) << "the module's GetModuleFileName is this program's module table";
  ASSERT_GT(GetModuleFileNameA(module, name, MAX_PATH), 0u);
  EXPECT_STREQ(name, kPath);
  auto setLastError = reinterpret_cast<void (*)(DWORD)>(GetProcAddress(module, "TestModuleSetLastError"));
  ASSERT_NE(setLastError, nullptr);
  // Any distinctive value works; it only has to come back through the program's GetLastError.
  setLastError(0x2F31);
  EXPECT_EQ(GetLastError(), 0x2F31u) << "the module's SetLastError is this program's";

  // The entry point, code that is not exported and the table are no exports.
  for (const char* hidden : {"TestModuleMain", "DllMain", "TestModuleHidden", "kestrel_module_table", "malloc"}) {
    // Every lookup that fails must set ERROR_PROC_NOT_FOUND as well as return NULL.
    EXPECT_EQ(GetProcAddress(module, hidden), nullptr) << hidden;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << hidden;
  }
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);

  // The module holds two references, one per LoadLibrary, so only the second FreeLibrary detaches
  // it and a third fails.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Variable("TEST_MODULE_DETACHED"), "") << "no detach while a reference is left";
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Variable("TEST_MODULE_DETACHED"), "1");
  EXPECT_EQ(GetModuleHandleA("TestModule.dll"), nullptr);
  EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 0);
  EXPECT_FALSE(FreeLibrary(module));

  // Loaded again, the file is mapped afresh and attached again.
  module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr);
  // The attach count kept by the variable was never reset, so the fresh load makes it 2.
  EXPECT_EQ(Variable("TEST_MODULE_ATTACHES"), "2");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleFilesTest, VersionResourceComesFromTheFilesTable) {
  Install(kPath);
  HMODULE module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(kPath, &handle);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(kPath, handle, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  // The version is packed two parts per DWORD, major and minor in the high one and the rest in the
  // low one: 0x00010002 and 0x00030004 read as 1.2.3.4.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleFilesTest, BareNameIsSearchedInTheProgramsFolderThenTheCurrentFolder) {
  w32sim::ModuleDefinition program;
  program.path = "C:\\Apps\\Player\\player.exe";
  w32sim::SetMainModule(program);
  // Its destructor puts back the tests' own main module even when an ASSERT leaves the test early.
  struct BackToTheTestsProgram {
    ~BackToTheTestsProgram() {
      w32sim::ModuleDefinition tests;
      tests.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
      tests.version = w32sim::FileVersion{1, 0, 0, 0, false, {}};
      w32sim::SetMainModule(tests);
    }
  } restore;
  // At first the file exists only in the current folder, so the bare name is found there.
  Install("C:\\Work\\TestModule.dll");
  ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
  // The bare name has no extension, yet it resolves to TestModule.dll.
  HMODULE module = LoadLibraryA("TestModule");
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  char name[MAX_PATH] = {};
  GetModuleFileNameA(module, name, MAX_PATH);
  EXPECT_STREQ(name, "C:\\Work\\TestModule.dll");
  EXPECT_TRUE(FreeLibrary(module));

  // Now a copy also sits in the program's folder, and that one wins over the current folder.
  Install("C:\\Apps\\Player\\TestModule.dll");
  module = LoadLibraryA("TestModule.dll");
  ASSERT_NE(module, nullptr);
  GetModuleFileNameA(module, name, MAX_PATH);
  EXPECT_STREQ(name, "C:\\Apps\\Player\\TestModule.dll") << "the program's folder comes first";
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleFilesTest, RefusedAttachUnloadsTheFile) {
  Install(kPath);
  SetEnvironmentVariableA("TEST_MODULE_REFUSE", "1");
  EXPECT_EQ(LoadLibraryA(kPath), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // Even a refused attach is followed by a detach call, and after it no module of that name is
  // loaded.
  EXPECT_EQ(Variable("TEST_MODULE_DETACHED"), "1") << "a refused attach is followed by a detach";
  EXPECT_EQ(GetModuleHandleA("TestModule.dll"), nullptr);
  SetEnvironmentVariableA("TEST_MODULE_REFUSE", nullptr);
  HMODULE module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr) << "the file loads again once its entry agrees";
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleFilesTest, ModuleFreedWhileAThreadIsInItsEntryStaysMappedUntilTheCallReturns) {
  Install(kPath);
  HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, "TestModuleThreadInside");
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "TestModuleThreadGo");
  HMODULE module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr);
  // Set before CreateThread so that the new thread's attach blocks inside the module's entry.
  SetEnvironmentVariableA("TEST_MODULE_HOLD_THREADS", "1");
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  // Waiting here ensures FreeLibrary below runs while the thread is still inside the entry.
  ASSERT_EQ(WaitForSingleObject(inside, INFINITE), WAIT_OBJECT_0);
  // Cleared so that no later thread start blocks.
  SetEnvironmentVariableA("TEST_MODULE_HOLD_THREADS", nullptr);
  // The last reference goes while the thread is still inside: the detach runs and the name stops
  // resolving, but the code must stay mapped until the thread leaves.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Variable("TEST_MODULE_DETACHED"), "1");
  EXPECT_EQ(GetModuleHandleA("TestModule.dll"), nullptr);
  // The thread goes on in the module's code: it must still be there.
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(inside);
  CloseHandle(go);
  module = LoadLibraryA(kPath);
  ASSERT_NE(module, nullptr);
  // Thread attaches do not touch the count, so this second process attach makes it 2.
  EXPECT_EQ(Variable("TEST_MODULE_ATTACHES"), "2");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleFilesTest, FileThatIsNoModuleIsRefusedWithTheWindowsError) {
  const std::string module = HostBytes(ktest::ProgramBesideTests(TEST_MODULE_FILE));
  // The file must be longer than the 40-byte cut and hold the byte at offset 18 that the next
  // lines change.
  ASSERT_GT(module.size(), 64u);
  std::string otherMachine = module;
  // Flipping one bit of this header field makes the file claim a different machine.
  otherMachine[18] = static_cast<char>(otherMachine[18] ^ 0x40);  // e_machine
  struct Case {
    const char* what;
    const char* path;
    std::string bytes;  // written to `path` unless empty
    const char* builtFile;  // installed at `path` when set
    DWORD error;
  };
  // The missing cases write nothing. The "empty" case is one NUL byte, so it is still written,
  // because only an empty string skips the write.
  const Case cases[] = {
      {"no such file", "C:\\Program Files\\Kestrel Test\\Missing.dll", {}, nullptr, ERROR_MOD_NOT_FOUND},
      {"no such folder", "C:\\Nowhere\\Missing.dll", {}, nullptr, ERROR_MOD_NOT_FOUND},
      {"not found by its bare name", "Missing.dll", {}, nullptr, ERROR_MOD_NOT_FOUND},
      {"text", "C:\\Bad\\Text.dll", "MZ this is no library", nullptr, kBadExeFormat},
      {"empty", "C:\\Bad\\Empty.dll", std::string(1, '\0'), nullptr, kBadExeFormat},
      {"cut short", "C:\\Bad\\Short.dll", module.substr(0, 40), nullptr, kBadExeFormat},
      {"cut inside its image", "C:\\Bad\\Cut.dll", module.substr(0, 1024), nullptr, kBadExeFormat},
      {"another machine's", "C:\\Bad\\Other.dll", otherMachine, nullptr, kBadExeFormat},
      {"a library without a module table", "C:\\Bad\\Plain.dll", {}, PLAIN_LIBRARY_FILE, kBadExeFormat},
      {"calls what the program lacks", "C:\\Bad\\Unresolved.dll", {}, UNRESOLVED_MODULE_FILE, ERROR_PROC_NOT_FOUND},
  };
  // ASSERT_TRUE requires that C:\Bad did not exist yet.
  ASSERT_TRUE(CreateDirectoryA("C:\\Bad", nullptr));
  // A folder whose name looks like a library, tried after the loop.
  ASSERT_TRUE(CreateDirectoryA("C:\\Bad\\Folder.dll", nullptr));
  for (const Case& c : cases) {
    if (!c.bytes.empty()) WriteWhole(c.path, c.bytes);
    if (c.builtFile != nullptr) Install(c.path, c.builtFile);
    // Cleared so that a last error left by an earlier call cannot pass for the expected one.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.path), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    // A refused file must leave no module loaded under its path.
    EXPECT_EQ(GetModuleHandleA(c.path), nullptr) << c.what;
  }
  EXPECT_EQ(LoadLibraryA("C:\\Bad\\Folder.dll"), nullptr);
  // A folder counts as a module that is not found, not as a bad file.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << "a folder";
}

}  // namespace
