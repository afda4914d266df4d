// The SDK wrapper's feature wrappers on the real SDK and driver: each
// wrapper's TRUE/FALSE and its exact log line, and the equalizer, speaker
// configuration, headphone virtualizer, Neo:PC, shifter and karaoke settings
// ending in the driver where an independent reader finds them.
#include <gtest/gtest.h>
#include <ksim/files.h>

#include <functional>
#include <regex>
#include <sstream>

#include "app/device/driver_instance2.h"
#include "app/device/vista_karaoake_func.h"
#include "app/shell/common/kv_log.h"
#include "driver/core/wave_miniport.h"
#include "sdk/core/feature_iids.h"
#include "sdk/include/kv_tone_room.h"
#include "sdk/include/kv_virtualizers.h"
#include "sdk/include/kv_voice_karaoke.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// The log file that KvLog opens in SetUp and that Lines reads back; both must name the same path,
// or Lines sees nothing.
constexpr char kLogPath[] = "C:\\wrapper-log.txt";

// The R307B variant with our filter sets installed: the virtualizers and
// decoders are there.
class WrapperFeaturesTest : public sdktest::SdkTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return sdktest::R307BWithVirtualizers(); }
  // The filter sets are installed in this hook of the base fixture, so the plugged device offers
  // the virtualizers and decoders these tests read.
  void BeforePlug() override { sdktest::InstallFilterSets(); }

  // The order matters: the INI switch is written and the log opened before the wrapper's Open, so
  // the walk is logged; Lines then drains those lines, so each test's first Lines call sees only
  // its own calls.
  void SetUp() override {
    SdkTest::SetUp();
    // Logging on, as the driver INI says.
    ASSERT_TRUE(CreateDirectoryA("C:\\Windows\\system", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // The switch is written into the INI that ReadOutputLogSwitch reads back on the next line, and
    // the assertion confirms that it took effect.
    WritePrivateProfileStringA("KV_LOG", "OUTPUT_LOG", "1", "C:\\Windows\\system\\kestrel.ini");
    ASSERT_EQ(ReadOutputLogSwitch(), 1);
    ASSERT_TRUE(KvLog::GetInstance()->Open(kLogPath));
    ASSERT_NE(wrapper()->Open(), nullptr);
    // The karaoke singleton exists before any wrapper call, so the SetKaraokeMicEffectState case
    // can check IsMicEchoOn on this same instance.
    CVistaKaraoakeFunc::GetInstance();  // made at start, as the main window does
    // The result is dropped; the call only moves consumed_ to the end of the file.
    Lines();  // the walk's own lines
    // An independent reader: the SDK tree opened by the test itself.
    device_ = CreateDevice();
    category_ = DevCtrlCategory(device_);
    instance_ = FirstInstance(category_);
    audio_ = AudioOf(instance_);
  }
  void TearDown() override {
    // The release runs innermost first, audio before device. Null entries are skipped, so a SetUp
    // that stopped partway still tears down.
    for (IUnknown* held : std::initializer_list<IUnknown*>{audio_, instance_, category_, device_}) {
      if (held != nullptr) held->Release();
    }
    // Both singletons are released, so the next test's GetInstance builds fresh objects with no
    // interfaces or state carried over.
    CVistaKaraoakeFunc::ReleaseInstance();
    CDriverInstance2::Release();
    KvLog::GetInstance()->Open("C:\\No Such Folder\\log.txt");  // closes the log file
    MSG left;
    // Posted messages still in the queue, such as a broadcast, are removed so that none leak into
    // the next test.
    while (PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
    SdkTest::TearDown();
  }
  // This always goes through GetInstance, so after TearDown's Release the next call creates a new
  // wrapper.
  CDriverInstance2* wrapper() { return CDriverInstance2::GetInstance(); }
  template <class I>
  I* Reader(const char* name) {
    // The row is found by an exact name match in kFeatureTable, and its iid is queried on the
    // test's own audio object, not on the wrapper's. The pointer is kept in readers_ so the test
    // can release it; a name with no row gives nullptr.
    for (const auto& row : kvsdk::kFeatureTable) {
      if (std::string(row.name) == name) {
        void* object = nullptr;
        audio_->QueryInterface(row.iid, &object);
        readers_.emplace_back(static_cast<IUnknown*>(object));
        return static_cast<I*>(object);
      }
    }
    return nullptr;
  }
  // Log lines written since the last call, without their time prefixes.
  std::vector<std::string> Lines() {
    // The file is opened with FILE_SHARE_WRITE, so the logger, which still holds it open for
    // writing, does not block this read.
    HANDLE file = CreateFileA(kLogPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(file);
    std::vector<std::string> lines;
    // The regex removes a leading time stamp: digits, an optional s/m/h, a colon, digits, a unit,
    // a colon and a space. For example, "3s:120ms: GetSwapCenterBass..." becomes
    // "GetSwapCenterBass...".
    static const std::regex prefix("^[0-9]+[smh]?:[0-9]+(ms|s|m|h): ");
    // The whole file is read each time, but only the text past consumed_ is split, and consumed_
    // then moves to the end. Each call therefore returns just the lines written since the previous
    // call.
    std::istringstream in(text.substr(consumed_));
    consumed_ = text.size();
    // getline drops the '\n' but keeps the '\r' of each "\r\n". Appending "\n" puts the ending
    // back, so the lines compare equal to the expected strings.
    for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, prefix, "") + "\n");
    return lines;
  }

  IKvDevice* device_ = nullptr;
  IKvDeviceCategory* category_ = nullptr;
  IKvDeviceInstance* instance_ = nullptr;
  IKvAudio* audio_ = nullptr;
  // These are the pointers handed out by Reader; the test that asked for them releases them
  // itself, not TearDown.
  std::vector<IUnknown*> readers_;
  // The byte offset into the log file up to which Lines has already returned text.
  size_t consumed_ = 0;
};

TEST_F(WrapperFeaturesTest, ResultsAndLogLines) {
  // This value is shared by the cases in order. GetSpkData writes 6 into it,
  // GetDolbyVirtualSpeakerMode overwrites it, and the GetMicEchoGain case sets it to 5 itself.
  int value = -1;
  float x = 0, y = 0, z = 0;
  char name[512] = {};
  // Each case has a label, the call, the BOOL it must return and the exact log lines that call
  // alone must write.
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    BOOL result;
    std::vector<std::string> log;
  };
  // The cases depend on their order. SetSpkData(6) comes before SetSpkData(0) is refused, so
  // GetSpkData still reads 6. SetSwapCenterBass(1) comes before its getter, and the shifter set
  // comes before its get.
  const std::vector<Case> cases = {
      {"SetSpkData 6", [&] { return wrapper()->KVSUP_W_SetSpkData(6); }, TRUE,
       {"KVSUP_W_SetSpkData,  set (6), return (1)\r\n"}},
      {"SetSpkData 0", [&] { return wrapper()->KVSUP_W_SetSpkData(0); }, FALSE,
       {"KVSUP_W_SetSpkData,  set (0), return (0)\r\n"}},
      {"GetSpkData", [&] { return wrapper()->KVSUP_W_GetSpkData(&value); }, TRUE,
       {"KVSUP_W_GetSpkData,  get (6), return (1)\r\n"}},
      {"SetKaraokeMicEffectState", [&] { return wrapper()->KVSUP_W_SetKaraokeMicEffectState(1); }, TRUE,
       {"KVSUP_W_SetKaraokeMicEffectState, bEnable(1), return (1) \r\n"}},
      {"GetKaraokeMicEffectState", [&] { return wrapper()->KVSUP_W_GetKaraokeMicEffectState(&value); }, TRUE,
       {"KVSUP_W_GetKaraokeMicEffectState\xA3\xAC bEnable(1), return (1) \r\n"}},
      {"SetPrologic2XState", [&] { return wrapper()->KVSUP_W_SetPrologic2XState(1); }, TRUE,
       {"KVSUP_W_SetPrologic2XState: 1, return (1)\r\n"}},
      {"SetPrologic2XData", [&] { return wrapper()->KVSUP_W_SetPrologic2XData(3, 9, 1); }, TRUE, {}},
      {"GetPrologic2XData", [&] {
         // These outputs stay local and only the log line shows them. The set call gave (3, 9, 1),
         // and the line reads Dimention(9), Width(3), Panorama(1).
         int w = 0, d = 0, p = 0;
         return wrapper()->KVSUP_W_GetPrologic2XData(&w, &d, &p);
       },
       TRUE, {"KVSUP_W_GetPrologic2XData, Dimention(9), Width(3), Panorama(1)\r\n"}},
      {"SetVSpeakerPosition", [&] { return wrapper()->KVSUP_W_SetVSpeakerPosition(3, 0.5f, 0.7f, 0.25f); }, TRUE,
       {"KVSUP_W_SetVSpeakerPosition --i:3,x:0.500000,z:0.250000.\r\n"}},
      {"SetVSpeakerPosition 9", [&] { return wrapper()->KVSUP_W_SetVSpeakerPosition(9, 0.5f, 0.7f, 0.25f); }, FALSE,
       {}},
      {"GetVSpeakerPosition", [&] { return wrapper()->KVSUP_W_GetVSpeakerPosition(3, &x, &y, &z); }, TRUE, {}},
      {"GetDolbyVirtualSpeakerMode", [&] { return wrapper()->KVSUP_W_GetDolbyVirtualSpeakerMode(&value); }, TRUE,
       {"GetDolbyVirtualSpeakerMode (" + std::to_string(value) + "), return (1) \r\n"}},
      {"GetDriverName", [&] { return wrapper()->GetDriverName(name); }, TRUE,
       {"GetDriverName (Kestrel.SYS), return(1) \r\n"}},
      {"SetSpkLoudness logs first", [&] { return wrapper()->KVSUP_W_SetSpkLoudness(2, -6); }, TRUE,
       {"KVSUP_W_SetSpkLoudness iSpeaker=2, nLoudness=-6\r\n"}},
      {"SetSwapCenterBass", [&] { return wrapper()->SetSwapCenterBass(1); }, TRUE,
       {"SetSwapCenterBass, set(1), return(1)\r\n"}},
      {"GetSwapCenterBass", [&] { return wrapper()->GetSwapCenterBass(&value); }, TRUE,
       {"GetSwapCenterBass, get(1), return(1)\r\n"}},
      // Features this device does not offer: FALSE, and the line still written.
      {"SetAECEnable refused", [&] { return wrapper()->SetAECEnable(1); }, FALSE,
       {"SetAECEnable, set(1), return(0)\r\n"}},
      {"SetMicEchoGain refused", [&] { return wrapper()->KVSUP_W_SetMicEchoGain(3); }, FALSE,
       {"KVSUP_W_SetMicEchoGain, set (3), return (0) \r\n"}},
      {"GetMicEchoGain says set, prints what it holds", [&] {
         // The value is set to 5 just before the call, and the expected line prints that 5.
         value = 5;
         return wrapper()->KVSUP_W_GetMicEchoGain(&value);
       },
       FALSE, {"KVSUP_W_GetMicEchoGain, set (5), return (0) \r\n"}},
      {"SetLargeSpeakers refused", [&] { return wrapper()->KVSUP_W_SetLargeSpeakers(1, 1); }, FALSE,
       {"KVSUP_W_SetLargeSpeakers\xA3\xACset iSpeaker(1) bLarge(1), return (0)\r\n"}},
      {"GetMasterVolume without the XP mixer", [&] {
         int volume = 0, balance = 0;
         return wrapper()->KVSUP_W_GetMasterVolume(&volume, &balance);
       },
       FALSE, {}},
  };
  // The log is compared straight after each call, so a line counts only for the call that wrote
  // it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.name;
    // The wrapper must also record the mic effect state in the karaoke singleton created in SetUp.
    if (std::string(c.name) == "SetKaraokeMicEffectState") {
      EXPECT_TRUE(CVistaKaraoakeFunc::GetInstance()->IsMicEchoOn()) << "remembered for the pages";
    }
    // That case's expected line was built when the cases vector was made, from value's content at
    // that point. It is rebuilt here, after the call has written the mode into value.
    if (std::string(c.name) == "GetDolbyVirtualSpeakerMode") {
      EXPECT_EQ(Lines(), (std::vector<std::string>{"GetDolbyVirtualSpeakerMode (" + std::to_string(value) +
                                                   "), return (1) \r\n"}));
      continue;
    }
    EXPECT_EQ(Lines(), c.log) << c.name;
  }
  // y was written by the GetVSpeakerPosition case, even though the set before it passed 0.7 as the
  // height.
  EXPECT_EQ(y, 0.05f) << "the shifter height is always 0.05";
}

