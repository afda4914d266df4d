// The engine's lifecycle with a recording host and a fake render object:
// Configure/Initialize/Service/Shutdown traces, the graph built for each
// speaker configuration and rate, speaker-configuration changes with their
// fallback, the failure paths (host refusal, pool exhaustion) and what the
// engine renders end to end through its pass-through chain.
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <ksim/pool.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "driver/engine/fx_mix_bus.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"

namespace {

using enginefakes::FakeRenderObject;
using enginefakes::FakeVoiceReader;
using enginefakes::PcmFormat;
using enginefakes::RecordingEngineHost;

constexpr ULONG kLatencyMs = 30;

class EngineLifecycleTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    // As the wave miniport configures it.
    ASSERT_EQ(engine->Configure(65, 65, 0, 0, 0xFFFFFFFF, 0, 0, 96000, 192000, kLatencyMs), S_OK);
  }
  void TearDown() override {
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    engine = nullptr;
    // Nothing the engine handed out may still be referenced once it is gone.
    EXPECT_EQ(host.LiveOutputs(), 0u);
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  // Runs `ticks` 2 ms timer passes; after each the device plays 2 ms.
  void Run(ULONG ticks) {
    for (ULONG t = 0; t < ticks; ++t) {
      EXPECT_EQ(engine->Service(), S_OK);
      if (FakeRenderObject* out = host.Output()) out->Consume(ctx->StreamRate / 500);
    }
  }

  bool Paused() const { return ctx->PauseCount.load() != 0; }

  RecordingEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
};

// ---- State machine ---------------------------------------------------------------------------

TEST_F(EngineLifecycleTest, InitializeServiceShutdownTrace) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  EXPECT_EQ(ctx->Initialized, 1);
  EXPECT_EQ(ctx->GraphBuilt, 1);
  EXPECT_FALSE(Paused());
  EXPECT_EQ(ctx->EngineRate, 48000u);

  // The host is asked for the render output, then told the speaker configuration.
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].kind, RecordingEngineHost::kRenderOutput);
  EXPECT_EQ(host.calls[0].code, 1u);
  EXPECT_EQ(host.calls[0].format.FormatTag, kWaveFormatPcm);
  EXPECT_EQ(host.calls[0].format.Channels, 2u);
  EXPECT_EQ(host.calls[0].format.SamplesPerSec, 48000u);
  EXPECT_EQ(host.calls[0].format.BitsPerSample, 16u);
  EXPECT_EQ(host.calls[0].format.BlockAlign, 4u);
  EXPECT_EQ(host.calls[0].format.AvgBytesPerSec, 192000u);
  EXPECT_EQ(host.calls[1].kind, RecordingEngineHost::kSpeakerNotice);
  EXPECT_EQ(host.calls[1].code, 4u);

  FakeRenderObject* out = host.Output();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->plays, 1u);
  EXPECT_EQ(out->lead, 48000u * kLatencyMs / 1000);

  // The first tick fills the output up to the latency, later ones keep it there.
  EXPECT_EQ(engine->Service(), S_OK);
  EXPECT_GE(out->queuedFrames, out->lead);
  EXPECT_LT(out->queuedFrames, out->lead + 128);
  EXPECT_EQ(out->failedRenders, 0u);
  const ULONG firstRenders = out->renders;
  out->Consume(96);
  Run(50);
  EXPECT_GT(out->renders, firstRenders);
  EXPECT_GE(out->queuedFrames + 96, out->lead);

  EXPECT_EQ(engine->Shutdown(), S_OK);
  EXPECT_EQ(ctx->Initialized, 0);
  EXPECT_EQ(ctx->GraphBuilt, 0);
  EXPECT_FALSE(Paused());
  EXPECT_EQ(ctx->MainNode, nullptr);
  EXPECT_EQ(ctx->RenderStream, nullptr);
  EXPECT_EQ(out->stops, 1u);
  EXPECT_EQ(host.LiveOutputs(), 0u);
  // Without a graph the tick does nothing.
  const ULONG renders = out->renders;
  EXPECT_EQ(engine->Service(), S_OK);
  EXPECT_EQ(out->renders, renders);

  // And the engine starts again.
  ASSERT_EQ(engine->Initialize(44100, 6, 0), S_OK);
  EXPECT_EQ(host.Output()->format.Channels, 6u);
  EXPECT_EQ(ctx->EngineRate, 44100u);
  Run(10);
  EXPECT_GT(host.Output()->renders, 0u);

  // Initialize on a running engine replaces its graph rather than losing it.
  ASSERT_EQ(engine->Initialize(48000, 7, 96000), S_OK);
  EXPECT_EQ(ctx->EngineRate, 96000u);
  EXPECT_EQ(host.LiveOutputs(), 1u);
  EXPECT_EQ(host.Output()->format.Channels, 8u);
  EXPECT_FALSE(Paused());
  Run(10);
  EXPECT_GT(host.Output()->renders, 0u);
}

