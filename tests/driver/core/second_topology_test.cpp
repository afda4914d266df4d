// Function B's topology: the graph a source set gives, the software gains its
// volume, mute and selector nodes set, and what the node handlers answer and refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/level_conversions.h"
#include "tests/driver/core/second_wave_miniport_fixture.h"

namespace secondtest {
namespace {

using wavetest::CFakeControl;

using wavetest::Db;

// Adds readable views of the built topology descriptor, so tests can compare whole lists instead
// of walking pins and nodes themselves.
class SecondTopologyTest : public SecondMiniportTest {
 protected:
  // Names each pin "P" plus its pin kind and each node "N" plus the key of its node value, so that
  // wavetest::Connections prints links from key to key.
  std::vector<std::string> Graph() {
    const wavetest::GraphNames names = {
        [this](ULONG pin) { return "P" + std::to_string(PinKindAt(pin)); },
        [this](ULONG node) {
          CNodeValue* v = miniport_->NodeValues()->FindByNode(node);
          // A node with no node value prints as "N?", so a graph comparison fails visibly instead
          // of crashing.
          return v ? "N" + std::to_string(v->Key()) : std::string("N?");
        }};
    return wavetest::Connections(*topology_, names);
  }
  // Returns keys in node-index order. It assumes every node index has a node value, because
  // FindByNode's result is used without a check.
  std::vector<ULONG> NodeKeys() {
    std::vector<ULONG> keys;
    for (ULONG n = 0; n < topology_->NodeCount; ++n) keys.push_back(miniport_->NodeValues()->FindByNode(n)->Key());
    return keys;
  }
  // Returns pin kinds in pin-index order, e.g. {0, 1, 4, 13, 14} for a build with sources 0 and 3.
  std::vector<ULONG> PinKinds() {
    std::vector<ULONG> kinds;
    for (ULONG p = 0; p < topology_->PinCount; ++p) kinds.push_back(PinKindAt(p));
    return kinds;
  }
};

TEST_F(SecondTopologyTest, LineWithMixerPathAndMicrophoneWithout) {
  // Builds with sources {0, 3}, mixer path 0 only, and no device controls.
  ASSERT_EQ(Build({{0, 3}, {0}, {}}), STATUS_SUCCESS);
  EXPECT_EQ(PinKinds(), (std::vector<ULONG>{0, 1, 4, 13, 14}));
  EXPECT_EQ(NodeKeys(), (std::vector<ULONG>{0, 9, 1, 10, 23, 42, 26, 21, 8, 19, 22}));
  // The number after a colon is the input taken on a node with several inputs. For example,
  // N26>N22:4 is what Select(4) picks, and N23>N22:1 is what Select(1) picks.
  EXPECT_EQ(Graph(), (std::vector<std::string>{"P0>N0", "N0>N9", "N9>N21:1", "P1>N1", "N1>N10", "N10>N21:2", "P1>N23",
                                               "N23>N22:1", "P4>N42", "N42>N26", "N26>N22:4", "N21>N8", "N8>N19",
                                               "N19>P13", "N22>P14"}));
  EXPECT_TRUE(wavetest::GraphProblems(*topology_).empty());
  // Keys 33 to 35 still get node values in this build, but no node, so their values exist without
  // appearing in the graph.
  for (ULONG key : {33u, 34u, 35u}) {
    CNodeValue* value = nullptr;
    ASSERT_EQ(miniport_->NodeValues()->FindByKey(key, &value), STATUS_SUCCESS);
    EXPECT_EQ(value->NodeIndex(), TOPOLOGY_NO_NODE) << key;
  }
  ULONG pins[6];
  // Six connection pins. The third and sixth have no connection in this build, and the fourth and
  // fifth are pins 0 and 4.
  ASSERT_EQ(private_->GetConnectionPins(&pins[0], &pins[1], &pins[2], &pins[3], &pins[4], &pins[5]), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<ULONG>(pins, pins + 6),
            (std::vector<ULONG>{SecondPinRenderBridge, SecondPinCaptureBridge, CONNECTION_PIN_NONE, 0, 4,
                                CONNECTION_PIN_NONE}));
}

TEST_F(SecondTopologyTest, EverySourceGivesASoundGraphWithinTheLimits) {
  // All sources with every mixer path, and again with none: each node on a
  // path from an input to an output, no selector or sum input used twice.
  for (bool mixers : {true, false}) {
    // Eleven source keys, built once with all six mixer paths and once with none.
    SecondFunction f;
    f.Sources = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13};
    if (mixers) f.Mixers = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(Build(f), STATUS_SUCCESS);
    const std::vector<std::string> problems = wavetest::GraphProblems(*topology_);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    // Both builds expect the same pin kinds, so mixer paths add nodes and links but no pins.
    EXPECT_EQ(PinKinds(), (std::vector<ULONG>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 12, 15}));
    EXPECT_LE(topology_->NodeCount, ULONG{TOPOLOGY_MAX_NODES});
    EXPECT_LE(topology_->ConnectionCount, ULONG{TOPOLOGY_MAX_CONNECTIONS});
    const std::vector<std::string> graph = Graph();
    // These links must be present in both builds, so none of them depends on a mixer path.
    for (const char* link : {"P7>N31", "N31>N22:9", "P8>N32", "N32>N22:10", "N59>N22:7", "N67>P15"}) {
      EXPECT_NE(std::find(graph.begin(), graph.end(), link), graph.end()) << link;
    }
  }
}

