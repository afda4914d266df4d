// The wireless family's 700 ms timers on the virtual clock: armed after an
// S/PDIF change only while the engine is connected, after a speaker change
// always, re-armed from the start, firing once on the client window's thread
// (or the changing thread without a window) with a reconnect alone, and
// finding nothing once the engine has gone.
#include <gtest/gtest.h>

#include "sdk/core/kv_audio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/include/kv_spdif_speaker.h"
#include "sdk/core/wireless_timers.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

using sdktest::Words;

class TestEngine : public kvsdk::IWirelessStreamEngine {
 public:
  explicit TestEngine(HWND window) : window_(window) { kvsdk::RegisterWirelessEngine(this); }
  ~TestEngine() override { kvsdk::ForgetWirelessEngine(this); }
  int RefreshStreamFormat() override { return ++refreshed; }
  int SelectedSession() const override { return state; }
  int StreamParameter() const override { return parameter; }
  int Reconnect(int ms) override {
    reconnects.push_back(ms);
    return 1;
  }
  HWND ClientWindow() const override { return window_; }
  int state = 0, refreshed = 0, parameter = 200;
  std::vector<int> reconnects;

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
  HWND client = MakeWindow("client");
  TestEngine engine(client);
  engine.state = -1;
  kvsdk::ArmSpdifTimer(&engine);
  EXPECT_EQ(engine.refreshed, 1);
  RunFor(800);
  EXPECT_TRUE(engine.reconnects.empty()) << "not connected: the S/PDIF timer is not armed";
  kvsdk::ArmSpeakerTimer(&engine);
  RunFor(400);
  kvsdk::ArmSpeakerTimer(&engine);  // re-armed: 700 ms from now
  RunFor(400);
  EXPECT_TRUE(engine.reconnects.empty());
  RunFor(400);
  EXPECT_EQ(engine.reconnects, std::vector<int>{200}) << "the speaker timer arms whatever the connection, "
                                                         "and reconnects with the stored parameter";
  RunFor(1000);
  EXPECT_EQ(engine.reconnects.size(), 1u) << "once";
  engine.state = 0;
  engine.parameter = 150;
  kvsdk::ArmSpdifTimer(&engine);
  RunFor(800);
  EXPECT_EQ(engine.reconnects, (std::vector<int>{200, 150}));
  DestroyWindow(client);
}

// Without a client window the timer is the changing thread's own.
TEST_F(WirelessTimersTest, WithoutAWindowTheTimerRunsOnTheChangingThread) {
  TestEngine engine(nullptr);
  kvsdk::ArmSpeakerTimer(&engine);
  RunFor(400);
  kvsdk::ArmSpeakerTimer(&engine);
  RunFor(400);
  EXPECT_TRUE(engine.reconnects.empty()) << "re-armed, not a second timer";
  RunFor(400);
  EXPECT_EQ(engine.reconnects.size(), 1u);
  RunFor(1000);
  EXPECT_EQ(engine.reconnects.size(), 1u);
}

TEST_F(WirelessTimersTest, AnEngineGoneBeforeTheTimerIsNotCalled) {
  HWND client = MakeWindow("client");
  auto engine = std::make_unique<TestEngine>(client);
  kvsdk::ArmSpeakerTimer(engine.get());
  kvsdk::ArmSpdifTimer(engine.get());
  engine.reset();  // a call now would touch freed memory (the sanitizer build sees it)
  RunFor(800);
  DestroyWindow(client);
}

// The S/PDIF and speaker setters of a wireless-family device arm the timers;
// an instance that outlived its engine arms nothing.
TEST_F(WirelessTimersTest, WirelessSettersArmTheTimers) {
  trace_->ServeSetAs(KV_CATEGORY_AIRLUME, KV_CATEGORY_DEVCTRL);
  trace_->StandIn(105, Words({48000, 0}, 8));
  trace_->StandIn(2, Words({16}, 12));
  HWND client = MakeWindow("client");
  auto engine = std::make_unique<TestEngine>(client);
  auto* instance = static_cast<kvsdk::CKvDeviceInstance*>(instance_);
  instance->AttachStreamEngine(engine.get());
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
  EXPECT_EQ(engine->refreshed, 1);
  EXPECT_EQ(engine->reconnects.size(), 1u);
  ASSERT_EQ(speaker->SetSpkData(6), S_OK);
  RunFor(800);
  EXPECT_EQ(engine->reconnects.size(), 2u);

  engine.reset();  // the connection went; the instance still names its engine
  ASSERT_EQ(speaker->SetSpkData(6), S_OK);
  RunFor(800);
  spdif->Release();
  speaker->Release();
  audio->Release();
  instance->AttachStreamEngine(nullptr);
  DestroyWindow(client);
}

}  // namespace