TEST_F(EngineLifecycleTest, InitializeRefusesValuesOutsideItsLists) {
  struct Case {
    ULONG rate, config, deviceRate;
  };
  for (Case c : {Case{32000, 4, 0}, Case{48000, 8, 0}, Case{48000, 0, 0}, Case{48000, 21, 0}, Case{48000, 4, 48000},
                 Case{48000, 4, 44100}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.config << " " << c.deviceRate);
    EXPECT_EQ(engine->Initialize(c.rate, c.config, c.deviceRate), E_INVALIDARG);
    EXPECT_EQ(ctx->Initialized, 0);
    EXPECT_EQ(ctx->MainNode, nullptr);
    EXPECT_FALSE(Paused());
  }
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(engine->SetSampleRate(4, 32000), E_INVALIDARG);
}

// 88200 and 176400 are engine rates: the engine asks the host for its output,
// and the host's refusal at those rates fails the build.
TEST_F(EngineLifecycleTest, RatesTheHostCannotOpenFailInTheGraphBuild) {
  for (ULONG rate : {88200u, 176400u}) {
    SCOPED_TRACE(rate);
    host.calls.clear();
    EXPECT_EQ(engine->Initialize(rate, 4, 0), E_FAIL);
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls.front().format.SamplesPerSec, rate);
    EXPECT_EQ(ctx->Initialized, 0);
    EXPECT_EQ(ctx->MainNode, nullptr);
  }
}

TEST_F(EngineLifecycleTest, ConfigureFillsTheConfigurationBlockAndSettings) {
  ASSERT_EQ(engine->Configure(12, 80, 1, 1, 7, 1, 1, 5, 96000, 40), S_OK);
  EXPECT_EQ(ctx->Config.VoiceLimit, 12u);
  EXPECT_EQ(ctx->Config.Voice3DLimit, 80u);
  EXPECT_EQ(ctx->Config.ConfigWord5, 7u);
  EXPECT_EQ(ctx->Config.OptionFlags, kOptionFirst | kOptionSecond | kOptionUpmix | kOptionThird);
  EXPECT_EQ(ctx->ConfigWord8, 5u);
  EXPECT_EQ(LoadWord(ctx->Settings->RateStageCount), 5);
  EXPECT_EQ(LoadWord(ctx->Settings->OutputLatencyMs), 40);
  ASSERT_EQ(engine->Configure(65, 65, 0, 0, 0, 0, 0, 0, 0, 30), S_OK);
  EXPECT_EQ(ctx->Config.OptionFlags, 0u);
  EXPECT_EQ(LoadWord(ctx->Settings->RateStageCount), 4);

  // Initialize sizes the slot tables from the limits (3D at most the total).
  ASSERT_EQ(engine->Configure(12, 80, 0, 0, 0, 0, 0, 0, 0, 30), S_OK);
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  EXPECT_EQ(ctx->VoiceLimitTotal, 12u);
  EXPECT_EQ(ctx->Voice2DSlots, 12u);
  EXPECT_EQ(ctx->Voice3DSlots, 12u);
  EXPECT_EQ(ctx->StreamOption.load(), 1);
  EXPECT_EQ(ctx->VoiceManagerMode, 1u);
  EXPECT_EQ(ctx->EngineInfoValue.load(), 1.0f);
}

// ---- The graph per speaker configuration and rate ---------------------------------------------

struct GraphCase {
  ULONG rate, config, deviceRate, outputChannels, sampleFormat;
  ULONG engineRate, channels, bits;
  bool highRatePath;
};