TEST_F(SecondTopologyTest, PlaybackGainFollowsWaveAndMasterVolumeAndMutes) {
  ASSERT_EQ(Build({{0}, {0}, {}}), STATUS_SUCCESS);
  // Before any set the play gain is that of 0 dB.
  EXPECT_EQ(miniport_->m_PlayGainL, VolumeDbToLinear(0));
  // Channel -1 sets both wave channels to -10 dB. Channel 0 on the master sets only its left
  // channel to -6 dB, so left adds up to -16 dB (about 0.1585 linear) and right stays at -10 dB.
  ASSERT_EQ(SetLevel(SECOND_KEY_WAVE_VOLUME, -1, Db(-10)), STATUS_SUCCESS);
  ASSERT_EQ(SetLevel(SECOND_KEY_MASTER_VOLUME, 0, Db(-6)), STATUS_SUCCESS);
  EXPECT_FLOAT_EQ(miniport_->m_PlayGainL, VolumeDbToLinear(Db(-16)));
  EXPECT_FLOAT_EQ(miniport_->m_PlayGainR, VolumeDbToLinear(Db(-10))) << "the master's right channel stays at 0 dB";
  EXPECT_NEAR(miniport_->m_PlayGainL, 0.1585f, 0.002f) << "-16 dB";
  // Master mute on both channels zeroes both gains, whatever the levels are.
  ASSERT_EQ(SetMute(SECOND_KEY_MASTER_MUTE, -1, 1), STATUS_SUCCESS);
  EXPECT_EQ(miniport_->m_PlayGainL, 0.0f);
  EXPECT_EQ(miniport_->m_PlayGainR, 0.0f);
  ASSERT_EQ(SetMute(SECOND_KEY_MASTER_MUTE, -1, 0), STATUS_SUCCESS);
  // Master is unmuted first, so only the wave mute on channel 1, the right, acts.
  ASSERT_EQ(SetMute(SECOND_KEY_WAVE_MUTE, 1, 1), STATUS_SUCCESS);
  EXPECT_GT(miniport_->m_PlayGainL, 0.0f);
  EXPECT_EQ(miniport_->m_PlayGainR, 0.0f) << "the wave mute silences its channel";
}

