// The device-setting interfaces: each method's requests, the size checks of
// the block copies, the items this driver refuses, and the jack object's
// thread: notices while it lives, also after its audio object is gone, and
// none once it is released.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/adapter_extension.h"
#include "driver/core/event_notify_list.h"
#include "sdk/include/kv_device_settings.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

using sdktest::Expected;
using sdktest::Words;
using sdktest::WordAt;

class DeviceSettingsTest : public sdktest::FeatureTest {
 protected:
  // Notices drained right after this call depend on the 150 ms sleep. The jack thread posts
  // asynchronously.
  void RaiseJackEvent() {
    SignalEvents(GetAdapterExtension(machine_.AdapterDevice())->EventList, 1, 3);
    Sleep(150);  // one round of the jack thread
  }
};

TEST_F(DeviceSettingsTest, EveryMethodSendsItsRequests) {
  // These are the answers each request id gives during the calls below. The later checks read mode
  // 3 from byte 4 of 129's answer, 6 from the third word of 114's, and 4 from the word at byte 12
  // of 12's.
  trace_->StandIn(49, std::vector<uint8_t>{0});
  trace_->StandIn(129, std::vector<uint8_t>{9, 9, 9, 9, 3, 0, 0, 0});
  trace_->StandIn(114, std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0});
  trace_->StandIn(118, Words({2}, 4));
  trace_->StandIn(108, Words({0}, 4));
  trace_->StandIn(51, Words({0}, 4));
  trace_->StandIn(34, Words({5}, 4));
  trace_->StandIn(12, Words({1, 2, 3, 4}, 16));
  trace_->StandIn(110, Words({}, 16));
  auto* fp = Feature<IKvFrontPanel>("IKvFrontPanel");
  auto* fps = Feature<IKvFrontPanelSelect>("IKvFrontPanelSelect");
  auto* hdmi = Feature<IKvHDMICtrl>("IKvHDMICtrl");
  auto* hp = Feature<IKvHPImpedance>("IKvHPImpedance");
  auto* hifi = Feature<IKvHifiMode>("IKvHifiMode");
  auto* roll = Feature<IKvRollOff>("IKvRollOff");
  auto* misc = Feature<IKvMiscellaneous>("IKvMiscellaneous");
  auto* vol = Feature<IKvNotifyVolume>("IKvNotifyVolume");
  ASSERT_TRUE(fp && fps && hdmi && hp && hifi && roll && misc && vol);
  int out = 0;
  FrontPanelModeRecord mode{77, 0, {5, 5, 5}};
  BYTE block[16] = {};
  // Each row gives a name, the call, its HRESULT, the requests it must send as (G or S, id,
  // words), and the notices expected. The setters of 108, 51 and 34 read before they write. The
  // negative size and null buffer fail without sending anything. The refused 8-byte block still
  // sends its G 12.
  ExpectTraces({
      {"SetFrontPanelEnable", [&] { return fp->SetFrontPanelEnable(0x101); }, S_OK, {{'S', 49, {}}}},
      {"GetFrontPanelMode", [&] { return fps->GetFrontPanelMode(&mode); }, S_OK, {{'G', 129, {1}}}},
      {"SetFrontPanelMode", [&] { return fps->SetFrontPanelMode({0, 4, {}}); }, S_OK, {{'S', 129, {2, 4}}}},
      {"GetMaxAnalogChannels", [&] { return hdmi->GetMaxAnalogChannels(&out); }, S_OK, {{'G', 114, {}}}},
      {"SetHDMICtrlEnable", [&] { return hdmi->SetHDMICtrlEnable(1); }, S_OK, {{'S', 114, {1, 0, 0}}}},
      {"SetImpedanceMode", [&] { return hp->SetImpedanceMode(3); }, S_OK, {{'S', 118, {3}}}},
      {"SetHifiModeEnable", [&] { return hifi->SetHifiModeEnable(1); }, S_OK, {{'G', 108, {}}, {'S', 108, {1}}}, {KV_NOTIFY_HIFI_MODE}},
      {"SetRollOff", [&] { return roll->SetRollOff(2); }, S_OK, {{'G', 51, {}}, {'S', 51, {2}}}},
      {"SetMiscFlags", [&] { return misc->SetMiscFlags(9); }, S_OK, {{'G', 34, {}}, {'S', 34, {9}}}},
      {"GetMiscBlock", [&] { return misc->GetMiscBlock(block, 16); }, S_OK, {{'G', 12, {}}}},
      {"GetMiscBlock of a size the driver refuses", [&] { return misc->GetMiscBlock(block, 8); }, E_FAIL, {{'G', 12, {}}}},
      {"SetMiscBlock negative size", [&] { return misc->SetMiscBlock(block, -4); }, E_FAIL, {}},
      {"GetMiscBlock2 null", [&] { return misc->GetMiscBlock2(nullptr, 4); }, E_FAIL, {}},
      {"Reserved5", [&] { return misc->Reserved5(1, 2); }, S_OK, {}},
      {"NotifyVolumeChange", [&] { return vol->NotifyVolumeChange(4104, 100, 200, 1); }, S_OK,
       {{'S', 110, {4104, 100, 200, 1}}}},
  });
  EXPECT_EQ(mode.mode, 3) << "byte 4 of the answer";
  EXPECT_EQ(mode.operation, 77u) << "nothing else of the caller's record changes";
  // The 0x101 passed to SetFrontPanelEnable ends as the single byte 1 in request 49's value.
  EXPECT_EQ(trace_->StoodIn(49), std::vector<uint8_t>{1});
  EXPECT_EQ(out, 6);
  EXPECT_EQ(WordAt(std::vector<uint8_t>(block, block + 16), 12), 4u);
}