TEST_F(EngineLifecycleTest, GraphPerSpeakerConfigurationAndRate) {
  const GraphCase cases[] = {
      // Every speaker configuration at 48 kHz, 8 mix channels, 16-bit output.
      {48000, 1, 0, 8, 0, 48000, 2, 16, false},
      {48000, 2, 0, 8, 0, 48000, 2, 16, false},
      {48000, 3, 0, 8, 0, 48000, 4, 16, false},
      {48000, 4, 0, 8, 0, 48000, 2, 16, false},
      {48000, 5, 0, 8, 0, 48000, 4, 16, false},
      {48000, 6, 0, 8, 0, 48000, 6, 16, false},
      {48000, 7, 0, 8, 0, 48000, 8, 16, false},
      {48000, 19, 0, 8, 0, 48000, 6, 16, false},
      {48000, 20, 0, 8, 0, 48000, 6, 16, false},
      // Only the low byte of the code counts.
      {48000, 0x00020006, 0, 8, 0, 48000, 6, 16, false},
      // Six mix channels: no multichannel buses.
      {48000, 6, 0, 6, 0, 48000, 6, 16, false},
      // Rates and device rates.
      {44100, 6, 0, 8, 0, 44100, 6, 16, false},
      {8000, 4, 0, 8, 0, 48000, 2, 16, false},
      {44100, 6, 96000, 8, 0, 96000, 6, 16, false},
      {96000, 4, 0, 8, 0, 48000, 2, 16, false},
      {96000, 4, 0, 8, 0, 48000, 2, 16, true},
      {192000, 7, 192000, 8, 2, 192000, 8, 32, true},
      // Output sample formats: 24-bit packed, 32-bit float.
      {48000, 4, 0, 8, 1, 48000, 2, 24, false},
      {48000, 6, 0, 8, 5, 48000, 6, 32, false},
  };
  for (const GraphCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " config " << c.config << " device " << c.deviceRate
                                    << " mix " << c.outputChannels << " format " << c.sampleFormat);
    ASSERT_EQ(engine->SetOutputChannels(c.outputChannels), S_OK);
    ASSERT_EQ(engine->SetOutputSampleFormat(c.sampleFormat), S_OK);
    ASSERT_EQ(engine->SetHighRateVoicePath(c.highRatePath ? 1 : 0), S_OK);
    host.calls.clear();
    ASSERT_EQ(engine->Initialize(c.rate, c.config, c.deviceRate), S_OK);
    EXPECT_EQ(ctx->EngineRate, c.engineRate);
    EXPECT_EQ(ctx->SpeakerConfig, c.config);
    EXPECT_EQ(LoadWord(ctx->Settings->SpeakerConfig), static_cast<LONG>(c.config & 0xFF));

    ASSERT_NE(host.LastOf(RecordingEngineHost::kRenderOutput), nullptr);
    const EngineWaveFormat& f = host.LastOf(RecordingEngineHost::kRenderOutput)->format;
    EXPECT_EQ(f.Channels, c.channels);
    EXPECT_EQ(f.SamplesPerSec, c.rate);
    EXPECT_EQ(f.BitsPerSample, c.bits);
    EXPECT_EQ(f.BlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(f.AvgBytesPerSec, f.BlockAlign * c.rate);

    ASSERT_NE(ctx->MainNode, nullptr);
    EXPECT_EQ(ctx->MainNode->Rate(), c.engineRate);
    EXPECT_EQ(ctx->MainNode->Channels(), c.outputChannels);
    ASSERT_NE(ctx->VoiceNode44k, nullptr);
    EXPECT_EQ(ctx->VoiceNode44k->Rate(), 44100u);
    ASSERT_NE(ctx->StereoNode, nullptr);
    EXPECT_EQ(ctx->StereoNode->Channels(), 2u);
    EXPECT_NE(ctx->StereoUpmix, nullptr);
    const bool multi = c.outputChannels > 6;
    EXPECT_EQ(ctx->MultiNode6 != nullptr, multi);
    EXPECT_EQ(ctx->MultiNode8 != nullptr, multi);
    EXPECT_EQ(ctx->MultiUpmix != nullptr, multi);
    const bool highRate = c.highRatePath && (c.rate == 96000 || c.rate == 192000);
    ASSERT_EQ(ctx->HighRateNode != nullptr, highRate);
    if (highRate) {
      EXPECT_EQ(ctx->HighRateNode->Rate(), c.rate);
    }
    // No reverb unit yet: no reverb send bus.
    EXPECT_EQ(ctx->ReverbNode, nullptr);

    ASSERT_NE(ctx->RenderStream, nullptr);
    EXPECT_EQ(ctx->RenderStream->OutputChannels(), c.channels);
    EXPECT_EQ(ctx->RenderStream->MixChannels(), c.outputChannels);
    // The output latency in frames of the stream rate.
    EXPECT_EQ(host.Output()->lead, kLatencyMs * c.rate / 1000);

    // The graph runs: the first tick fills the output to the latency.
    EXPECT_EQ(engine->Service(), S_OK);
    EXPECT_GT(host.Output()->renders, 0u);
    EXPECT_EQ(host.Output()->failedRenders, 0u);
    EXPECT_EQ(engine->Shutdown(), S_OK);
    EXPECT_EQ(host.LiveOutputs(), 0u);
  }
}

