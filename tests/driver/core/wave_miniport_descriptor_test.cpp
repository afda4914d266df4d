// Function A's run-time filters: the topology and wave descriptors for a
// matrix of device feature sets checked by a graph validator, exact graphs
// derived by hand for the small devices, the name switches, the wave filter's
// OS-level and switch variants, the data ranges byte for byte, and the node
// values the topology registers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_filter_tables.h"
#include "tests/driver/core/wave_miniport_fixture.h"

namespace {

using namespace wavetest;
using DescriptorLines = std::vector<std::string>;

// Tests the topology and wave filter descriptors that the miniport builds for fake device
// functions. Each test sets an OS level and registry settings, then builds from a FakeFunction
// that Device() fills with flags, features and control objects. It then reads the filters back
// through the fixture's topology_, wave_ and miniport_. Graphs are compared as lines of named
// connections and checked by GraphProblems. Registry settings persist between Builds in a test
// until ksim::ResetRegistry clears them, so the order of the steps within a test matters.
constexpr ULONG kRenderFlag = FUNCTION_FLAG_RENDER;
constexpr ULONG kCaptureFlag = FUNCTION_FLAG_CAPTURE;

// A device function with a hardware control for every key in `controlKeys` (stereo for `stereoKeys`).
FakeFunction Device(ULONG flags, std::set<ULONG> features, std::set<ULONG> controls, std::set<ULONG> controlKeys = {},
                    std::set<ULONG> stereoKeys = {}) {
  // The flags go into Words[0], the word the fixture's device function reads them from. Tests that
  // need capture rate or width words set those indices on the returned copy themselves.
  FakeFunction f;
  f.Words[0] = flags;
  f.Features = std::move(features);
  f.Controls = std::move(controls);
  // Every key gets its own control object. The constructor argument is 1 for keys also listed in
  // stereoKeys and 0 otherwise. Tests such as the node-value test keep the pointer to read back
  // the calls the driver made.
  for (ULONG key : controlKeys) f.ControlObjects[key] = new CFakeControl(stereoKeys.count(key) ? 1 : 0);
  return f;
}

// Indexes the pin array by pin id with no bounds check. Callers either pass an id looked up by
// kind or rely on the pin count asserted beforehand.
const PCPIN_DESCRIPTOR& Pin(const PCFILTER_DESCRIPTOR* d, ULONG id) { return d->Pins[id]; }

class DescriptorTest : public WaveMiniportTest {
 protected:
  // Each line reads as "source>sink": P for a pin, N for a topology node, W for a wave node, and
  // an optional ":k" naming the input of a sum node. The names are stable across devices, not
  // array ids. For example, P13 ends the master path in both the render-only graph and the
  // everything graph, although the speaker sits at id 11 in the full pin table.
  DescriptorLines TopologyGraph() { return Connections(*topology_, TopologyNames(*miniport_)); }
  DescriptorLines WaveGraph() { return Connections(*wave_, WaveNames(*miniport_)); }
  std::vector<ULONG> MuxInputs() {
    std::vector<ULONG> inputs;
    // Selector inputs are numbered from 1 up to MuxInputCount inclusive, so the vector lists them
    // in selector order.
    for (ULONG p = 1; p <= miniport_->MuxInputCount(); ++p) inputs.push_back(miniport_->MuxInput(p));
    return inputs;
  }
};

TEST_F(DescriptorTest, EveryDeviceOfTheMatrixGetsSoundGraphs) {
  // Features 9 to 11 are left out of the full device, and controls 0 to 15 are all enabled below.
  std::set<ULONG> allFeatures = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14};
  std::set<ULONG> allControls;
  for (ULONG k = 0; k <= 15; ++k) allControls.insert(k);
  const struct {
    const char* name;
    LONG level;
    ULONG flags;
    std::set<ULONG> features, controls;
    ULONG topologyPins, topologyNodes, topologyConnections;
    ULONG wavePins, waveNodes, waveConnections;
  } cases[] = {
      {"render only, no inputs", 1, kRenderFlag, {}, {}, 2, 2, 3, 2, 1, 2},
      {"capture-only microphone", 1, kCaptureFlag, {3}, {9}, 2, 2, 3, 2, 1, 2},
      {"line with monitoring", 1, kRenderFlag | kCaptureFlag, {0}, {0, 7}, 4, 8, 12, 4, 2, 4},
      {"inputs without device controls", 1, kRenderFlag | kCaptureFlag, {0, 3}, {}, 5, 8, 12, 4, 2, 4},
      {"capture-only line, no controls", 1, kCaptureFlag, {0}, {0}, 2, 2, 3, 2, 1, 2},
      {"everything, OS level 3", 3, kRenderFlag | kCaptureFlag, allFeatures, allControls, 15, 35, 54, 6, 9, 12},
      {"everything, Windows 7", 1, kRenderFlag | kCaptureFlag, allFeatures, allControls, 15, 33, 52, 6, 3, 6},
      {"render with S/PDIF, OS level 2", 2, kRenderFlag, {12, 4}, {}, 5, 7, 10, 4, 8, 10},
  };
  // Each case sets its own OS level and rebuilds from scratch, so no case depends on the one
  // before it. Worked counts for "render only" are 2 pins (P0, P13), 2 nodes (N8, N19) and 3
  // connections, which match the exact graph checked in the next test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseOsLevel(c.level);
    // Build must succeed before the descriptors are read. ASSERT stops the test so the pointers
    // below are never used after a failed build.
    ASSERT_EQ(Build(Device(c.flags, c.features, c.controls)), STATUS_SUCCESS);
    EXPECT_EQ(GraphProblems(*topology_), DescriptorLines{});
    EXPECT_EQ(GraphProblems(*wave_), DescriptorLines{});
    EXPECT_EQ(topology_->PinCount, c.topologyPins);
    EXPECT_EQ(topology_->NodeCount, c.topologyNodes);
    EXPECT_EQ(topology_->ConnectionCount, c.topologyConnections);
    EXPECT_EQ(wave_->PinCount, c.wavePins);
    EXPECT_EQ(wave_->NodeCount, c.waveNodes);
    EXPECT_EQ(wave_->ConnectionCount, c.waveConnections);
    // Every node of the topology filter is backed by a node value under its key.
    for (ULONG n = 0; n < topology_->NodeCount; ++n) {
      EXPECT_NE(miniport_->NodeValues()->FindByNode(n), nullptr) << "node " << n;
    }
    // PortCls steps through the pin and node arrays by these sizes, so they must equal the
    // structure sizes exactly.
    EXPECT_EQ(topology_->PinSize, sizeof(PCPIN_DESCRIPTOR));
    EXPECT_EQ(topology_->NodeSize, sizeof(PCNODE_DESCRIPTOR));
    EXPECT_EQ(topology_->CategoryCount, 0u);
  }
}

