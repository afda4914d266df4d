// The ASIO configuration: the driver list as the registry holds it (empty,
// one, several, and entries no host can use), every registry value and
// driver text read within its bounds, the choice of driver, the driver
// calls the dialog makes with and without the bit-depth setting, and the
// dialog ending with its window, its list and its driver all gone.
#include "app/players/asio_config_dialog.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/shell/common/kv_log.h"
#include "outside/virtual_asio.h"
#include "tests/app/support/app_files_fixture.h"

namespace {

// Path of the in-process server that every test driver class is registered to. SetUp registers a
// simulated module here with the two COM entry points and writes a file at the path, so class
// loading reaches FakeGetClassObject.
constexpr char kFakeServer[] = "C:\\Program Files\\Test Audio\\test_asio.dll";
// Key under HKEY_CURRENT_USER that holds the BitDepthSupport value the dialog looks for. TearDown
// deletes the top of this tree after each test.
constexpr char kBitDepthKey[] = "SOFTWARE\\KELVRA\\{71E563BB-2BEB-4AF6-9F4B-2629AC49314F}\\Params";
// Log file that one test opens before running the dialog, then searches for entry lines.
constexpr char kLogPath[] = "C:\\asio-log.txt";

// What the test drivers were asked, "<driver>:<call>" in order.
std::vector<std::string> g_trace;
// Counts FakeAsio objects that have not had their last Release. TearDown expects zero, and
// FakeCanUnloadNow answers S_OK only at zero.
std::atomic<int> g_liveDrivers{0};

// Behaviour of one test driver. It is copied into each FakeAsio created from it, so a later
// AddDriver with the same CLSID does not change a driver that already exists.
struct FakeDriver {
  std::string name;       // for the trace
  std::string clsidText;  // braced
  // init returns 1 when this is true and 0 when false. On 0 the host goes on to ask for the error
  // text.
  bool initAnswers = true;
  std::string reportedName = "Test Driver";
  std::string errorText = "no device";
};
// Keyed by the braced uppercase text that ClsidText produces, so lookups match only that form. A
// second AddDriver for the same CLSID replaces the earlier profile.
std::map<std::string, FakeDriver> g_drivers;  // by CLSID text

// StringFromGUID2 writes 38 characters plus a terminator into the 39 wide chars. The first 38 are
// narrowed one by one, which keeps the hex digits, dashes and braces unchanged.
std::string ClsidText(REFCLSID clsid) {
  WCHAR wide[39];
  StringFromGUID2(clsid, wide, 39);
  return std::string(wide, wide + 38);
}

// Test driver that answers the identification and panel calls from its profile and traces each
// call. Every streaming call is traced and returns ASE_NotPresent, so any such call shows up in
// the trace.
class FakeAsio final : public IASIO {
 public:
  // Starts with one reference, held by whoever created it, and counts itself live at once.
  explicit FakeAsio(const FakeDriver& profile, REFCLSID clsid) : profile_(profile), clsid_(clsid) {
    ++g_liveDrivers;
    Trace("created");
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // Accepts its own CLSID as an interface ID as well as IUnknown, because ASIO hosts ask for the
    // driver's class ID as the interface.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, clsid_)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The last Release traces "released" before deleting, so the trace shows exactly when the host
  // let the driver go.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      Trace("released");
      --g_liveDrivers;
      delete this;
    }
    return left;
  }
  ASIOBool STDMETHODCALLTYPE init(void* systemReference) override {
    // Records whether the host passed a live window as the system reference: "init" for one,
    // "init(no window)" for null or anything that is not a window.
    Trace(systemReference != nullptr && IsWindow(static_cast<HWND>(systemReference)) ? "init" : "init(no window)");
    return profile_.initAnswers ? 1 : 0;
  }
  void STDMETHODCALLTYPE getDriverName(char* name) override {
    Trace("getDriverName");
    // Writes the whole profile name, terminator included, into the host's buffer.
    std::strcpy(name, profile_.reportedName.c_str());
  }
  int32_t STDMETHODCALLTYPE getDriverVersion() override {
    Trace("getDriverVersion");
    // Fixed value, checked as info.driverVersion in the host-call test.
    return 7;
  }
  void STDMETHODCALLTYPE getErrorMessage(char* text) override {
    Trace("getErrorMessage");
    std::strcpy(text, profile_.errorText.c_str());
  }
  ASIOError STDMETHODCALLTYPE controlPanel() override {
    Trace("controlPanel");
    return ASE_OK;
  }
  // The dialog and the host calls tested here never stream, so these calls answer ASE_NotPresent
  // after tracing.
  ASIOError STDMETHODCALLTYPE start() override { return Unexpected("start"); }
  ASIOError STDMETHODCALLTYPE stop() override { return Unexpected("stop"); }
  ASIOError STDMETHODCALLTYPE getChannels(int32_t*, int32_t*) override { return Unexpected("getChannels"); }
  ASIOError STDMETHODCALLTYPE getLatencies(int32_t*, int32_t*) override { return Unexpected("getLatencies"); }
  ASIOError STDMETHODCALLTYPE getBufferSize(int32_t*, int32_t*, int32_t*, int32_t*) override {
    return Unexpected("getBufferSize");
  }
  ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate*) override { return Unexpected("getSampleRate"); }
  ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate) override { return Unexpected("setSampleRate"); }
  ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override {
    return Unexpected("getSamplePosition");
  }
  ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo*) override { return Unexpected("getChannelInfo"); }
  ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo*, int32_t, int32_t, ASIOCallbacks*) override {
    return Unexpected("createBuffers");
  }
  ASIOError STDMETHODCALLTYPE disposeBuffers() override { return Unexpected("disposeBuffers"); }
  ASIOError STDMETHODCALLTYPE outputReady() override { return Unexpected("outputReady"); }

 private:
  // Entries read "<profile name>:<call>". The name is the Description, or the list key when there
  // is none.
  void Trace(const char* call) { g_trace.push_back(profile_.name + ":" + call); }
  ASIOError Unexpected(const char* call) {
    Trace(call);
    return ASE_NotPresent;
  }
  FakeDriver profile_;
  CLSID clsid_;
  std::atomic<ULONG> references_{1};
};