TEST_F(WrapperFeaturesTest, FrontPanelModeCarriesTheRecordAndLogs) {
  // This driver has no front-panel type: the wrappers answer FALSE and say so.
  FrontPanelModeRecord mode{0, 0, {}};
  // With no front-panel interface, Get returns FALSE. It logs ENTER, the failed QueryInterface and
  // a result line with get (0).
  EXPECT_FALSE(wrapper()->KV_GetFrontPanelMode(&mode));
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "### CDriverInstance2::KV_GetFrontPanelMode() ENTER\r\n",
                         "### CDriverInstance2::KV_GetFrontPanelMode() QueryInterface pIKvFrontPanelSelect FAILED!\r\n",
                         "KV_GetFrontPanelMode,  get (0), return (0)\r\n"}));
  // Set writes only its result line here, with no ENTER and no QueryInterface line.
  EXPECT_FALSE(wrapper()->KV_SetFrontPanelMode(FrontPanelModeRecord{0, 1, {}}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"KV_SetFrontPanelMode,  set (1), return (0)\r\n"}));

  // A device that keeps one: the mode byte goes out by value and comes back by pointer.
  sdktest::RequestTrace trace(machine_.AdapterDevice()->DriverObject);
  // From here on, the trace answers request 129 itself with an eight-byte buffer. This lets the
  // front-panel QueryInterface succeed, as the next expected log lines show.
  trace.StandIn(129, std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(wrapper()->KV_SetFrontPanelMode(FrontPanelModeRecord{0, 1, {}}));
  // The mode 1 passed by value lands in byte 4 of the buffer the request carried.
  EXPECT_EQ(trace.StoodIn(129)[4], 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "### CDriverInstance2::KV_SetFrontPanelMode() QueryInterface pIKvFrontPanelSelect SUCCESS!\r\n",
                         "KV_SetFrontPanelMode,  set (1), return (1)\r\n"}));
  // The operation field is preset to 7, so the checks below show that Get writes back only the
  // mode.
  mode = FrontPanelModeRecord{7, 0, {}};
  ASSERT_TRUE(wrapper()->KV_GetFrontPanelMode(&mode));
  EXPECT_EQ(mode.mode, 1);
  EXPECT_EQ(mode.operation, 7u) << "only the mode byte is the answer";
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "### CDriverInstance2::KV_GetFrontPanelMode() ENTER\r\n",
                         "### CDriverInstance2::KV_GetFrontPanelMode() QueryInterface pIKvFrontPanelSelect SUCCESS!\r\n",
                         "KV_GetFrontPanelMode,  get (1), return (1)\r\n"}));
}

