// The reverb voice mixer: re-blocking of the send into node blocks for any
// pull size, silence without a voice send, the global reverb levels on the
// front and rear returns, the rear pair of six- and eight-plane pulls, the
// integer returns of the echo mixer and the start/stop hand-over.
#include "driver/engine/voice_mixer.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/engine/engine_settings.h"
#include "driver/engine/reverb_network_node.h"
#include "driver/engine/reverb_unit.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/driver/engine/reverb_test_support.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

// The reverb send bus as the mixer sees it: a stereo signal handed out in
// whatever pieces the mixer asks for.
class ScriptedSendBus : public IStreamSource {
 public:
  explicit ScriptedSendBus(std::vector<float> signal) : signal_(std::move(signal)) {}
  // A bus that goes lets go of its sink, and of the fixture's pointer to it.
  ~ScriptedSendBus() {
    // Detaching drops the bus's reference on the mixer. Init made that reference, so the mixer's
    // count goes from 2 back to 1 and the fixture's final Release can reach zero.
    AttachSink(nullptr);
    // A bus that is a test's local can die before TearDown runs Destroy. Clearing the fixture's
    // pointer here keeps Destroy from calling AttachSink on a bus that is already gone.
    if (registered != nullptr && *registered == this) *registered = nullptr;
  }
  // Holds the address of the fixture's bus pointer, or null when no fixture uses this bus.
  ScriptedSendBus** registered = nullptr;
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the bus lives on the stack, so the mixer may take and give back references
  // without anything being freed.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The new sink is added before the old one is released, so re-attaching the sink already held
  // never lets its count drop to zero in between.
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override {
    if (sink != nullptr) sink->AddRef();
    if (sink_ != nullptr) sink_->Release();
    sink_ = sink;
    return STATUS_SUCCESS;
  }
  // Both channels get the same sample. The position keeps advancing past the end, so every frame
  // after the signal is zero.
  STDMETHODIMP_(NTSTATUS) CopyStereo(FLOAT* l, FLOAT* r, ULONG frames) override {
    for (ULONG i = 0; i < frames; ++i) {
      const float x = pos_ < signal_.size() ? signal_[pos_] : 0.0f;
      l[i] = x;
      r[i] = x;
      ++pos_;
    }
    return STATUS_SUCCESS;
  }
  // Public so that Build can check the mixer registered itself as the bus's sink.
  IStreamControl* sink_ = nullptr;

 private:
  std::vector<float> signal_;
  size_t pos_ = 0;
};

// A sink that counts references, Play calls and Stop calls. It is never freed, so the count may
// fall to zero without harm.
class RecordingSink : public IStreamControl {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) Play() override {
    ++plays;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    ++stops;
    return STATUS_SUCCESS;
  }
  ULONG refs = 0;
  int plays = 0, stops = 0;
};

constexpr I3dl2ListenerRecord kHall = {-1000, -100, 0.0f, 1.0f, 0.83f, -1000, 0.01f, 0, 0.02f, 100.0f, 100.0f,
                                       5000.0f};

