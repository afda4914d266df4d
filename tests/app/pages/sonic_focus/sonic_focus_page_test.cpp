// The SonicFocus page against our fake "SFFXComm.dll": what a full, partial,
// missing or planted library gives the buttons' marks at creation, and the
// calls each click makes.
#include <w32sim/modules.h>
#include <w32sim/screen.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/pages/setting_tabs.h"
#include "app/pages/sonic_focus/sonic_focus_library.h"
#include "app/pages/sonic_focus/wnd_sonic_focus.h"
#include "app/shell/common/kv_log.h"
#include "outside/sffx_control.h"
#include "tests/app/panels/panels_fixture.h"

namespace {

constexpr int kPageWidth = 439, kPageHeight = 197;
constexpr COLORREF kBackground = RGB(20, 20, 20);
constexpr char kLogPath[] = "C:\\sonic-focus-log.txt";
const std::string kLibraryPath = std::string(apptest::kProgramFolder) + sffx::kLibraryName;
// A library of the same name where a bare-name load would also look.
const std::string kPlantedPath = std::string("C:\\Users\\Public\\") + sffx::kLibraryName;

using Calls = std::vector<std::string>;

// What the buttons show: a mark per preset (Restoration, Level, Voice), the
// Dynamic Bass mark and whether it can be clicked.
struct Marks {
  bool restoration = false, level = false, voice = false, deepBass = false, deepBassEnabled = false;
  bool operator==(const Marks&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Marks& m) {
  return out << "{R " << m.restoration << ", L " << m.level << ", V " << m.voice << ", DB " << m.deepBass
             << (m.deepBassEnabled ? " enabled}" : " disabled}");
}

enum class Library { kFull, kMissing, kPlanted };

// The program with its skin and texts, GDI+ and the log on; no device (the
// page never talks to one).
class SonicFocusTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    // The log switch is read once per process: on before the first line.
    ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\Windows\\system\\"));
    WritePrivateProfileStringA("KV_LOG", "OUTPUT_LOG", "1", "C:\\Windows\\system\\kestrel.ini");
    apptest::ProgramFiles::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
    CxSkinButton::LoadDefaultSkins();
    ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), "main", WS_POPUP | WS_VISIBLE, 0, 0, kPageWidth,
                                 kPageHeight, nullptr, 0));
    CDC* screen = parent_.GetDC();
    background_.CreateCompatibleDC(screen);
    bitmap_.CreateCompatibleBitmap(screen, kPageWidth, kPageHeight);
    parent_.ReleaseDC(screen);
    old_ = background_.SelectObject(&bitmap_);
    background_.FillSolidRect(0, 0, kPageWidth, kPageHeight, kBackground);
    ASSERT_TRUE(KvLog::GetInstance()->Open(kLogPath));
    sffx::ResetSffx();
  }
  void TearDown() override {
    ClosePage();
    ReleaseSonicFocusLibrary();
    sffx::UnregisterSffxModule(kLibraryPath);
    sffx::UnregisterSffxModule(kPlantedPath);
    KvLog::GetInstance()->Open("C:\\No Such Folder\\log.txt");  // closes the log file
    background_.SelectObject(old_);
    background_.DeleteDC();
    bitmap_.DeleteObject();
    parent_.DestroyWindow();
    CxSkinButton::FreeDefaultSkins();
    apptest::ProgramFiles::TearDown();
    apptest::Pump();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    AppFilesTest::TearDown();
  }

  static void Install(Library library, const sffx::State& state, const std::set<std::string>& without = {}) {
    sffx::ResetSffx(state);
    if (library == Library::kFull) sffx::RegisterSffxModule(kLibraryPath, without);
    if (library == Library::kPlanted) sffx::RegisterSffxModule(kPlantedPath, without);
  }
  CWndSonicFocus& Open() {
    page_ = std::make_unique<CWndSonicFocus>();
    page_->m_pBackgroundDC = &background_;
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, kPageWidth, kPageHeight),
                              &parent_, 10080));
    apptest::Pump();
    return *page_;
  }
  void ClosePage() {
    if (page_ && page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
  }
  void Click(UINT id) {
    CWnd* button = page_->GetDlgItem(static_cast<int>(id));
    ASSERT_NE(button, nullptr);
    page_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button->m_hWnd));
    apptest::Pump();
  }
  Marks Shown() {
    Marks m;
    m.restoration = page_->PresetButton(0).IsShowPressed();
    m.level = page_->PresetButton(1).IsShowPressed();
    m.voice = page_->PresetButton(2).IsShowPressed();
    m.deepBass = page_->DynamicBassButton().IsShowPressed();
    m.deepBassEnabled = page_->DynamicBassButton().IsWindowEnabled();
    return m;
  }
  // Log lines since the last call, without their time prefixes.
  std::vector<std::string> LogLines() {
    std::string text = ReadWhole(kLogPath);
    if (text == "<missing>") text.clear();
    std::vector<std::string> lines;
    static const std::regex prefix("^[0-9]+[smh]?:[0-9]+(ms|s|m|h): ");
    std::istringstream in(text.substr(std::min(consumed_, text.size())));
    consumed_ = text.size();
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::regex_replace(line, prefix, ""));
    }
    return lines;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  CWnd parent_;
  CDC background_;
  CBitmap bitmap_;
  CBitmap* old_ = nullptr;
  std::unique_ptr<CWndSonicFocus> page_;
  size_t consumed_ = 0;
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

