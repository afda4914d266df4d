// The VoIP application list: the short name of a program, the registry
// values the dialog reads and rewrites, adding through the file dialog,
// removing, and starting a listed program; and the hook library reading
// what the dialog wrote.
#include <commdlg.h>
#include <w32sim/processes.h>

#include <map>
#include <string>
#include <vector>

#include "app/pages/voip/dlg_voip_app_list.h"
#include "app/pages/voip/voip_app_list.h"
#include "hook/divo_discovery.h"
#include "hook/hook_settings.h"
#include "hook/voip_capture.h"
#include "tests/app/pages/voip/voip_fixture.h"

namespace voiptest {
namespace {

TEST(ParseShortNameTest, Table) {
  struct Case {
    const char* path;
    BOOL ok;
    const char* shortName;
  };
  const Case cases[] = {
      {"C:\\Program Files\\App\\Tool.exe", TRUE, "Tool"},
      {"C:\\Apps\\tool.EXE", TRUE, "tool"},
      {"D:/Apps/chat.v2.exe", TRUE, "chat.v2"},
      {"C:\\mixed/dir\\call.exe", TRUE, "dir\\call"},  // the last "/" comes first
      {"Tool.exe", FALSE, ""},
      {"\\Tool.exe", FALSE, ""},
      {"C:\\Apps\\Tool.com", FALSE, ""},
      {"exe", FALSE, ""},
      {"", FALSE, ""},
  };
  for (const Case& c : cases) {
    CString out;
    EXPECT_EQ(ParseShortName(c.path, out), c.ok) << c.path;
    if (c.ok) {
      EXPECT_STREQ(static_cast<LPCSTR>(out), c.shortName) << c.path;
    }
  }
}

using Values = std::map<std::string, std::string>;

class VoipAppListTest : public VoipTest {
 protected:
  void SetUp() override {
    VoipTest::SetUp();
    key_ = static_cast<LPCSTR>(GetVoiceExKeyPath());
    ASSERT_EQ(key_, "Software\\DurerUZ\\VoiceEX\\VID_7A11&PID_307C");
    w32sim::ClearLaunchRequests();
    w32sim::TakeShownMessageBoxes();
    w32sim::TakeShownFileDialogs();
  }
  void TearDown() override {
    RegDeleteKeyA(HKEY_CURRENT_USER, key_.c_str());
    w32sim::UnregisterPrograms();
    VoipTest::TearDown();
  }
  void Write(const Values& values) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, text] : values) {
      RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(k);
  }
  Values Read() const {
    Values values;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return values;
    for (DWORD i = 0;; ++i) {
      char name[256], data[512];
      DWORD nameLength = sizeof name, dataLength = sizeof data, type = 0;
      if (RegEnumValueA(k, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLength) !=
          ERROR_SUCCESS) {
        break;
      }
      values[name] = std::string(data, dataLength > 0 ? dataLength - 1 : 0);
    }
    RegCloseKey(k);
    return values;
  }
  static void MakeFile(const char* path) {
    std::string folder = path;
    folder.resize(folder.find_last_of('\\') + 1);
    ASSERT_TRUE(MakeSureDirectoryPathExists(folder.c_str()));
    apptest::ProgramFiles::WriteText(path, "MZ");
  }

  // Runs `act` with the dialog up, then closes it.
  void WithDialog(std::function<void(CDlgVoipAppList&)> act) {
    CDlgVoipAppList dialog(&main);
    OnNextModal([&](CWnd&) {
      act(dialog);
      dialog.SendMessage(WM_COMMAND, IDOK);
    });
    dialog.DoModal();
    apptest::Pump();
  }
  static std::vector<std::string> Rows(CDlgVoipAppList& d) {
    std::vector<std::string> rows;
    for (int i = 0; i < d.List().GetItemCount(); ++i) rows.emplace_back(d.List().GetItemText(i, 0));
    return rows;
  }
  static void Command(CDlgVoipAppList& d, UINT id) {
    d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(d.GetDlgItem(id)->m_hWnd));
  }
  static void DoubleClick(CDlgVoipAppList& d, int row) {
    d.List().SetSelectionMark(row);
    NMHDR header{d.List().m_hWnd, IDC_VOIP_APP_LIST, NM_DBLCLK};
    d.SendMessage(WM_NOTIFY, IDC_VOIP_APP_LIST, reinterpret_cast<LPARAM>(&header));
  }

  std::string key_;
};

