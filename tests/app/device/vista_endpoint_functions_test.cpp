// The Vista record and karaoke endpoint functions: the capture table with
// its microphone and Stereo Mix, the default record device, and the record
// endpoint names kept in [vista-device] once.
#include <gtest/gtest.h>
#include <outside/quorle_control.h>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/device/vista_karaoake_func.h"
#include "app/device/vista_record_func.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// The cases show the match ignores case and surrounding text, and accepts a longer word after
// "Mix" ("mixer"). Either word alone and the empty string do not match.
TEST(StereoMixNameTest, TheTwoWordsInAnyCase) {
  const struct {
    const char* name;
    bool mix;
  } cases[] = {{"STEREO MIX (Kestrel USB)", true}, {"Stereo Mix", true}, {"stereo mixer 2", true},
               {"Stereo (Kestrel USB)", false},    {"Mix", false},       {"", false}};
  for (const auto& c : cases) EXPECT_EQ(CVistaKaraoakeFunc::IsStereoMixName(c.name), c.mix) << c.name;
}

class VistaRecordFuncTest : public apptest::AppFilesTest {
 protected:
  // Every test in this fixture writes to this settings file and reads it back.
  static constexpr const char* kIni = "C:\\settings.ini";
  static std::string Read(const char* key) {
    char text[260] = {};
    GetPrivateProfileStringA("vista-device", key, "<none>", text, sizeof text, kIni);
    return text;
  }
};

// On a missing file, LoadFromIni leaves nothing loaded, so NeedSave is true. Once names are saved,
// a second instance loads them and refuses to overwrite them.
TEST_F(VistaRecordFuncTest, FirstRunSavesTheRecordNamesAndLaterRunsKeepThem) {
  const GUID mic = {0x11111111, 0x2222, 0xABCD, {1, 2, 3, 4, 5, 6, 7, 8}};
  const GUID line = {0x33333333, 0x4444, 0x5555, {8, 7, 6, 5, 4, 3, 2, 1}};
  CVistaRecordFunc first;
  first.SetIniPath(kIni);
  first.LoadFromIni();
  EXPECT_TRUE(first.NeedSave());
  const GUID guids[] = {mic, line};
  const CString names[] = {"Microphone (USB)", "Line In (USB)"};
  EXPECT_TRUE(first.SetRecordList(guids, names, 2));
  EXPECT_TRUE(first.SaveRecordToIni());
  EXPECT_EQ(Read("Record"), "2");
  // The GUID is written as FormatGuid formats it: the third group is lower case, and the eight
  // trailing bytes 1..8 become 0102-030405060708.
  EXPECT_EQ(Read("GUID_Rec_0"), "{11111111-2222-abcd-0102-030405060708}");
  EXPECT_EQ(Read("Name_Rec_1"), "Line In (USB)");
  // SaveRecordToIni writes only the record keys, so no Playback count appears.
  EXPECT_EQ(Read("Playback"), "<none>") << "never written";

  CVistaRecordFunc later;
  later.SetIniPath(kIni);
  later.LoadFromIni();
  EXPECT_FALSE(later.NeedSave());
  CString name;
  EXPECT_TRUE(later.FindName(mic, name));
  EXPECT_STREQ(name, "Microphone (USB)");
  const CString renamed[] = {"Renamed", "Renamed too"};
  // With a list already loaded, the new names are refused, and the save after it writes nothing.
  EXPECT_FALSE(later.SetRecordList(guids, renamed, 2));
  EXPECT_FALSE(later.SaveRecordToIni());
  EXPECT_EQ(Read("Name_Rec_0"), "Microphone (USB)");
}

