// The mixer page's record columns from Vista on: one per capture endpoint of
// the device through the endpoint library, in their order and with their
// names, moved, selected, monitored and reset with injected input and read
// back through the library.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/shell/common/kv_log.h"
#include "tests/app/pages/mixer/mixer_page_fixture.h"

namespace mixerpagetest {
namespace {

class MixerVistaTest : public MixerPageTest {
 protected:
  w32sim::WindowsVersion Windows() override { return w32sim::WindowsVersion::Seven; }
  void TearDown() override {
    ClosePage();
    CVistaKaraoakeFunc::ReleaseInstance();
    MixerPageTest::TearDown();
  }
  // The library's index of the endpoint in column k, by its GUID.
  template <typename F>
  static auto WithEndpoint(int index, F f) {
    CString hardwareId;
    CDSPFuncSDK::GetHardwareId(hardwareId);
    DWORD handle = 0;
    EXPECT_TRUE(CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, 0, index, hardwareId));
    auto result = f(handle);
    CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
    return result;
  }
  static float Scalar(int index) {
    return WithEndpoint(index, [](DWORD h) {
      float scalar = -1;
      CTarnelFunc::s_VistaSetMasterVolumeScalar(h, 0, &scalar);
      return scalar;
    });
  }
  static int Monitor(int index) {
    return WithEndpoint(index, [](DWORD h) {
      int state = -1;
      CTarnelFunc::s_VistaSetAudioMonitor(h, 0, &state);
      return state;
    });
  }
  static GUID Guid(int index) {
    return WithEndpoint(index, [](DWORD h) {
      GUID guid = {};
      CTarnelFunc::s_VistaQueryAudioDeviceInfo(h, 0x20, &guid);
      return guid;
    });
  }
  static GUID DefaultGuid() {
    DWORD h = 0;
    GUID guid = {};
    if (CTarnelFunc::s_VistaGetDefaultAudioDeviceHandle(&h, 0)) {
      CTarnelFunc::s_VistaQueryAudioDeviceInfo(h, 0x20, &guid);
      CTarnelFunc::s_VistaCloseAudioDeviceHandle(&h);
    }
    return guid;
  }
  std::string EndpointColumns() const {
    std::string text;
    for (int k = 0; k < page_->GetEndpointCount(); ++k) {
      if (!text.empty()) text += ", ";
      text += page_->GetEndpointName(k) + "/" + std::to_string(page_->GetEndpointFormFactor(k));
    }
    return text;
  }
};

// The R307B's capture endpoints in library order: microphone (4), line in
// (2), its stereo mix (10, each by its own name), S/PDIF in (8); shown
// S/PDIF in first.
TEST_F(MixerVistaTest, EndpointColumnsFollowTheLibrary) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  EXPECT_EQ(p.GetPlaybackLineCount(), 0u) << "no wave mixer from Vista on";
  EXPECT_EQ(EndpointColumns(), "SPDIF In/8, MIC/4, Line In/2, Mix/10");
  CMySlider* spdif = p.GetSlider(CMixerPage::kIdEndpointVolume);
  ASSERT_NE(spdif, nullptr);
  EXPECT_FALSE(spdif->IsSliderEnabled()) << "its volume cannot be read";
  EXPECT_EQ(spdif->GetPos(), 50);
  EXPECT_FALSE(spdif->IsWindowVisible()) << "playback view";
  Command(CMixerPage::kIdRecordTab);
  EXPECT_TRUE(spdif->IsWindowVisible());
  CRect r;
  p.GetSlider(CMixerPage::kIdEndpointVolume + 1)->GetWindowRect(&r);
  p.ScreenToClient(&r);
  EXPECT_EQ(r.left, 32 + 45 + 6) << "endpoint pitch 45 from 32";