TEST_F(SecondTopologyTest, RecordGainFollowsTheSelectedSourcesRecordVolume) {
  ASSERT_EQ(Build({{0, 3}, {0}, {}}), STATUS_SUCCESS);
  ASSERT_EQ(Select(4), STATUS_SUCCESS);  // the microphone, key 26
  // Channel -1 sets both channels; with the microphone selected, both record gains follow it.
  ASSERT_EQ(SetLevel(26, -1, Db(-6)), STATUS_SUCCESS);
  EXPECT_FLOAT_EQ(miniport_->m_RecGainL, VolumeDbToLinear(Db(-6)));
  EXPECT_FLOAT_EQ(miniport_->m_RecGainR, VolumeDbToLinear(Db(-6)));
  // Key 23 is the record volume behind selector input 1, so while input 4 is selected it must
  // leave the gain alone.
  ASSERT_EQ(SetLevel(23, -1, Db(-20)), STATUS_SUCCESS);
  EXPECT_FLOAT_EQ(miniport_->m_RecGainL, VolumeDbToLinear(Db(-6))) << "an unselected source changes nothing";
  ASSERT_EQ(Select(1), STATUS_SUCCESS);
  EXPECT_FLOAT_EQ(miniport_->m_RecGainL, VolumeDbToLinear(Db(-20))) << "selecting the line takes its volume";
  // +6 dB on the left only: the record gain clamps it to 0 dB, while the right keeps -20 dB.
  ASSERT_EQ(SetLevel(23, 0, Db(6)), STATUS_SUCCESS);
  EXPECT_FLOAT_EQ(miniport_->m_RecGainL, VolumeDbToLinear(0)) << "above 0 dB counts as 0 dB";
  EXPECT_FLOAT_EQ(miniport_->m_RecGainR, VolumeDbToLinear(Db(-20)));
}

TEST_F(SecondTopologyTest, NodeValuesPersistUnderFunctionBsNames) {
  ASSERT_EQ(Build({{0}, {0}, {}}), STATUS_SUCCESS);
  // Channel -1 sets both master channels to -12 dB.
  ASSERT_EQ(SetLevel(SECOND_KEY_MASTER_VOLUME, -1, Db(-12)), STATUS_SUCCESS);
  // Build drops the first miniport and creates another, so the level read next must come from what
  // the first one stored.
  ASSERT_EQ(Build({{0}, {0}, {}}), STATUS_SUCCESS);
  LONG level = 0;
  // The instance word 1 reads the right channel.
  ASSERT_EQ(Node(SECOND_KEY_MASTER_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 1, &level, 4),
            STATUS_SUCCESS);
  EXPECT_EQ(level, Db(-12)) << "read back at the next build";
  EXPECT_FLOAT_EQ(miniport_->m_PlayGainR, VolumeDbToLinear(Db(-12))) << "and the gain follows at once";
  // Miniport() is the rig's function A miniport; its value under the same key must not have taken
  // function B's -12 dB.
  CWaveMiniport* a = Miniport();
  CNodeValue* aMaster = nullptr;
  ASSERT_EQ(a->NodeValues()->FindByKey(SECOND_KEY_MASTER_VOLUME, &aMaster), STATUS_SUCCESS);
  EXPECT_NE(aMaster->Get(1), Db(-12)) << "function A keeps its own";
}

// One refused node request. The key picks the node, id and verb pick the property, channel is the
// instance word, and size is the value buffer length.
struct Refusal {
  const char* what;
  ULONG key;
  ULONG id;
  ULONG verb;
  LONG channel;
  ULONG size;
  NTSTATUS expected;
};

