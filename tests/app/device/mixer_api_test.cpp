// The wave-mixer layer: the balance math and the display-name rules as
// tables; opening by name, line lookup, "Monitoring", option controls and
// the record source on mixers of the test's own shape; and volume, mute and
// the record source on the real mixer of the R307's topology.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/device/mixer_api.h"
#include "app/device/mixer_func.h"
#include "tests/app/device/fake_wave_mixer.h"
#include "tests/sdk/core/sdk_fixture.h"
#include "tests/support/win32_fixture.h"

namespace {

using mixertest::FakeControl;
using mixertest::FakeDestination;
using mixertest::FakeLine;
using mixertest::FakeModel;
using mixertest::FakeWaveMixer;

TEST(MixerBalance, VolumeAndBalanceToChannelsAndBack) {
  const struct {
    int volume, balance;
    DWORD left, right;
  } writes[] = {
      {40000, 50, 40000, 40000},
      {40000, 100, 0, 40000},
      {40000, 25, 40000, 20000},
      {65535, 75, 32767, 65535},
      {40000, 0, 40000, 0},
      {0, 80, 0, 0},
      // A balance outside 0..100 is taken as its nearest end, never a negative channel.
      {40000, 150, 0, 40000},
      {40000, -20, 40000, 0},
  };
  for (const auto& w : writes) {
    DWORD left = 1, right = 1;
    CMixerApi::BalanceToChannels(w.volume, w.balance, &left, &right);
    EXPECT_EQ(left, w.left) << w.volume << "/" << w.balance;
    EXPECT_EQ(right, w.right) << w.volume << "/" << w.balance;
  }
  const struct {
    LONG left, right;
    int volume, balance;
  } reads[] = {
      {32767, 65535, 65535, 75}, {65535, 32767, 65535, 25}, {0, 0, 0, 50},
      {40000, 40000, 40000, 50}, {0, 40000, 40000, 100},    {40000, 0, 40000, 0},
      {65535, 64880, 65535, 50},
  };
  for (const auto& r : reads) {
    int volume = -5, balance = -5;
    CMixerApi::ChannelsToBalance(r.left, r.right, &volume, &balance);
    EXPECT_EQ(volume, r.volume) << r.left << "/" << r.right;
    EXPECT_EQ(balance, r.balance) << r.left << "/" << r.right;
  }
}

TEST(MixerNames, LineNamesByTypeForPlaybackAndRecord) {
  const struct {
    DWORD type;
    const char* system;
    const char* playback;
    const char* record;
  } rows[] = {
      {0x1000, "SPDIF IN", "SPDIF IN", "SPDIF In"},
      {0x1000, "spdif in", "spdif in", "SPDIF In"},
      {0x1000, "Undefined Input", "Undefined Input", "Undef"},
      {0x1001, "Digital", "-", "SPDIF In"},
      {0x1002, "Line", "Line In", "Line In"},
      {0x1003, "Front Mic In", "MIC", "Front Mic"},
      {0x1003, "front mic", "MIC", "MIC"},
      {0x1004, "Synth", "SW", "SW in"},
      {0x1005, "CD Audio", "CD", "CD In"},
      {0x1006, "Phone", "", ""},
      {0x1007, "PC Speaker", "", ""},
      {0x1008, "Wave", "Wave", "Wave"},
      {0x1009, "Aux", "", ""},
      {0x100A, "Stereo Mix", "-", "Mix"},
      {0x100A, "stereo mix", "-", "stereo mix"},
      {0x100A, "Analog Loopback In", "-", "Analog Loopb"},
      {0x100B, "Other", "", ""},
      {0x0004, "Speakers", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CMixerFunc::getLineNameByType(7, row.type, row.system, TRUE), row.playback) << row.system;
    EXPECT_EQ(CMixerFunc::getLineNameByType(7, row.type, row.system, FALSE), row.record) << row.system;
  }
  EXPECT_EQ(CMixerFunc::getLineNameByType(7, 0x100A, nullptr, FALSE), "");
}

TEST(MixerNames, OnlyKnownAnalogRecordLinesAreShown) {
  const struct {
    DWORD type;
    const char* name;
    BOOL shown;
  } rows[] = {
      {0x100A, "Stereo Mix", TRUE},
      {0x100A, "aux in", TRUE},
      {0x100A, "ALT Loopback", TRUE},
      {0x100A, "FRONT MIC", TRUE},
      {0x100A, "Rear Line", FALSE},
      {0x100A, "Mono Out", FALSE},
      // Names shorter than a prefix are compared over their own length.
      {0x100A, "St", TRUE},
      {0x1003, "Rear Line", TRUE},
      {0x1002, "anything", TRUE},
  };
  for (const auto& row : rows) EXPECT_EQ(CMixerFunc::IsLineShown(row.type, row.name), row.shown) << row.name;
}

TEST(MixerNames, CaptureEndpointNamesByFormFactor) {
  const struct {
    int formFactor;
    const char* system;
    const char* name;  // null: no name given
  } rows[] = {
      {1, "x", "Speakers"},
      {2, "ATAPI CD-ROM", "CD In"},
      {2, "Rear Line", "Line In"},
      {3, "x", "HP"},
      {4, "Front Mic", "Front Mic"},
      {4, "front mic", "MIC"},
      {5, "x", "Headset"},
      {6, "x", "Handset"},
      {7, "x", "Digital"},
      {8, "x", "SPDIF In"},
      {9, "x", "HDMI"},
      {10, "Stereo Mix", "Mix"},
      {10, "alt in", "ALT"},
      {10, "AUX", "Aux"},
      {10, "cd player", "CD In"},
      {10, "Aux Stereo", "Mix"},
      {10, "Wave", nullptr},
      {0, "Stereo Mix", nullptr},
      {11, "Stereo Mix", nullptr},
  };
  for (const auto& row : rows) {
    std::string name = "unchanged";
    EXPECT_EQ(CMixerFunc::GetEndpointInputName(nullptr, row.formFactor, row.system, &name), row.name != nullptr)
        << row.formFactor << " " << row.system;
    EXPECT_EQ(name, row.name != nullptr ? row.name : "unchanged") << row.formFactor << " " << row.system;
  }
}

// ---- Mixers of the test's own shape ----------------------------------------------------------------

class FakeMixerTest : public ktest::Win32Test {
 protected:
  static FakeLine Source(DWORD type, const char* name, std::vector<FakeControl> controls, DWORD channels = 2) {
    FakeLine line;
    line.type = type;
    line.name = name;
    line.channels = channels;
    line.controls = std::move(controls);
    return line;
  }
  static FakeDestination Destination(DWORD type, std::vector<FakeLine> sources, std::vector<FakeControl> controls) {
    FakeDestination d;
    d.line = Source(type, type == CMixerApi::kWaveIn ? "Recording" : "Volume", std::move(controls));
    d.sources = std::move(sources);
    return d;
  }
  static FakeControl Mux() { return {MIXERCONTROL_CONTROLTYPE_MUX, "Mux", 0, {}}; }
  // Speakers (line, mono microphone, wave) and wave in of `recordLines` line sources.
  static FakeModel TwoDestinations(int recordLines = 3) {
    FakeModel model;
    model.destinations.push_back(Destination(
        CMixerApi::kSpeakers,
        {Source(0x1002, "Line", {mixertest::Volume(), mixertest::Mute()}),
         Source(0x1003, "Mic", {mixertest::Volume(30000), mixertest::Mute(1)}, 1), Source(0x1008, "Wave", {}),
         Source(0x1009, "Surround", {mixertest::Volume(20000, 20000)}, 6)},
        {mixertest::Volume()}));
    std::vector<FakeLine> record;
    for (int i = 0; i < recordLines; ++i) {
      record.push_back(Source(0x1002, ("In" + std::to_string(i)).c_str(), {mixertest::Volume()}));
    }
    model.destinations.push_back(Destination(CMixerApi::kWaveIn, record, {Mux()}));
    return model;
  }
  HMIXER Open(FakeModel model) {
    fake_ = std::make_unique<FakeWaveMixer>(std::move(model));
    HMIXER mixer = nullptr;
    EXPECT_TRUE(CMixerApi::OpenMixerByName(&mixer, nullptr, nullptr));
    return mixer;
  }
  void TearDown() override {
    fake_.reset();
    ktest::Win32Test::TearDown();
  }
  std::unique_ptr<FakeWaveMixer> fake_;
};

TEST_F(FakeMixerTest, OpensTheMixerByItsNameElseTheFirst) {
  const std::string longName = "Kestrel USB Audio Device Seven Point One";  // 40 characters
  ASSERT_EQ(longName.size(), 40u);
  FakeModel model;
  model.products = {"Realtek HD Audio", longName, "USB Audio"};
  FakeWaveMixer fake(model);
  const struct {
    const char* name;
    int id;
  } rows[] = {
      {nullptr, 0},
      {"USB Audio", 2},
      {"usb AUDIO", 2},
      {"Realtek HD Audio", 0},
      {longName.c_str(), 1},  // its product name is the first 31 characters
      {"Kestrel USB Audio Device Seven Point Two", 1},
      {"kestrel usb audio device seven point one", 0},  // a long name's beginning compares case and all
      {"Kestrel USB Audio Device Seven", 0},
      {"no such mixer", 0},
  };
  for (const auto& row : rows) {
    HMIXER mixer = nullptr;
    ASSERT_TRUE(CMixerApi::OpenMixerByName(&mixer, nullptr, row.name)) << (row.name ? row.name : "null");
    EXPECT_EQ(FakeWaveMixer::Model().openedId, row.id) << (row.name ? row.name : "null");
    EXPECT_EQ(FakeWaveMixer::Model().openedFlags, 0u);
    EXPECT_TRUE(CMixerApi::CloseMixer(&mixer));
    EXPECT_EQ(mixer, nullptr);
  }
  HMIXER mixer = nullptr;
  const HWND window = reinterpret_cast<HWND>(0x1234);
  ASSERT_TRUE(CMixerApi::OpenMixerByName(&mixer, window, "USB Audio"));
  EXPECT_EQ(FakeWaveMixer::Model().openedFlags, static_cast<DWORD>(CALLBACK_WINDOW));
  EXPECT_EQ(FakeWaveMixer::Model().openedCallback, reinterpret_cast<DWORD_PTR>(window));
  EXPECT_TRUE(CMixerApi::CloseMixer(&mixer));
  EXPECT_FALSE(CMixerApi::CloseMixer(&mixer)) << "a null slot";
  EXPECT_FALSE(CMixerApi::CloseMixer(nullptr));
  EXPECT_EQ(FakeWaveMixer::Model().closes, FakeWaveMixer::Model().opens);
}

TEST_F(FakeMixerTest, NoMixerOpensNothing) {
  FakeModel none;
  none.products.clear();
  FakeWaveMixer fake(none);
  HMIXER mixer = reinterpret_cast<HMIXER>(0x55);
  EXPECT_FALSE(CMixerApi::OpenMixerByName(&mixer, nullptr, "USB Audio"));
  EXPECT_EQ(mixer, nullptr);
}

TEST_F(FakeMixerTest, LinesOfADestinationByTypeAndId) {
  HMIXER mixer = Open(TwoDestinations(4));
  DWORD count = 99;
  ASSERT_TRUE(CMixerApi::GetLineControlCount(mixer, CMixerApi::kSpeakers, &count));
  EXPECT_EQ(count, 4u);
  ASSERT_TRUE(CMixerApi::GetLineControlCount(mixer, CMixerApi::kWaveIn, &count));
  EXPECT_EQ(count, 4u);
  count = 99;
  EXPECT_FALSE(CMixerApi::GetLineControlCount(mixer, MIXERLINE_COMPONENTTYPE_DST_HEADPHONES, &count));
  EXPECT_EQ(count, 0u) << "cleared first";
  count = 99;
  EXPECT_FALSE(CMixerApi::GetLineControlCount(nullptr, CMixerApi::kSpeakers, &count));
  EXPECT_EQ(count, 0u);

  char names[5][MIXER_SHORT_NAME_CHARS] = {"x", "x", "x", "x", "x"};
  DWORD ids[5] = {7, 7, 7, 7, 7}, types[5] = {7, 7, 7, 7, 7};
  ASSERT_TRUE(CMixerApi::GetLineControlInfo(mixer, CMixerApi::kSpeakers, 5, names, ids, types));
  EXPECT_STREQ(names[1], "Mic");
  EXPECT_EQ(ids[2], 2u);
  EXPECT_EQ(types[0], 0x1002u);
  EXPECT_STREQ(names[3], "Surround");
  EXPECT_STREQ(names[4], "x") << "past the connections: untouched";
  EXPECT_EQ(ids[4], 7u);
  ASSERT_TRUE(CMixerApi::GetLineControlInfo(mixer, CMixerApi::kWaveIn, 2, names, ids, types));
  EXPECT_STREQ(names[1], "In1");
  EXPECT_EQ(ids[1], 0x10001u);
  EXPECT_STREQ(names[2], "Wave") << "n bounds the reads";
  EXPECT_FALSE(CMixerApi::GetLineControlInfo(mixer, CMixerApi::kWaveIn, 2, nullptr, ids, types));
  EXPECT_FALSE(CMixerApi::GetLineControlInfo(mixer, CMixerApi::kWaveIn, 2, names, nullptr, types));

  MIXERLINEA line = {};
  ASSERT_TRUE(CMixerApi::GetSourceLine(mixer, CMixerApi::kWaveIn, 0x10003, &line));
  EXPECT_STREQ(line.szShortName, "In3");
  EXPECT_FALSE(CMixerApi::GetSourceLine(mixer, CMixerApi::kSpeakers, 0x10003, &line)) << "another destination's";
  EXPECT_FALSE(CMixerApi::GetSourceLine(mixer, CMixerApi::kWaveIn, 0x10004, &line));
  CMixerApi::CloseMixer(&mixer);
}

TEST_F(FakeMixerTest, VolumeWithBalanceOnStereoAndMonoLines) {
  HMIXER mixer = Open(TwoDestinations());
  int volume = 40000, balance = 25;
  ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, TRUE, 0, &volume, &balance));
  EXPECT_EQ(FakeWaveMixer::Control(0, MIXERCONTROL_CONTROLTYPE_VOLUME)->values, (std::vector<DWORD>{40000, 20000}));
  volume = balance = 0;
  ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, FALSE, 0, &volume, &balance));
  EXPECT_EQ(volume, 40000);
  EXPECT_EQ(balance, 25);

  // The microphone has one channel: no balance, the volume as it is.
  ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, FALSE, 1, &volume, &balance));
  EXPECT_EQ(volume, 30000);
  EXPECT_EQ(balance, CMixerApi::kNoBalance);
  volume = 1234, balance = 0;
  ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, TRUE, 1, &volume, &balance));
  EXPECT_EQ(FakeWaveMixer::Control(1, MIXERCONTROL_CONTROLTYPE_VOLUME)->values, (std::vector<DWORD>{1234}));

  // A line of six channels: its buffers hold all six; no balance.
  ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, FALSE, 3, &volume, &balance));
  EXPECT_EQ(volume, 20000);
  EXPECT_EQ(balance, CMixerApi::kNoBalance);
  volume = 3000, balance = 10;
  ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, TRUE, 3, &volume, &balance));
  EXPECT_EQ(FakeWaveMixer::Control(3, MIXERCONTROL_CONTROLTYPE_VOLUME)->values, std::vector<DWORD>(6, 3000));

  volume = balance = 77;
  EXPECT_FALSE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, FALSE, 2, &volume, &balance))
      << "the wave line has no volume";
  EXPECT_EQ(volume, 77);
  EXPECT_FALSE(CMixerApi::SetLineControlVolume(mixer, CMixerApi::kSpeakers, FALSE, 0x10000, &volume, &balance))
      << "a record line";
  EXPECT_FALSE(CMixerApi::SetLineControlVolume(nullptr, CMixerApi::kSpeakers, FALSE, 0, &volume, &balance));

  int mute = -1;
  ASSERT_TRUE(CMixerApi::SetPlaybackLineMute(mixer, FALSE, 1, &mute));
  EXPECT_EQ(mute, 1);
  mute = 0;
  ASSERT_TRUE(CMixerApi::SetPlaybackLineMute(mixer, TRUE, 1, &mute));
  EXPECT_EQ(FakeWaveMixer::Control(1, MIXERCONTROL_CONTROLTYPE_MUTE)->values, (std::vector<DWORD>{0}));
  EXPECT_FALSE(CMixerApi::SetPlaybackLineMute(mixer, FALSE, 2, &mute)) << "no mute control";
  CMixerApi::CloseMixer(&mixer);
}