// ---- Failure paths ------------------------------------------------------------------------------

TEST_F(EngineLifecycleTest, HostRefusalLeavesNothingBuiltAndNothingPaused) {
  struct Case {
    NTSTATUS status;
    HRESULT expected;
  };
  for (Case c : {Case{STATUS_UNSUCCESSFUL, E_FAIL}, Case{STATUS_INSUFFICIENT_RESOURCES, ENGINE_E_NO_RESOURCES}}) {
    const uint64_t mark = ksim::PoolMark();
    host.renderStatus = c.status;
    EXPECT_EQ(engine->Initialize(48000, 6, 0), c.expected);
    EXPECT_EQ(ctx->Initialized, 0);
    EXPECT_EQ(ctx->GraphBuilt, 0);
    EXPECT_EQ(ctx->MainNode, nullptr);
    EXPECT_EQ(ctx->RenderStream, nullptr);
    EXPECT_EQ(ctx->Slot2DTable, nullptr);
    EXPECT_FALSE(Paused());
    EXPECT_EQ(ksim::PoolLeakReport(mark), "");
    EXPECT_EQ(engine->Service(), S_OK);
  }
  // Once the host serves again the engine comes up and renders.
  host.renderStatus = STATUS_SUCCESS;
  ASSERT_EQ(engine->Initialize(48000, 6, 0), S_OK);
  Run(5);
  EXPECT_GT(host.Output()->renders, 0u);
}

TEST_F(EngineLifecycleTest, PoolExhaustionAtEveryStepOfInitializeLeavesACleanEngine) {
  ASSERT_EQ(engine->SetHighRateVoicePath(1), S_OK);
  // Fail the first, second, ... allocation of Initialize (every one of the
  // graph's own, then every third of the render chain's) until one runs through.
  for (uint64_t nth = 1; nth < 4000; nth += nth < 120 ? 1 : 3) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth);
    const uint64_t mark = ksim::PoolMark();
    ksim::FailNthAllocation(nth);
    const HRESULT hr = engine->Initialize(96000, 7, 0);
    const uint64_t failed = ksim::PoolAllocationsFailed();
    ksim::ClearPoolFaults();
    if (failed == 0) {
      // Every allocation of Initialize has had its turn to fail.
      EXPECT_EQ(hr, S_OK);
      EXPECT_GT(nth, 10u);
      break;
    }
    EXPECT_FALSE(Paused());
    if (FAILED(hr)) {
      EXPECT_EQ(ctx->Initialized, 0);
      EXPECT_EQ(ctx->MainNode, nullptr);
      EXPECT_EQ(host.LiveOutputs(), 0u);
      EXPECT_EQ(ksim::PoolLeakReport(mark), "");
    } else {
      // An optional object that could not be made: the engine still runs.
      Run(2);
      EXPECT_EQ(engine->Shutdown(), S_OK);
      EXPECT_EQ(ksim::PoolLeakReport(mark), "");
    }
  }
  // The engine is not stuck: it renders afterwards.
  Run(5);
  ASSERT_NE(host.Output(), nullptr);
  EXPECT_GT(host.Output()->renders, 0u);
  EXPECT_EQ(host.Output()->failedRenders, 0u);
}

