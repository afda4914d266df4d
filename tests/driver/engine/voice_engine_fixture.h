// An engine on a recording host with room for one voice: the set-up and the
// checks at the end that tests playing a voice through the whole graph share.
// The test names the upmix switch it configures the engine with.
#pragma once
#include <gtest/gtest.h>

#include <ksim/files.h>

#include <memory>

#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/support/kernel_fixture.h"

namespace enginefakes {

class VoiceEngineTest : public ktest::KernelTest {
 protected:
  explicit VoiceEngineTest(ULONG upmixSwitch) : upmixSwitch_(upmixSwitch) {}

  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    ASSERT_EQ(engine->Configure(65, 65, 0, 0, 0xFFFFFFFF, upmixSwitch_, 0, 96000, 192000, 30), S_OK);
  }
  void TearDown() override {
    if (voice != nullptr) voice->Release();
    voice = nullptr;
    reader.reset();
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    engine = nullptr;
    EXPECT_EQ(host.LiveOutputs(), 0u);
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  RecordingEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  std::unique_ptr<FakeVoiceReader> reader;
  IVoiceControl* voice = nullptr;

 private:
  ULONG upmixSwitch_;
};

}  // namespace enginefakes