TEST_F(DescriptorTest, SmallDevicesGetTheGraphsTheirFeaturesCallFor) {
  // A render-only function without inputs: render pin -> master volume -> master mute -> speaker.
  ASSERT_EQ(Build(Device(kRenderFlag, {}, {})), STATUS_SUCCESS);
  // This is the smallest graph: the render pin runs through two nodes to the speaker. On the wave
  // side, pin 2 runs through one node to pin 3.
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P0>N8", "N8>N19", "N19>P13"}));
  EXPECT_EQ(WaveGraph(), (DescriptorLines{"P2>W7", "W7>P3"}));

  // The line input's monitoring pair mixes into the sum; the render pin takes the next input.
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag, {0}, {0, 7})), STATUS_SUCCESS);
  // The line input P1 reaches sum N21 on input 1, and render pin P0 takes input 2. Counting gives
  // pins P0, P1, P13, P14, eight nodes and twelve lines, which is the "line with monitoring" row
  // of the matrix.
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P1>N1", "N1>N10", "N10>N21:1", "P0>N21:2", "N21>N8", "N8>N19", "N19>P13", "P0>N30",
                                    "N30>N22:1", "P1>N23", "N23>N22:3", "N22>P14"}));
  // The microphone keeps selector input 2 although this device has none.
  EXPECT_EQ(MuxInputs(), (std::vector<ULONG>{INPUT_WAVE, INPUT_MIC, INPUT_LINE}));

  // No device controls: the driver's own monitor switches and the capture placeholders.
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag, {0, 3}, {})), STATUS_SUCCESS);
  // With features 0 and 3 but no controls, the microphone P4 and line P1 each pass through two
  // nodes into capture sum N22 at inputs 2 and 3. Render pin P0 keeps input 1 through N30.
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P0>N8", "N8>N19", "N19>P13", "P0>N30", "N30>N22:1", "P4>N42", "N42>N49",
                                    "N49>N22:2", "P1>N39", "N39>N46", "N46>N22:3", "N22>P14"}));

  // The microphone's own stages sit in front of both its paths.
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag, {3, 14}, {2, 6, 9})), STATUS_SUCCESS);
  // N14 is where the microphone path splits: N4 feeds the monitor sum and N26 feeds the capture
  // sum.
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P4>N15", "N15>N14", "N14>N4", "N4>N13", "N13>N21:1", "P0>N21:2", "N21>N8",
                                    "N8>N19", "N19>P13", "P0>N30", "N30>N22:1", "N14>N26", "N26>N22:2", "N22>P14"}));

  // Without AGC 14 the recording starts at the pin: the loudness boosts what is monitored only.
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag, {3, 14}, {2, 9})), STATUS_SUCCESS);
  // Dropping control 6 removes N14, so the capture branch N26 is fed straight from pin P4, while
  // N15 stays on the monitor branch only.
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P4>N15", "N15>N4", "N4>N13", "N13>N21:1", "P0>N21:2", "N21>N8", "N8>N19",
                                    "N19>P13", "P0>N30", "N30>N22:1", "P4>N26", "N26>N22:2", "N22>P14"}));
  // Capturing only, the front stages still lead from the pin to AGC 14.
  ASSERT_EQ(Build(Device(kCaptureFlag, {3, 14}, {6, 9})), STATUS_SUCCESS);
  // With no render flag there is no monitor sum and no P0 branch, so the microphone chain ends at
  // capture-sum input 1.
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P4>N15", "N15>N14", "N14>N26", "N26>N22:1", "N22>P14"}));
  // Rendering without the microphone's pair: its stages exist, on no path.
  ASSERT_EQ(Build(Device(kRenderFlag, {3, 14}, {6})), STATUS_SUCCESS);
  // Both values are present even though the graph below has no microphone node, so node values do
  // not depend on a node being connected.
  EXPECT_NE(Value(KEY_MIC_LOUDNESS), nullptr);
  EXPECT_NE(Value(KEY_MIC_AGC), nullptr);
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P0>N8", "N8>N19", "N19>P13"}));

  // Capture only: a monitoring control has nowhere to mix, so the line goes straight to its placeholder.
  ASSERT_EQ(Build(Device(kCaptureFlag, {0}, {0})), STATUS_SUCCESS);
  // The line still lands on capture-sum input 2 although input 1 is unused; the matrix row
  // "capture-only line" counts this as 2 pins, 2 nodes and 3 connections. On the wave side,
  // capture goes from pin 1 through W0 to pin 0.
  EXPECT_EQ(TopologyGraph(), (DescriptorLines{"P1>N46", "N46>N22:2", "N22>P14"}));
  EXPECT_EQ(WaveGraph(), (DescriptorLines{"P1>W0", "W0>P0"}));
}