  // Column 3 is the library's endpoint 2.
  CMySlider* line = p.GetSlider(CMixerPage::kIdEndpointVolume + 3);
  CPoint thumb = line->GetThumbRect().CenterPoint();
  ASSERT_TRUE(w32sim::InjectDrag(line->m_hWnd, thumb, CPoint(thumb.x, thumb.y + 30)));
  apptest::Pump();
  EXPECT_LT(line->GetPos(), 90);
  EXPECT_NEAR(Scalar(2), line->GetPos() / 100.0, 0.011);

  // Select: the library's default capture endpoint follows; the selected one again does nothing.
  Click(p.GetButton(CMixerPage::kIdEndpointDefault + 3));
  EXPECT_TRUE(DefaultGuid() == Guid(2));
  EXPECT_TRUE(p.GetButton(CMixerPage::kIdEndpointDefault + 3)->IsActive());
  EXPECT_FALSE(p.GetButton(CMixerPage::kIdEndpointDefault + 1)->IsActive());
  EXPECT_FALSE(p.OnButtonClicked(CMixerPage::kIdEndpointDefault + 3));
  Click(p.GetButton(CMixerPage::kIdEndpointDefault + 1));
  EXPECT_TRUE(DefaultGuid() == Guid(0));
  EXPECT_FALSE(p.GetButton(CMixerPage::kIdEndpointDefault + 3)->IsActive());

  // Monitor of the microphone (column 1).
  CxSkinButton* monitor = p.GetButton(CMixerPage::kIdEndpointMonitor + 1);
  ASSERT_NE(monitor, nullptr);
  const int before = Monitor(0);
  Click(monitor);
  EXPECT_EQ(Monitor(0), before ? 0 : 1);
  EXPECT_EQ(monitor->IsActive(), before == 0);

  // Reset: full level, the microphone at 0.36 before Windows 8.
  Command(CMixerPage::kIdReset);
  EXPECT_EQ(p.GetSlider(CMixerPage::kIdEndpointVolume + 1)->GetPos(), 36);
  EXPECT_EQ(p.GetSlider(CMixerPage::kIdEndpointVolume + 2)->GetPos(), 100);
  EXPECT_EQ(line->GetPos(), 100);
  EXPECT_NEAR(Scalar(2), 1.0, 0.001);

  // The record view as the screen shows it (MIXER_VISTA_RECORD_PNG saves it):
  // the default device's lamp lit, the others dark, a name under every column.
  p.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(p.m_hWnd, &image));
  if (const char* png = std::getenv("MIXER_VISTA_RECORD_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(p.m_hWnd, png));
  }
  auto red = [&](int x, int y) {
    const uint32_t c = image.At(x, y);
    return ((c >> 16) & 0xFF) > 0x90 && ((c >> 8) & 0xFF) < 0x70;
  };
  for (int k = 0; k < 4; ++k) {
    const CRect column = p.EndpointColumnRect(k);
    EXPECT_EQ(red(column.left + 12, column.top + 7), k == 1) << "lamp of column " << k;
    int text = 0;
    for (int y = column.bottom + 17; y < std::min<int>(column.bottom + 43, kPageHeight); ++y) {
      for (int x = column.left - 8; x < column.right + 12; ++x) {
        const uint32_t c = image.At(x, y) & 0xFFFFFF;
        text += (c >> 16) > 0x60 && (c >> 16) < 0x90 && ((c >> 8) & 0xFF) > 0x60 && (c & 0xFF) > 0x60 ? 1 : 0;
      }
    }
    EXPECT_GT(text, 5) << "name of column " << k;  // a short name in thin stems
  }
}

// From Vista on no wave mixer is open: the views never try to make the wave
// mixer's record columns (no "GetLineControlCount failed" at each visit).
// The log is switched on before anything reads the switch.
class MixerVistaLogTest : public MixerVistaTest {
 protected:
  static constexpr char kLogPath[] = "C:\\mixer-log.txt";
  void BeforePlug() override {
    MixerVistaTest::BeforePlug();
    char ini[MAX_PATH] = {};
    ASSERT_TRUE(GetDriverIniPath(ini));
    std::string folder = ini;
    folder.resize(folder.rfind('\\'));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    WritePrivateProfileStringA("KV_LOG", "OUTPUT_LOG", "1", ini);
  }
};