// ---- Speaker-configuration changes ---------------------------------------------------------

TEST_F(EngineLifecycleTest, SpeakerConfigChangeRebuildsTheGraph) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  Run(3);
  FakeRenderObject* first = host.Output();
  host.calls.clear();

  ASSERT_EQ(engine->SetSpeakerConfig(7), S_OK);
  EXPECT_EQ(ctx->SpeakerConfig, 7u);
  EXPECT_EQ(ctx->RequestedSpeakerConfig, 7u);
  EXPECT_FALSE(Paused());
  EXPECT_EQ(ctx->GraphBuilt, 1);
  // The old output is stopped and given back before the new one is asked for.
  EXPECT_EQ(first->stops, 1u);
  EXPECT_EQ(first->refs, 0u);
  ASSERT_GE(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].kind, RecordingEngineHost::kSpeakerNotice);
  EXPECT_EQ(host.calls[0].code, 7u);
  EXPECT_EQ(host.LastOf(RecordingEngineHost::kRenderOutput)->format.Channels, 8u);
  Run(3);
  EXPECT_GT(host.Output()->renders, 0u);

  // A rate change goes through the same rebuild.
  ASSERT_EQ(engine->SetSampleRate(6, 44100), S_OK);
  EXPECT_EQ(ctx->RateChanged, 1);
  EXPECT_EQ(ctx->EngineRate, 44100u);
  EXPECT_EQ(host.Output()->format.SamplesPerSec, 44100u);
  EXPECT_EQ(host.Output()->format.Channels, 6u);
  ASSERT_EQ(engine->SetSampleRate(6, 44100), S_OK);
  EXPECT_EQ(ctx->RateChanged, 0);
}

TEST_F(EngineLifecycleTest, FiveOneThatCannotBeOpenedFallsBackToQuadAndKeepsPlaying) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  host.refusedChannels = {6};
  // Byte 2 of the code travels with the fallback.
  ASSERT_EQ(engine->SetSpeakerConfig(0x00050006), S_OK);
  EXPECT_EQ(ctx->RequestedSpeakerConfig, 0x00050003u);
  EXPECT_EQ(ctx->SpeakerConfig, 0x00050003u);
  EXPECT_EQ(LoadWord(ctx->Settings->SpeakerConfig), 3);
  EXPECT_EQ(host.Output()->format.Channels, 4u);
  EXPECT_EQ(ctx->GraphBuilt, 1);
  // Unlike a paused engine that reports success, this one renders.
  EXPECT_FALSE(Paused());
  const ULONG before = host.Output()->renders;
  Run(3);
  EXPECT_GT(host.Output()->renders, before);
}

TEST_F(EngineLifecycleTest, InvalidOrFailingCodeKeepsThePreviousConfiguration) {
  ASSERT_EQ(engine->Initialize(48000, 5, 0), S_OK);
  // An invalid code: the previous configuration is applied again.
  EXPECT_EQ(engine->SetSpeakerConfig(8), S_OK);
  EXPECT_EQ(ctx->RequestedSpeakerConfig, 5u);
  EXPECT_EQ(ctx->SpeakerConfig, 5u);
  EXPECT_EQ(host.Output()->format.Channels, 4u);
  EXPECT_FALSE(Paused());

  // A valid code the host refuses (not 5.1, so no fallback): back to the previous one.
  host.refusedChannels = {8};
  EXPECT_EQ(engine->SetSpeakerConfig(7), S_OK);
  EXPECT_EQ(ctx->SpeakerConfig, 5u);
  EXPECT_EQ(host.Output()->format.Channels, 4u);
  EXPECT_FALSE(Paused());
  Run(2);
  EXPECT_GT(host.Output()->renders, 0u);

  // The host refuses every configuration notice: every attempt fails, the
  // failure is reported, and the engine is left without a graph but not paused.
  host.refusedChannels.clear();
  host.noticeStatus = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(engine->SetSpeakerConfig(6), E_FAIL);
  EXPECT_EQ(ctx->GraphBuilt, 0);
  EXPECT_EQ(host.LiveOutputs(), 0u);
  EXPECT_FALSE(Paused());
  EXPECT_EQ(engine->Service(), S_OK);
  // Once the host agrees the engine comes back.
  host.noticeStatus = STATUS_SUCCESS;
  ASSERT_EQ(engine->SetSpeakerConfig(6), S_OK);
  EXPECT_EQ(host.Output()->format.Channels, 6u);
  Run(2);
  EXPECT_GT(host.Output()->renders, 0u);
}

