// The engine's feature families end to end: each is switched the way the
// control program switches it (a private property request on function A's
// topology filter) and its effect is measured in the device's own slots:
// both upmixers, bass management, the matrix decoder, the speaker and both headphone
// virtualizers, vocal cancel, smart volume and the output limiter, a DirectSound 3D
// position on the pin's 3D node, and the input half of the level meters
// while a tone is recorded.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/io.h>
#include <ksim/usb_device.h>
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <functional>

#include "driver/core/adapter_extension.h"
#include "driver/core/private_property_set.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_node_properties.h"
#include "driver/engine/coefficient_file_format.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/coeffile/coefficient_file_writer.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

using kestrel::sim::FamilyChoice;

constexpr double kFeatureRate = 48000;
constexpr uint8_t kRenderEndpoint = 0x01;
// The 8-channel families' device slots.
enum Slot { kL = 0, kR = 1, kC = 2, kLfe = 3, kLs = 4, kRs = 5 };
constexpr double kSilentDb = -90;

// R307B full variant whose option bytes give the matrix decoder and the
// virtualizers (extended-function flags 0x6F).
const FamilyChoice kR307BSurround{"r307b", "", [] { return ksim::usb::R307BProfile(0x43, 0x80); }};
// 9133 with register 23 & 0x70 set: smart volume among its extended functions.
const FamilyChoice k9133{"9133", "", [] { return ksim::usb::Chip9133Profile(0x10); }};
// 9112 variant 0x04 (model 4846): both headphone virtualizers (extended-function flags 0x808).
const FamilyChoice k9112Headphones{"9112", "", [] {
  ksim::usb::Chip9112Options options;
  options.variant = 0x04;
  return ksim::usb::Chip9112Profile(options);
}};
const FamilyChoice& R307() { return *kestrel::sim::FindFamily("r307"); }

// A stereo input: a tone on each side (the left one on both when rightHz is 0).
ktest::WavAudio Stereo(double leftHz, double rightHz, double amplitude) {
  ktest::WavAudio input;
  input.sampleRate = static_cast<uint32_t>(kFeatureRate);
  input.channels = 2;
  const size_t frames = static_cast<size_t>(kFeatureRate / 2);
  const ktest::Signal l = ktest::Sine(leftHz, kFeatureRate, frames, amplitude);
  const ktest::Signal r = ktest::Sine(rightHz != 0 ? rightHz : leftHz, kFeatureRate, frames, amplitude);
  for (size_t i = 0; i < frames; ++i) input.samples.insert(input.samples.end(), {l[i], r[i]});
  return input;
}

// 5.1 with a tone on the left surround only.
ktest::WavAudio LeftSurroundTone(double hz, double amplitude) {
  ktest::WavAudio input;
  input.sampleRate = static_cast<uint32_t>(kFeatureRate);
  input.channels = 6;
  for (double s : ktest::Sine(hz, kFeatureRate, static_cast<size_t>(kFeatureRate / 2), amplitude)) {
    input.samples.insert(input.samples.end(), {0, 0, 0, 0, s, 0});
  }
  return input;
}

// A tone in the middle (both sides alike) and another on the left only.
ktest::WavAudio CentreAndLeftTones(double centreHz, double leftHz, double amplitude) {
  ktest::WavAudio input;
  input.sampleRate = static_cast<uint32_t>(kFeatureRate);
  input.channels = 2;
  const size_t frames = static_cast<size_t>(kFeatureRate / 2);
  const ktest::Signal c = ktest::Sine(centreHz, kFeatureRate, frames, amplitude), l = ktest::Sine(leftHz, kFeatureRate, frames, amplitude);
  for (size_t i = 0; i < frames; ++i) input.samples.insert(input.samples.end(), {c[i] + l[i], c[i]});
  return input;
}

using Slots = std::vector<std::vector<double>>;