// Removing the middle row rewrites the numbered values from the remaining
// paths; values of other names stay; "VOIPList" anywhere in a name counts,
// in another case it does not (value names ignore case: "voiplist7", not
// "voiplist1", which would be VOIPList1 itself).
TEST_F(VoipAppListTest, RemoveRewritesTheValues) {
  Write({{"VOIPList1", "C:\\A\\one.exe"},
         {"VOIPList2", "C:\\B\\two.exe"},
         {"myVOIPListX", "C:\\C\\three.exe"},
         {"voiplist7", "C:\\D\\four.exe"},
         {"Other", "keep"}});
  WithDialog([&](CDlgVoipAppList& d) {
    ASSERT_EQ(Rows(d), (std::vector<std::string>{"one", "two", "three"}));
    d.List().SetSelectionMark(1);
    Command(d, IDC_VOIP_APP_REMOVE);
    EXPECT_EQ(Rows(d), (std::vector<std::string>{"one", "three"}));
    EXPECT_FALSE(d.IsChanged()) << "removal is not a change for the opener";
  });
  EXPECT_EQ(Read(), (Values{{"VOIPList1", "C:\\A\\one.exe"},
                            {"VOIPList2", "C:\\C\\three.exe"},
                            {"voiplist7", "C:\\D\\four.exe"},
                            {"Other", "keep"}}));
}

// Adding through the file dialog: the short name as a row, one new value;
// the same name in another case and folder is refused.
TEST_F(VoipAppListTest, AddThroughTheFileDialog) {
  MakeFile("C:\\Apps\\tool.EXE");
  MakeFile("C:\\Other\\TOOL.exe");
  w32sim::ScriptFileDialogAnswers({"C:\\Apps\\tool.EXE", "C:\\Other\\TOOL.exe", ""});
  BOOL changed = FALSE;
  WithDialog([&](CDlgVoipAppList& d) {
    EXPECT_TRUE(Rows(d).empty());
    for (int i = 0; i < 3; ++i) Command(d, IDC_VOIP_APP_ADD);
    EXPECT_EQ(Rows(d), std::vector<std::string>{"tool"});
    changed = d.IsChanged();
  });
  EXPECT_TRUE(changed);
  EXPECT_EQ(Read(), (Values{{"VOIPList1", "C:\\Apps\\tool.EXE"}}));
  const auto dialogs = w32sim::TakeShownFileDialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].Flags & (OFN_EXPLORER | OFN_FILEMUSTEXIST), DWORD{OFN_EXPLORER | OFN_FILEMUSTEXIST});
  EXPECT_NE(dialogs[0].Filter.find("*.exe"), std::string::npos);
}

// A stored path without a folder stops the filling there; the later path
// stays stored.
TEST_F(VoipAppListTest, PathWithoutFolderStopsTheFilling) {
  Write({{"VOIPList1", "C:\\A\\one.exe"}, {"VOIPList2", "two.exe"}, {"VOIPList3", "C:\\C\\three.exe"}});
  WithDialog([&](CDlgVoipAppList& d) {
    EXPECT_EQ(Rows(d), std::vector<std::string>{"one"});
    EXPECT_EQ(d.StoredPaths().GetSize(), 3);
  });
}

// A path of the longest length a value may have (16383 characters) is read.
TEST_F(VoipAppListTest, APathOfTheLongestLengthIsRead) {
  const std::string longest = "C:\\A\\" + std::string(16383 - 9, 'x') + ".exe";
  ASSERT_EQ(longest.size(), 16383u);
  Write({{"VOIPList1", longest}});
  WithDialog([&](CDlgVoipAppList& d) { EXPECT_EQ(d.StoredPaths().GetSize(), 1); });
}

// A double click asks first, then starts exactly the stored program; a row
// whose path no longer matches does nothing.
TEST_F(VoipAppListTest, DoubleClickStartsTheProgramAfterTheQuestion) {
  const char* path = "C:\\Program Files\\Chat App\\talk.exe";
  Write({{"VOIPList1", path}});
  struct Case {
    const char* name;
    int answer;
    size_t launches;
  };
  const Case cases[] = {{"declined", IDNO, 0}, {"accepted", IDYES, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w32sim::ClearLaunchRequests();
    w32sim::ScriptMessageBoxAnswers({c.answer});
    WithDialog([&](CDlgVoipAppList& d) { DoubleClick(d, 0); });
    const auto boxes = w32sim::TakeShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, std::string("Run ") + path + "?");
    EXPECT_EQ(boxes[0].Type & MB_YESNO, UINT{MB_YESNO});
    const auto launches = w32sim::LaunchRequests();
    ASSERT_EQ(launches.size(), c.launches);
    if (c.launches == 1) {
      EXPECT_EQ(launches[0].call, "CreateProcess");
      EXPECT_EQ(launches[0].file, path) << "the program named exactly";
      EXPECT_EQ(launches[0].commandLine.find(std::string("\"") + path + "\""), 0u) << launches[0].commandLine;
    }
  }
  // The row's path gone from the stored list: no question, no start.
  w32sim::ClearLaunchRequests();
  WithDialog([&](CDlgVoipAppList& d) {
    const_cast<CStringArray&>(d.StoredPaths()).RemoveAll();
    DoubleClick(d, 0);
  });
  EXPECT_TRUE(w32sim::TakeShownMessageBoxes().empty());
  EXPECT_TRUE(w32sim::LaunchRequests().empty());
}