TEST_F(EngineLifecycleTest, SpeakerConfigBeforeInitializeOnlyKeepsTheCode) {
  EXPECT_EQ(engine->SetSpeakerConfig(6), S_OK);
  EXPECT_EQ(ctx->SpeakerConfig, 6u);
  EXPECT_EQ(ctx->MainNode, nullptr);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(engine->SetOutputChannels(6), S_OK);
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  EXPECT_EQ(engine->SetOutputChannels(8), E_NOTIMPL);
  EXPECT_EQ(ctx->OutputChannels, 6u);
}

// ---- Pause protocol ---------------------------------------------------------------------

TEST_F(EngineLifecycleTest, ServiceWhilePausedReturnsWithTheBusyEventSet) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  {
    CEnginePause pause(ctx);
    EXPECT_EQ(engine->Service(), S_OK);
    EXPECT_EQ(host.Output()->renders, 0u);
    EXPECT_NE(KeReadStateEvent(ctx->Event(kEngineEventTick)), 0);
  }
  EXPECT_FALSE(Paused());
  EXPECT_EQ(engine->Service(), S_OK);
  EXPECT_GT(host.Output()->renders, 0u);
}

TEST_F(EngineLifecycleTest, ReconfigurationWaitsForTheTickInProgress) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  // Stand in for a tick that is running: its busy event is clear.
  KeClearEvent(ctx->Event(kEngineEventTick));
  std::atomic<bool> done{false};
  std::thread reconfigure([&] {
    EXPECT_EQ(engine->SetSpeakerConfig(6), S_OK);
    done = true;
  });
  // The reconfiguration raises PauseCount, then has to wait for the event.
  while (ctx->PauseCount.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  EXPECT_EQ(ctx->SpeakerConfig, 4u);
  KeSetEvent(ctx->Event(kEngineEventTick), 0, FALSE);
  reconfigure.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(ctx->SpeakerConfig, 6u);
  EXPECT_FALSE(Paused());
}

// ---- Stream sources -------------------------------------------------------------------

TEST_F(EngineLifecycleTest, StereoAndDeviceSourceFormatRules) {
  ASSERT_EQ(engine->SetOutputSampleFormat(0), S_OK);
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  struct Case {
    bool device;
    EngineWaveFormat format;
    HRESULT expected;
  };
  const Case cases[] = {
      {false, PcmFormat(48000, 2, 24), ENGINE_E_NO_RESOURCES},
      {false, PcmFormat(48000, 1, 16), ENGINE_E_NO_RESOURCES},
      {false, PcmFormat(32000, 2, 16), ENGINE_E_NO_RESOURCES},
      {true, PcmFormat(44100, 2, 16), ENGINE_E_NO_RESOURCES},  // not the stream rate
      {true, PcmFormat(48000, 2, 24), ENGINE_E_NO_RESOURCES},  // 24 bits need output format 2 or 4
      {true, PcmFormat(48000, 2, 8), ENGINE_E_NO_RESOURCES},
  };
  for (const Case& c : cases) {
    IVoiceControl* source = reinterpret_cast<IVoiceControl*>(0x1);
    FakeVoiceReader reader(c.format, 1000.0, 0.5);
    const HRESULT hr = c.device ? engine->CreateDeviceSource(&source, &reader, &c.format)
                                : engine->CreateStereoSource(&source, &reader, &c.format);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(reader.voice, nullptr);
  }
  EXPECT_EQ(ctx->StereoSource, nullptr);
  EXPECT_EQ(ctx->DeviceSource, nullptr);

  // A valid one, and only one of each kind.
  const EngineWaveFormat format = PcmFormat(48000, 2, 16);
  FakeVoiceReader reader(format, 1000.0, 0.5), second(format, 1000.0, 0.5);
  IVoiceControl* source = nullptr;
  IVoiceControl* another = nullptr;
  ASSERT_EQ(engine->CreateStereoSource(&source, &reader, &format), S_OK);
  ASSERT_NE(source, nullptr);
  EXPECT_NE(ctx->StereoSource, nullptr);
  EXPECT_NE(reader.voice, nullptr);
  EXPECT_EQ(engine->CreateStereoSource(&another, &second, &format), ENGINE_E_NO_RESOURCES);
  EXPECT_EQ(another, nullptr);
  // It survives a rebuild attached to the new render stream.
  ASSERT_EQ(engine->SetSpeakerConfig(6), S_OK);
  EXPECT_NE(ctx->StereoSource, nullptr);
  Run(3);
  EXPECT_EQ(host.Output()->failedRenders, 0u);
  EXPECT_GT(reader.reads, 0u);
  // The host stream and the caller let go; the render stream holds it until
  // its graph goes, then it leaves the engine.
  source->Release();
  reader.SetVoice(nullptr);
  EXPECT_EQ(engine->Shutdown(), S_OK);
  EXPECT_EQ(ctx->StereoSource, nullptr);
}