class FeatureRoadTest : public ktest::MachineTest {
 public:
  NTSTATUS SetRecord(ULONG id, void* record, ULONG size) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
    if (!filter) return status;
    return filter->Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_SET, record, size);
  }

 protected:
  void TearDown() override {
    machine_.Shutdown();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    MachineTest::TearDown();
  }
  // `startSwitch` names a 4-byte setting set to 1 before the driver starts.
  void Start(const FamilyChoice& family, const std::vector<std::string>& settings, bool withCoefficients = false,
             const std::u16string& startSwitch = {}) {
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    if (withCoefficients) InstallCoefficientFile();
    if (!startSwitch.empty()) machine_.SetSetting(startSwitch, 1);
    ASSERT_TRUE(machine_.PlugAndStart(family, &error)) << error;
    ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, settings, &error)) << error;
  }
  // The FFT virtualizer's filter sets, from our own designs, where the engine
  // looks for them (under the name devices with virtualizer features use, and the usual one).
  static void InstallCoefficientFile() {
    std::vector<std::vector<uint8_t>> records;
    for (const coeffile::FilterSet& set : coeffile::DesignFilterSets()) records.push_back(coeffile::EncodeFilterSet(set));
    const std::vector<uint8_t> file = coeffile::BuildCoefficientFile(records, kCoefficientFileKey);
    for (const char16_t* path : {u"\\SystemRoot\\System32\\FltrKestrel.dll", u"\\SystemRoot\\System32\\KviFltr.dll"}) {
      ASSERT_EQ(ksim::WriteStateFile(path, file.data(), file.size()), STATUS_SUCCESS);
    }
  }
  // Plays the input through the render pin and returns every device slot
  // over a settled stretch (0.2 s to 0.4 s), the machine shut down after.
  // `onPin` runs on the pin before it starts.
  Slots PlayToSlots(const ktest::WavAudio& input, const std::function<void(pcsim::WaveClient&)>& onPin = nullptr) {
    std::string error;
    auto client = kestrel::sim::OpenRenderClient(machine_, input.channels, input.sampleRate, &error, 16, 0);
    EXPECT_TRUE(client) << error;
    if (!client) return {};
    std::vector<uint8_t> pcm;
    for (double s : input.samples) {
      const auto v = static_cast<int16_t>(std::lround(s * 32767));
      pcm.push_back(static_cast<uint8_t>(v & 0xFF));
      pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    client->SetSource(pcsim::BufferSource(pcm, false));
    machine_.Device().ClearOut(kRenderEndpoint);
    if (onPin) onPin(*client);
    EXPECT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ksim::Advance(std::chrono::milliseconds(450));
    client->SetState(KSSTATE_STOP);
    client.reset();
    const ksim::usb::OutRecord& record = machine_.Device().Out(kRenderEndpoint);
    const auto count = static_cast<uint16_t>(record.slots.size());
    const ktest::WavAudio out = kestrel::sim::DecodeRecord(record, kestrel::sim::DeviceChannels(count));
    Slots slots(count);
    const size_t from = static_cast<size_t>(0.2 * kFeatureRate), to = static_cast<size_t>(0.4 * kFeatureRate);
    for (uint16_t c = 0; c < count; ++c) {
      for (size_t n = from; n < to && n < out.Frames(); ++n) slots[c].push_back(out.samples[n * count + c]);
    }
    machine_.Shutdown();
    return slots;
  }
  kestrel::sim::SimMachine machine_;
};

double SlotToneLevel(const Slots& slots, int slot, double hz) {
  if (slots.size() <= static_cast<size_t>(slot) || slots[slot].empty()) return -400;
  return ktest::ToneLevelDb(slots[slot], hz, kFeatureRate);
}

// One feature family: the device's slots with the feature off and on, and
// what must hold between them.
struct FeatureCase {
  const char* name;
  const FamilyChoice& (*family)();
  std::vector<std::string> off, on;
  ktest::WavAudio input;
  std::function<void(FeatureRoadTest&)> switchOn;  // a request --set has no name for
  std::function<void(const Slots& off, const Slots& on)> check;
  bool withCoefficients = false;  // the FFT virtualizers' filter sets installed
  std::u16string startSwitch = {};
};