// Factory for one CLSID. It looks the profile up at CreateInstance time, so a class that has since
// left g_drivers gives CLASS_E_CLASSNOTAVAILABLE.
class FakeFactory final : public IClassFactory {
 public:
  explicit FakeFactory(REFCLSID clsid) : clsid_(clsid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto it = g_drivers.find(ClsidText(clsid_));
    if (it == g_drivers.end()) return CLASS_E_CLASSNOTAVAILABLE;
    // The new driver holds one reference. QueryInterface adds the caller's reference and Release
    // drops the creator's. On success the caller owns the only reference; on failure the driver is
    // deleted at once, tracing "created" then "released".
    auto* driver = new FakeAsio(it->second, clsid_);
    const HRESULT result = driver->QueryInterface(iid, object);
    driver->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  CLSID clsid_;
  std::atomic<ULONG> references_{1};
};

// Serves as the server's DllGetClassObject export. Unknown CLSIDs fail before any factory is
// built.
HRESULT FakeGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (g_drivers.find(ClsidText(clsid)) == g_drivers.end()) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new FakeFactory(clsid);
  // Same handoff as in CreateInstance: only the reference that QueryInterface added survives.
  const HRESULT result = factory->QueryInterface(iid, object);
  factory->Release();
  return result;
}
// Serves as DllCanUnloadNow, answering S_FALSE while any FakeAsio is alive.
HRESULT FakeCanUnloadNow() { return g_liveDrivers == 0 ? S_OK : S_FALSE; }

// Creates every missing key on the path and stores the text with its terminator counted in the
// size. A null name sets the key's default value. ASSERT_EQ in a void helper returns only from the
// helper, so the calling test carries on.
void SetString(HKEY root, const std::string& key, const char* name, const std::string& text) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS)
      << key;
  RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(handle);
}

// Stores raw bytes with any value type, so tests can write values of the wrong size or type.
void SetBinary(HKEY root, const std::string& key, const char* name, DWORD type, const void* data, DWORD bytes) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(handle);
}