TEST_F(WrapperFeaturesTest, SettingsEndInTheDriver) {
  // Speaker configuration in the wave miniport.
  ASSERT_TRUE(wrapper()->KVSUP_W_SetSpkData(4));
  // The miniport's field is read directly, bypassing both the wrapper and the SDK.
  EXPECT_EQ(machine_.Miniport()->m_SpeakerConfig, 4u);
  ASSERT_TRUE(wrapper()->KVSUP_W_SetSpkData(6));
  EXPECT_EQ(machine_.Miniport()->m_SpeakerConfig, 6u);

  // Equalizer preset 1 in the driver's bands.
  ASSERT_TRUE(wrapper()->KVSUP_W_SetEQEnable(1));
  ASSERT_TRUE(wrapper()->KVSUP_W_SetEQMode(1));
  auto* eq = Reader<IKvEqualizer>("IKvEqualizer");
  int bands[10] = {};
  ASSERT_EQ(eq->GetEQBands(bands), S_OK);
  // Preset 1's ten band values are compared element by element, once through the independent
  // reader and once through the wrapper's own getter.
  const int preset1[10] = {734003, 471859, 183500, 0, 0, -367001, -655360, -629145, -104857, -104857};
  EXPECT_EQ(std::vector<int>(bands, bands + 10), std::vector<int>(preset1, preset1 + 10));
  int own[10] = {};
  EXPECT_TRUE(wrapper()->KVSUP_W_GetEQBands(own));
  EXPECT_EQ(std::vector<int>(own, own + 10), std::vector<int>(preset1, preset1 + 10));

  // Karaoke on, read by the independent reader.
  ASSERT_TRUE(wrapper()->KVSUP_W_SetKaraokeEnable(1));
  int enabled = 0;
  EXPECT_EQ(Reader<IKvKaraoke>("IKvKaraoke")->GetKaraokeEnable(&enabled), S_OK);
  EXPECT_EQ(enabled, 1);

  // Headphone virtualizer: on in the driver, and the family told by broadcast.
  const UINT dh = RegisterWindowMessageA("Kelvra USB DH Message");
  HWND listener = MakeWindow("family program");
  ASSERT_TRUE(wrapper()->KVSUP_W_SetDolbyHeadphoneEnable(1));
  EXPECT_EQ(Reader<IKvDolbyHeadphone>("IKvDolbyHeadphone")->GetDolbyHeadphoneEnable(&enabled), S_OK);
  EXPECT_EQ(enabled, 1);
  MSG msg;
  // Only the dh message is taken from the listener's queue. Its wParam carries the enable value 1.
  ASSERT_TRUE(PeekMessageA(&msg, listener, dh, dh, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  DestroyWindow(listener);

  // The application's Neo:PC centre gain is the complement of the SDK's.
  EXPECT_TRUE(wrapper()->KVSUP_W_SetNeoPCEnable(1));
  EXPECT_TRUE(wrapper()->KVSUP_W_SetNeoPCMode(2));
  // The wrapper is given 0.25 and the SDK stores 1 − 0.25 = 0.75. The wrapper's getter turns that
  // back into 0.25.
  ASSERT_TRUE(wrapper()->KVSUP_W_SetNeoPCCenterGain(0.25f));
  float gain = 0;
  EXPECT_EQ(Reader<IKvDTSNeoPC>("IKvDTSNeoPC")->GetNeoPCCenterGain(&gain), S_OK);
  EXPECT_FLOAT_EQ(gain, 0.75f);
  EXPECT_TRUE(wrapper()->KVSUP_W_GetNeoPCCenterGain(&gain));
  EXPECT_FLOAT_EQ(gain, 0.25f);

  // The shifter's height, whatever the caller gives.
  ASSERT_TRUE(wrapper()->KVSUP_W_SetVSpeakerPosition(2, 0.5f, 0.9f, -0.5f));
  float xyz[3] = {};
  EXPECT_EQ(Reader<IKvVirtualSpeaker>("IKvVirtualSpeaker")->GetVSpeakerPosition(2, xyz), S_OK);
  EXPECT_FLOAT_EQ(xyz[1], 0.05f);
  // Every interface handed out by Reader in this test is released here.
  for (IUnknown* r : readers_) r->Release();
}

}  // namespace