TEST_F(FakeMixerTest, MonitoringAndOptionControlsByLine) {
  FakeModel model = TwoDestinations(0);
  const struct {
    std::vector<FakeControl> controls;
    int monitoring;  // -1: none
    BOOL options;
  } rows[] = {
      {{mixertest::Volume(), mixertest::Mute()}, -1, FALSE},
      {{mixertest::Volume(), mixertest::Switch("Monitoring", 1)}, 1, FALSE},
      {{mixertest::Switch("MONITORING", 0), mixertest::Switch("Mic Boost")}, 0, TRUE},
      // A monitor switch of several items: its buffer holds every item.
      {{mixertest::Volume(), mixertest::Switch("monitoring", 1, 6)}, 1, FALSE},
      {{mixertest::Switch("Monitor")}, -1, TRUE},
      {{}, -1, FALSE},
  };
  for (const auto& row : rows) model.destinations[1].sources.push_back(Source(0x1003, "Mic", row.controls));
  HMIXER mixer = Open(model);
  for (size_t i = 0; i < std::size(rows); ++i) {
    MIXERLINEA line = {};
    const DWORD id = 0x10000u | static_cast<DWORD>(i);
    ASSERT_TRUE(CMixerApi::GetSourceLine(mixer, CMixerApi::kWaveIn, id, &line));
    int value = 42;
    EXPECT_EQ(CMixerApi::SetMonitoring(mixer, line, FALSE, &value), rows[i].monitoring >= 0) << i;
    EXPECT_EQ(value, rows[i].monitoring >= 0 ? rows[i].monitoring : 42) << i;
    EXPECT_EQ(CMixerApi::HasAdvanceControls(mixer, line), rows[i].options) << i;
    if (rows[i].monitoring < 0) continue;
    int flipped = rows[i].monitoring ? 0 : 1;
    ASSERT_TRUE(CMixerApi::SetMonitoring(mixer, line, TRUE, &flipped)) << i;
    const FakeControl* control = nullptr;
    for (const FakeControl& c : FakeWaveMixer::Line(id)->controls) {
      if (CMixerFunc::EqualsNoCase(c.name.c_str(), "Monitoring")) control = &c;
    }
    ASSERT_NE(control, nullptr);
    for (DWORD v : control->values) EXPECT_EQ(v, static_cast<DWORD>(flipped)) << i;
  }
  MIXERLINEA line = {};
  int value = 0;
  EXPECT_FALSE(CMixerApi::SetMonitoring(nullptr, line, FALSE, &value));
  EXPECT_FALSE(CMixerApi::HasAdvanceControls(nullptr, line));
  CMixerApi::CloseMixer(&mixer);
}