class VoiceMixerTest : public enginetest::EngineTest {
 protected:
  // Destroy runs before the base fixture's TearDown, so the mixer, node and unit are gone before
  // the base fixture's own checks.
  void TearDown() override {
    Destroy();
    EngineTest::TearDown();
  }
  // The bus lets go of the mixer first, as the engine's send bus does.
  void Destroy() {
    // This must come before the Release below. Otherwise the bus still holds a reference and the
    // count would stop at 1, not 0.
    if (bus_ != nullptr) bus_->AttachSink(nullptr);
    bus_ = nullptr;
    if (mixer != nullptr) {
      EXPECT_EQ(mixer->Release(), 0u);
    }
    mixer = nullptr;
    delete node;
    node = nullptr;
    delete unit;
    unit = nullptr;
  }
  // A mixer fed by `bus` at 44100 Hz, the node running kHall with a fixed seed.
  void Build(ScriptedSendBus& bus, CWdmDriverContext* engine, ULONG integerOutput = 0) {
    // The node is not configured here; Init receives it along with the sample rate.
    node = CFxDelayNode::Create();
    unit = new CReverbUnit(nullptr);
    mixer = CFxVoiceMixer::Create();
    ASSERT_NE(mixer, nullptr);
    bus_ = &bus;
    // Registration lets a bus that dies first clear bus_ itself (see the bus destructor).
    bus.registered = &bus_;
    ASSERT_EQ(mixer->Init(engine, node, &bus, 44100, integerOutput), S_OK);
    // After a successful Init the mixer is attached as the bus's sink, holding the reference that
    // Destroy hands back.
    EXPECT_EQ(bus.sink_, static_cast<IStreamControl*>(mixer));
    // The seed is set at the same point as in the reference run of the re-blocking test, so the
    // two nodes can be compared sample for sample.
    srand(reverbtest::kSeed);
    unit->Attach(node);
    unit->SetProperties(kHall, 0);
    unit->Update();
  }
  // Pulls `total` frames in pieces of the given sizes (cycled); returns out1..out4.
  std::vector<float> Pull(size_t total, const std::vector<ULONG>& sizes, std::vector<float>* rest = nullptr) {
    std::vector<float> o[4];
    for (auto& v : o) v.assign(total, 0.0f);
    size_t done = 0, k = 0;
    while (done < total) {
      ULONG f = sizes[k++ % sizes.size()];
      if (f > total - done) f = static_cast<ULONG>(total - done);
      ULONG w01 = 0, w23 = 0;
      mixer->AddQuad(o[0].data() + done, o[1].data() + done, &w01, o[2].data() + done, o[3].data() + done, &w23, f,
                     0);
      done += f;
    }
    if (rest != nullptr) *rest = o[2];
    return o[0];
  }
  CFxVoiceMixer* mixer = nullptr;
  CFxDelayNode* node = nullptr;
  CReverbUnit* unit = nullptr;
  ScriptedSendBus* bus_ = nullptr;
};

TEST_F(VoiceMixerTest, ReblocksAnyPullSizeWithOneBlockOfLatency) {
  // 60 blocks of 128 frames, so every piece pattern below ends on a block boundary.
  const size_t total = 128 * 60;
  const auto noise = ktest::WhiteNoise(total, 0.3, 11);
  std::vector<float> signal(noise.begin(), noise.end());

  // Reference: the node run directly, block by block.
  CFxDelayNode* ref = CFxDelayNode::Create();
  CReverbUnit refUnit(nullptr);
  // The reference node is configured by hand with one plane and 128-frame blocks; the mixer is
  // expected to reproduce it.
  ASSERT_EQ(ref->Configure(44100, 1, 128), 0u);
  srand(reverbtest::kSeed);
  refUnit.Attach(ref);
  refUnit.SetProperties(kHall, 0);
  refUnit.Update();
  std::vector<float> expected(total + 128, 0.0f), o[4];
  for (auto& v : o) v.assign(128, 0.0f);
  for (size_t b = 0; b < total / 128; ++b) {
    // Both inputs point at the same samples, because the bus gives the mixer identical left and
    // right channels.
    ref->ProcessBlock(&signal[b * 128], &signal[b * 128], 1, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0);
    // Written 128 frames late: the mixer's output is expected to trail the node's by exactly one
    // block, so the first block of the expected output stays zero.
    std::copy(o[0].begin(), o[0].end(), expected.begin() + 128 + b * 128);
  }
  delete ref;

  // The pieces are smaller than, straddle, equal and greatly exceed the 128-frame block. This
  // makes the mixer cross block boundaries at every kind of offset.
  for (const std::vector<ULONG>& sizes : {std::vector<ULONG>{64}, std::vector<ULONG>{117, 118},
                                          std::vector<ULONG>{128}, std::vector<ULONG>{1, 200, 37}}) {
    ScriptedSendBus bus(signal);
    Build(bus, nullptr);
    mixer->Play();
    const std::vector<float> got = Pull(total, sizes);
    // Exact equality: re-blocking may delay the signal but must not change its arithmetic.
    for (size_t i = 0; i < total; ++i) ASSERT_EQ(got[i], expected[i]) << "piece " << sizes[0] << " frame " << i;
    // Done inside the loop so each mixer is gone before its bus leaves scope at the end of the
    // iteration.
    Destroy();
  }
}