sffx::State Effect(int power, int preset, int deepBass) {
  sffx::State s;
  s.power = power;
  s.preset = preset;
  s.deepBass = deepBass;
  return s;
}

// What the library reports at creation → the marks, and the calls made.
TEST_F(SonicFocusTest, CreationMarksWhatTheLibraryReports) {
  const Calls kAllReads = {"sffxInit", "sffxGetPower", "sffxGetNumPresets", "sffxGetPreset", "sffxGetDeepBass"};
  struct Case {
    const char* name;
    Library library;
    std::set<std::string> without;
    sffx::State state;
    Marks marks;
    Calls calls;
  };
  const Case cases[] = {
      {"Level with Dynamic Bass", Library::kFull, {}, Effect(1, 2, 0x7FFF), {false, true, false, true, true},
       kAllReads},
      {"Voice without Dynamic Bass", Library::kFull, {}, Effect(1, 3, 0), {false, false, true, false, true},
       kAllReads},
      {"power off", Library::kFull, {}, Effect(0, 2, 0), {false, false, false, false, false}, kAllReads},
      {"preset 4 is none", Library::kFull, {}, Effect(1, 4, 0), {false, false, false, false, false}, kAllReads},
      {"deep bass marked while off", Library::kFull, {}, Effect(0, 1, 0x7FFF), {false, false, false, true, false},
       kAllReads},
      {"deep bass only at 0x7FFF", Library::kFull, {}, Effect(1, 1, 0x4000), {true, false, false, false, true},
       kAllReads},
      {"missing library", Library::kMissing, {}, Effect(1, 1, 0x7FFF), {}, {}},
      {"planted library is not taken", Library::kPlanted, {}, Effect(1, 1, 0x7FFF), {}, {}},
      {"no sffxGetPower", Library::kFull, {"sffxGetPower"}, Effect(1, 1, 0), {},
       {"sffxInit", "sffxGetNumPresets", "sffxGetPreset", "sffxGetDeepBass"}},
      {"no sffxGetPreset", Library::kFull, {"sffxGetPreset"}, Effect(1, 1, 0), {},
       {"sffxInit", "sffxGetPower", "sffxGetNumPresets", "sffxGetDeepBass"}},
      {"no sffxGetDeepBass", Library::kFull, {"sffxGetDeepBass"}, Effect(1, 1, 0x7FFF),
       {true, false, false, false, true}, {"sffxInit", "sffxGetPower", "sffxGetNumPresets", "sffxGetPreset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.library, c.state, c.without);
    Open();
    EXPECT_EQ(Shown(), c.marks);
    EXPECT_EQ(sffx::TakeSffxCalls(), c.calls);
    EXPECT_EQ(w32sim::ModuleLoadCount(kPlantedPath), 0);
    ClosePage();
    ReleaseSonicFocusLibrary();
    sffx::UnregisterSffxModule(kLibraryPath);
    sffx::UnregisterSffxModule(kPlantedPath);
  }
}

// Clicks from a start state → the calls, the marks, what the library keeps.
TEST_F(SonicFocusTest, ClicksDriveTheLibrary) {
  struct Case {
    const char* name;
    sffx::State start;
    std::vector<UINT> clicks;
    Calls calls;
    Marks marks;
    sffx::State end;
  };
  const UINT R = IDC_SONIC_FOCUS_RESTORATION, L = IDC_SONIC_FOCUS_LEVEL, V = IDC_SONIC_FOCUS_VOICE,
             DB = IDC_SONIC_FOCUS_DYNAMIC_BASS;
  const Case cases[] = {
      {"off, choose Restoration", Effect(0, 2, 0), {R},
       {"sffxGetDeepBass", "sffxSetPower(1)", "sffxSetPreset(1)", "sffxGetPreset"},
       {true, false, false, false, true}, Effect(1, 1, 0)},
      {"Level to Voice resends Dynamic Bass", Effect(1, 2, 0x7FFF), {V},
       {"sffxGetDeepBass", "sffxSetPower(1)", "sffxSetPreset(3)", "sffxGetPreset", "sffxSetDeepBass(32767)"},
       {false, false, true, true, true}, Effect(1, 3, 0x7FFF)},
      {"active preset again is off, Dynamic Bass keeps its mark", Effect(1, 2, 0x7FFF), {L}, {"sffxSetPower(0)"},
       {false, false, false, true, false}, Effect(0, 2, 0x7FFF)},
      {"off and on again", Effect(1, 2, 0x7FFF), {L, L},
       {"sffxSetPower(0)", "sffxGetDeepBass", "sffxSetPower(1)", "sffxSetPreset(2)", "sffxGetPreset",
        "sffxSetDeepBass(32767)"},
       {false, true, false, true, true}, Effect(1, 2, 0x7FFF)},
      {"Dynamic Bass on and off", Effect(1, 1, 0), {DB, DB}, {"sffxSetDeepBass(32767)", "sffxSetDeepBass(0)"},
       {true, false, false, false, true}, Effect(1, 1, 0)},
      {"other ids do nothing", Effect(1, 1, 0), {IDOK, 35}, {}, {true, false, false, false, true}, Effect(1, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(Library::kFull, c.start);
    CWndSonicFocus& page = Open();
    sffx::TakeSffxCalls();
    for (UINT id : c.clicks) {
      if (page.GetDlgItem(static_cast<int>(id)) != nullptr) {
        Click(id);
      } else {
        page.SendMessage(WM_COMMAND, id, 0);
      }
    }
    EXPECT_EQ(sffx::TakeSffxCalls(), c.calls);
    EXPECT_EQ(Shown(), c.marks);
    sffx::State end = sffx::CurrentSffxState();
    EXPECT_EQ(end.power, c.end.power);
    EXPECT_EQ(end.preset, c.end.preset);
    EXPECT_EQ(end.deepBass, c.end.deepBass);
    ClosePage();
    ReleaseSonicFocusLibrary();
    sffx::UnregisterSffxModule(kLibraryPath);
  }
}

// The read-back after a preset decides the log line: a library that keeps
// no preset is "something wrong", the buttons still show the choice.
TEST_F(SonicFocusTest, PresetReadBackDecidesTheLogLine) {
  Install(Library::kFull, Effect(0, 1, 0), {"sffxSetPreset"});
  Open();
  LogLines();
  Click(IDC_SONIC_FOCUS_VOICE);
  std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Has(lines, "psffxSetPreset(3),return(80000001)"));
  EXPECT_TRUE(Has(lines, "s_psffxSetPreset something wrong"));
  EXPECT_EQ(Shown(), (Marks{false, false, true, false, true}));
  Click(IDC_SONIC_FOCUS_RESTORATION);
  lines = LogLines();
  EXPECT_TRUE(Has(lines, "s_psffxSetPreset (1) success ")) << "the library still reports preset 1";
}

// Without the library the page still works as switches, logs no wrapper
// line, and looks for the library again on each call: once installed, the
// next click reaches it.
TEST_F(SonicFocusTest, MissingLibraryIsLookedForOnEveryCall) {
  Install(Library::kMissing, Effect(0, 1, 0));
  Open();
  LogLines();
  Click(IDC_SONIC_FOCUS_LEVEL);
  std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Has(lines, "s_psffxSetPreset something wrong"));
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("psffx", 0), std::string::npos) << line;
  EXPECT_EQ(Shown(), (Marks{false, true, false, false, true}));
  Click(IDC_SONIC_FOCUS_DYNAMIC_BASS);
  EXPECT_EQ(Shown(), (Marks{false, true, false, true, true}));
  EXPECT_TRUE(sffx::TakeSffxCalls().empty());

  sffx::RegisterSffxModule(kLibraryPath);
  Click(IDC_SONIC_FOCUS_DYNAMIC_BASS);
  EXPECT_EQ(sffx::TakeSffxCalls(), (Calls{"sffxSetDeepBass(0)"}));
  EXPECT_EQ(w32sim::ModuleLoadCount(kLibraryPath), 1);
}

// A library without sffxSetDeepBass: the mark still toggles, nothing is
// called, the wrapper answers 0x80000001.
TEST_F(SonicFocusTest, MissingSetDeepBassStillTogglesTheMark) {
  Install(Library::kFull, Effect(1, 1, 0), {"sffxSetDeepBass"});
  Open();
  sffx::TakeSffxCalls();
  LogLines();
  Click(IDC_SONIC_FOCUS_DYNAMIC_BASS);
  EXPECT_TRUE(page_->DynamicBassButton().IsShowPressed());
  EXPECT_TRUE(sffx::TakeSffxCalls().empty());
  EXPECT_TRUE(Has(LogLines(), "psffxSetDeepBass(32767), return(80000001)"));
  EXPECT_EQ(SonicFocusSetDeepBass(0), kSonicFocusNoEntry);
  EXPECT_EQ(SonicFocusGetNumPresets(), 3);
}

// The wrappers' answers without a library and with an empty one.
TEST_F(SonicFocusTest, WrapperDefaults) {
  struct Case {
    const char* name;
    Library library;
    int numPresets, preset, power, deepBass, setPower, setDeepBass;
    BOOL init, setPreset;
  };
  const int kNo = kSonicFocusNoEntry;
  const std::set<std::string> all = {"sffxInit",        "sffxGetNumPresets", "sffxGetPreset", "sffxSetPreset",
                                     "sffxGetPower",    "sffxSetPower",      "sffxGetDeepBass",
                                     "sffxSetDeepBass"};
  const Case cases[] = {
      {"no library", Library::kMissing, -1, kNo, kNo, kNo, kNo, kNo, FALSE, FALSE},
      {"no entry points", Library::kFull, -1, kNo, kNo, kNo, kNo, kNo, FALSE, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.library, Effect(1, 1, 0x7FFF), all);
    EXPECT_EQ(SonicFocusInit(), c.init);
    EXPECT_EQ(SonicFocusGetNumPresets(), c.numPresets);
    EXPECT_EQ(SonicFocusGetPreset(), c.preset);
    EXPECT_EQ(SonicFocusGetPower(), c.power);
    EXPECT_EQ(SonicFocusGetDeepBass(), c.deepBass);
    EXPECT_EQ(SonicFocusSetPower(1), c.setPower);
    EXPECT_EQ(SonicFocusSetDeepBass(0), c.setDeepBass);
    EXPECT_EQ(SonicFocusSetPreset(2), c.setPreset);
    EXPECT_EQ(GetSonicFocusModule() != nullptr, c.library == Library::kFull);
    ReleaseSonicFocusLibrary();
    sffx::UnregisterSffxModule(kLibraryPath);
  }
}

// Creating the page again loads the library again; nothing frees the earlier reference.
TEST_F(SonicFocusTest, EachPageLoadsTheLibraryAgain) {
  Install(Library::kFull, Effect(1, 1, 0));
  Open();
  ClosePage();
  Open();
  EXPECT_EQ(w32sim::ModuleLoadCount(kLibraryPath), 2);
  ClosePage();
  ReleaseSonicFocusLibrary();
  EXPECT_EQ(w32sim::ModuleLoadCount(kLibraryPath), 1) << "the first page's reference stays";
  FreeLibrary(GetModuleHandleA(kLibraryPath.c_str()));
}

// A program path too long to read names no folder: nothing is loaded, not
// even a library of that name the search path would give a bare name.
TEST_F(SonicFocusTest, AnUnreadableProgramPathLoadsNothing) {
  Install(Library::kPlanted, Effect(1, 1, 0x7FFF));
  w32sim::ModuleDefinition program;
  program.path = "C:\\" + std::string(MAX_PATH, 'p') + "\\OrvaneAudioCenter.exe";
  w32sim::SetMainModule(program);
  EXPECT_EQ(SonicFocusLibraryPath(), "");
  EXPECT_EQ(GetSonicFocusModule(), nullptr);
  EXPECT_FALSE(SonicFocusInit());
  EXPECT_EQ(w32sim::ModuleLoadCount(kPlantedPath), 0);
}

// The page as the screen shows it; SONIC_FOCUS_PAGE_PNG saves its picture.
TEST_F(SonicFocusTest, PageOnScreen) {
  Install(Library::kFull, Effect(1, 2, 0));
  CWndSonicFocus& page = Open();
  auto rectOf = [&](UINT id) {
    CRect r;
    page.GetDlgItem(static_cast<int>(id))->GetWindowRect(&r);
    page.ScreenToClient(&r);
    return r;
  };
  EXPECT_EQ(rectOf(IDC_SONIC_FOCUS_RESTORATION), CRect(50, 24, 180, 64));
  EXPECT_EQ(rectOf(IDC_SONIC_FOCUS_LEVEL), CRect(50, 80, 180, 120));
  EXPECT_EQ(rectOf(IDC_SONIC_FOCUS_VOICE), CRect(50, 136, 180, 176));
  EXPECT_EQ(rectOf(IDC_SONIC_FOCUS_DYNAMIC_BASS), CRect(260, 24, 390, 64));
  page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(page.m_hWnd, &image));
  if (const char* png = std::getenv("SONIC_FOCUS_PAGE_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(page.m_hWnd, png));
  }
  auto rgb = [&](int x, int y) { return image.At(x, y) & 0xFFFFFF; };
  // The page's background between the buttons.
  EXPECT_EQ(rgb(220, 100), static_cast<uint32_t>(kBackground));
  EXPECT_EQ(rgb(10, 10), static_cast<uint32_t>(kBackground));
  // Each button draws over the background.
  int drawn = 0;
  for (int y = 2; y < 38; ++y) {
    for (int x = 2; x < 128; ++x) drawn += rgb(50 + x, 24 + y) != static_cast<uint32_t>(kBackground) ? 1 : 0;
  }
  EXPECT_GT(drawn, 126 * 36 / 2);
  // Unmarking "Level" changes its face and nothing else.
  Click(IDC_SONIC_FOCUS_LEVEL);
  page.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage after;
  ASSERT_TRUE(w32sim::CaptureWindow(page.m_hWnd, &after));
  const CRect level = rectOf(IDC_SONIC_FOCUS_LEVEL);
  int inside = 0, outside = 0;
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      if (rgb(x, y) == (after.At(x, y) & 0xFFFFFF)) continue;
      (level.PtInRect(CPoint(x, y)) ? inside : outside) += 1;
    }
  }
  EXPECT_GT(inside, level.Width() * level.Height() / 4);
  // Dynamic Bass goes grey as it is disabled; the other presets stay.
  const CRect bass = rectOf(IDC_SONIC_FOCUS_DYNAMIC_BASS);
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      if (bass.PtInRect(CPoint(x, y)) && rgb(x, y) != (after.At(x, y) & 0xFFFFFF)) --outside;
    }
  }
  EXPECT_EQ(outside, 0);
}

TEST_F(SonicFocusTest, TheMakerGivesTabEightThisPage) {
  CDC background;
  std::unique_ptr<CBaseWnd> page(MakeSettingPage(8, &background, nullptr));
  ASSERT_NE(dynamic_cast<CWndSonicFocus*>(page.get()), nullptr);
  EXPECT_EQ(page->m_pBackgroundDC, &background);
}

}  // namespace