TEST_F(DescriptorTest, TheEverythingDeviceOrdersItsSelectorInputs) {
  UseOsLevel(3);
  std::set<ULONG> controls;
  for (ULONG k = 0; k <= 15; ++k) controls.insert(k);
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag, {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14}, controls)), STATUS_SUCCESS);
  // The selector order is fixed by input, not by pin id. The source inputs come after the CD in
  // the order 5, 8, S/PDIF, 6, 7.
  EXPECT_EQ(MuxInputs(), (std::vector<ULONG>{INPUT_WAVE, INPUT_MIC, INPUT_LINE, INPUT_AUX, INPUT_CD, INPUT_SOURCE5,
                                             INPUT_SOURCE8, INPUT_SPDIF, INPUT_SOURCE6, INPUT_SOURCE7}));
  const DescriptorLines graph = TopologyGraph();
  // Checks membership rather than the whole list, so these chains are verified without pinning
  // down all 54 connections.
  auto has = [&](const std::string& line) { return std::find(graph.begin(), graph.end(), line) != graph.end(); };
  EXPECT_TRUE(has("P11>N64") && has("N64>N59") && has("N59>N45") && has("N45>N22:8")) << "S/PDIF input chain";
  EXPECT_TRUE(has("P12>N66") && has("N66>N67:1") && has("N67>P15")) << "digital output chain";
  EXPECT_TRUE(has("N19>N20") && has("N20>P13")) << "master loudness before the speaker";
  // Sum inputs 1 to 7 belong to monitored sources, so the render pin moves to input 8.
  EXPECT_TRUE(has("P0>N21:8")) << "the render pin after the seven monitored sources";
  // The pin table in its order, with the categories of the inputs.
  const struct {
    LONG kind;
    const GUID* category;
    KSPIN_DATAFLOW flow;
  } pins[] = {
      {TopologyPinRenderIn, &KSCATEGORY_AUDIO, KSPIN_DATAFLOW_IN},
      {TopologyPinMicrophone, &KSNODETYPE_MICROPHONE, KSPIN_DATAFLOW_IN},
      {TopologyPinLineIn, &KSNODETYPE_LINE_CONNECTOR, KSPIN_DATAFLOW_IN},
      {TopologyPinAux, &KSNODETYPE_ANALOG_CONNECTOR, KSPIN_DATAFLOW_IN},
      {TopologyPinCd, &KSNODETYPE_CD_PLAYER, KSPIN_DATAFLOW_IN},
      {TopologyPinSource4, &KSNODETYPE_LINE_CONNECTOR, KSPIN_DATAFLOW_IN},
      {TopologyPinSource5, &KSNODETYPE_ANALOG_CONNECTOR, KSPIN_DATAFLOW_IN},
      {TopologyPinSource6, &KSNODETYPE_ANALOG_CONNECTOR, KSPIN_DATAFLOW_IN},
      {TopologyPinSource7, &KSNODETYPE_ANALOG_CONNECTOR, KSPIN_DATAFLOW_IN},
      {TopologyPinPhone, &KSNODETYPE_PHONE_LINE, KSPIN_DATAFLOW_IN},
      {TopologyPinSpdifIn, &KSNODETYPE_SPDIF_INTERFACE, KSPIN_DATAFLOW_IN},
      {TopologyPinSpeaker, &KSNODETYPE_SPEAKER, KSPIN_DATAFLOW_OUT},
      {TopologyPinCaptureOut, &KSCATEGORY_AUDIO, KSPIN_DATAFLOW_OUT},
      {TopologyPinDigitalIn, &KSCATEGORY_AUDIO, KSPIN_DATAFLOW_IN},
      {TopologyPinSpdifOut, &KSNODETYPE_SPDIF_INTERFACE, KSPIN_DATAFLOW_OUT},
  };
  // Asserted first so the loop below can index both the table and the pin array up to 15.
  ASSERT_EQ(topology_->PinCount, ARRAYSIZE(pins));
  for (ULONG id = 0; id < ARRAYSIZE(pins); ++id) {
    // In the full device each pin id equals its position in this kind table. Smaller devices
    // compact the ids, which is why other tests look pins up by kind.
    EXPECT_EQ(miniport_->TopologyPinKind(id), pins[id].kind) << "pin " << id;
    const KSPIN_DESCRIPTOR& ks = Pin(topology_, id).KsPinDescriptor;
    EXPECT_TRUE(IsEqualGUID(*ks.Category, *pins[id].category)) << "pin " << id;
    EXPECT_EQ(ks.DataFlow, pins[id].flow) << "pin " << id;
    // Every topology pin is a bridge pin with no communication. It carries exactly one plain
    // KSDATARANGE with the analog subtype and no specifier.
    EXPECT_EQ(ks.Communication, KSPIN_COMMUNICATION_NONE);
    ASSERT_EQ(ks.DataRangesCount, 1u);
    EXPECT_EQ(ks.DataRanges[0]->FormatSize, sizeof(KSDATARANGE));
    EXPECT_TRUE(IsEqualGUID(ks.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));
    EXPECT_TRUE(IsEqualGUID(ks.DataRanges[0]->Specifier, KSDATAFORMAT_SPECIFIER_NONE));
  }
  // The S/PDIF input's AGC exists only beyond Windows 7; the other Windows levels keep the rest.
  EXPECT_NE(Value(KEY_SPDIF_IN_AGC), nullptr);
  // The matrix counts for this device differ by two nodes and two connections between level 3 and
  // level 1. These values show which keys are absent at level 1.
  UseOsLevel(1);
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag, {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14}, controls)), STATUS_SUCCESS);
  EXPECT_EQ(Value(KEY_SPDIF_IN_AGC), nullptr);
  EXPECT_EQ(Value(KEY_DIGITAL_SELECT), nullptr);
}