// While a dialog instance exists, dispatches all pending messages in up to 50 rounds. A final
// drain then handles anything posted while the dialog was being destroyed.
void PumpUntilClosed() {
  MSG msg;
  for (int round = 0; round < 50 && CAsioConfigDialog::GetInstance() != nullptr; ++round) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Each listed driver is a subkey of SOFTWARE\ASIO under HKEY_LOCAL_MACHINE.
std::string ListKey(const std::string& name) { return "SOFTWARE\\ASIO\\" + name; }

// The machine's registry outlives a test: what a test wrote goes with it.
void DeleteTree(HKEY root, const std::string& path) {
  // A key that cannot be opened is skipped, so TearDown may name trees no test wrote.
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // Child names are collected before anything is deleted, because deleting during RegEnumKeyExA
  // would shift the indexes. The handle is closed before recursing.
  std::vector<std::string> children;
  char name[512];
  for (DWORD index = 0;; ++index) {
    DWORD bytes = sizeof name;
    if (RegEnumKeyExA(key, index, name, &bytes, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.push_back(name);
  }
  RegCloseKey(key);
  for (const std::string& child : children) DeleteTree(root, path + "\\" + child);
  // RegDeleteKeyA removes only keys without subkeys, so the children are deleted first, depth
  // first.
  RegDeleteKeyA(root, path.c_str());
}

// Each test starts with empty trace and driver maps, the test server registered and logging on. It
// must end with no dialog, no live driver, the server unregistered, no extra window and the test
// registry keys removed.
class AsioConfigDialogTest : public apptest::AppFilesTest {
 protected:
  // The dialog template is added once for the suite, as a resource of the null module, so
  // CreateInstance can build the dialog in every test.
  static void SetUpTestSuite() {
    rc::Script script;
    script.dialogs.push_back(CAsioConfigDialog::Template());
    rc::AddResourceScript(nullptr, script);
  }
  void SetUp() override {
    AppFilesTest::SetUp();
    // Baseline window count. TearDown and the empty-list test compare against it to catch windows
    // the dialog left.
    windows_ = w32sim::LiveWindowCount();
    g_trace.clear();
    g_drivers.clear();
    w32sim::ModuleDefinition module;
    module.path = kFakeServer;
    module.exports = {{"DllGetClassObject", w32sim::Export(&FakeGetClassObject)},
                      {"DllCanUnloadNow", w32sim::Export(&FakeCanUnloadNow)}};
    w32sim::RegisterModule(module);
    ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\Program Files\\Test Audio\\"));
    WriteWhole(kFakeServer, "server");
    // Logging on, as the driver INI says (read once per program, so before any test logs).
    ASSERT_TRUE(CreateDirectoryA("C:\\Windows\\system", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    WritePrivateProfileStringA("KV_LOG", "OUTPUT_LOG", "1", "C:\\Windows\\system\\kestrel.ini");
    ASSERT_EQ(ReadOutputLogSwitch(), 1);
  }
  void TearDown() override {
    // Finishes any dialog a test left open before checking that no instance or driver remains.
    PumpUntilClosed();
    EXPECT_EQ(CAsioConfigDialog::GetInstance(), nullptr);
    EXPECT_EQ(g_liveDrivers, 0) << "a driver was left loaded";
    EXPECT_TRUE(w32sim::UnregisterModule(kFakeServer)) << "the driver's server is still loaded";
    outside::UnregisterVirtualAsio();
    DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO");
    DeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\KELVRA");
    // Removes the class keys for indexes 1 to 7, built from a single digit: for example, i = 3
    // gives {A5A50003-0000-4000-8000-000000000003}. The pattern holds only while the index stays
    // one digit.
    for (int i = 1; i <= 7; ++i) {
      DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{A5A5000" + std::to_string(i) + "-0000-4000-8000-00000000000" +
                                        std::to_string(i) + "}");
    }
    // Drops temporary CWnd wrappers, such as the one FromHandle made for the owner window.
    CWnd::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    KvLog::GetInstance()->Open("C:\\No Such Folder\\log.txt");  // closes a log a test opened
    AppFilesTest::TearDown();
  }

  // Lists a test driver under `key` with its class registered to the test server.
  static void AddDriver(const std::string& key, const std::string& clsidText, const char* description,
                        FakeDriver profile = {}) {
    // Writes the list entry and the InprocServer32 default value for the class, then records the
    // profile under the same CLSID text, so the list and the fake server agree.
    SetString(HKEY_LOCAL_MACHINE, ListKey(key), "CLSID", clsidText);
    if (description != nullptr) SetString(HKEY_LOCAL_MACHINE, ListKey(key), "Description", description);
    SetString(HKEY_CLASSES_ROOT, "CLSID\\" + clsidText + "\\InprocServer32", nullptr, kFakeServer);
    // The trace name follows the listed name: the Description when given, otherwise the key.
    profile.name = description != nullptr ? description : key;
    profile.clsidText = clsidText;
    g_drivers[clsidText] = profile;
  }

  // Asks a fresh AsioDrivers for its count, gives it one kAsioDriverNameBytes buffer per driver,
  // and returns the names sorted so the result does not depend on registry order.
  static std::vector<std::string> ListedNames() {
    AsioDrivers list;
    const int32_t count = list.asioGetNumDev();
    std::vector<std::vector<char>> storage(static_cast<size_t>(count), std::vector<char>(kAsioDriverNameBytes));
    std::vector<char*> names;
    for (auto& name : storage) names.push_back(name.data());
    EXPECT_EQ(list.getDriverNames(names.data(), count), count);
    // Each char* is read up to its terminator, so getDriverNames must terminate every name it
    // writes.
    std::vector<std::string> out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Clears the trace, opens a dialog with no owner, checks it is never shown, pumps messages until
  // it closes, and returns only the driver calls this run made.
  static std::vector<std::string> RunDialog() {
    g_trace.clear();
    CAsioConfigDialog* dialog = CAsioConfigDialog::CreateInstance(nullptr);
    EXPECT_NE(dialog, nullptr);
    if (dialog != nullptr) {
      EXPECT_FALSE(::IsWindowVisible(dialog->m_hWnd)) << "never shown";
    }
    PumpUntilClosed();
    EXPECT_EQ(CAsioConfigDialog::GetInstance(), nullptr);
    return g_trace;
  }

  size_t windows_ = 0;
};

// These three use indexes 1 to 3 of the TearDown pattern. Gamma, Delta, Unregistered and Missing
// File use 4 to 7.
constexpr char kAlpha[] = "{A5A50001-0000-4000-8000-000000000001}";
constexpr char kPelion[] = "{A5A50002-0000-4000-8000-000000000002}";
constexpr char kBeta[] = "{A5A50003-0000-4000-8000-000000000003}";

TEST_F(AsioConfigDialogTest, ListIsEmptyWithoutInstalledDrivers) {
  // Both a missing SOFTWARE\ASIO key and a key holding only a value give zero drivers.
  EXPECT_TRUE(ListedNames().empty()) << "no ASIO key at all";
  SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", "Unrelated", "x");
  EXPECT_TRUE(ListedNames().empty()) << "the key without drivers";
}

TEST_F(AsioConfigDialogTest, VirtualDriverListsItself) {
  outside::RegisterVirtualAsio();
  // The virtual driver writes its own list entry and is listed by its description.
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"Kestrel Virtual Capture"});
}

TEST_F(AsioConfigDialogTest, ListKeepsOnlyUsableEntriesWithBoundedNames) {
  outside::RegisterVirtualAsio();
  AddDriver("Alpha", kAlpha, "Alpha ASIO");
  AddDriver("Beta Key", kBeta, nullptr);  // no Description: the key's name
  // The expected list shows this description cut to its first 31 bytes, "A description far longer
  // than t".
  AddDriver("Gamma", "{A5A50004-0000-4000-8000-000000000004}", "A description far longer than thirty-one bytes");
  // A 300-byte description is not cut: the expected list shows the key name "Delta" instead.
  AddDriver("Delta", "{A5A50005-0000-4000-8000-000000000005}", std::string(300, 'd').c_str());
  // Entries no host can load.
  SetString(HKEY_LOCAL_MACHINE, ListKey("No CLSID"), "Description", "No CLSID");
  // None of the seven entries from here down is listed. They are: no CLSID, unparsable text, a
  // ProgID, an overlong value, a CLSID with no class key, a binary value, and a server file that
  // does not exist.
  SetString(HKEY_LOCAL_MACHINE, ListKey("Bad CLSID"), "CLSID", "{not-a-guid}");
  SetString(HKEY_LOCAL_MACHINE, ListKey("ProgID"), "CLSID", "Kestrel.Asio.1");
  SetString(HKEY_LOCAL_MACHINE, ListKey("Long CLSID"), "CLSID", std::string(200, '{'));
  SetString(HKEY_LOCAL_MACHINE, ListKey("Unregistered"), "CLSID", "{A5A50006-0000-4000-8000-000000000006}");
  const BYTE guidBytes[16] = {1, 2, 3};
  // What this entry tests is the REG_BINARY type in place of a string.
  SetBinary(HKEY_LOCAL_MACHINE, ListKey("Binary CLSID"), "CLSID", REG_BINARY, guidBytes, sizeof guidBytes);
  SetString(HKEY_LOCAL_MACHINE, ListKey("Missing File"), "CLSID", "{A5A50007-0000-4000-8000-000000000007}");
  SetString(HKEY_CLASSES_ROOT, "CLSID\\{A5A50007-0000-4000-8000-000000000007}\\InprocServer32", nullptr,
            "C:\\Program Files\\Gone\\gone.dll");

  const std::vector<std::string> expected = {"A description far longer than t", "Alpha ASIO", "Beta Key", "Delta",
                                             "Kestrel Virtual Capture"};
  EXPECT_EQ(ListedNames(), expected);

  // Fewer name buffers than drivers: only those are written.
  AsioDrivers list;
  char first[kAsioDriverNameBytes], second[kAsioDriverNameBytes], third[kAsioDriverNameBytes];
  // The marker bytes show that the third buffer is left untouched when only two are offered.
  std::memset(third, 0x5A, sizeof third);
  char* names[] = {first, second, third};
  EXPECT_EQ(list.getDriverNames(names, 2), 2);
  EXPECT_TRUE(std::all_of(third, third + sizeof third, [](char c) { return c == 0x5A; }));
}

TEST_F(AsioConfigDialogTest, ChoiceIsTheFirstNameAfterTheProductLineWordElseTheFirst) {
  struct Case {
    std::vector<const char*> names;
    int chosen;
  };
  // The chosen index is the first name that compares greater than the product word, ignoring case;
  // otherwise it is 0, and -1 for an empty list. Trace: in {"Alpha ASIO", "Zed ASIO", "Pelion USB
  // ASIO"}, "Zed ASIO" already compares greater, so index 1 is chosen. In {"Beta", "Alpha"}
  // neither name does, so the result is 0.
  const Case cases[] = {
      {{}, -1},
      {{"Kestrel Virtual Capture"}, 0},
      {{"Alpha ASIO", "Pelion USB ASIO", "Zed ASIO"}, 1},
      {{"Alpha ASIO", "Zed ASIO", "Pelion USB ASIO"}, 1},
      {{"Alpha ASIO", "pelion usb"}, 1},  // without regard to case
      {{"Alpha ASIO", "PELION"}, 0},      // equal is not greater
      {{"Beta", "Alpha"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<char*> names;
    // ChooseDriver takes char**, so the string literals are cast to fit.
    for (const char* name : c.names) names.push_back(const_cast<char*>(name));
    EXPECT_EQ(CAsioConfigDialog::ChooseDriver(names.data(), static_cast<int>(names.size())), c.chosen)
        << (c.names.empty() ? "(none)" : c.names.back());
  }
}

TEST_F(AsioConfigDialogTest, HostCallsReadDriverTextsWithinTheirRecords) {
  FakeDriver loud;
  loud.reportedName = std::string(200, 'n');
  loud.errorText = std::string(200, 'e');
  AddDriver("Loud", kAlpha, "Loud ASIO", loud);
  loud.initAnswers = false;
  AddDriver("Refusing", kBeta, "Refusing ASIO", loud);

  // info{} leaves the system reference null, which is why the expected trace shows "init(no
  // window)".
  ASIODriverInfo info{};
  EXPECT_EQ(ASIOInit(&info), ASE_NotPresent) << "nothing loaded";
  EXPECT_EQ(ASIOControlPanel(), ASE_NotPresent);
  {
    AsioDrivers list;
    EXPECT_FALSE(list.loadDriver("Nobody"));
    ASSERT_TRUE(list.loadDriver("Loud ASIO"));
    EXPECT_EQ(ASIOInit(&info), ASE_OK);
    EXPECT_EQ(info.driverVersion, 7);
    // A 200-character reported name comes back as its first 31 characters in info.name.
    EXPECT_EQ(std::string(info.name), std::string(31, 'n'));
    EXPECT_EQ(ASIOControlPanel(), ASE_OK);
    EXPECT_EQ(ASIOExit(), ASE_OK);
    EXPECT_EQ(g_liveDrivers, 0) << "exit closes the driver";
    // After ASIOExit no driver is loaded, so the panel call again reports ASE_NotPresent.
    EXPECT_EQ(ASIOControlPanel(), ASE_NotPresent);

    ASSERT_TRUE(list.loadDriver("Refusing ASIO"));
    EXPECT_EQ(ASIOInit(&info), ASE_NotPresent);
    // With init refused, ASIOInit fails and errorMessage holds the first 123 characters of the
    // 200-character error text.
    EXPECT_EQ(std::string(info.errorMessage), std::string(123, 'e'));
    ASSERT_TRUE(list.loadDriver("Loud ASIO"));
    // The trace shows Refusing released before Loud is created again.
    EXPECT_EQ(g_liveDrivers, 1) << "loading another closes the one before";
  }
  EXPECT_EQ(g_liveDrivers, 0) << "deleting the list closes its driver";
  const std::vector<std::string> expected = {
      "Loud ASIO:created",      "Loud ASIO:init(no window)", "Loud ASIO:getDriverVersion", "Loud ASIO:getDriverName",
      "Loud ASIO:controlPanel", "Loud ASIO:released", "Refusing ASIO:created", "Refusing ASIO:init(no window)",
      "Refusing ASIO:getErrorMessage", "Refusing ASIO:released", "Loud ASIO:created", "Loud ASIO:released"};
  EXPECT_EQ(g_trace, expected);
}

TEST_F(AsioConfigDialogTest, DialogSettlesTheBitDepthSettingOnceThenOpensThePanel) {
  ASSERT_TRUE(KvLog::GetInstance()->Open(kLogPath));
  outside::RegisterVirtualAsio();
  const int virtualPanels = outside::VirtualAsioStatus().controlPanels;
  AddDriver("Alpha", kAlpha, "Alpha ASIO");
  // Unused until Pelion is added a second time further down. The first runs use a driver that
  // accepts init.
  FakeDriver refusing;
  refusing.initAnswers = false;
  AddDriver("Pelion", kPelion, "Pelion USB ASIO");

  // With no setting, the dialog creates the chosen driver, initialises it with its window, reads
  // version and name, and releases it. It then creates the driver anew only to open its panel.
  const std::vector<std::string> initialised = {
      "Pelion USB ASIO:created",  "Pelion USB ASIO:init",    "Pelion USB ASIO:getDriverVersion",
      "Pelion USB ASIO:getDriverName", "Pelion USB ASIO:released", "Pelion USB ASIO:created",
      "Pelion USB ASIO:controlPanel",  "Pelion USB ASIO:released"};
  EXPECT_EQ(RunDialog(), initialised) << "no setting yet";

  // Eight bytes of REG_BINARY do not count as the setting, so the full sequence runs again.
  const DWORD eightBytes[2] = {1, 1};
  SetBinary(HKEY_CURRENT_USER, kBitDepthKey, "BitDepthSupport", REG_BINARY, eightBytes, sizeof eightBytes);
  EXPECT_EQ(RunDialog(), initialised) << "a value that is not 4 bytes does not count";

  const DWORD one = 1;
  // With a 4-byte value present, the initialising pass is skipped: create, panel, release.
  SetBinary(HKEY_CURRENT_USER, kBitDepthKey, "BitDepthSupport", REG_DWORD, &one, sizeof one);
  EXPECT_EQ(RunDialog(),
            (std::vector<std::string>{"Pelion USB ASIO:created", "Pelion USB ASIO:controlPanel",
                                      "Pelion USB ASIO:released"}));

  // Only the Params key is removed, which returns the next run to "no setting". Its parents stay
  // until TearDown.
  RegDeleteKeyA(HKEY_CURRENT_USER, kBitDepthKey);
  // Re-adding replaces Pelion's profile with the refusing one and leaves the list entry as it was.
  AddDriver("Pelion", kPelion, "Pelion USB ASIO", refusing);
  EXPECT_EQ(RunDialog(),
            (std::vector<std::string>{"Pelion USB ASIO:created", "Pelion USB ASIO:init",
                                      "Pelion USB ASIO:getErrorMessage", "Pelion USB ASIO:released",
                                      "Pelion USB ASIO:created", "Pelion USB ASIO:controlPanel",
                                      "Pelion USB ASIO:released"}))
      << "a refused init is not exited; the driver is loaded anew all the same";
  EXPECT_EQ(outside::VirtualAsioStatus().controlPanels, virtualPanels) << "the other drivers are left alone";

  // The bit-depth check and the driver close each write an entry line to the log opened at the
  // start of the test.
  const std::string log = ReadWhole(kLogPath);
  // (The log ends lines with CR LF.)
  EXPECT_NE(log.find("CAsioConfigDialog::IsBitDepthSupportRegExist() \r\n"), std::string::npos);
  EXPECT_NE(log.find("### AsioDrivers::asioCloseDriver() ENTER\r\n"), std::string::npos);
}

TEST_F(AsioConfigDialogTest, OnlyTheVirtualDriverGetsItsPanelOpened) {
  outside::RegisterVirtualAsio();
  const int panels = outside::VirtualAsioStatus().controlPanels;
  // The virtual driver is not a FakeAsio, so the trace stays empty while its panel count rises by
  // one.
  EXPECT_TRUE(RunDialog().empty());
  const outside::VirtualAsioState state = outside::VirtualAsioStatus();
  EXPECT_EQ(state.controlPanels, panels + 1);
  EXPECT_EQ(ListedNames().size(), 1u);
  EXPECT_FALSE(state.alive) << "released when the dialog went";
}

TEST_F(AsioConfigDialogTest, EmptyListClosesTheDialogQuietly) {
  // With no drivers, the dialog closes by itself without calling any driver.
  EXPECT_TRUE(RunDialog().empty());
  EXPECT_EQ(w32sim::LiveWindowCount(), windows_);
}

TEST_F(AsioConfigDialogTest, OneDialogAtATimeAndItsOwnerTakesItAlong) {
  AddDriver("Pelion", kPelion, "Pelion USB ASIO");
  const DWORD one = 1;
  SetBinary(HKEY_CURRENT_USER, kBitDepthKey, "BitDepthSupport", REG_DWORD, &one, sizeof one);
  // A plain popup STATIC window stands in as the owner.
  HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  CAsioConfigDialog* dialog = CAsioConfigDialog::CreateInstance(CWnd::FromHandle(owner));
  ASSERT_NE(dialog, nullptr);
  // A second CreateInstance while a dialog exists returns that same dialog.
  EXPECT_EQ(CAsioConfigDialog::CreateInstance(CWnd::FromHandle(owner)), dialog);
  EXPECT_EQ(CAsioConfigDialog::GetInstance(), dialog);
  // The owner goes before the dialog's posted request is handled.
  DestroyWindow(owner);
  // Destroying the owner takes the owned dialog with it at once, clearing the instance before any
  // pumping. The driver is already released by then.
  EXPECT_EQ(CAsioConfigDialog::GetInstance(), nullptr);
  EXPECT_EQ(g_liveDrivers, 0);
  PumpUntilClosed();
  // Only creation and release were traced. The bit-depth value skips init, and the owner was gone
  // before the posted panel request ran.
  EXPECT_EQ(g_trace, (std::vector<std::string>{"Pelion USB ASIO:created", "Pelion USB ASIO:released"}));
}

}  // namespace