// The selection buffers follow the multiplexer's item count: a source past
// the twentieth is selected and read back like any other.
TEST_F(FakeMixerTest, RecordSourceOfAnyItemCount) {
  for (int sources : {2, 5, 25, 40}) {
    HMIXER mixer = Open(TwoDestinations(sources));
    const DWORD muxId = FakeWaveMixer::Model().destinations[1].line.controls[0].id;
    for (int pick : {sources - 1, 0, sources / 2}) {
      DWORD lineId = 0x10000u | static_cast<DWORD>(pick);
      ASSERT_TRUE(CMixerApi::SetRecordSource(mixer, TRUE, &lineId)) << sources << "/" << pick;
      const std::vector<DWORD>& values = FakeWaveMixer::FindControl(muxId)->values;
      ASSERT_EQ(values.size(), static_cast<size_t>(sources));
      for (int i = 0; i < sources; ++i) EXPECT_EQ(values[i], i == pick ? 1u : 0u) << sources << "/" << pick;
      DWORD read = 0;
      ASSERT_TRUE(CMixerApi::SetRecordSource(mixer, FALSE, &read));
      EXPECT_EQ(read, lineId);
    }
    CMixerApi::CloseMixer(&mixer);
    fake_.reset();
  }
}

TEST_F(FakeMixerTest, ARecordDestinationOfOneSourceIsSelectedByWritingOne) {
  HMIXER mixer = Open(TwoDestinations(1));
  const DWORD muxId = FakeWaveMixer::Model().destinations[1].line.controls[0].id;
  FakeWaveMixer::FindControl(muxId)->values = {0};
  DWORD lineId = 0x4242;
  ASSERT_TRUE(CMixerApi::SetRecordSource(mixer, TRUE, &lineId));
  EXPECT_EQ(FakeWaveMixer::FindControl(muxId)->values, (std::vector<DWORD>{1}));
  ASSERT_TRUE(CMixerApi::SetRecordSource(mixer, FALSE, &lineId));
  EXPECT_EQ(lineId, 0x4242u) << "reading leaves the line id as it was";
  CMixerApi::CloseMixer(&mixer);
}