TEST_F(DescriptorTest, NameSwitchesRenameTheAuxAndCdInputs) {
  const struct {
    const char16_t* setting;
    const GUID* cdCategory;
    const GUID* cdName;
    const GUID* auxName;
  } cases[] = {
      {nullptr, &KSNODETYPE_CD_PLAYER, nullptr, &NAME_AUX_IN},
      {u"AuxLineIn1NameAux", &KSNODETYPE_CD_PLAYER, nullptr, &NAME_AUX_AS_AUX},
      {u"TvTunerNameCD", &KSNODETYPE_TV_TUNER_AUDIO, &NAME_TV_TUNER, &NAME_AUX_IN},
      {u"AuxInNameCD", &KSNODETYPE_TV_TUNER_AUDIO, &NAME_AUX_IN, &NAME_AUX_IN},
      {u"LineInNameCD", &KSNODETYPE_ANALOG_CONNECTOR, &KSAUDFNAME_LINE_IN, &NAME_AUX_IN},
  };
  for (const auto& c : cases) {
    // A char16_t string is narrowed unit by unit for the trace label. That is enough for the ASCII
    // setting names used here.
    SCOPED_TRACE(c.setting ? std::string(c.setting, c.setting + std::char_traits<char16_t>::length(c.setting))
                           : std::string("no switch"));
    // The reset clears the previous case's switch. Without it the switches would pile up and the
    // earlier cases would decide the later ones.
    ksim::ResetRegistry();
    if (c.setting != nullptr) Setting(c.setting, 1);
    ASSERT_EQ(Build(Device(kRenderFlag, {1, 2}, {})), STATUS_SUCCESS);
    const KSPIN_DESCRIPTOR& cd = Pin(topology_, miniport_->TopologyPinId(TopologyPinCd)).KsPinDescriptor;
    const KSPIN_DESCRIPTOR& aux = Pin(topology_, miniport_->TopologyPinId(TopologyPinAux)).KsPinDescriptor;
    EXPECT_TRUE(IsEqualGUID(*cd.Category, *c.cdCategory));
    // Compares only whether each side is null. The GUIDs themselves are compared when both are
    // present, so an unexpected name on a pin that should have none still fails.
    EXPECT_EQ(cd.Name == nullptr, c.cdName == nullptr);
    if (cd.Name && c.cdName) {
      EXPECT_TRUE(IsEqualGUID(*cd.Name, *c.cdName));
    }
    // The aux pin always has a name, so it is dereferenced without a null check.
    EXPECT_TRUE(IsEqualGUID(*aux.Name, *c.auxName));
  }
  // "TvTunerNameCD" wins over "LineInNameCD".
  Setting(u"TvTunerNameCD", 1);
  ASSERT_EQ(Build(Device(kRenderFlag, {2}, {})), STATUS_SUCCESS);
  EXPECT_TRUE(IsEqualGUID(*Pin(topology_, 1).KsPinDescriptor.Category, KSNODETYPE_TV_TUNER_AUDIO));
}

TEST_F(DescriptorTest, TheDigitalOutputNeedsItsFeatureAndAnUpdatedSystem) {
  // OS level 3 with a PortCls older than version 4 lacks what the digital pins need.
  UseOsLevel(3);
  // The version is changed before the cache reset and the Build, so this build sees the new
  // version together with OS level 3.
  pcsim::SetPortClsVersion(3);
  OsLevelResetCache();
  ASSERT_EQ(Build(Device(kRenderFlag, {12}, {})), STATUS_SUCCESS);
  // Both digital topology pins and the wave digital pin are reported as KIND_NOT_FOUND, and no
  // build error occurs.
  EXPECT_EQ(miniport_->TopologyPinId(TopologyPinDigitalIn), KIND_NOT_FOUND);
  EXPECT_EQ(miniport_->TopologyPinId(TopologyPinSpdifOut), KIND_NOT_FOUND);
  EXPECT_EQ(miniport_->WavePinId(WavePinDigital), KIND_NOT_FOUND);
  EXPECT_NE(Value(KEY_DIGITAL_MUTE), nullptr) << "the digital nodes come with the feature, on no path";
  EXPECT_NE(Value(KEY_DIGITAL_SELECT), nullptr);
  EXPECT_NE(Value(KEY_DIGITAL_SWITCH), nullptr) << "the digital switch of the private items stays";

  // After the version is raised and the cache reset again, the same device gets the digital pins
  // and a wave graph that still validates.
  pcsim::SetPortClsVersion(kVersionWinXP);
  OsLevelResetCache();
  ASSERT_EQ(Build(Device(kRenderFlag, {12}, {})), STATUS_SUCCESS);
  EXPECT_NE(miniport_->TopologyPinId(TopologyPinDigitalIn), KIND_NOT_FOUND);
  EXPECT_NE(miniport_->WavePinId(WavePinDigital), KIND_NOT_FOUND);
  EXPECT_EQ(GraphProblems(*wave_), DescriptorLines{});
}

