// The module table as programs use it: LoadLibrary by bare name or path,
// exports by name and ordinal, DllMain calls in Windows order, reference
// counts, module names and version resources.
#include <gtest/gtest.h>

#include <w32sim/modules.h>

#include <string>
#include <vector>

#include "tests/support/win32_files_fixture.h"

namespace {

// DllMain calls in the order they arrive, as names; cleared for each test in SetUp.
std::vector<std::string> g_calls;

BOOL RecordingDllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Indexed by the reason code: DLL_PROCESS_DETACH is 0, DLL_PROCESS_ATTACH 1, DLL_THREAD_ATTACH 2
  // and DLL_THREAD_DETACH 3.
  static const char* const kNames[] = {"process detach", "process attach", "thread attach", "thread detach"};
  g_calls.push_back(kNames[reason]);
  return TRUE;
}
// Refuses the process attach only, so loading fails while any other call would succeed.
BOOL RefusingDllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }
int Twelve() { return 12; }
int Six() { return 6; }

class ModulesTest : public ktest::Win32FilesTest {
 protected:
  static constexpr const char* kPath = "C:\\Program Files\\Kestrel\\Grapnel.dll";
  void SetUp() override {
    ktest::Win32FilesTest::SetUp();
    g_calls.clear();
    w32sim::ModuleDefinition module;
    module.path = kPath;
    // The named export and ordinal 12 lead to the same function; ordinal 6 is a second one.
    module.exports = {{"installCOMHook", w32sim::Export(&Twelve)}};
    module.ordinals = {{12, w32sim::Export(&Twelve)}, {6, w32sim::Export(&Six)}};
    module.dllMain = RecordingDllMain;
    module.version = w32sim::FileVersion{2, 5, 31, 7, true, {{"ProductName", "Grapnel"}}};
    handle_ = w32sim::RegisterModule(module);
  }
  void TearDown() override {
    // Each test must free every reference it took, or the module stays loaded and this expectation
    // fails.
    EXPECT_TRUE(w32sim::UnregisterModule(kPath)) << "left loaded";
    ktest::Win32FilesTest::TearDown();
  }
  HMODULE handle_ = nullptr;
};

TEST_F(ModulesTest, LoadsByNameOrPathAndCountsReferences) {
  // Registering a module does not load it, so no handle is found by its name yet.
  EXPECT_EQ(GetModuleHandleA("grapnel.dll"), nullptr) << "registered, not loaded";
  HMODULE first = LoadLibraryA("GRAPNEL.DLL");
  ASSERT_EQ(first, handle_);
  // A path must match the file name exactly, extension included, while bare names and
  // GetModuleHandle accept it without ".dll".
  EXPECT_EQ(LoadLibraryA("c:\\program files\\kestrel\\grapnel"), nullptr) << "a path names the file exactly";
  // Case and forward slashes do not matter in a path: this is the same file, so it returns the
  // same handle and adds a second reference.
  EXPECT_EQ(LoadLibraryA("c:/program files/kestrel/Grapnel.dll"), first);
  EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 2);
  EXPECT_EQ(GetModuleHandleA("Grapnel"), first);
  // Two loads give only one process attach.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"process attach"}));

  auto byName = reinterpret_cast<int (*)()>(GetProcAddress(first, "installCOMHook"));
  auto byOrdinal = reinterpret_cast<int (*)()>(GetProcAddress(first, MAKEINTRESOURCEA(6)));
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byName(), 12);
  EXPECT_EQ(byOrdinal(), 6);
  // Export names match with case; only "installCOMHook" exists.
  EXPECT_EQ(GetProcAddress(first, "InstallCOMHook"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(first, MAKEINTRESOURCEA(1)), nullptr);

  // Threads started while it is loaded are announced to it.
  HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_TRUE(FreeLibrary(first));
  // The 3 calls are the process attach plus the thread's attach and detach; the process detach
  // waits for the last reference.
  EXPECT_EQ(g_calls.size(), 3u) << "no detach while a reference is left";
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"process attach", "thread attach", "thread detach", "process detach"}));
  // With no references left, FreeLibrary fails on the stale handle.
  EXPECT_FALSE(FreeLibrary(first));
  // A name no module was registered under fails with ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(LoadLibraryA("ZEVR.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, RefusedAttachLeavesTheModuleUnloaded) {
  w32sim::ModuleDefinition module;
  module.path = "C:\\Program Files\\Kestrel\\SFFXComm.dll";
  module.dllMain = RefusingDllMain;
  w32sim::RegisterModule(module);
  EXPECT_EQ(LoadLibraryA("SFFXComm.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // A refused load leaves no reference behind, so unregistering succeeds.
  EXPECT_EQ(w32sim::ModuleLoadCount(module.path), 0);
  EXPECT_TRUE(w32sim::UnregisterModule(module.path));
}

TEST_F(ModulesTest, SystemModulesAndNames) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel, nullptr) << "always mapped";
  auto isWow64 = reinterpret_cast<BOOL (*)(HANDLE, PBOOL)>(GetProcAddress(kernel, "IsWow64Process"));
  ASSERT_NE(isWow64, nullptr);
  BOOL wow64 = TRUE;
  EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);

  char name[MAX_PATH];
  // The return is the length without the terminating NUL: "C:\Program Files\Kestrel\kestrel.exe"
  // is 36 characters.
  EXPECT_EQ(GetModuleFileNameA(nullptr, name, sizeof name), 36u);
  EXPECT_STREQ(name, "C:\\Program Files\\Kestrel\\kestrel.exe");
  // With room for 8 characters the name is cut to 7 plus a NUL; the function returns the buffer
  // size and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(kernel, name, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_STREQ(name, "C:\\Wind");
  // A registered module that is not loaded has no file name.
  EXPECT_EQ(GetModuleFileNameA(handle_, name, sizeof name), 0u) << "not loaded";
}

TEST_F(ModulesTest, VersionResourceOfAModule) {
  DWORD ignored = 1;
  DWORD size = GetFileVersionInfoSizeA(kPath, &ignored);
  ASSERT_GT(size, 0u);
  // The handle argument is overwritten with 0 even though it came in as 1.
  EXPECT_EQ(ignored, 0u);
  std::vector<uint8_t> block(size);
  // The version block is also found by the module's bare name, not only its full path.
  ASSERT_TRUE(GetFileVersionInfoA("Grapnel.dll", 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  // The root query "\\" returns exactly one VS_FIXEDFILEINFO.
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x001F0007u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  char* product = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductName",
                             reinterpret_cast<LPVOID*>(&product), &length));
  EXPECT_STREQ(product, "Grapnel");
  // A string name the table does not hold makes the query fail.
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Nothing",
                              reinterpret_cast<LPVOID*>(&product), &length));
  // The program itself and the system's DLLs have one too.
  EXPECT_GT(GetFileVersionInfoSizeA("C:\\Program Files\\Kestrel\\kestrel.exe", &ignored), 0u);
  EXPECT_GT(GetFileVersionInfoSizeA("C:\\Windows\\System32\\KERNEL32.dll", &ignored), 0u);
  // A file that is missing gives size 0 and ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\nothing.dll", &ignored), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