TEST_F(SecondTopologyTest, RequestsOutsideWhatANodeTakesAreRefused) {
  // With these sources and mixer paths, keys 2, 11 and 42 have nodes carrying the named
  // properties. Otherwise Node would return STATUS_NOT_FOUND rather than the expected statuses.
  ASSERT_EQ(Build({{0, 1, 3}, {0, 1}, {}}), STATUS_SUCCESS);
  // Each handler refuses with its own status: level checks give STATUS_INVALID_PARAMETER, the
  // selector's short buffer STATUS_INVALID_DEVICE_REQUEST, and CPU resources
  // STATUS_BUFFER_TOO_SMALL. Channel -1 is refused for GET although SET takes it.
  const Refusal cases[] = {
      {"volume SET of 8 bytes", 8, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 0, 8, STATUS_INVALID_PARAMETER},
      {"volume GET of both channels", 8, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, -1, 4,
       STATUS_INVALID_PARAMETER},
      {"volume GET into 2 bytes", 8, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, 2, STATUS_INVALID_PARAMETER},
      {"channel 2", 0, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, 2, 4, STATUS_INVALID_PARAMETER},
      {"aux volume has no handler entry", 2, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, 4,
       STATUS_INVALID_PARAMETER},
      {"aux mute has no handler entry", 11, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, 0, 4,
       STATUS_INVALID_PARAMETER},
      {"microphone monitor right channel", 42, KSPROPERTY_AUDIO_AGC, KSPROPERTY_TYPE_GET, 1, 4,
       STATUS_INVALID_PARAMETER},
      {"monitor loudness", 42, KSPROPERTY_AUDIO_LOUDNESS, KSPROPERTY_TYPE_GET, 0, 4, STATUS_INVALID_PARAMETER},
      {"selector into 2 bytes", 22, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, 0, 2,
       STATUS_INVALID_DEVICE_REQUEST},
      {"cpu resources into 2 bytes", 8, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET, 0, 2,
       STATUS_BUFFER_TOO_SMALL},
      {"basic support into 2 bytes", 8, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0, 2,
       STATUS_INVALID_DEVICE_REQUEST},
  };
  for (const Refusal& c : cases) {
    // The buffer is zeroed and larger than any size tried.
    UCHAR buffer[16] = {};
    EXPECT_EQ(Node(c.key, c.id, c.verb, c.channel, buffer, c.size), c.expected) << c.what;
  }
  // A request without an instance word, and one for a node that is no node.
  const PCPROPERTY_ITEM* volume = &kSecondVolumeItems[0];
  // Built by hand because Call always fills Instance; here Instance stays null and InstanceSize
  // stays 0.
  PCPROPERTY_REQUEST request = {};
  LONG value = 0;
  request.MajorTarget = Topology();
  request.Node = NodeOf(8);
  request.PropertyItem = volume;
  request.Verb = KSPROPERTY_TYPE_GET;
  request.Value = &value;
  request.ValueSize = 4;
  EXPECT_EQ(volume->Handler(&request), STATUS_INVALID_PARAMETER) << "no instance";
  // Node 200 is past every node, and KSFILTER_NODE targets the filter instead of a node; the
  // volume item refuses both.
  EXPECT_EQ(Call(volume, 200, KSPROPERTY_TYPE_GET, 0, &value, 4), STATUS_INVALID_PARAMETER) << "node 200";
  EXPECT_EQ(Call(volume, KSFILTER_NODE, KSPROPERTY_TYPE_GET, 0, &value, 4), STATUS_INVALID_PARAMETER) << "filter";
  // The second volume table item, aimed at the filter, answers with a different status from the
  // first.
  EXPECT_EQ(Call(&kSecondVolumeItems[1], KSFILTER_NODE, KSPROPERTY_TYPE_GET, 0, &value, 4),
            STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(SecondTopologyTest, SelectorReportsTheControlsRefusalAndKeepsTheInput) {
  SecondFunction f = {{0, 3}, {0}, {}};
  auto* control = new CFakeControl(0);
  // Gives the selector key 22 a device control. The adapter double releases it when it is deleted.
  f.Controls[22] = control;
  ASSERT_EQ(Build(f), STATUS_SUCCESS);
  LONG input = 0;
  ASSERT_EQ(Node(22, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, 0, &input, 4), STATUS_SUCCESS);
  // With sources {0, 3}, the selector starts on input 4.
  EXPECT_EQ(input, 4) << "the microphone at first";
  // From here on the fake control fails with this status.
  control->refuse = STATUS_UNSUCCESSFUL;
  // The selector handler passes on the control's failure, and the next GET shows input 1 was not
  // recorded.
  EXPECT_EQ(Select(1), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(Node(22, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET, 0, &input, 4), STATUS_SUCCESS);
  EXPECT_EQ(input, 4);
}

TEST_F(SecondTopologyTest, SourceSixsRecordVolumeKeepsItsRangeAndSourceSevensIsPlain) {
  SecondFunction f = {{0, 6, 7}, {0}, {}};
  auto* six = new CFakeControl(1);
  auto* seven = new CFakeControl(1);
  // Keys 31 and 32 get device controls; the adapter double hands them out through FindControl.
  f.Controls[31] = six;
  f.Controls[32] = seven;
  ASSERT_EQ(Build(f), STATUS_SUCCESS);
  // +4.5 dB would be clamped to 0 dB on key 23, as the record gain test shows; on key 31 it must
  // be kept.
  ASSERT_EQ(SetLevel(31, 0, Db(4.5)), STATUS_SUCCESS);
  LONG level = 0;
  ASSERT_EQ(Node(31, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &level, 4), STATUS_SUCCESS);
  EXPECT_EQ(level, Db(4.5)) << "a level its range offers, not cut to 0 dB";
  // The range came from the control, so the control saw at least one call.
  EXPECT_FALSE(six->calls.empty()) << "described by the device's control";
  ASSERT_EQ(SetLevel(32, 0, Db(-7.5)), STATUS_SUCCESS);
  ASSERT_EQ(Node(32, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, &level, 4), STATUS_SUCCESS);
  EXPECT_EQ(level, Db(-7.5)) << "not a level key: stored as given";
  EXPECT_TRUE(seven->calls.empty()) << "a plain value asks no control";
}

TEST_F(SecondTopologyTest, BasicSupportDescribesRangesAndSwitches) {
  ASSERT_EQ(Build({{0, 3}, {0}, {}}), STATUS_SUCCESS);
  struct Answer {
    ULONG key;
    ULONG id;
    LONG minimum, maximum;
    ULONG step;
  };
  // Expected stepped ranges per key. Keys 26 and 23 share minimum and step but differ in maximum;
  // key 8 runs from -45 dB to 0 dB.
  const Answer ranges[] = {{26, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0x168000, 0x18000},
                           {23, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, 0x60000, 0x18000},
                           {8, KSPROPERTY_AUDIO_VOLUMELEVEL, Db(-45), 0, 0x30000}};
  for (const Answer& a : ranges) {
    UCHAR buffer[96] = {};
    ULONG answered = 0;
    // A 96-byte buffer gets the full answer: a 40-byte KSPROPERTY_DESCRIPTION, a 16-byte
    // KSPROPERTY_MEMBERSHEADER and a 16-byte KSPROPERTY_STEPPING_LONG, 72 bytes in all. That
    // layout is where the copies at offsets 0, 40 and 56 come from.
    ASSERT_EQ(Node(a.key, a.id, KSPROPERTY_TYPE_BASICSUPPORT, 0, buffer, sizeof(buffer), &answered), STATUS_SUCCESS);
    EXPECT_EQ(answered, 72u);
    KSPROPERTY_DESCRIPTION d;
    KSPROPERTY_MEMBERSHEADER m;
    KSPROPERTY_STEPPING_LONG s;
    std::memcpy(&d, buffer, sizeof(d));
    std::memcpy(&m, buffer + 40, sizeof(m));
    std::memcpy(&s, buffer + 56, sizeof(s));
    EXPECT_EQ(d.AccessFlags, 0x203u);
    EXPECT_EQ(d.DescriptionSize, 72u);
    EXPECT_EQ(d.PropTypeSet.Id, ULONG{VT_I4});
    EXPECT_EQ(m.MembersFlags, ULONG{KSPROPERTY_MEMBER_STEPPEDRANGES});
    EXPECT_EQ(m.MembersCount, 1u);
    EXPECT_EQ(s.Bounds.SignedMinimum, a.minimum) << a.key;
    EXPECT_EQ(s.Bounds.SignedMaximum, a.maximum) << a.key;
    EXPECT_EQ(s.SteppingDelta, a.step) << a.key;
  }
  // Smaller buffers get shorter answers: 40 bytes give the description alone, and 4 bytes give
  // only the access flags.
  UCHAR buffer[40] = {};
  ULONG answered = 0;
  ASSERT_EQ(Node(26, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0, buffer, 40, &answered),
            STATUS_SUCCESS);
  EXPECT_EQ(answered, 40u) << "the description alone";
  // Mute is a switch: VT_BOOL with no members list, so its description stops at 40 bytes.
  ASSERT_EQ(Node(19, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, 0, buffer, 40, &answered), STATUS_SUCCESS);
  KSPROPERTY_DESCRIPTION d;
  std::memcpy(&d, buffer, sizeof(d));
  EXPECT_EQ(d.PropTypeSet.Id, ULONG{VT_BOOL});
  EXPECT_EQ(d.DescriptionSize, 40u);
  EXPECT_EQ(d.MembersListCount, 0u);
  ULONG flags = 0;
  ASSERT_EQ(Node(19, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, 0, &flags, 4, &answered), STATUS_SUCCESS);
  EXPECT_EQ(flags, 0x203u);
  // CPU resources report access flags that differ from those of volume and mute.
  ASSERT_EQ(Node(8, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_BASICSUPPORT, 0, buffer, 40), STATUS_SUCCESS);
  std::memcpy(&d, buffer, sizeof(d));
  EXPECT_EQ(d.AccessFlags, 0x201u);
  // Starts at -1 so that a handler writing nothing fails the check.
  LONG where = -1;
  ASSERT_EQ(Node(8, KSPROPERTY_AUDIO_CPU_RESOURCES, KSPROPERTY_TYPE_GET, 0, &where, 4), STATUS_SUCCESS);
  EXPECT_EQ(where, KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU);
}

TEST_F(SecondTopologyTest, AnAllocationFailureFailsTheBuildAndLeavesNothingBehind) {
  // Each allocation of the topology Init in turn: the Init fails cleanly
  // (the fixture's pool check finds nothing left) or gets by without it.
  const SecondFunction f = {{0, 1, 3, 12, 13}, {0}, {}};
  // nth counts allocations from 1, and the loop stops at the first nth that Init never reached.
  for (uint64_t nth = 1; nth < 400; ++nth) {
    const uint64_t failedBefore = ksim::PoolAllocationsFailed();
    const NTSTATUS status = Build(f, nth);
    // Only the pool's failure count shows whether the nth allocation happened, because Init may
    // get by without a failed allocation and still succeed.
    const bool failed = ksim::PoolAllocationsFailed() != failedBefore;
    if (!failed) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_TRUE(wavetest::GraphProblems(*topology_).empty());
      // Reaching here means Init made fewer than nth allocations; it must make more than ten.
      EXPECT_GT(nth, 10u) << "the Init allocates its tables, lists and node values";
      return;
    }
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_INSUFFICIENT_RESOURCES) << nth << ": " << status;
    // Drop releases the half-built miniport and checks the adapter's references before the next
    // try.
    Drop();
  }
  // Reached only if all 399 tries hit an allocation.
  ADD_FAILURE() << "the Init never got through";
}

TEST_F(SecondTopologyTest, OnLevelOneTheStartedDeviceHearsTheSelectorAgain) {
  SecondFunction f = {{0, 3}, {0}, {}};
  auto* control = new CFakeControl(0);
  f.Controls[22] = control;
  // The WDM version 6.1 is set and the cache reset before the probe, so OsLevelProbe reports level
  // 1 to the build.
  ksim::SetWdmVersion(6, 1);
  OsLevelResetCache();
  ASSERT_EQ(OsLevelProbe(), 1);
  ASSERT_EQ(Build(f), STATUS_SUCCESS);
  // Counts the calls the control saw during Build; DeviceStarted must add exactly one.
  const size_t heard = control->calls.size();
  ASSERT_EQ(private_->DeviceStarted(), STATUS_SUCCESS);
  ASSERT_EQ(control->calls.size(), heard + 1);
  EXPECT_EQ(control->calls.back().Left, 4) << "the microphone, its current input";
  // Restores the version and the probe cache for the tests that follow.
  ksim::ResetWdmVersion();
  OsLevelResetCache();
}

}  // namespace
}  // namespace secondtest