TEST_F(DescriptorTest, WaveFilterVariantsFollowTheOsLevelAndControlFlags) {
  const ULONG flags = kRenderFlag | kCaptureFlag;
  const std::set<ULONG> features = {12};
  // OS level 3, no switches: the full render path, with capture and digital output.
  UseOsLevel(3);
  ASSERT_EQ(Build(Device(flags, features, {})), STATUS_SUCCESS);
  // At level 3 the render path passes through seven nodes, W1 to W7, with a supermix input at
  // W6:1. Capture and digital output keep one node each. That makes 9 nodes and 12 connections, as
  // in the matrix.
  EXPECT_EQ(WaveGraph(), (DescriptorLines{"P1>W0", "W0>P0", "P2>W1", "W1>W2", "W2>W3", "W3>W4", "W4>W5", "W5>W6:1", "W6>W7",
                                "W7>P3", "P4>W8", "W8>P5"}));
  // Here every wave pin from capture through the digital bridge has an id equal to its kind value.
  for (LONG kind = WavePinCapture; kind <= WavePinDigitalBridge; ++kind) {
    EXPECT_EQ(miniport_->WavePinId(kind), kind) << "pins in kind order";
  }
  EXPECT_EQ(Pin(wave_, 2).MaxFilterInstanceCount, 65u);

  // "ControlFlags" bit 0: no 3D effects node; the first volume feeds the supermix.
  Setting(u"ControlFlags", 1);
  ASSERT_EQ(Build(Device(flags, features, {})), STATUS_SUCCESS);
  EXPECT_EQ(wave_->NodeCount, 8u);
  EXPECT_EQ(miniport_->WaveNodeId(WaveNode3DEffects), KIND_NOT_FOUND);
  EXPECT_EQ(GraphProblems(*wave_), DescriptorLines{});
  const DescriptorLines graph = WaveGraph();
  EXPECT_NE(std::find(graph.begin(), graph.end(), "W1>W3"), graph.end());

  // Bit 1: the simple render path and the capture ranges on the render pin, as on level 6.
  Setting(u"ControlFlags", 2);
  ASSERT_EQ(Build(Device(flags, features, {})), STATUS_SUCCESS);
  EXPECT_EQ(WaveGraph(), (DescriptorLines{"P1>W0", "W0>P0", "P2>W7", "W7>P3", "P4>W8", "W8>P5"}));
  // The reset clears ControlFlags so that it does not reach the level-1 and level-6 builds below.
  ksim::ResetRegistry();

  // Windows 7: the simple render path and one render instance with the render ranges.
  UseOsLevel(1);
  ASSERT_EQ(Build(Device(kRenderFlag, {}, {})), STATUS_SUCCESS);
  EXPECT_EQ(Pin(wave_, 0).MaxFilterInstanceCount, 1u);
  // This is range index 1 of the render-only device's pin 0, which is its render pin at this
  // level.
  auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(Pin(wave_, 0).KsPinDescriptor.DataRanges[1]);
  EXPECT_EQ(range->MaximumBitsPerSample, 24u);
  EXPECT_EQ(range->MinimumSampleFrequency, 8000u);

  // Level 6: 65 render instances carrying the capture ranges, as stored
  // without capture words and widened as the capture pin's with them.
  UseOsLevel(6);
  ASSERT_EQ(Build(Device(flags, {}, {})), STATUS_SUCCESS);
  const PCPIN_DESCRIPTOR& render = Pin(wave_, miniport_->WavePinId(WavePinRender));
  EXPECT_EQ(render.MaxGlobalInstanceCount, 65u);
  EXPECT_EQ(render.MaxFilterInstanceCount, 65u);
  ASSERT_EQ(render.KsPinDescriptor.DataRangesCount, 2u);
  for (ULONG r = 0; r < 2; ++r) {
    auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(render.KsPinDescriptor.DataRanges[r]);
    // Compares byte for byte with the stored capture ranges, so every field of both ranges must
    // match, not just the rates and widths.
    EXPECT_EQ(std::memcmp(audio, &kCaptureRanges[r], sizeof(KSDATARANGE_AUDIO)), 0) << "range " << r;
  }
  EXPECT_EQ(wave_->NodeCount, 2u) << "ADC and DAC only";
  FakeFunction wide = Device(flags, {}, {});
  // The capture words of the same device widen the render pin's ranges to the device's maximum
  // rate and width.
  wide.Words[FUNCTION_WORD_CAPTURE_RATES] = 0x80;  // 192000
  wide.Words[FUNCTION_WORD_CAPTURE_WIDTHS] = 0x8;  // 32 bits
  ASSERT_EQ(Build(wide), STATUS_SUCCESS);
  const PCPIN_DESCRIPTOR& widened = Pin(wave_, miniport_->WavePinId(WavePinRender));
  for (ULONG r = 0; r < 2; ++r) {
    auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(widened.KsPinDescriptor.DataRanges[r]);
    EXPECT_EQ(audio->MaximumSampleFrequency, 192000u) << "range " << r;
    EXPECT_EQ(audio->MaximumBitsPerSample, 32u) << "range " << r;
  }
}