TEST_F(FakeMixerTest, NoRecordSourceWithoutAWaveInMultiplexer) {
  FakeModel model = TwoDestinations(3);
  model.destinations[1].line.controls.clear();
  HMIXER mixer = Open(model);
  DWORD lineId = 5;
  EXPECT_FALSE(CMixerApi::SetRecordSource(mixer, FALSE, &lineId));
  EXPECT_FALSE(CMixerApi::SetRecordSource(mixer, TRUE, &lineId));
  EXPECT_FALSE(CMixerApi::SetRecordSource(nullptr, FALSE, &lineId));
  EXPECT_EQ(lineId, 5u);
  CMixerApi::CloseMixer(&mixer);
}

// ---- The real mixer of the R307 ----------------------------------------------------------------------

class DeviceMixerTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    MIXERCAPSA caps = {};
    ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    name_ = caps.szPname;
    ASSERT_TRUE(CMixerApi::OpenMixerByName(&mixer_, nullptr, name_.c_str()));
  }
  void TearDown() override {
    CMixerApi::CloseMixer(&mixer_);
    SdkTest::TearDown();
  }
  // A second opener's view: what the driver reports now.
  static DWORD DriverRecordSource() {
    HMIXER other = nullptr;
    EXPECT_TRUE(CMixerApi::OpenMixerByName(&other, nullptr, nullptr));
    DWORD lineId = 0xBAD;
    EXPECT_TRUE(CMixerApi::SetRecordSource(other, FALSE, &lineId));
    CMixerApi::CloseMixer(&other);
    return lineId;
  }
  std::string name_;
  HMIXER mixer_ = nullptr;
};