TEST_F(DeviceSettingsTest, MiscellaneousValuesOnTheDriver) {
  auto* misc = Feature<IKvMiscellaneous>("IKvMiscellaneous");
  ASSERT_NE(misc, nullptr);
  // Set and Get go through the driver's named value "Volume", which NamedValue then reads
  // directly.
  ASSERT_EQ(misc->SetDriverRegistryKey("Volume", 42), S_OK);
  DWORD value = 0;
  ASSERT_EQ(misc->GetDriverRegistryKey("Volume", &value), S_OK);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(NamedValue("Volume"), 42);
  BYTE buffer[20];
  EXPECT_EQ(misc->SetMiscBlock(buffer, 20), E_FAIL) << "the driver's block is get-only";
}

TEST_F(DeviceSettingsTest, ThisDriverRefusesItsAbsentSettings) {
  for (const char* name : {"IKvFrontPanel", "IKvFrontPanelSelect", "IKvHDMICtrl", "IKvRollOff", "IKvJack"}) {
    // Asking with E_FAIL expected must yield no interface for each name.
    EXPECT_EQ(Feature<IUnknown>(name, E_FAIL), nullptr) << name;
  }
}

TEST_F(DeviceSettingsTest, JackThreadPostsWhileTheObjectLives) {
  // The fourth word of the answer, at byte 16, is 1, so record[16] reads 1 below.
  trace_->StandIn(45, Words({0, 0, 0, 0, 1}, 20));
  auto* jack = Feature<IKvJack>("IKvJack");
  ASSERT_NE(jack, nullptr);
  BYTE record[KV_JACK_RECORD_BYTES + 4] = {};
  // A buffer one byte short of KV_JACK_RECORD_BYTES is refused with E_INVALIDARG before any copy.
  EXPECT_EQ(jack->GetJackChange(record, KV_JACK_RECORD_BYTES - 1), E_INVALIDARG) << "a buffer too small";
  ASSERT_EQ(jack->GetJackChange(record, sizeof record), S_OK);
  EXPECT_EQ(record[16], 1);
  // The instance's own jack notification posts too: two notices while the jack lives.
  RaiseJackEvent();
  EXPECT_EQ(Notices(), std::vector<WPARAM>(2, KV_NOTIFY_JACK));
  // The audio object goes first: the jack keeps its own path and window.
  jack->AddRef();
  audio_->Release();
  audio_ = nullptr;
  RaiseJackEvent();
  EXPECT_EQ(Notices(), std::vector<WPARAM>(2, KV_NOTIFY_JACK));
  ASSERT_EQ(jack->GetJackChange(record, sizeof record), S_OK);
  jack->Release();
}

TEST_F(DeviceSettingsTest, AReleasedJackUnregistersAndStops) {
  trace_->StandIn(45, Words({}, 20));
  IKvJack* jack = nullptr;
  // Asks for the jack with the IID in the IKvJack row of the feature table.
  ASSERT_EQ(audio_->QueryInterface(kvsdk::kFeatureTable[RowNamed("IKvJack")].iid, reinterpret_cast<void**>(&jack)), S_OK);
  const auto added = trace_->Take(KV_CATEGORY_DEVCTRL);
  ASSERT_FALSE(added.empty());
  EXPECT_TRUE(added.back().IsSet() && added.back().id == 109 && added.back().SentWord(8) == 1) << "added";
  // The added pair is (3, 1), the same pair XP and Seven register in the device instance test.
  EXPECT_EQ(added.back().SentWord(16), 3u);
  EXPECT_EQ(added.back().SentWord(20), 1u);
  jack->Release();
  const auto removed = trace_->Take(KV_CATEGORY_DEVCTRL);
  ASSERT_FALSE(removed.empty());
  // The first DevCtrl request after Release must be id 109 with word 8 equal to 0.
  EXPECT_TRUE(removed.front().IsSet() && removed.front().id == 109 && removed.front().SentWord(8) == 0) << "removed";
  RaiseJackEvent();
  EXPECT_EQ(Notices(), std::vector<WPARAM>{KV_NOTIFY_JACK}) << "only the instance's own notification is left";
}

}  // namespace