TEST_F(DescriptorTest, DataRangesAreTheStoredOnesWidenedByTheDevice) {
  UseOsLevel(2);
  FakeFunction device = Device(kRenderFlag | kCaptureFlag, {12}, {});
  device.Words[FUNCTION_WORD_CAPTURE_RATES] = 0x40 | 0x20;  // 96000 and 48000
  device.Words[FUNCTION_WORD_CAPTURE_WIDTHS] = 0x4 | 0x2;   // 24 and 16 bits
  device.Words[FUNCTION_WORD_DIGITAL_RATES] = 0x10 | 0x20;  // 44100 and 48000
  // The channel setting raises the render pin's maximum channels to 6. It stays in the registry
  // for the second build further down.
  Setting(u"MaxVexaroChannels", 6);
  ASSERT_EQ(Build(device), STATUS_SUCCESS);

  auto expect = [](const PCPIN_DESCRIPTOR& pin, ULONG r, const GUID& sub, const GUID& specifier, ULONG channels,
                   ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate) {
    // Zero-initialized, so Flags, SampleSize and Reserved must be zero in the driver's range too,
    // because memcmp covers the whole structure.
    KSDATARANGE_AUDIO want = {};
    want.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    want.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    want.DataRange.SubFormat = sub;
    want.DataRange.Specifier = specifier;
    want.MaximumChannels = channels;
    want.MinimumBitsPerSample = minBits;
    want.MaximumBitsPerSample = maxBits;
    want.MinimumSampleFrequency = minRate;
    want.MaximumSampleFrequency = maxRate;
    // ASSERT inside the lambda returns only from the lambda. The test keeps running, but the
    // out-of-range index is never read.
    ASSERT_LT(r, pin.KsPinDescriptor.DataRangesCount);
    EXPECT_EQ(std::memcmp(pin.KsPinDescriptor.DataRanges[r], &want, sizeof(want)), 0) << "range " << r;
  };
  const PCPIN_DESCRIPTOR& capture = Pin(wave_, miniport_->WavePinId(WavePinCapture));
  const PCPIN_DESCRIPTOR& render = Pin(wave_, miniport_->WavePinId(WavePinRender));
  const PCPIN_DESCRIPTOR& digital = Pin(wave_, miniport_->WavePinId(WavePinDigital));
  // The capture maximums follow the device (24 bits, 96000 Hz), while the minimums 16 bits and
  // 44100 Hz stay at the stored values.
  expect(capture, 0, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_DSOUND, 2, 16, 24, 44100, 96000);
  expect(capture, 1, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 24, 44100, 96000);
  expect(render, 0, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_DSOUND, 6, 16, 24, 8000, 96000);
  expect(render, 1, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 6, 16, 24, 8000, 96000);
  // The digital pin has three ranges: PCM, WMA over S/PDIF and AC-3 over S/PDIF. All three share 2
  // channels, 16 bits and the rate span taken from the device's digital word.
  expect(digital, 0, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 44100, 48000);
  expect(digital, 1, KSDATAFORMAT_SUBTYPE_WMA_SPDIF, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 44100, 48000);
  expect(digital, 2, KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 44100,
         48000);
  EXPECT_TRUE(IsEqualGUID(*capture.KsPinDescriptor.Category, PINNAME_CAPTURE));
  EXPECT_TRUE(IsEqualGUID(*capture.KsPinDescriptor.Name, KSAUDFNAME_RECORDING_CONTROL));
  EXPECT_EQ(capture.KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
  EXPECT_EQ(capture.KsPinDescriptor.Communication, KSPIN_COMMUNICATION_SINK);
  EXPECT_EQ(capture.MaxGlobalInstanceCount, 1u);
  EXPECT_EQ(digital.MaxFilterInstanceCount, 1u);
  const PCPIN_DESCRIPTOR& bridge = Pin(wave_, miniport_->WavePinId(WavePinRenderBridge));
  // The render bridge pin allows no filter instances and carries one analog KSDATARANGE, like the
  // topology pins.
  EXPECT_EQ(bridge.MaxFilterInstanceCount, 0u);
  EXPECT_EQ(bridge.KsPinDescriptor.DataRanges[0]->FormatSize, sizeof(KSDATARANGE));
  EXPECT_TRUE(IsEqualGUID(bridge.KsPinDescriptor.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));

  // A device that names no capture width or rate keeps the stored 16 bits and 48000 Hz
  // (a range ending below its start would match nothing); 16-bit playback on request;
  // the digital range runs from the lowest to the highest rate its bits name.
  device.Words[FUNCTION_WORD_CAPTURE_RATES] = 0;
  device.Words[FUNCTION_WORD_CAPTURE_WIDTHS] = 0;
  device.Words[FUNCTION_WORD_DIGITAL_RATES] = 0x01 | 0x10 | 0x80;  // 48000, 44100, 192000
  Setting(u"PlaybackMax16Bit", 1);
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  // With both capture words zero, range 1 keeps 16 to 16 bits and 44100 to 48000 Hz. These are the
  // stored bounds, not an empty range.
  expect(Pin(wave_, miniport_->WavePinId(WavePinCapture)), 1, KSDATAFORMAT_SUBTYPE_PCM,
         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 44100, 48000);
  // "PlaybackMax16Bit" caps the render maximum at 16 bits. The 6 channels come from the setting
  // written before the first build.
  expect(Pin(wave_, miniport_->WavePinId(WavePinRender)), 1, KSDATAFORMAT_SUBTYPE_PCM,
         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 6, 16, 16, 8000, 96000);
  expect(Pin(wave_, miniport_->WavePinId(WavePinDigital)), 0, KSDATAFORMAT_SUBTYPE_PCM,
         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 44100, 192000);
}

TEST_F(DescriptorTest, NodeValuesStartFromTheirDefaultsOrTheRegistry) {
  // The dB value is stored as the ULONG bit pattern of the signed result. The driver reads it back
  // and sets both channels of the master volume.
  Setting(u"MasterVolL", static_cast<ULONG>(Db(-20)));
  Setting(u"MasterVolR", static_cast<ULONG>(Db(-21)));
  FakeFunction device = Device(kRenderFlag | kCaptureFlag | FUNCTION_FLAG_MODE4_SWITCH | FUNCTION_FLAG_NODE_SWITCH, {3, 12, 14},
                               {2}, {8, 22}, {8});
  // The pointer into the device's control map is taken before Build so the test can inspect
  // afterwards what the driver wrote to the hardware.
  CFakeControl* master = device.ControlObjects[8];
  ASSERT_EQ(Build(device), STATUS_SUCCESS);
  EXPECT_EQ(Value(KEY_RECORD_SELECT)->Get(NODE_CHANNEL_LEFT), INPUT_MIC);
  EXPECT_EQ(Value(KEY_MIC_LOUDNESS)->Get(NODE_CHANNEL_LEFT), 1);
  EXPECT_EQ(Value(13)->Get(NODE_CHANNEL_LEFT), 1) << "the microphone starts muted";
  EXPECT_EQ(Value(KEY_MASTER_VOLUME)->Get(NODE_CHANNEL_LEFT), Db(-20));
  EXPECT_EQ(Value(KEY_MASTER_VOLUME)->Get(NODE_CHANNEL_RIGHT), Db(-21));
  // Asserted before indexing so that a missing write fails here rather than reading past the end.
  // The left channel is written in the first call and the right channel in the second.
  ASSERT_GE(master->calls.size(), 2u) << "the hardware follows the stored values from the start";
  EXPECT_EQ(master->calls[0].Left, Db(-20));
  EXPECT_EQ(master->calls[1].Right, Db(-21));
  // These three switch keys have node values but no topology node. They report TOPOLOGY_NO_NODE
  // rather than an index.
  for (ULONG key : {KEY_DIGITAL_SWITCH, KEY_MODE4_SWITCH, KEY_NODE_SWITCH}) {
    ASSERT_NE(Value(key), nullptr) << key;
    EXPECT_EQ(Value(key)->NodeIndex(), TOPOLOGY_NO_NODE) << key;
  }
  // The selector's node value points at the MUX node.
  const PCNODE_DESCRIPTOR& mux = topology_->Nodes[Value(KEY_RECORD_SELECT)->NodeIndex()];
  EXPECT_TRUE(IsEqualGUID(*mux.Type, KSNODETYPE_MUX));
  EXPECT_TRUE(IsEqualGUID(*mux.Name, KSAUDFNAME_RECORDING_SOURCE));
  EXPECT_NE(mux.AutomationTable, nullptr);
}

TEST_F(DescriptorTest, CapturingDevicesWithoutTheArrayStartOnSpeakerConfiguration20) {
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag, {}, {})), STATUS_SUCCESS);
  // Render plus capture with flag bit 0x10 clear gives speaker configuration 20. Setting the bit,
  // or rendering only, gives 4.
  EXPECT_EQ(miniport_->m_SpeakerConfig, 20u);
  ASSERT_EQ(Build(Device(kRenderFlag | kCaptureFlag | 0x10, {}, {})), STATUS_SUCCESS);
  EXPECT_EQ(miniport_->m_SpeakerConfig, 4u);
  ASSERT_EQ(Build(Device(kRenderFlag, {}, {})), STATUS_SUCCESS);
  EXPECT_EQ(miniport_->m_SpeakerConfig, 4u);
}

