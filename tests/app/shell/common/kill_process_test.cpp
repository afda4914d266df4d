// The process killer: a program found by its file name through tool help or,
// without it, through the NT system query (the buffer grown until the list
// fits), and ended; nothing found where neither set of functions exists.
#include "app/shell/common/kill_process.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <winternl.h>
#include <w32sim/modules.h>
#include <w32sim/processes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/support/app_files_fixture.h"

namespace {

// Fake modules registered in SetUp; kMissingModule is never registered, so loading it fails.
constexpr char kToolHelpModule[] = "C:\\Windows\\system32\\toolhelp_test.dll";
constexpr char kHeapOnlyModule[] = "C:\\Windows\\system32\\heap_test.dll";
constexpr char kNtModule[] = "C:\\Windows\\system32\\ntquery_test.dll";
constexpr char kMissingModule[] = "C:\\Windows\\system32\\absent_test.dll";
constexpr char kHelperPath[] = "C:\\Apps\\Helper.exe";

// The process list the fakes answer with.
struct Listed {
  std::string path;
  DWORD id;
};
// The list both fakes report. g_walk is the tool-help cursor and is reset by FakeFirst.
std::vector<Listed> g_list;
size_t g_walk = 0;

// Any closable handle will do; an event is used.
HANDLE WINAPI FakeSnapshot(DWORD, DWORD) { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
BOOL FillEntry(void* entry) {
  if (g_walk >= g_list.size()) return FALSE;
  auto* e = static_cast<PROCESSENTRY32*>(entry);
  e->th32ProcessID = g_list[g_walk].id;
  std::snprintf(e->szExeFile, sizeof e->szExeFile, "%s", g_list[g_walk].path.c_str());
  ++g_walk;
  return TRUE;
}
BOOL WINAPI FakeFirst(HANDLE, void* entry) {
  g_walk = 0;
  return FillEntry(entry);
}
BOOL WINAPI FakeNext(HANDLE, void* entry) { return FillEntry(entry); }

int g_allocs = 0, g_frees = 0;
// The heap handle is a dummy that the allocator ignores. calloc returns zeroed memory, so fields
// FakeQuery skips, such as the idle entry's name, stay empty.
HANDLE WINAPI FakeGetProcessHeap() { return reinterpret_cast<HANDLE>(0x1234); }
LPVOID WINAPI FakeHeapAlloc(HANDLE, DWORD, SIZE_T bytes) {
  ++g_allocs;
  return std::calloc(1, bytes);
}
BOOL WINAPI FakeHeapFree(HANDLE, DWORD, LPVOID block) {
  ++g_frees;
  std::free(block);
  return TRUE;
}

// Information class 5: the listed images (the first without a name, as the
// idle process has none), each entry followed by its name.
std::vector<ULONG> g_queried;
LONG g_failure = 0;
// Other information classes are refused. Each buffer length is recorded before any failure, so
// every attempt appears in g_queried.
LONG WINAPI FakeQuery(ULONG infoClass, PVOID buffer, ULONG length, PULONG) {
  if (infoClass != 5) return static_cast<LONG>(0xC0000003);
  g_queried.push_back(length);
  if (g_failure != 0) return g_failure;
  constexpr ULONG kEntry = 4096;
  // With the three listed processes, 4096 * 13 = 53248 bytes: too large for a 32768-byte buffer
  // but within 65536, so exactly two calls are made.
  const ULONG needed = kEntry * static_cast<ULONG>(g_list.size() + 10);  // above the first 32768 bytes
  if (length < needed) return static_cast<LONG>(0xC0000004);
  auto* base = static_cast<BYTE*>(buffer);
  for (size_t i = 0; i < g_list.size(); ++i) {
    auto* entry = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(base + i * kEntry);
    // A zero offset marks the last entry.
    entry->NextEntryOffset = i + 1 < g_list.size() ? kEntry : 0;
    entry->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(g_list[i].id));
    if (g_list[i].path.empty()) continue;
    // With no backslash, rfind returns npos and npos + 1 wraps to 0, so the whole string is kept.
    const std::string image = g_list[i].path.substr(g_list[i].path.rfind('\\') + 1);  // bare, as the system gives it
    auto* name = reinterpret_cast<WCHAR*>(base + i * kEntry + sizeof(SYSTEM_PROCESS_INFORMATION));
    for (size_t c = 0; c < image.size(); ++c) name[c] = static_cast<WCHAR>(image[c]);
    entry->ImageName.Buffer = name;
    // Length is in bytes, twice the character count; no terminator is written.
    entry->ImageName.Length = static_cast<USHORT>(2 * image.size());
  }
  return 0;
}

// ntdll's translation, for the status the query fails with below.
class KillProcessTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    w32sim::ModuleDefinition toolHelp;
    toolHelp.path = kToolHelpModule;
    toolHelp.exports = {{"CreateToolhelp32Snapshot", w32sim::Export(&FakeSnapshot)},
                        {"Process32First", w32sim::Export(&FakeFirst)},
                        {"Process32Next", w32sim::Export(&FakeNext)}};
    w32sim::RegisterModule(toolHelp);
    w32sim::ModuleDefinition heapOnly;
    heapOnly.path = kHeapOnlyModule;
    heapOnly.exports = {{"GetProcessHeap", w32sim::Export(&FakeGetProcessHeap)},
                        {"HeapAlloc", w32sim::Export(&FakeHeapAlloc)},
                        {"HeapFree", w32sim::Export(&FakeHeapFree)}};
    w32sim::RegisterModule(heapOnly);
    w32sim::ModuleDefinition nt;
    nt.path = kNtModule;
    nt.exports = {{"ZwQuerySystemInformation", w32sim::Export(&FakeQuery)}};
    w32sim::RegisterModule(nt);
    // A program that has run and ended, whose process the test keeps open.
    w32sim::RegisterProgram(kHelperPath, [](const std::string&) -> DWORD { return 0; });
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string commandLine = std::string("\"") + kHelperPath + "\"";
    ASSERT_TRUE(CreateProcessA(kHelperPath, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &helper_));
    ASSERT_EQ(WaitForSingleObject(helper_.hProcess, INFINITE), WAIT_OBJECT_0);
    // The entries are a nameless entry with id 0, a system process, and the helper under its real
    // id.
    g_list = {{"", 0}, {"C:\\Windows\\System32\\smss.exe", 4}, {kHelperPath, helper_.dwProcessId}};
    g_queried.clear();
    g_failure = 0;
    g_allocs = g_frees = 0;
  }
  void TearDown() override {
    CloseHandle(helper_.hThread);
    CloseHandle(helper_.hProcess);
    w32sim::UnregisterPrograms();
    for (const char* path : {kToolHelpModule, kHeapOnlyModule, kNtModule}) w32sim::UnregisterModule(path);
    AppFilesTest::TearDown();
  }
  PROCESS_INFORMATION helper_{};
};