TEST_F(MixerVistaLogTest, TheViewsFindNoWaveMixerAndSaySo) {
  ASSERT_EQ(ReadOutputLogSwitch(), 1);
  ASSERT_TRUE(KvLog::GetInstance()->Open(kLogPath));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  Command(CMixerPage::kIdRecordTab);
  Command(CMixerPage::kIdPlaybackTab);
  Command(CMixerPage::kIdRecordTab);
  KvLog::GetInstance()->Open("C:\\No Such Folder\\log.txt");  // closes the log file
  std::string log;
  HANDLE file = CreateFileA(kLogPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) log.append(chunk, got);
  CloseHandle(file);
  EXPECT_NE(log.find("Vista version"), std::string::npos) << "the log was written";
  EXPECT_NE(log.find("CreateMixerControlRecord -- GetLineControlCount failed"), std::string::npos);
}

class MixerWindows8Test : public MixerVistaTest {
 protected:
  w32sim::WindowsVersion Windows() override { return w32sim::WindowsVersion::Eight; }
};

TEST_F(MixerWindows8Test, ResetPutsTheMicrophoneAt95) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  Command(CMixerPage::kIdRecordTab);
  Command(CMixerPage::kIdReset);
  EXPECT_EQ(page().GetSlider(CMixerPage::kIdEndpointVolume + 1)->GetPos(), 94);
  EXPECT_NEAR(Scalar(0), 0.95, 0.01);
  EXPECT_EQ(page().GetSlider(CMixerPage::kIdEndpointVolume + 3)->GetPos(), 100);
}

// An endpoint library the test shapes: `count` capture endpoints with their
// names and form factors, monitors, units, a default endpoint (-1 none),
// and the handles it gave out and which of them are still open.
struct ShapedEndpoints {
  static constexpr int kMax = 40;
  static inline int count = 0;
  static inline std::string names[kMax];
  static inline DWORD formFactors[kMax] = {};
  static inline int monitors[kMax] = {};
  static inline int defaultIndex = -1;
  static inline std::map<DWORD, int> open;  // handle -> endpoint index
  static inline DWORD nextHandle = 1;
  static inline int writesThroughClosedHandles = 0;