TEST_F(DescriptorTest, OutputChannelMaximumFollowsTheSwitchesAndTheDevice) {
  const struct {
    // Zero means no "MaxVexaroChannels" value is written for the case.
    ULONG stored;  // 0: none stored
    bool surroundFeature;
    UCHAR disable;  // both Disable bytes
    ULONG channels;
  } cases[] = {
      {0, false, 0x30, 8}, {7, false, 0x30, 8}, {6, false, 0x30, 6},
      {6, true, 0x30, 8},  {6, true, 0x70, 6},  {8, false, 0x30, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + (c.surroundFeature ? " feature 11" : "") + " disable " +
                 std::to_string(c.disable));
    ksim::ResetRegistry();
    if (c.stored != 0) Setting(u"MaxVexaroChannels", c.stored);
    // A one-byte REG_BINARY value is written in every case, so each case sets this byte explicitly
    // instead of relying on its absence.
    ASSERT_TRUE(ksim::SetRegistryValue(kSettingsPath, u"DisableVexaroSpk", REG_BINARY, &c.disable, 1));
    std::set<ULONG> features;
    if (c.surroundFeature) features.insert(11);
    ASSERT_EQ(Build(Device(kRenderFlag, features, {})), STATUS_SUCCESS);
    EXPECT_EQ(miniport_->MaxOutputChannels(), c.channels);
    // The result must match both the miniport's reported maximum and MaximumChannels on range 0 of
    // the render pin.
    auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(Pin(wave_, 0).KsPinDescriptor.DataRanges[0]);
    EXPECT_EQ(range->MaximumChannels, c.channels);
  }
}

}  // namespace