// ---- End to end -------------------------------------------------------------------------

// A stereo source's sine through the pass-through chain: the output carries
// it on L and R at the source's level (the chain's planes are at 16-bit scale).
TEST_F(EngineLifecycleTest, StereoSourceSineComesOutAtItsLevel) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  const EngineWaveFormat format = PcmFormat(48000, 2, 16);
  FakeVoiceReader reader(format, 1000.0, 0.5);
  reader.amplitude[1] = 0.25;
  IVoiceControl* source = nullptr;
  ASSERT_EQ(engine->CreateStereoSource(&source, &reader, &format), S_OK);
  Run(300);  // 0.6 s
  FakeRenderObject* out = host.Output();
  const std::vector<double> left = out->PlayedChannel16(0);
  const std::vector<double> right = out->PlayedChannel16(1);
  ASSERT_GT(left.size(), 24000u);
  // Skip the start-up (silence before the source, any warm-up) and measure the rest.
  const std::span<const double> l(left.data() + 9600, 9600), r(right.data() + 9600, 9600);
  EXPECT_NEAR(ktest::ToneLevelDb(l, 1000.0, 48000.0, 0.5 * 32767.0), 0.0, 0.1);
  EXPECT_NEAR(ktest::ToneLevelDb(r, 1000.0, 48000.0, 0.25 * 32767.0), 0.0, 0.1);
  EXPECT_LT(ktest::ThdPlusNoise(l, 1000.0, 48000.0).ratioDb, -60.0);
  source->Release();
  reader.SetVoice(nullptr);
}

}  // namespace

// ---- Global reverb and voices across rebuilds --------------------------------------------------