TEST_F(FeatureRoadTest, EachRoutingFeatureMovesTheToneWhereItShould) {
  const std::vector<FeatureCase> cases = {
      {"upmix spreads stereo to the centre and surrounds",
       R307,
       {"reverb=off", "speakers=6"},
       {"reverb=off", "speakers=6", "upmix=on"},
       Stereo(440, 1000, 0.25),
       nullptr,
       [](const Slots& off, const Slots& on) {
         for (int slot : {kC, kLs, kRs}) EXPECT_LT(SlotToneLevel(off, slot, 440) + SlotToneLevel(off, slot, 1000), 2 * kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kLs, 440), -20.0) << "the left side feeds the left surround";
         EXPECT_LT(SlotToneLevel(on, kLs, 1000), kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kRs, 1000), -20.0) << "the right side feeds the right surround";
         EXPECT_LT(SlotToneLevel(on, kRs, 440), kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kC, 440), -25.0);
         EXPECT_GT(SlotToneLevel(on, kC, 1000), -25.0);
       }},
      {"the filter-bank upmixer spreads stereo to every speaker",
       R307,
       {"reverb=off", "speakers=6"},
       {"reverb=off", "speakers=6", "neo-upmix=on"},
       Stereo(440, 1000, 0.25),
       nullptr,
       [](const Slots& off, const Slots& on) {
         for (int slot : {kC, kLs, kRs}) {
           EXPECT_LT(SlotToneLevel(off, slot, 440) + SlotToneLevel(off, slot, 1000), 2 * kSilentDb) << "slot " << slot;
           EXPECT_GT(std::max(SlotToneLevel(on, slot, 440), SlotToneLevel(on, slot, 1000)), -25.0) << "slot " << slot;
         }
       }},
      {"bass management moves the small speakers' bass to the LFE",
       R307,
       {"reverb=off", "speakers=6", "upmix=on"},
       {"reverb=off", "speakers=6", "upmix=on", "bass-management=on", "bass-corner=250"},
       Stereo(100, 1000, 0.25),
       nullptr,
       [](const Slots& off, const Slots& on) {
         EXPECT_LT(SlotToneLevel(off, kLfe, 100), kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kLfe, 100), -25.0) << "the bass arrives on the LFE";
         EXPECT_LT(SlotToneLevel(on, kLfe, 1000), -60.0) << "and only the bass";
         EXPECT_LT(SlotToneLevel(on, kC, 100), SlotToneLevel(off, kC, 100) - 30.0) << "the small centre loses its bass";
         EXPECT_LT(SlotToneLevel(on, kLs, 100), SlotToneLevel(off, kLs, 100) - 30.0) << "the small surround loses its bass";
         EXPECT_NEAR(SlotToneLevel(on, kC, 1000), SlotToneLevel(off, kC, 1000), 0.5) << "above the corner nothing changes";
       }},
      {"the matrix decoder steers a centred tone to the centre",
       []() -> const FamilyChoice& { return kR307BSurround; },
       {"reverb=off", "speakers=6"},
       {"reverb=off", "speakers=6"},
       Stereo(200, 0, 0.25),
       [](FeatureRoadTest& t) {
         LONG record[5] = {1, 2, 7, 3, 0};  // on, with the engine's default mode words
         EXPECT_EQ(t.SetRecord(KSPROPERTY_DEVCTRL_MATRIX_DECODER, record, sizeof(record)), STATUS_SUCCESS);
       },
       [](const Slots& off, const Slots& on) {
         EXPECT_LT(SlotToneLevel(off, kC, 200), kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kC, 200), -15.0);
         EXPECT_GT(SlotToneLevel(on, kC, 200), SlotToneLevel(on, kL, 200) + 3.0) << "the centre carries most of it";
         EXPECT_LT(SlotToneLevel(on, kL, 200), SlotToneLevel(off, kL, 200) - 3.0) << "the fronts give it up";
       }},
      {"the speaker virtualizer brings a surround to both speakers",
       []() -> const FamilyChoice& { return kR307BSurround; },
       {"reverb=off", "speakers=4"},
       {"reverb=off", "speakers=4", "speaker-virtualizer=on"},
       LeftSurroundTone(1000, 0.25),
       nullptr,
       [](const Slots& off, const Slots& on) {
         EXPECT_GT(SlotToneLevel(off, kL, 1000), -25.0) << "folded down to the left";
         EXPECT_LT(SlotToneLevel(off, kR, 1000), kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kR, 1000), -40.0) << "virtualized, the right speaker carries it too";
         EXPECT_GT(SlotToneLevel(on, kL, 1000), -40.0);
       },
       true},
      {"the headphone virtualizer brings a surround to both ears",
       []() -> const FamilyChoice& { return kR307BSurround; },
       {"reverb=off", "speakers=1"},
       {"reverb=off", "speakers=1", "headphone-virtualizer=on"},
       LeftSurroundTone(1000, 0.25),
       nullptr,
       [](const Slots& off, const Slots& on) {
         EXPECT_LT(SlotToneLevel(off, kR, 1000), kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kR, 1000), -40.0) << "the right ear hears the left surround";
         EXPECT_GT(SlotToneLevel(on, kL, 1000), -40.0);
       },
       true},
      {"the second headphone virtualizer brings a surround to both ears",
       []() -> const FamilyChoice& { return k9112Headphones; },
       {"reverb=off", "speakers=1"},
       {"reverb=off", "speakers=1"},
       LeftSurroundTone(1000, 0.25),
       [](FeatureRoadTest& t) {
         ULONG record[2] = {1, 0};  // enable byte, reserved
         EXPECT_EQ(t.SetRecord(KSPROPERTY_DEVCTRL_VHEADPHONE_V2, record, sizeof(record)), STATUS_SUCCESS);
       },
       [](const Slots& off, const Slots& on) {
         EXPECT_LT(SlotToneLevel(off, kR, 1000), kSilentDb);
         EXPECT_GT(SlotToneLevel(on, kR, 1000), -40.0) << "the right ear hears the left surround";
         EXPECT_GT(SlotToneLevel(on, kL, 1000), -40.0);
       }},
      {"vocal cancel takes out what sits in the middle and keeps the sides",
       R307,
       {"reverb=off", "speakers=4"},
       {"reverb=off", "speakers=4"},
       CentreAndLeftTones(200, 1000, 0.25),
       [](FeatureRoadTest& t) {
         for (ULONG word : {3u, 4u, 0u}) {  // vocal cancel on, at level 100, inside the karaoke group
           ULONG record[2] = {word, word == 4 ? 100u : 1u};
           EXPECT_EQ(t.SetRecord(KSPROPERTY_DEVCTRL_KARAOKE, record, sizeof(record)), STATUS_SUCCESS);
         }
       },
       [](const Slots& off, const Slots& on) {
         EXPECT_GT(SlotToneLevel(off, kL, 200), -20.0);
         EXPECT_LT(SlotToneLevel(on, kL, 200), -60.0) << "the centred tone is gone from the left";
         EXPECT_LT(SlotToneLevel(on, kR, 200), -60.0) << "and from the right";
         EXPECT_GT(SlotToneLevel(on, kL, 1000), -20.0) << "the left-only tone stays";
       },
       false,
       u"KaraokeSupport"},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.family(), c.off, c.withCoefficients, c.startSwitch);
    const Slots off = PlayToSlots(c.input);
    Start(c.family(), c.on, c.withCoefficients, c.startSwitch);
    if (c.switchOn) c.switchOn(*this);
    const Slots on = PlayToSlots(c.input);
    // A slot the device does not run reads as silence (SlotToneLevel gives -400 dB).
    ASSERT_GE(off.size(), 2u);
    ASSERT_GE(on.size(), 2u);
    c.check(off, on);
  }
}