TEST_F(DeviceMixerTest, LinesVolumesAndMutesOfTheDevice) {
  DWORD playback = 0, record = 0;
  ASSERT_TRUE(CMixerApi::GetLineControlCount(mixer_, CMixerApi::kSpeakers, &playback));
  ASSERT_TRUE(CMixerApi::GetLineControlCount(mixer_, CMixerApi::kWaveIn, &record));
  EXPECT_EQ(playback, 3u);
  EXPECT_EQ(record, 5u);
  char names[3][MIXER_SHORT_NAME_CHARS] = {};
  DWORD ids[3] = {}, types[3] = {};
  ASSERT_TRUE(CMixerApi::GetLineControlInfo(mixer_, CMixerApi::kSpeakers, 3, names, ids, types));
  EXPECT_EQ(types[0], static_cast<DWORD>(MIXERLINE_COMPONENTTYPE_SRC_LINE));

  // Volume and balance through the driver's node and back, within one step of the node.
  for (const auto& [volume, balance] : std::vector<std::pair<int, int>>{{65535, 50}, {65535, 75}, {40000, 20}}) {
    int v = volume, b = balance;
    ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer_, CMixerApi::kSpeakers, TRUE, ids[0], &v, &b));
    v = b = -7;
    ASSERT_TRUE(CMixerApi::SetLineControlVolume(mixer_, CMixerApi::kSpeakers, FALSE, ids[0], &v, &b));
    EXPECT_NEAR(v, volume, 1200) << volume << "/" << balance;
    EXPECT_NEAR(b, balance, 2) << volume << "/" << balance;
  }
  for (int mute : {1, 0}) {
    int m = mute;
    ASSERT_TRUE(CMixerApi::SetPlaybackLineMute(mixer_, TRUE, ids[1], &m));
    m = -1;
    ASSERT_TRUE(CMixerApi::SetPlaybackLineMute(mixer_, FALSE, ids[1], &m));
    EXPECT_EQ(m, mute);
  }
  int m = 0;
  EXPECT_FALSE(CMixerApi::SetPlaybackLineMute(mixer_, FALSE, ids[2], &m)) << "the wave line has no mute";
}

