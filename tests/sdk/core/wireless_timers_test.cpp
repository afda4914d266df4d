// The wireless family's 700 ms timers on the virtual clock: armed after an
// S/PDIF change only while the engine is connected, after a speaker change
// always, re-armed from the start, firing once on the engine window's
// thread, and finding nothing once the engine has gone.
#include <gtest/gtest.h>

#include "sdk/core/kv_audio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/kv_spdif_speaker.h"
#include "sdk/core/wireless_timers.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

using sdktest::Words;

class TestEngine : public kvsdk::IWirelessStreamEngine {
 public:
  explicit TestEngine(HWND window) : window_(window) {}
  void RefreshStreamFormat() override { ++refreshed; }
  int ConnectionState() override { return state; }
  void Reconnect() override { ++reconnected; }
  void SignalStreamThread(int value) override { signalled.push_back(value); }
  HWND HiddenWindow() override { return window_; }
  int state = 0, refreshed = 0, reconnected = 0;
  std::vector<int> signalled;

 private:
  HWND window_;
};

class WirelessTimersTest : public sdktest::FeatureTest {
 protected:
  // Lets the virtual clock run, then hands this thread's messages out as
  // the engine window's thread would.
  void RunFor(DWORD ms) {
    Sleep(ms);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
};

TEST_F(WirelessTimersTest, TimersFireOnceAfter700Ms) {
  HWND hidden = MakeWindow("engine");
  TestEngine engine(hidden);
  engine.state = -1;
  kvsdk::ArmSpdifTimer(&engine);
  EXPECT_EQ(engine.refreshed, 1);
  RunFor(800);
  EXPECT_EQ(engine.reconnected, 0) << "not connected: the S/PDIF timer is not armed";
  kvsdk::ArmSpeakerTimer(&engine);
  RunFor(400);
  kvsdk::ArmSpeakerTimer(&engine);  // re-armed: 700 ms from now
  RunFor(400);
  EXPECT_EQ(engine.reconnected, 0);
  RunFor(400);
  EXPECT_EQ(engine.reconnected, 1) << "the speaker timer arms whatever the connection";
  EXPECT_EQ(engine.signalled, std::vector<int>{1});
  RunFor(1000);
  EXPECT_EQ(engine.reconnected, 1) << "once";
  engine.state = 0;
  kvsdk::ArmSpdifTimer(&engine);
  RunFor(800);
  EXPECT_EQ(engine.reconnected, 2);
  kvsdk::ForgetWirelessEngine(&engine);
  DestroyWindow(hidden);
}

TEST_F(WirelessTimersTest, AnEngineGoneBeforeTheTimerIsNotCalled) {
  HWND hidden = MakeWindow("engine");
  auto engine = std::make_unique<TestEngine>(hidden);
  kvsdk::ArmSpeakerTimer(engine.get());
  kvsdk::ArmSpdifTimer(engine.get());
  kvsdk::ForgetWirelessEngine(engine.get());
  engine.reset();  // a call now would touch freed memory (the sanitizer build sees it)
  RunFor(800);
  DestroyWindow(hidden);
}

// The S/PDIF and speaker setters of a wireless-family device arm the timers.
TEST_F(WirelessTimersTest, WirelessSettersArmTheTimers) {
  trace_->ServeSetAs(KV_CATEGORY_AIRLUME, KV_CATEGORY_DEVCTRL);
  trace_->StandIn(105, Words({48000, 0}, 8));
  trace_->StandIn(2, Words({16}, 12));
  HWND hidden = MakeWindow("engine");
  TestEngine engine(hidden);
  auto* instance = static_cast<kvsdk::CKvDeviceInstance*>(instance_);
  instance->AttachStreamEngine(&engine);
  auto* audio = new kvsdk::CKvAudio(instance, KV_CATEGORY_AIRLUME,
                                    reinterpret_cast<const DevicePathRecord*>(pathRecord_.data()));
  audio->AddRef();
  IKvSPDIF* spdif = nullptr;
  IKvSpeaker* speaker = nullptr;
  ASSERT_EQ(audio->QueryInterface(kvsdk::kFeatureTable[RowNamed("IKvSPDIF")].iid, reinterpret_cast<void**>(&spdif)), S_OK);
  ASSERT_EQ(audio->QueryInterface(kvsdk::kFeatureTable[RowNamed("IKvSpeaker")].iid, reinterpret_cast<void**>(&speaker)),
            S_OK);
  ASSERT_EQ(spdif->SetSpdifStatus(KV_SPDIF_PCM_CURRENT_RATE), S_OK);
  RunFor(800);
  EXPECT_EQ(engine.refreshed, 1);
  EXPECT_EQ(engine.reconnected, 1);
  ASSERT_EQ(speaker->SetSpkData(6), S_OK);
  RunFor(800);
  EXPECT_EQ(engine.reconnected, 2);
  spdif->Release();
  speaker->Release();
  audio->Release();
  instance->AttachStreamEngine(nullptr);
  kvsdk::ForgetWirelessEngine(&engine);
  DestroyWindow(hidden);
}

}  // namespace