TEST_F(FeatureRoadTest, SmartVolumeNarrowsTheSpreadBetweenLoudAndQuiet) {
  auto level = [&](bool on, double amplitude) {
    Start(k9133, {"reverb=off", on ? "limiter=on" : "limiter=off"});
    return SlotToneLevel(PlayToSlots(Stereo(200, 0, amplitude)), kL, 200);
  };
  const double loudOff = level(false, 0.99), quietOff = level(false, 0.05);
  const double loudOn = level(true, 0.99), quietOn = level(true, 0.05);
  EXPECT_NEAR(loudOff - quietOff, 20 * std::log10(0.99 / 0.05), 0.1) << "off: the levels as played";
  EXPECT_LT(loudOn - quietOn, (loudOff - quietOff) * 0.6) << "on: the spread shrinks";
  EXPECT_GT(quietOn, quietOff + 6.0) << "quiet passages come up";
  EXPECT_LT(loudOn, -0.5) << "loud ones keep headroom";
}

// The output limiter: a tone the equalizer lifts 12 dB past full scale leaves
// the device just under full scale, held rather than clipped.
TEST_F(FeatureRoadTest, TheLimiterHoldsABoostedToneUnderFullScale) {
  auto play = [&](double amplitude) {
    Start(R307(), {"reverb=off", "eq.band0=12"});
    const Slots slots = PlayToSlots(Stereo(60, 0, amplitude));
    return slots.empty() ? std::vector<double>{} : slots[kL];
  };
  const std::vector<double> quiet = play(0.09), loud = play(0.9);
  ASSERT_FALSE(quiet.empty());
  ASSERT_FALSE(loud.empty());
  const double wanted = ktest::ToneLevelDb(quiet, 60, kFeatureRate) + 20.0;  // what the boost asks for at full input
  EXPECT_GT(wanted, 3.0) << "the boost drives the tone past full scale";
  EXPECT_LT(ktest::Peak(loud), 0.99) << "a clipped tone would sit at full scale";
  EXPECT_GT(ktest::ToneLevelDb(loud, 60, kFeatureRate), -1.5) << "held just under full scale";
  EXPECT_LT(ktest::ThdPlusNoise(loud, 60, kFeatureRate).ratioDb, -30.0) << "limited, not clipped";
}

