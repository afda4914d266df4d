// The DSP helpers against a scripted device: the availability rule, the
// analog output index, the decoders' position maps and rounding, the Neo:PC
// mode sequence, the shifter's forced heights, hardware ids, jack changes and
// the INI keys.
#include "app/device/dsp_func_sdk.h"

#include <gtest/gtest.h>

#include "app/device/dev_event_instance.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace {

// The cached values are cleared at both ends, so one test's cached scale or hardware id does not
// reach the next test.
class DspFuncTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    CDSPFuncSDK::ForgetCachedValues();
    // All position arithmetic below uses 14, unless a test clears failing or sets its own scale.
    device().failing.insert("GetReg:PLIIXDimMaxValue");  // the default scale, 14
  }
  void TearDown() override {
    CDSPFuncSDK::ForgetCachedValues();
    AppFilesTest::TearDown();
  }
  apptest::ScopedScriptedDriver scripted_;
  // The scripted driver: ints and floats hold values by name, failing lists the calls that fail,
  // and trace records each call made.
  apptest::ProgrammableDriver& device() { return *scripted_.driver; }
  // rfind(…, 0) == 0 is a prefix test, so only the calls whose names start with "Set" are kept.
  std::vector<std::string> Sets() {
    std::vector<std::string> out;
    for (const auto& call : device().trace) {
      if (call.rfind("Set", 0) == 0) out.push_back(call);
    }
    return out;
  }
};

TEST(DecoderRuleTest, ChannelSettingAndOutputSelectTheDecoders) {
  // Rows: channel setting; columns: output 0..4; each cell "Pro Logic IIx, Neo:PC".
  const struct {
    int channel;
    const char* cells[5];
  } rows[] = {
      {2, {"11", "00", "11", "11", "11"}},  {4, {"00", "00", "00", "00", "10"}},
      {6, {"00", "00", "00", "00", "10"}},  {8, {"00", "00", "00", "00", "00"}},
      {-1, {"11", "11", "11", "11", "11"}}, {9, {"11", "11", "11", "11", "11"}},
      {3, {"11", "11", "11", "11", "11"}},
  };
  for (const auto& row : rows) {
    for (DWORD output = 0; output < 5; ++output) {
      int prologic = -1, neo = -1;
      // Both outputs are preset to -1, so a value the function does not write shows up as "-1" in
      // the cell.
      CDspFuncSupport::DecodersAllowed(row.channel, output, &prologic, &neo);
      // For example, channel 4 with output 4 gives "10": Pro Logic IIx is allowed and Neo:PC is
      // not. Channels -1, 9 and 3 allow both decoders on every output.
      EXPECT_EQ(std::to_string(prologic) + std::to_string(neo), row.cells[output])
          << "channel " << row.channel << " output " << output;
    }
  }
}

TEST_F(DspFuncTest, AnalogOutputIndexAndTheVariantSentBack) {
  const struct {
    int code;
    DWORD index;
  } cases[] = {{1, 0}, {4, 1}, {0x140004, 1}, {3, 2}, {5, 2}, {6, 3}, {7, 4}, {2, DWORD(-1)}, {8, DWORD(-1)}};
  for (const auto& c : cases) {
    device().ints["SpkData"] = c.code;
    EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), c.index) << c.code;
  }
  device().failing.insert("GetSpkData");
  EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), DWORD(-1));
  device().failing.erase("GetSpkData");

  // Reading 0x140004 and then 5 decides which code is sent back for indices 1 and 2.
  // setAnalogOutput(1) sends 1310724 (0x140004) and setAnalogOutput(2) sends 5.
  device().ints["SpkData"] = 0x140004;
  CDSPFuncSDK::GetAnalogOutputIndex();
  device().ints["SpkData"] = 5;
  CDSPFuncSDK::GetAnalogOutputIndex();
  device().trace.clear();
  for (DWORD index : {1u, 2u, 3u}) EXPECT_TRUE(CDSPFuncSDK::setAnalogOutput(index));
  // Index 5 returns FALSE and sends nothing: Sets shows only the three calls made before it.
  EXPECT_FALSE(CDSPFuncSDK::setAnalogOutput(5));
  EXPECT_EQ(Sets(), (std::vector<std::string>{"SetSpkData(1310724)", "SetSpkData(5)", "SetSpkData(6)"}));
}