TEST_F(VoiceMixerTest, SilentWhenNoVoiceSends) {
  ScriptedSendBus bus(std::vector<float>{});
  Build(bus, nullptr);
  // Stopped: nothing reaches the node, the returns are exact zeros and leave
  // the caller's flags alone.
  std::vector<float> o[4];
  // The buffers are pre-filled with 5.0, so the zero check proves the mixer overwrote them and did
  // not just skip them.
  for (auto& v : o) v.assign(128, 5.0f);
  for (int b = 0; b < 20; ++b) {
    ULONG w01 = 0, w23 = 0;
    mixer->AddQuad(o[0].data(), o[1].data(), &w01, o[2].data(), o[3].data(), &w23, 128, 0);
    EXPECT_EQ(w01, 0u);
    for (auto& v : o) {
      for (float x : v) ASSERT_EQ(x, 0.0f);
    }
  }
  // Running with a silent send: only the denormal guard's residue, far below hearing.
  mixer->Play();
  const std::vector<float> out = Pull(128 * 200, {128});
  double peak = 0.0;
  for (float x : out) peak = std::max(peak, static_cast<double>(std::fabs(x)));
  // An absolute bound on the peak over 200 blocks.
  EXPECT_LT(peak, 1e-9);
}

TEST_F(VoiceMixerTest, ReverbLevelsScaleFrontAndRearReturns) {
  const size_t total = 128 * 40;
  const auto noise = ktest::WhiteNoise(total, 0.3, 5);
  std::vector<float> signal(noise.begin(), noise.end());
  // Each run uses the same noise and the same reverb seed. The only difference between runs is the
  // two levels, so the RMS ratio isolates their effect.
  auto run = [&](LONG frontDb, LONG rearDb, std::vector<float>& rear) {
    ScriptedSendBus bus(signal);
    // Built with the engine context, so the mixer reads the global levels from the shared
    // settings.
    Build(bus, ctx);
    // Levels are stored as whole decibels times 65536; for example, -6 dB is stored as -393216.
    settings->ReverbLevels[0].store(frontDb * 65536);
    settings->ReverbLevels[1].store(rearDb * 65536);
    settings->ReverbLevelChanged.store(1);
    mixer->Play();
    std::vector<float> front = Pull(total, {128}, &rear);
    // The mixer consumes the change flag, clearing it once it has picked up the new levels.
    EXPECT_EQ(settings->ReverbLevelChanged.load(), 0);
    Destroy();
    return front;
  };
  std::vector<float> rear0, rear1;
  const std::vector<float> front0 = run(0, 0, rear0);
  const std::vector<float> front1 = run(-6, -12, rear1);
  auto rms = [](const std::vector<float>& v) {
    return ktest::Rms(std::vector<double>(v.begin(), v.end()));
  };
  // The front return drops 6 dB and the rear 12 dB, each within 0.01 dB.
  EXPECT_NEAR(ktest::AmplitudeToDb(rms(front1) / rms(front0)), -6.0, 0.01);
  EXPECT_NEAR(ktest::AmplitudeToDb(rms(rear1) / rms(rear0)), -12.0, 0.01);
}

TEST_F(VoiceMixerTest, SixAndEightPlanePullsPutTheRearInTheThirdPair) {
  std::vector<float> signal(128 * 4, 0.0f);
  // A unit impulse. After one block of latency and 20 pulled blocks, the reverb tail reaches the
  // third pair.
  signal[0] = 1.0f;
  ScriptedSendBus bus(signal);
  Build(bus, nullptr);
  mixer->Play();
  std::vector<float> p[8];
  // Pre-filled with 7.0 so planes the mixer must not touch can be told apart from written ones.
  for (auto& v : p) v.assign(128, 7.0f);
  double rearEnergy = 0.0;
  for (int b = 0; b < 20; ++b) {
    ULONG w[4] = {0, 0, 0, 0};
    mixer->AddEight(p[0].data(), p[1].data(), &w[0], p[2].data(), p[3].data(), &w[1], p[4].data(), p[5].data(),
                    &w[2], p[6].data(), p[7].data(), &w[3], 128, 0);
    for (float x : p[4]) rearEnergy += static_cast<double>(x) * x;
    // The second and fourth pairs keep their 7.0 and report zero flags; the rear return goes only
    // to the third pair.
    for (int c : {2, 3, 6, 7}) {
      for (float x : p[c]) ASSERT_EQ(x, 7.0f) << c;
    }
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[3], 0u);
  }
  EXPECT_GT(rearEnergy, 0.0);
  // A skip word leaves everything alone.
  ULONG w01 = 0, w23 = 0;
  std::fill(p[0].begin(), p[0].end(), 3.0f);
  // A final argument of 1 makes the call return without writing, so the 3.0 put in the first plane
  // survives.
  mixer->AddQuad(p[0].data(), p[1].data(), &w01, p[4].data(), p[5].data(), &w23, 128, 1);
  EXPECT_EQ(p[0][0], 3.0f);
}