TEST_F(DeviceMixerTest, RecordSourceMonitorsAndOptionsOfTheDevice) {
  char names[5][MIXER_SHORT_NAME_CHARS] = {};
  DWORD ids[5] = {}, types[5] = {};
  ASSERT_TRUE(CMixerApi::GetLineControlInfo(mixer_, CMixerApi::kWaveIn, 5, names, ids, types));
  for (int i : {4, 2, 0, 1, 3}) {
    DWORD lineId = ids[i];
    ASSERT_TRUE(CMixerApi::SetRecordSource(mixer_, TRUE, &lineId)) << names[i];
    EXPECT_EQ(DriverRecordSource(), ids[i]) << names[i];
  }
  for (int i = 0; i < 5; ++i) {
    MIXERLINEA line = {};
    ASSERT_TRUE(CMixerApi::GetSourceLine(mixer_, CMixerApi::kWaveIn, ids[i], &line));
    int monitor = 0;
    EXPECT_FALSE(CMixerApi::SetMonitoring(mixer_, line, FALSE, &monitor)) << "the R307 has none";
    // Only the microphone has a control beyond volume and mute (its boost switch).
    EXPECT_EQ(CMixerApi::HasAdvanceControls(mixer_, line), types[i] == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)
        << names[i];
  }
}

}  // namespace