// A DirectSound 3D position sent to a pin's 3D node places a mono source on its side.
TEST_F(FeatureRoadTest, ADirectSound3DPositionPlacesTheSourceOnItsSide) {
  // The 3D node is in the wave filter below OS level 6.
  pcsim::SetPortEventsSupported(true);
  ksim::SetWdmVersion(1, 0x10);
  OsLevelResetCache();
  ktest::WavAudio mono;
  mono.sampleRate = static_cast<uint32_t>(kFeatureRate);
  mono.channels = 1;
  mono.samples = ktest::WhiteNoise(static_cast<size_t>(kFeatureRate / 2), 0.1, 5);
  auto play = [&](FLOAT x) {
    Start(R307(), {"speakers=4"});
    return PlayToSlots(mono, [&](pcsim::WaveClient& client) {
      auto* miniport = static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
      const LONG node = miniport->WaveNodeId(WaveNode3DEffects);
      ASSERT_GE(node, 0);
      // As DirectSound does: a listener for the buffer, then the buffer's position, both under its key.
      ULONG key = 1, allocate = 1;
      EXPECT_EQ(client.Pin().NodeProperty(static_cast<ULONG>(node), KSPROPSETID_DirectSound3DListener, 8,
                                          KSPROPERTY_TYPE_SET, &allocate, sizeof(allocate), nullptr, &key, sizeof(key)),
                STATUS_SUCCESS);
      FLOAT position[3] = {x, 0.0f, 0.0f};
      EXPECT_EQ(client.Pin().NodeProperty(static_cast<ULONG>(node), KSPROPSETID_DirectSound3DBuffer, 1,
                                          KSPROPERTY_TYPE_SET, position, sizeof(position), nullptr, &key, sizeof(key)),
                STATUS_SUCCESS);
    });
  };
  const Slots ahead = play(0.0f), right = play(4.0f), left = play(-4.0f);
  ASSERT_GE(ahead.size(), 2u);
  ASSERT_GE(right.size(), 2u);
  ASSERT_GE(left.size(), 2u);
  auto db = [](const std::vector<double>& slot) { return ktest::AmplitudeToDb(ktest::Rms(slot)); };
  EXPECT_NEAR(db(ahead[kL]), db(ahead[kR]), 0.1) << "straight ahead: both sides alike";
  EXPECT_GT(db(ahead[kL]), -40.0);
  EXPECT_GT(db(right[kR]), db(right[kL]) + 20.0) << "from the right: the right side";
  EXPECT_GT(db(left[kL]), db(left[kR]) + 20.0) << "from the left: the left side";
  EXPECT_LT(db(right[kR]), db(ahead[kR])) << "4 m away is quieter than at the listener";
}

// Item 17's input levels follow the input volume filter while a program records.
TEST_F(FeatureRoadTest, TheLevelMeterShowsARecordedTonesPeak) {
  Start(R307(), {});
  struct Meters {
    ULONG channels;
    SHORT output[8];
    SHORT input[2];
  };
  auto read = [&] {
    Meters m = {};
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
    EXPECT_TRUE(filter);
    if (filter) {
      EXPECT_EQ(filter->Property(KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_LEVEL_METERS, KSPROPERTY_TYPE_GET, &m,
                                 sizeof(m)),
                STATUS_SUCCESS);
    }
    return m;
  };
  const Meters idle = read();
  EXPECT_EQ(idle.input[0], 0);
  EXPECT_EQ(idle.input[1], 0);

  const double amplitude = 0.5;
  ktest::WavAudio tone = Stereo(1000, 0, amplitude);
  kestrel::sim::CaptureSettings settings;
  settings.input = tone;
  settings.progressEvery = 0.1;
  std::vector<Meters> during;
  kestrel::sim::CaptureReport report;
  std::string error;
  ASSERT_TRUE(kestrel::sim::RunCapture(
      machine_, settings, [&](double seconds, double) { if (seconds > 0.15 && seconds < 0.45) during.push_back(read()); },
      &report, &error))
      << error;
  ASSERT_FALSE(during.empty());
  // The filter's gain at 0 dB is 0.9999848, so the peak is the tone's to within a step or two.
  const double expected = amplitude * 32767;
  for (const Meters& m : during) {
    EXPECT_NEAR(m.input[0], expected, 0.002 * expected);
    EXPECT_EQ(m.input[1], m.input[0]);
  }
  EXPECT_EQ(read().input[0], 0) << "nothing captures once the program stops";
}

}  // namespace