  // Endpoints plugged again are new endpoints: new GUIDs (the page keeps names by GUID).
  static inline int generation = 0;
  static GUID GuidOf(int index) {
    return GUID{static_cast<uint32_t>(index + 1 + 100 * generation), 7, 7, {1, 2, 3, 4, 5, 6, 7, 8}};
  }
  static int IndexOf(DWORD handle) {
    auto it = open.find(handle);
    return it == open.end() ? -1 : it->second;
  }
  static int WINAPI Count(int, int* n, const char*) {
    *n = count;
    return 1;
  }
  static int WINAPI HandleByIndex(DWORD* handle, int, int index, const char*) {
    if (index < 0 || index >= count) return 0;
    *handle = nextHandle++;
    open[*handle] = index;
    return 1;
  }
  static int WINAPI Query(DWORD handle, int flag, void* out) {
    const int index = IndexOf(handle);
    if (index < 0) return 0;
    if (flag == 1) *static_cast<DWORD*>(out) = formFactors[index];
    if (flag == 0x12) std::snprintf(static_cast<char*>(out), 256, "%s", names[index].c_str());
    if (flag == 0x20) *static_cast<GUID*>(out) = GuidOf(index);
    return 1;
  }
  static int WINAPI Close(DWORD* handle) {
    open.erase(*handle);
    *handle = 0;
    return 1;
  }
  static int WINAPI Default(DWORD* handle, int playback) {
    if (playback || defaultIndex < 0 || defaultIndex >= count) return 0;
    *handle = nextHandle++;
    open[*handle] = defaultIndex;
    return 1;
  }
  static int WINAPI SetDefault(DWORD handle) {
    const int index = IndexOf(handle);
    if (index < 0) return 0;
    defaultIndex = index;
    return 1;
  }
  static int WINAPI Monitor(DWORD handle, int set, int* enable) {
    const int index = IndexOf(handle);
    if (index < 0) return 0;
    if (set)
      monitors[index] = *enable;
    else
      *enable = monitors[index];
    return 1;
  }
  static int WINAPI UnitCount(DWORD handle, int, int* n) {
    if (IndexOf(handle) < 0) return 0;
    *n = 1;
    return 1;
  }
  static int WINAPI UnitName(DWORD handle, int, int, char* name, void*) {
    if (IndexOf(handle) < 0) return 0;
    std::snprintf(name, 64, "%s", "Boost");
    return 1;
  }
  static int WINAPI UnitEnable(DWORD handle, int, int, int, int*) {
    if (IndexOf(handle) < 0) ++writesThroughClosedHandles;
    return IndexOf(handle) < 0 ? 0 : 1;
  }
  static void Register(int endpoints) {
    count = endpoints;
    // Form factor 10 (unknown): the page shows the endpoint's own name, "ALT" for a loopback.
    for (int i = 0; i < kMax; ++i) names[i] = "In " + std::to_string(i), formFactors[i] = 10;
    w32sim::ModuleDefinition library;
    library.path = quorle::kLibraryPath;
    library.exports = {{"VistaGetNumberAudioDevices", w32sim::Export(&Count)},
                       {"VistaGetAudioDeviceHandleByIndex", w32sim::Export(&HandleByIndex)},
                       {"VistaQueryAudioDeviceInfo", w32sim::Export(&Query)},
                       {"VistaGetDefaultAudioDeviceHandle", w32sim::Export(&Default)},
                       {"VistaCloseAudioDeviceHandle", w32sim::Export(&Close)},
                       {"VistaSetDefaultAudioDevice", w32sim::Export(&SetDefault)},
                       {"VistaSetAudioMonitor", w32sim::Export(&Monitor)},
                       {"VistaGetUnitCount", w32sim::Export(&UnitCount)},
                       {"VistaGetUnitName", w32sim::Export(&UnitName)},
                       {"VistaSetUnitEnable", w32sim::Export(&UnitEnable)}};
    w32sim::RegisterModule(library);
  }
};

// The page over the shaped library. The endpoint binding loads once per
// process: each case runs as a program of its own, as CTest runs them.
class MixerShapedEndpointsTest : public MixerVistaTest {
 protected:
  void SetUp() override {
    MixerVistaTest::SetUp();
    CTarnelFunc::Release();
    quorle::UnregisterQuorleModule();
  }
  void TearDown() override {
    MixerVistaTest::TearDown();
    w32sim::UnregisterModule(quorle::kLibraryPath);
    quorle::RegisterQuorleModule();
  }
  void Rebuild() {
    page().OnCallbackVistaMixer(5, GUID{});
    apptest::Pump();
  }
  void Repaint() {
    page().RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    apptest::Pump();
  }
};

// Each endpoint id range is 20 wide: 24 endpoints give 20 columns, and the
// monitor of the first column is its monitor, not the select of a 21st.
TEST_F(MixerShapedEndpointsTest, NoMoreColumnsThanTheIdRangesHold) {
  ShapedEndpoints::Register(24);
  ShapedEndpoints::defaultIndex = 3;
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  Command(CMixerPage::kIdRecordTab);
  EXPECT_EQ(page().GetEndpointCount(), CMixerPage::kMaxEndpointColumns);
  EXPECT_TRUE(page().OnButtonClicked(CMixerPage::kIdEndpointMonitor));
  EXPECT_EQ(ShapedEndpoints::monitors[0], 1) << "the first column's monitor";
  EXPECT_EQ(ShapedEndpoints::defaultIndex, 3) << "no select of a 21st column";
  EXPECT_TRUE(page().OnButtonClicked(CMixerPage::kIdEndpointDefault + 19));
  EXPECT_EQ(ShapedEndpoints::defaultIndex, 19);
}