namespace {

// The node types, pin categories and names the filters use are told apart by value.
TEST(FilterNames, EveryTypeCategoryAndNameIsDistinct) {
  const GUID* guids[] = {&KSNODETYPE_SUPERMIX,
                         &KSNODETYPE_SRC,
                         &KSNODETYPE_3D_EFFECTS,
                         &KSNODETYPE_PHONE_LINE,
                         &KSNODETYPE_ANALOG_CONNECTOR,
                         &KSNODETYPE_SPDIF_INTERFACE,
                         &KSNODETYPE_CD_PLAYER,
                         &KSNODETYPE_TV_TUNER_AUDIO,
                         &KSNODETYPE_LINE_CONNECTOR,
                         &KSNODETYPE_MICROPHONE,
                         &KSNODETYPE_SPEAKER,
                         &KSNODETYPE_VOLUME,
                         &KSNODETYPE_MUTE,
                         &KSNODETYPE_SUM,
                         &KSNODETYPE_MUX,
                         &KSNODETYPE_AGC,
                         &KSNODETYPE_LOUDNESS,
                         &KSNODETYPE_DAC,
                         &KSNODETYPE_ADC,
                         &KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF,
                         &KSDATAFORMAT_SUBTYPE_WMA_SPDIF,
                         &PINNAME_CAPTURE,
                         &KSAUDFNAME_MASTER_VOLUME,
                         &KSAUDFNAME_WAVE_VOLUME,
                         &KSAUDFNAME_CD_VOLUME,
                         &KSAUDFNAME_LINE_VOLUME,
                         &KSAUDFNAME_MIC_VOLUME,
                         &KSAUDFNAME_CD_MUTE,
                         &KSAUDFNAME_LINE_MUTE,
                         &KSAUDFNAME_MIC_MUTE,
                         &KSAUDFNAME_RECORDING_SOURCE,
                         &KSAUDFNAME_PC_SPEAKER_VOLUME,
                         &KSAUDFNAME_PC_SPEAKER_MUTE,
                         &KSAUDFNAME_LINE_IN_VOLUME,
                         &KSAUDFNAME_VOLUME_CONTROL,
                         &KSAUDFNAME_LINE_IN,
                         &KSAUDFNAME_RECORDING_CONTROL,
                         &KSAUDFNAME_AUX_VOLUME,
                         &KSAUDFNAME_AUX_MUTE,
                         &KSAUDFNAME_MONO_MIX,
                         &KSAUDFNAME_MASTER_MUTE,
                         &NAME_MONITOR_SWITCH,
                         &NAME_AUX_AS_AUX,
                         &NAME_AUX_IN,
                         &NAME_TV_TUNER,
                         &NAME_SOURCE4_PIN,
                         &NAME_SOURCE6_PIN,
                         &NAME_SPDIF_IN_PIN,
                         &NAME_SPDIF_OUT_PIN,
                         &NAME_MIC_AGC,
                         &NAME_MIC_LOUDNESS,
                         &NAME_SOURCE5_VOLUME,
                         &NAME_SOURCE5_MUTE,
                         &NAME_SOURCE8_VOLUME,
                         &NAME_SOURCE8_MUTE,
                         &NAME_SPDIF_IN_AGC,
                         &NAME_SOURCE6_VOLUME,
                         &NAME_SOURCE7_VOLUME,
                         &NAME_MASTER_LOUDNESS,
                         &NAME_WAVE_SUM,
                         &KSCATEGORY_AUDIO};
  // Compares every pair once, so any two entries with equal values fail and the message names both
  // indices.
  for (size_t i = 0; i < ARRAYSIZE(guids); ++i) {
    for (size_t j = i + 1; j < ARRAYSIZE(guids); ++j) {
      EXPECT_FALSE(IsEqualGUID(*guids[i], *guids[j])) << i << " and " << j;
    }
  }
  // The audio terminal types carry the USB terminal type in their first word.
  EXPECT_EQ(KSNODETYPE_MICROPHONE.Data1 & 0xFFFF, 0x1BE1u);
  // Checks only the difference between the two first words, so the test does not depend on either
  // absolute value.
  EXPECT_EQ(KSNODETYPE_CD_PLAYER.Data1 - KSNODETYPE_ANALOG_CONNECTOR.Data1, 0x102u);
}

}  // namespace