TEST_F(VoiceMixerTest, IntegerReturnsAreTruncatedSamples) {
  std::vector<float> signal(128 * 30, 0.0f);
  // A large impulse, so the truncated integer returns are not all zero.
  signal[0] = 30000.0f;
  ScriptedSendBus bus(signal);
  // A final argument of 1 selects integer returns, which the mixer writes as LONGs into the float
  // buffers.
  Build(bus, nullptr, 1);
  mixer->Play();
  // The same run with float returns for reference.
  std::vector<float> o[4], f[4];
  for (auto& v : o) v.assign(128, 0.0f);
  std::vector<LONG> ints;
  for (int b = 0; b < 30; ++b) {
    ULONG w01 = 0, w23 = 0;
    mixer->AddQuad(o[0].data(), o[1].data(), &w01, o[2].data(), o[3].data(), &w23, 128, 0);
    for (float x : o[0]) {
      LONG v;
      // The bits of each float slot are read back as the LONG the mixer stored there.
      std::memcpy(&v, &x, sizeof(v));
      ints.push_back(v);
    }
  }
  Destroy();
  ScriptedSendBus bus2(signal);
  Build(bus2, nullptr, 0);
  mixer->Play();
  std::vector<float> floats = Pull(128 * 30, {128});
  bool any = false;
  for (size_t i = 0; i < ints.size(); ++i) {
    // Each integer must equal the float run's sample truncated toward zero by the cast.
    ASSERT_EQ(ints[i], static_cast<LONG>(floats[i])) << i;
    any = any || ints[i] != 0;
  }
  EXPECT_TRUE(any);
}

TEST_F(VoiceMixerTest, PlayAndStopReachTheSinkAndGateTheInput) {
  ScriptedSendBus bus(std::vector<float>(128 * 10, 0.5f));
  Build(bus, nullptr);
  RecordingSink sink;
  mixer->AttachSink(&sink);
  // AttachSink takes one reference on the sink.
  EXPECT_EQ(sink.refs, 1u);
  mixer->Play();
  EXPECT_EQ(sink.plays, 1);
  // Play both reaches the sink and sets the mixer's running state.
  EXPECT_EQ(mixer->Running(), 1u);
  mixer->Stop();
  EXPECT_EQ(sink.stops, 1);
  // Stopped from the start: the send never reached the node.
  const std::vector<float> out = Pull(128 * 10, {128});
  for (float x : out) ASSERT_EQ(x, 0.0f);
  void* unknown = nullptr;
  // The mixer answers only IStreamControl, not IStreamSource; it reaches its bus through Init, not
  // through a query.
  EXPECT_EQ(mixer->QueryInterface(IID_IStreamSource, &unknown), E_NOINTERFACE) << "handed over directly, never asked for";
  ASSERT_EQ(mixer->QueryInterface(IID_IStreamControl, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<IStreamControl*>(mixer));
  // Gives back the reference the successful query took, so Destroy's Release can still reach zero.
  mixer->Release();
  // The sink is a local, so it is detached here, dropping its count to zero before it leaves
  // scope.
  mixer->AttachSink(nullptr);
  EXPECT_EQ(sink.refs, 0u);
}

TEST_F(VoiceMixerTest, InitRefusesWhatItCannotRun) {
  ScriptedSendBus bus(std::vector<float>{});
  // Stored in the fixture so Destroy frees them. Destroy expects the mixer's count to reach zero,
  // so none of these failed Init calls may leave a reference held by the bus.
  mixer = CFxVoiceMixer::Create();
  node = CFxDelayNode::Create();
  EXPECT_EQ(mixer->Init(nullptr, nullptr, &bus, 44100, 0), E_INVALIDARG);
  EXPECT_EQ(mixer->Init(nullptr, node, &bus, 300, 0), E_FAIL) << "no whole frame in a block";
  // The first allocation tagged for the engine pool fails.
  ksim::FailAllocationsWithTag(kEnginePoolTag, 1);
  EXPECT_EQ(mixer->Init(nullptr, node, &bus, 44100, 0), E_OUTOFMEMORY);
  // Faults are cleared after each case so later allocations succeed again.
  ksim::ClearPoolFaults();
  ksim::FailNthAllocation(2);  // the node's rings
  EXPECT_EQ(mixer->Init(nullptr, node, &bus, 44100, 0), E_FAIL);
  ksim::ClearPoolFaults();
}

}  // namespace