// The loopback column and its tip follow a rebuild: gone with the endpoint,
// and where the name is drawn when it comes back in another column.
TEST_F(MixerShapedEndpointsTest, TheLoopbackColumnFollowsARebuild) {
  ShapedEndpoints::Register(4);
  ShapedEndpoints::names[1] = "ALT In";
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  Command(CMixerPage::kIdRecordTab);
  Repaint();
  ASSERT_EQ(page().GetLoopbackColumn(), 1);
  ASSERT_TRUE(page().IsLoopbackTipAdded());
  const CRect first = page().LoopbackNameRect();

  ShapedEndpoints::names[1] = "In 1";
  ++ShapedEndpoints::generation;
  Rebuild();
  Repaint();
  EXPECT_EQ(page().GetLoopbackColumn(), -1) << "no loopback endpoint any more";
  EXPECT_FALSE(page().IsLoopbackTipAdded());

  ShapedEndpoints::names[3] = "ALT In";
  ++ShapedEndpoints::generation;
  Rebuild();
  Repaint();
  EXPECT_EQ(page().GetLoopbackColumn(), 3);
  EXPECT_TRUE(page().IsLoopbackTipAdded());
  EXPECT_EQ(page().LoopbackNameRect().left - first.left, 2 * (page().EndpointColumnRect(3).left -
                                                                page().EndpointColumnRect(2).left))
      << "the tip covers the new column's name";
}

// An endpoint list change while an endpoint's options dialog runs waits for
// the dialog: every write it makes goes through an open handle; the columns
// are made anew once it has ended.
void (*g_whileOptionsOpen)() = nullptr;
DWORD g_optionsHandle = 0;
void OptionsDialogThatWrites(DWORD endpoint, DWORD) {
  g_optionsHandle = endpoint;
  if (g_whileOptionsOpen) g_whileOptionsOpen();
  int enable = 1;
  CTarnelFunc::s_VistaSetUnitEnable(endpoint, 1, 1, 0, &enable);
}

TEST_F(MixerShapedEndpointsTest, ARebuildWaitsForTheOpenOptionsDialog) {
  ShapedEndpoints::Register(3);
  StandInMixerPage::endpointOptions = OptionsDialogThatWrites;
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  Command(CMixerPage::kIdRecordTab);
  static CMixerPage* s_page = nullptr;
  s_page = &page();
  g_whileOptionsOpen = [] {
    ShapedEndpoints::count = 2;
    s_page->OnCallbackVistaMixer(5, GUID{});
  };
  ASSERT_TRUE(page().OnButtonClicked(CMixerPage::kIdEndpointOptions + 2));
  EXPECT_NE(g_optionsHandle, 0u);
  EXPECT_EQ(ShapedEndpoints::writesThroughClosedHandles, 0);
  EXPECT_EQ(page().GetEndpointCount(), 2) << "made anew after the dialog";
  g_whileOptionsOpen = nullptr;
  StandInMixerPage::endpointOptions = nullptr;
}

// No default capture endpoint to be had: no column stays selected.
TEST_F(MixerShapedEndpointsTest, SelectsClearWhenNoDefaultEndpointOpens) {
  ShapedEndpoints::Register(3);
  ShapedEndpoints::defaultIndex = 1;
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  Command(CMixerPage::kIdRecordTab);
  ASSERT_TRUE(page().GetButton(CMixerPage::kIdEndpointDefault + 1)->IsActive());
  ShapedEndpoints::defaultIndex = -1;
  page().OnCallbackVistaMixer(2, GUID{});
  apptest::Pump();
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(page().GetButton(CMixerPage::kIdEndpointDefault + k)->IsActive()) << k;
}

}  // namespace
}  // namespace mixerpagetest