// A file holding only a playback list still counts as loaded. A GUID written without braces must
// parse the same as one with them.
TEST_F(VistaRecordFuncTest, PlaybackOnlyListsAndGuidsWithoutBraces) {
  WriteWhole(kIni,
             "[vista-device]\r\nPlayback=2\r\nGUID_PB_0={AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\r\nName_PB_0=Speakers\r\n"
             "GUID_PB_1=12345678-1234-1234-1234-123456789ABC\r\nName_PB_1=Digital\r\n");
  CVistaRecordFunc func;
  func.SetIniPath(kIni);
  func.LoadFromIni();
  EXPECT_FALSE(func.NeedSave()) << "a playback list counts as a list";
  CString name;
  EXPECT_TRUE(func.FindName({0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}, name));
  EXPECT_STREQ(name, "Digital");
  EXPECT_FALSE(func.FindName(GUID{}, name) && std::string(name) != "Digital");
  // With a loaded list the save refuses, so no Record key is created.
  EXPECT_FALSE(func.SaveRecordToIni());
  EXPECT_EQ(Read("Record"), "<none>");
}

// The count says two billion but only one entry exists. Loading must stop at the size of its
// tables and still find entry 0.
TEST_F(VistaRecordFuncTest, ADamagedCountReadsNoMoreThanTheTablesHold) {
  WriteWhole(kIni,
             "[vista-device]\r\nRecord=2000000000\r\nGUID_Rec_0={AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}\r\n"
             "Name_Rec_0=Mic\r\n");
  CVistaRecordFunc func;
  func.SetIniPath(kIni);
  func.LoadFromIni();
  EXPECT_FALSE(func.NeedSave());
  CString name;
  EXPECT_TRUE(func.FindName({0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}, name));
  EXPECT_STREQ(name, "Mic");
}

// Unlike the TarnelFunc fixture, this fixture registers the library with every entry point.
class VistaKaraokeTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    quorle::ResetQuorle();
    quorle::RegisterQuorleModule();
    CDSPFuncSDK::ForgetCachedValues();
    ASSERT_NE(CDriverInstance2::GetInstance()->Open(), nullptr);
  }
  void TearDown() override {
    // The karaoke instance, which holds the mic and stereo-mix handles, is released first, then
    // the binding, then the driver. The check below then shows that every endpoint handle was
    // returned.
    CVistaKaraoakeFunc::ReleaseInstance();
    CTarnelFunc::Release();
    CDriverInstance2::Release();
    CDSPFuncSDK::ForgetCachedValues();
    EXPECT_EQ(quorle::OpenEndpointHandles(), 0u) << "every handle given back";
    quorle::UnregisterQuorleModule();
    quorle::ResetQuorle();
    SdkTest::TearDown();
  }
};

TEST_F(VistaKaraokeTest, MicrophoneBecomesTheDefaultRecordDevice) {
  CVistaKaraoakeFunc* func = CVistaKaraoakeFunc::GetInstance();
  ASSERT_GT(func->Count(), 0);
  ASSERT_GE(func->MicIndex(), 0) << "the device has a microphone endpoint";
  EXPECT_NE(func->GetMicHandle(), 0u);
  EXPECT_NE(func->GetStereoMixHandle(), 0u) << "the device's stereo mix input, named so by the installation";
  // Making stereo mix the default first means that making the microphone the default is a real
  // change. GetDefaultRecordIndex then has to report the mic's index.
  EXPECT_TRUE(func->SetStereoMixDefault());
  EXPECT_TRUE(func->GetMicVolume());
  EXPECT_TRUE(func->SetMicDefault());
  int index = -1;
  EXPECT_TRUE(func->GetDefaultRecordIndex(&index));
  EXPECT_EQ(index, func->MicIndex());
  EXPECT_TRUE(func->IsMainDeviceDefault());
  EXPECT_FALSE(func->IsMicEchoOn());
  EXPECT_TRUE(func->SetMicEchoOn(TRUE));
  EXPECT_TRUE(func->IsMicEchoOn());
  // A fresh instance enumerates again and starts with the echo off.
  CVistaKaraoakeFunc::ReleaseInstance();
  // GetInstance after ReleaseInstance builds a new instance, so the echo state set above does not
  // carry over.
  EXPECT_FALSE(CVistaKaraoakeFunc::GetInstance()->IsMicEchoOn());
}

}  // namespace