TEST_F(KillProcessTest, ThisMachinesSystemOffersNeitherListSoNothingIsFound) {
  CKillProcess killer;
  DWORD id = 77;
  // With no list functions available, nothing is found and the output id keeps its 77.
  EXPECT_EQ(killer.FindProcess("Helper.exe", &id), nullptr);
  EXPECT_EQ(id, 77u);
  EXPECT_FALSE(killer.KillProcess("Helper.exe"));
  EXPECT_EQ(CKillProcess::GetInstance(), CKillProcess::GetInstance());
}

TEST_F(KillProcessTest, ToolHelpFindsTheProgramByItsFileNameInAnyCase) {
  // The first module supplies the tool-help functions; the second, which is missing here, would
  // supply the NT query.
  CKillProcess killer(kToolHelpModule, kMissingModule);
  for (const char* name : {"Helper.exe", "HELPER.EXE", "helper.exe"}) {
    DWORD id = 0;
    HANDLE process = killer.FindProcess(name, &id);
    ASSERT_NE(process, nullptr) << name;
    EXPECT_EQ(id, helper_.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "a handle that waits for the program";
    CloseHandle(process);
  }
  // A name without its extension, a partial path, another program and an empty name all fail: the
  // match is against the whole file name, ignoring case.
  for (const char* name : {"Helper", "Apps\\Helper.exe", "Other.exe", ""}) {
    DWORD id = 0;
    EXPECT_EQ(killer.FindProcess(name, &id), nullptr) << name;
  }
  // Its windows closed, the program has ended.
  EXPECT_TRUE(killer.KillProcess("helper.EXE"));
  EXPECT_FALSE(killer.KillProcess("Other.exe"));
}

TEST_F(KillProcessTest, WithoutToolHelpTheSystemListIsAskedForUntilItFits) {
  // The heap-only module lacks the tool-help exports, so the search goes through the NT query.
  CKillProcess killer(kHeapOnlyModule, kNtModule);
  DWORD id = 0;
  HANDLE process = killer.FindProcess("HELPER.exe", &id);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(id, helper_.dwProcessId);
  CloseHandle(process);
  // The first attempt with 32768 bytes is too small; the doubled buffer fits.
  EXPECT_EQ(g_queried, (std::vector<ULONG>{32768, 65536})) << "a list too long for the buffer doubles it";
  EXPECT_EQ(g_allocs, g_frees);
  // The idle process has no name: it answers to "Idle".
  EXPECT_EQ(killer.FindProcess("idle", &id), nullptr) << "process 0 cannot be opened";
  EXPECT_EQ(killer.FindProcess("C:\\Apps\\Helper.exe", &id), nullptr) << "image names are bare";
  EXPECT_TRUE(killer.KillProcess("Helper.exe"));

  // A failed query's status (access denied) comes back as the last error.
  g_failure = static_cast<LONG>(0xC0000022);
  EXPECT_EQ(killer.FindProcess("Helper.exe", &id), nullptr);
  EXPECT_EQ(GetLastError(), 0xC0000022u);
  EXPECT_EQ(g_allocs, g_frees);
}

}  // namespace