TEST_F(DspFuncTest, AvailabilityFollowsOutputAndEncoder) {
  // No endpoint library here: the channel setting reads as unreadable (9).
  const struct {
    int spkCode, spdif;
    bool spkFails;
    // The headphone virtualizer is allowed only with output code 1 and S/PDIF 0. The virtual
    // speaker is allowed only with code 4 and S/PDIF 1. S/PDIF values 32 and 16 turn the headphone
    // virtualizer off, and an unreadable code 9 or a failed read allows neither.
    int expected[5];  // shifter, Pro Logic IIx, Neo:PC, headphone, virtual speaker
  } cases[] = {
      {1, 0, false, {1, 1, 1, 1, 0}},  {4, 1, false, {1, 1, 1, 0, 1}}, {6, 1, false, {1, 1, 1, 0, 0}},
      {1, 32, false, {1, 1, 1, 0, 0}}, {1, 16, false, {1, 1, 1, 0, 0}}, {9, 0, false, {1, 1, 1, 0, 0}},
      {1, 0, true, {1, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    device().ints["SpkData"] = c.spkCode;
    device().ints["Spdif"] = c.spdif;
    if (c.spkFails) device().failing.insert("GetSpkData");
    int got[5];
    EXPECT_TRUE(CDspFuncSupport::getAnalogOutput(&got[0], &got[1], &got[2], &got[3], &got[4]));
    EXPECT_EQ(std::vector<int>(got, got + 5), std::vector<int>(c.expected, c.expected + 5))
        << c.spkCode << " " << c.spdif;
    // The failure is removed after each case, so only the case marked spkFails sees GetSpkData
    // fail.
    device().failing.erase("GetSpkData");
  }
}

TEST_F(DspFuncTest, UnavailableFunctionsAreSwitchedOff) {
  device().ints["SpkData"] = 1;  // headphones
  device().ints["Spdif"] = 32;   // with the encoder on
  const struct {
    int code;
    BOOL allowed;
    const char* sent;
  } cases[] = {{DSP_FUNC_HEADPHONE, FALSE, "SetDhOn(0)"}, {DSP_FUNC_VSPEAKER, FALSE, "SetVsOn(0)"},
               {DSP_FUNC_SHIFTER, TRUE, nullptr},        {DSP_FUNC_PROLOGIC2X, TRUE, nullptr},
               {1100, TRUE, nullptr},                    {1101, TRUE, nullptr},
               {1006, FALSE, nullptr}};
  for (const auto& c : cases) {
    device().trace.clear();
    // When a function is not allowed, it is switched off with one Set call, as for the headphone
    // and virtual speaker. 1006 is refused without any call.
    EXPECT_EQ(CDSPFuncSDK::DisableUnavailableFunc(c.code), c.allowed) << c.code;
    EXPECT_EQ(Sets(), c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{}) << c.code;
  }
  EXPECT_TRUE(CDSPFuncSDK::GetVirtualizerState()) << "the encoder counts as a virtualizer";
}

TEST_F(DspFuncTest, VirtualizerStateByOutput) {
  const struct {
    int spkCode, headphone, vspeaker, shifter;
    BOOL state, stateOrShifter;
  } cases[] = {
      {1, 1, 0, 0, TRUE, TRUE},  {1, 0, 1, 1, FALSE, FALSE}, {4, 0, 1, 0, TRUE, TRUE},
      {4, 0, 0, 1, FALSE, TRUE}, {4, 0, 0, 0, FALSE, FALSE}, {6, 0, 0, 0, TRUE, TRUE},
  };
  for (const auto& c : cases) {
    device().ints["SpkData"] = c.spkCode;
    device().ints["DhOn"] = c.headphone;
    device().ints["VsOn"] = c.vspeaker;
    device().ints["Shifter"] = c.shifter;
    EXPECT_EQ(CDSPFuncSDK::GetVirtualizerState(), c.state) << c.spkCode << c.headphone << c.vspeaker << c.shifter;
    EXPECT_EQ(CDSPFuncSDK::IsVirtualizerOrShifterOn(), c.stateOrShifter)
        << c.spkCode << c.headphone << c.vspeaker << c.shifter;
  }
}

TEST_F(DspFuncTest, PrologicPositionMapsFractionsToDimensionAndWidth) {
  float dimension = 0.9f, width = 0.9f;
  device().ints["PlMode"] = 1;  // a movie mode
  // With a movie mode, the call returns FALSE, writes 0.5 and 0.0 into the caller's values and
  // sends nothing.
  EXPECT_FALSE(CDSPFuncSDK::SetXPrologic2XPosition(&dimension, &width, TRUE));
  EXPECT_EQ(dimension, 0.5f);
  EXPECT_EQ(width, 0.0f);
  EXPECT_TRUE(Sets().empty());

  device().ints["PlMode"] = 2;
  device().ints["PlPan"] = 1;
  const struct {
    float fraction;
    int dimension, width;
  } cases[] = {{0.5f, 7, 4}, {0.0f, 0, 0}, {1.0f, 14, 7}, {0.25f, 4, 2}, {0.2f, 3, 1}};
  for (const auto& c : cases) {
    dimension = width = c.fraction;
    EXPECT_TRUE(CDSPFuncSDK::SetXPrologic2XPosition(&dimension, &width, TRUE));
    EXPECT_EQ(device().ints["PlDim"], c.dimension) << c.fraction;
    EXPECT_EQ(device().ints["PlWidth"], c.width) << c.fraction;
    EXPECT_EQ(device().ints["PlPan"], 1) << "the panorama is kept";
  }
  device().ints["PlDim"] = 7;
  device().ints["PlWidth"] = 4;
  // Reading back divides: 7/14 = 0.5 and 4/7.
  EXPECT_TRUE(CDSPFuncSDK::SetXPrologic2XPosition(&dimension, &width, FALSE));
  EXPECT_FLOAT_EQ(dimension, 0.5f);
  EXPECT_FLOAT_EQ(width, 4.0f / 7.0f);

  // The scale comes from the driver when it has one, read once.
  CDSPFuncSDK::ForgetCachedValues();
  device().failing.clear();
  device().ints["Reg:PLIIXDimMaxValue"] = 20;
  dimension = width = 0.5f;
  EXPECT_TRUE(CDSPFuncSDK::SetXPrologic2XPosition(&dimension, &width, TRUE));
  // With a driver scale of 20, 0.5×20 = 10. The scale is cached, so changing it to 30 afterwards
  // still reads 20.
  EXPECT_EQ(device().ints["PlDim"], 10);
  device().ints["Reg:PLIIXDimMaxValue"] = 30;
  EXPECT_EQ(CDSPFuncSDK::GetPLIIXDimMaxValue(), 20);

  // A scale of 0 from the driver is answered, asked again next time, and
  // gives fractions of 0 rather than a division by zero.
  CDSPFuncSDK::ForgetCachedValues();
  device().ints["Reg:PLIIXDimMaxValue"] = 0;
  EXPECT_EQ(CDSPFuncSDK::GetPLIIXDimMaxValue(), 0);
  EXPECT_TRUE(CDSPFuncSDK::SetXPrologic2XPosition(&dimension, &width, FALSE));
  EXPECT_EQ(dimension, 0.0f);
  device().ints["Reg:PLIIXDimMaxValue"] = 12;
  EXPECT_EQ(CDSPFuncSDK::GetPLIIXDimMaxValue(), 12);
}

TEST_F(DspFuncTest, NeoPositionAndTheCentreGainDefault) {
  float parameter = 0.5f, gain = 0.3f;
  EXPECT_TRUE(CDSPFuncSDK::SetXNeoPCPosition(&parameter, &gain, TRUE));
  // A parameter of 0.5 gives 0.5×14 = 7; the gain is stored as it was passed.
  EXPECT_EQ(device().ints["NeoParam"], 7);
  EXPECT_FLOAT_EQ(device().floats["NeoGain"], 0.3f);
  const struct {
    float stored, shown;
    bool written;
  } cases[] = {{0.5f, 3.0f / 7.0f, true}, {0.49f, 3.0f / 7.0f, true}, {0.52f, 0.52f, false}, {0.2f, 0.2f, false}};
  for (const auto& c : cases) {
    device().floats["NeoGain"] = c.stored;
    device().trace.clear();
    EXPECT_TRUE(CDSPFuncSDK::SetXNeoPCPosition(&parameter, &gain, FALSE));
    EXPECT_FLOAT_EQ(gain, c.shown) << c.stored;
    EXPECT_EQ(Sets().size(), c.written ? 1u : 0u) << c.stored;
  }
  // The parameter is read back as 7/14 = 0.5.
  EXPECT_FLOAT_EQ(parameter, 0.5f);
}

TEST_F(DspFuncTest, DecoderPositionFollowsTheDecoderThatIsOn) {
  float first = 0.3f, second = 0.3f;
  EXPECT_FALSE(CDSPFuncSDK::SetX2xPosition(&first, &second, FALSE)) << "neither decoder is on";
  EXPECT_EQ(first, 0.3f);
  device().ints["PlOn"] = 1;
  device().ints["PlMode"] = 2;
  device().ints["PlDim"] = 20;  // beyond the scale of 14
  device().ints["PlWidth"] = 7;
  EXPECT_TRUE(CDSPFuncSDK::SetX2xPosition(&first, &second, FALSE));
  EXPECT_EQ(first, 0.0f) << "a fraction above 1 becomes 0";
  EXPECT_EQ(second, 1.0f);
  device().ints["PlOn"] = 0;
  device().ints["NeoOn"] = 1;
  device().ints["NeoParam"] = 14;
  device().floats["NeoGain"] = 0.6f;
  // With Neo:PC on, the first value is 14/14 = 1 and the second is the stored gain, unchanged.
  EXPECT_TRUE(CDSPFuncSDK::SetX2xPosition(&first, &second, FALSE));
  EXPECT_EQ(first, 1.0f);
  EXPECT_FLOAT_EQ(second, 0.6f);
}

TEST_F(DspFuncTest, NeoModeRemembersTheParameterAcrossTheMovieMode) {
  device().ints["NeoMode"] = 2;
  device().ints["NeoParam"] = 11;
  int mode = 1;
  EXPECT_TRUE(CDSPFuncSDK::SetXNeoPCMode(&mode, TRUE));
  mode = 2;
  EXPECT_TRUE(CDSPFuncSDK::SetXNeoPCMode(&mode, TRUE));
  EXPECT_TRUE(CDSPFuncSDK::SetXNeoPCMode(&mode, TRUE)) << "already in mode 2: nothing sent";
  // Going from mode 2 to 1 first sets the parameter to 7 and then the mode. Going back to 2 sets
  // the mode and then restores the 11 that was read before.
  EXPECT_EQ(Sets(), (std::vector<std::string>{"SetNeoParam(7)", "SetNeoMode(1)", "SetNeoMode(2)",
                                               "SetNeoParam(11)"}));
}

TEST_F(DspFuncTest, ShifterHeightsAndLevels) {
  float x = 0.1f, y = 0.7f, z = 0.3f;
  device().trace.clear();
  EXPECT_FALSE(CDSPFuncSDK::SetXSpeakerPosition(TRUE, 8, &x, &y, &z));
  EXPECT_TRUE(device().trace.empty()) << "speaker 8 makes no call";
  EXPECT_TRUE(CDSPFuncSDK::SetXSpeakerPosition(TRUE, 3, &x, &y, &z));
  // The height is forced to 0.05 both in the driver and in the caller's y.
  EXPECT_EQ(y, 0.05f);
  EXPECT_EQ(device().floats["Pos3y"], 0.05f);
  device().floats["Pos3y"] = 0.9f;
  y = 0;
  EXPECT_TRUE(CDSPFuncSDK::SetXSpeakerPosition(FALSE, 3, &x, &y, &z));
  EXPECT_EQ(y, 0.05f) << "the height read is replaced";
  y = 0.4f;
  // The head position's height is forced to 0, both in the driver and in y.
  EXPECT_TRUE(CDSPFuncSDK::SetXHeadPosition(TRUE, &x, &y, &z));
  EXPECT_EQ(device().floats["Ly"], 0.0f);
  EXPECT_EQ(y, 0.0f);

  const struct {
    int raw, level;
  } levels[] = {{0x00030000, 3}, {0x0003FFFF, 3}, {-0x00018000, -1}, {0x7FFF0000, 0x7FFF}};
  for (const auto& l : levels) {
    device().ints["Level2"] = l.raw;
    int level = 0;
    EXPECT_TRUE(CDSPFuncSDK::GetSpeakerLevel(FALSE, 2, &level));
    EXPECT_EQ(level, l.level) << l.raw;
  }
  int level = 5;
  // A first argument of TRUE makes the call fail, and so does speaker 8.
  EXPECT_FALSE(CDSPFuncSDK::GetSpeakerLevel(TRUE, 2, &level));
  EXPECT_FALSE(CDSPFuncSDK::GetSpeakerLevel(FALSE, 8, &level));
}

TEST(HardwareIdTest, ParsedIntoVendorAndProduct) {
  const struct {
    const char* id;
    BOOL parsed;
    const char* vid;
    const char* pid;
  } cases[] = {
      {"USB\\VID_3a5f&PID_0307&MI_00\\7&1", TRUE, "3A5F", "0307"},
      {"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0888&SUBSYS_1", TRUE, "10EC", "0888"},
      {"PCI\\NOTHING_HERE", TRUE, "", ""},
      {"&&", FALSE, "", ""},
      {"", FALSE, "", ""},
  };
  for (const auto& c : cases) {
    CString vid, pid;
    EXPECT_EQ(CDSPFuncSDK::ParseHardwareId(c.id, vid, pid), c.parsed) << c.id;
    EXPECT_STREQ(vid, c.vid) << c.id;
    EXPECT_STREQ(pid, c.pid) << c.id;
  }
}

TEST_F(DspFuncTest, HardwareIdIsReadOnceAndKept) {
  CString id;
  EXPECT_TRUE(CDSPFuncSDK::GetHardwareId(id));
  EXPECT_STREQ(id, "VID_3A5F&PID_0307");
  device().instanceId = "HDAUDIO\\FUNC_01&VEN_1111&DEV_2222";
  EXPECT_TRUE(CDSPFuncSDK::GetHardwareId(id));
  // The id is cached after the first read. Once the cache is forgotten, a failed read returns
  // FALSE and leaves the caller's string as it was.
  EXPECT_STREQ(id, "VID_3A5F&PID_0307") << "kept from the first read";
  CDSPFuncSDK::ForgetCachedValues();
  device().failing.insert("GetInstanceId");
  id = "left";
  EXPECT_FALSE(CDSPFuncSDK::GetHardwareId(id));
  EXPECT_STREQ(id, "left");
}

TEST_F(DspFuncTest, OnlyTheHeadphonePanelJackIsThePlug) {
  const struct {
    DWORD panel, detected, plugIn;
    BOOL result;
    int plug;
  } cases[] = {{1, 0x20, 1, TRUE, 1}, {1, 0x20, 0, TRUE, 0}, {0, 0x20, 1, FALSE, -1}, {1, 0x10, 1, FALSE, -1}};
  for (const auto& c : cases) {
    device().jack = {0, c.panel, 2, c.detected, c.plugIn};
    int plug = -1;
    EXPECT_EQ(CDSPFuncSDK::GetJackChange(&plug), c.result);
    EXPECT_EQ(plug, c.plug);
  }
}

TEST_F(DspFuncTest, SettingsKeysAndTheUpmixFlag) {
  CAppSettings::GetInstance()->InitModulePaths();
  CAppSettings::GetInstance()->InitUserSettingsFile();
  int value = 42;
  // Before anything is written, the read fails and leaves value untouched; after
  // WriteValSpdif(16), it reads 16.
  EXPECT_FALSE(CDSPFuncSDK::ReadValSpdif(&value));
  EXPECT_EQ(value, 42);
  CDSPFuncSDK::WriteValSpdif(16);
  EXPECT_TRUE(CDSPFuncSDK::ReadValSpdif(&value));
  EXPECT_EQ(value, 16);
  // The INI read gives 0 while the in-memory flag is 1, so the two are kept apart until
  // SetDDLUpmixPrologic2X writes both.
  CDSPFuncSDK::ReadDDLUpmixPrologic2X(&value);
  EXPECT_EQ(value, 0);
  CDSPFuncSDK::GetDDLUpmixPrologic2X(&value);
  EXPECT_EQ(value, 1) << "the process-wide flag starts at 1";
  CDSPFuncSDK::SetDDLUpmixPrologic2X(0);
  CDSPFuncSDK::GetDDLUpmixPrologic2X(&value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(GetPrivateProfileIntA("CUSTOMER", "DDL_UPMIX_PROLIIx", 9,
                                  CAppSettings::GetInstance()->SettingsFile().c_str()),
            0u);
}

TEST_F(DspFuncTest, SpdifChangesTellListenersAndTheMainWindow) {
  struct Listener : CDevEventNotify {
    int texts = 0;
    // The listener counts each OnDspText received with -1 and empty text.
    void OnDspText(int value, std::string text) override { texts += value == -1 && text.empty(); }
  } listener;
  EXPECT_TRUE(CDSPFuncSDK::SetSpdifStatusAndNotify(32));
  EXPECT_EQ(listener.texts, 1);
  EXPECT_TRUE(CDSPFuncSDK::IsSpdifEncoderOn());
  device().failing.insert("SetSpdif");
  EXPECT_FALSE(CDSPFuncSDK::SetSpdifStatusAndNotify(16));
  EXPECT_EQ(listener.texts, 1) << "nobody is told of a failure";

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "SilenceTarget";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "SilenceTarget", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  // An encoder value of 32 posts WM_SILENCE_PLAYER with wParam 1, and a value of 1 posts it with
  // wParam 0.
  for (int mode : {32, 1}) {
    device().ints["Spdif"] = mode;
    CDSPFuncSDK::NotifySpdifEncoder(window);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, WM_SILENCE_PLAYER, WM_SILENCE_PLAYER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, mode == 32 ? 1u : 0u);
  }
  DestroyWindow(window);
  UnregisterClassA("SilenceTarget", nullptr);
  CDevEventInstance::Release();
}

TEST_F(DspFuncTest, ChannelTableAndMenuLabels) {
  // The table has four channels, index 0→2 through index 3→8. Indexes outside 0–3 give -1, and
  // setting one of them fails.
  EXPECT_EQ(CDSPFuncSDK::GetChannelCount(), 4);
  EXPECT_EQ(CDSPFuncSDK::GetChannelByIndex(0), 2);
  EXPECT_EQ(CDSPFuncSDK::GetChannelByIndex(3), 8);
  EXPECT_EQ(CDSPFuncSDK::GetChannelByIndex(4), -1);
  EXPECT_EQ(CDSPFuncSDK::GetChannelByIndex(-1), -1);
  EXPECT_FALSE(CDSPFuncSDK::SetChannelByIndex(4));
  // 9 gives "SPDIF IN", 4 gives "4 " and 5 gives an empty string.
  EXPECT_STREQ(CDSPFuncSDK::FillChannelMenu(9), "SPDIF IN");
  EXPECT_STREQ(CDSPFuncSDK::FillChannelMenu(4), "4 ") << "no language text loaded";
  EXPECT_STREQ(CDSPFuncSDK::FillChannelMenu(5), "");
  int prologic = 0;
  EXPECT_FALSE(CDSPFuncSDK::Is2xModeMusic(3));
  EXPECT_TRUE(CDSPFuncSDK::Is2xModeMovie(1));
  EXPECT_EQ(CDSPFuncSDK::GetReservedState(&prologic), 0);
  // IsVoiceExOn reports only whether the GetVoiceEx call succeeds, not the value it returns.
  device().failing.insert("GetVoiceEx");
  EXPECT_FALSE(CDSPFuncSDK::IsVoiceExOn());
  device().failing.erase("GetVoiceEx");
  device().ints["VoiceEx"] = 0;
  EXPECT_TRUE(CDSPFuncSDK::IsVoiceExOn()) << "the interface is there, though the effect is off";
}

}  // namespace