// A row is found by its whole file name: removing "chat" leaves "webchat",
// a double click on "chat" offers chat.exe.
TEST_F(VoipAppListTest, RowsMatchWholeFileNames) {
  Write({{"VOIPList1", "C:\\Web\\webchat.exe"}, {"VOIPList2", "C:\\Talk\\chat.exe"}});
  w32sim::ScriptMessageBoxAnswers({IDNO});
  WithDialog([&](CDlgVoipAppList& d) {
    ASSERT_EQ(Rows(d), (std::vector<std::string>{"webchat", "chat"}));
    DoubleClick(d, 1);
    d.List().SetSelectionMark(1);
    Command(d, IDC_VOIP_APP_REMOVE);
  });
  const auto boxes = w32sim::TakeShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Run C:\\Talk\\chat.exe?");
  EXPECT_EQ(Read(), (Values{{"VOIPList1", "C:\\Web\\webchat.exe"}}));
}

// Adding after a gap in the numbers takes the first free one: every saved
// entry stays.
TEST_F(VoipAppListTest, AddTakesTheFirstFreeNumber) {
  MakeFile("C:\\Apps\\new.exe");
  MakeFile("C:\\Apps\\newer.exe");
  Write({{"VOIPList2", "C:\\B\\two.exe"}, {"voiplist1", "C:\\A\\one.exe"}, {"VOIPList4", "C:\\D\\four.exe"}});
  w32sim::ScriptFileDialogAnswers({"C:\\Apps\\new.exe", "C:\\Apps\\newer.exe"});
  WithDialog([&](CDlgVoipAppList& d) {
    Command(d, IDC_VOIP_APP_ADD);
    Command(d, IDC_VOIP_APP_ADD);
  });
  EXPECT_EQ(Read(), (Values{{"voiplist1", "C:\\A\\one.exe"},
                            {"VOIPList2", "C:\\B\\two.exe"},
                            {"VOIPList3", "C:\\Apps\\new.exe"},
                            {"VOIPList4", "C:\\D\\four.exe"},
                            {"VOIPList5", "C:\\Apps\\newer.exe"}}));
}

// What the dialog wrote is the list the hook library reads for this device.
TEST_F(VoipAppListTest, TheHookReadsTheListTheDialogWrote) {
  MakeFile("C:\\Voice\\Caller.exe");
  w32sim::ScriptFileDialogAnswers({"C:\\Voice\\Caller.exe"});
  WithDialog([&](CDlgVoipAppList& d) { Command(d, IDC_VOIP_APP_ADD); });
  struct Case {
    const char* module;
    bool listed;
  };
  for (const Case& c : {Case{"caller", true}, Case{"talker", false}}) {
    std::snprintf(HookSettings.ModuleName, sizeof HookSettings.ModuleName, "%s", c.module);
    std::snprintf(DivoParams.Path, sizeof DivoParams.Path, "%s", "\\\\?\\USB#VID_7A11&PID_307C&MI_00#6&1#{x}\\WAVE");
    EXPECT_EQ(CheckExtraVoIPList(), c.listed) << c.module;
  }
}

// The uninstall path deletes the device's key and leaves its parent and
// the other devices' keys.
TEST_F(VoipAppListTest, DeleteTheDevicesKeyOnly) {
  Write({{"VOIPList1", "C:\\A\\one.exe"}});
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\DurerUZ\\VoiceEX\\VID_1111&PID_2222", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);
  DeleteVoipAppListKey();
  HKEY k = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\DurerUZ\\VoiceEX\\VID_1111&PID_2222", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\DurerUZ\\VoiceEX\\VID_1111&PID_2222");
}

}  // namespace
}  // namespace voiptest