namespace {

class EngineGraphExtrasTest : public EngineLifecycleTest {
 protected:
  IEngineGlobalReverb* Reverb() {
    IEngineGlobalReverb* reverb = nullptr;
    EXPECT_EQ(engine->QueryInterface(IID_IEngineGlobalReverb, reinterpret_cast<void**>(&reverb)), S_OK);
    if (reverb != nullptr) reverb->Release();  // the engine keeps the sub-object
    return reverb;
  }
  static I3dl2ListenerRecord Room() {
    I3dl2ListenerRecord r = kI3dl2SilentListener;
    r.Room = -1000;
    r.Reverb = -200;
    r.DecayTime = 1.5f;
    return r;
  }
};

TEST_F(EngineGraphExtrasTest, GlobalReverbBringsItsSendBusIntoTheGraph) {
  ASSERT_EQ(engine->Initialize(48000, 6, 0), S_OK);
  EXPECT_EQ(ctx->ReverbNode, nullptr);
  const I3dl2ListenerRecord room = Room();
  ASSERT_EQ(Reverb()->SetReverb(&room, 3), S_OK);
  ASSERT_NE(ctx->ReverbUnit, nullptr);
  EXPECT_EQ(ctx->ReverbUnit->Level(), kReverbLevelQuad);
  ASSERT_NE(ctx->ReverbNode, nullptr);
  EXPECT_EQ(ctx->ReverbNode->Rate(), 44100u);
  EXPECT_EQ(ctx->ReverbNode->Channels(), 2u);
  EXPECT_NE(ctx->ReverbMixer, nullptr);
  EXPECT_NE(ctx->ReverbDelayNode, nullptr);
  EXPECT_EQ(ctx->GraphBuilt, 1);
  EXPECT_FALSE(Paused());
  Run(20);
  EXPECT_GT(host.Output()->renders, 0u);
  EXPECT_EQ(host.Output()->failedRenders, 0u);

  // The unit outlives rebuilds; Shutdown takes it.
  ASSERT_EQ(engine->SetSpeakerConfig(7), S_OK);
  EXPECT_NE(ctx->ReverbNode, nullptr);
  Run(5);
  EXPECT_EQ(engine->Shutdown(), S_OK);
  EXPECT_EQ(ctx->ReverbUnit, nullptr);
  EXPECT_EQ(ctx->ReverbNode, nullptr);
  EXPECT_EQ(ctx->ReverbDelayNode, nullptr);

  // A custom record given before Initialize is applied by it.
  ASSERT_EQ(engine->Initialize(44100, 4, 0), S_OK);
  EXPECT_NE(ctx->ReverbUnit, nullptr);
  EXPECT_NE(ctx->ReverbNode, nullptr);
  Run(5);
  EXPECT_EQ(host.Output()->failedRenders, 0u);
}

TEST_F(EngineGraphExtrasTest, PoolExhaustionInARebuildLeavesTheEngineRunnable) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  // Every early allocation (tear-down, buses, render stream), then a sample of the rest.
  for (uint64_t nth = 1; nth < 4000; nth += nth < 80 ? 1 : 7) {
    SCOPED_TRACE(testing::Message() << "allocation " << nth);
    ksim::FailNthAllocation(nth);
    const HRESULT hr = engine->SetSpeakerConfig(7);
    const uint64_t failed = ksim::PoolAllocationsFailed();
    ksim::ClearPoolFaults();
    EXPECT_FALSE(Paused());
    EXPECT_EQ(ctx->Initialized, 1);
    if (SUCCEEDED(hr)) {
      // Whatever configuration it ended in, it renders.
      EXPECT_EQ(ctx->GraphBuilt, 1);
      ASSERT_NE(host.Output(), nullptr);
      const ULONG before = host.Output()->renders;
      Run(2);
      EXPECT_GT(host.Output()->renders, before);
    }
    ASSERT_EQ(engine->SetSpeakerConfig(4), S_OK);
    if (failed == 0) break;
  }
}

TEST_F(EngineGraphExtrasTest, StereoVoiceSoundsAtItsLevelAndSurvivesARebuild) {
  ASSERT_EQ(engine->Initialize(48000, 4, 0), S_OK);
  const EngineWaveFormat format = PcmFormat(48000, 2, 16);
  FakeVoiceReader reader(format, 1000.0, 0.25);
  IVoiceControl* voice = nullptr;
  ASSERT_EQ(engine->CreateStereoVoice(&voice, &reader, &format, nullptr), S_OK);
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->SetChannelVolume(-1, 0x10000), S_OK);
  ASSERT_EQ(voice->Play(), STATUS_SUCCESS);
  Run(200);
  std::vector<double> left = host.Output()->PlayedChannel16(0);
  ASSERT_GE(left.size(), 19200u);
  std::span<const double> tail(left.data() + left.size() - 9600, 9600);
  const double before = ktest::ToneLevelDb(tail, 1000.0, 48000.0, 0.25 * 32767.0);
  EXPECT_NEAR(before, 0.0, 0.1);

  // Re-admitted into the new graph: it keeps sounding at the same level.
  ASSERT_EQ(engine->SetSpeakerConfig(6), S_OK);
  Run(200);
  left = host.Output()->PlayedChannel16(0);
  ASSERT_GE(left.size(), 19200u);
  tail = std::span<const double>(left.data() + left.size() - 9600, 9600);
  EXPECT_NEAR(ktest::ToneLevelDb(tail, 1000.0, 48000.0, 0.25 * 32767.0), before, 0.1);
  voice->Stop();
  voice->Release();
  reader.SetVoice(nullptr);
}

}  // namespace
