// The mixer of the simulated R307 device: its destinations, lines and
// controls follow from the driver's topology filter, a control set through
// the mixer changes the driver's node (read back through KS) and the level at
// the device, the MUX picks the recording source, and every opener's window
// hears of the change.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksim/registry.h>
#include <ksmedia.h>
#include <mmsystem.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/signal_meters.h"
#include "tests/system/winmm_machine_test.h"

namespace {

// Tone rate for the playback in the master-volume test; the level window and the minimum capture
// length below are fractions of it.
constexpr uint32_t kMixerRate = 48000;
const HMIXEROBJ kMixer0 = nullptr;  // mixer device 0, by id

class MixerTest : public ktest::WinmmMachineTest {
 protected:
  // Fills only the fields the chosen query reads, so one helper serves the destination, source,
  // line-id and component-type lookups; the failure is recorded as a non-fatal expectation, so a
  // failed query still returns the record with its other fields zero.
  static MIXERLINEA Line(DWORD flags, DWORD destination, DWORD source = 0, DWORD lineId = 0, DWORD type = 0) {
    MIXERLINEA line = {};
    line.cbStruct = sizeof line;
    line.dwDestination = destination;
    line.dwSource = source;
    line.dwLineID = lineId;
    line.dwComponentType = type;
    EXPECT_EQ(mixerGetLineInfoA(kMixer0, &line, flags), MMSYSERR_NOERROR);
    return line;
  }
  static std::vector<MIXERCONTROLA> Controls(const MIXERLINEA& line) {
    // One record per control the line reports; a line without controls returns the empty vector
    // and never calls the API, since a zero-length request would have no array to point at.
    std::vector<MIXERCONTROLA> controls(line.cControls);
    if (controls.empty()) return controls;
    MIXERLINECONTROLSA request = {sizeof(MIXERLINECONTROLSA), line.dwLineID, {0}, line.cControls,
                                  sizeof(MIXERCONTROLA), controls.data()};
    EXPECT_EQ(mixerGetLineControlsA(kMixer0, &request, MIXER_GETLINECONTROLSF_ALL), MMSYSERR_NOERROR);
    return controls;
  }
  // Asks for the first control of `type` on the line; a line without one fails the expectation and
  // returns the all-zero record.
  static MIXERCONTROLA ControlOfType(DWORD lineId, DWORD type) {
    MIXERCONTROLA control = {};
    MIXERLINECONTROLSA request = {sizeof(MIXERLINECONTROLSA), lineId, {type}, 1, sizeof(MIXERCONTROLA), &control};
    EXPECT_EQ(mixerGetLineControlsA(kMixer0, &request, MIXER_GETLINECONTROLSF_ONEBYTYPE), MMSYSERR_NOERROR);
    return control;
  }
  // Sends one DWORD per channel and item from `values`; with `channels` 1 a uniform value lands on
  // every channel, and `items` is nonzero only for list controls such as the MUX.
  static MMRESULT SetValue(DWORD controlId, DWORD channels, std::vector<DWORD> values, DWORD items = 0) {
    MIXERCONTROLDETAILS details = {};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = channels;
    details.cMultipleItems = items;
    details.cbDetails = sizeof(DWORD);
    details.paDetails = values.data();
    return mixerSetControlDetails(kMixer0, &details, MIXER_SETCONTROLDETAILSF_VALUE);
  }
  static std::vector<DWORD> GetValue(DWORD controlId, DWORD channels, DWORD items = 0) {
    // Sized channels × items, or channels when there are no items, and filled with a non-zero
    // marker so an entry the call leaves unwritten cannot pass as a zero value.
    std::vector<DWORD> values(channels * (items ? items : 1), 0xBAD);
    MIXERCONTROLDETAILS details = {};
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = channels;
    details.cMultipleItems = items;
    details.cbDetails = sizeof(DWORD);
    details.paDetails = values.data();
    EXPECT_EQ(mixerGetControlDetailsA(kMixer0, &details, MIXER_GETCONTROLDETAILSF_VALUE), MMSYSERR_NOERROR);
    return values;
  }
  // The topology filter as a program opens it, for reading nodes back.
  static std::unique_ptr<pcsim::KsHandle> Topology() {
    // Exactly one topology filter is expected on the machine; `at(0)` throws instead of reading
    // past an empty list when there is none.
    std::vector<pcsim::DeviceInterface> filters = pcsim::DeviceInterfaces(KSCATEGORY_TOPOLOGY);
    EXPECT_EQ(filters.size(), 1u);
    NTSTATUS status = STATUS_SUCCESS;
    return pcsim::KsHandle::OpenFilter(filters.at(0).SymbolicLink, &status);
  }
  // The node that a VOLUME node of the topology: first node of `type` feeding pin `pin` backwards.
  static LONG NodeValue(pcsim::KsHandle& topology, ULONG node, ULONG id, LONG channel) {
    // Per-channel properties carry the channel as instance data {channel, 0}; a MUX_SOURCE read
    // has no channel and goes without it.
    LONG value = 0;
    const LONG instance[2] = {channel, 0};
    EXPECT_EQ(topology.NodeProperty(node, KSPROPSETID_Audio, id, KSPROPERTY_TYPE_GET, &value, sizeof value, nullptr,
                                    id == KSPROPERTY_AUDIO_MUX_SOURCE ? nullptr : instance,
                                    id == KSPROPERTY_AUDIO_MUX_SOURCE ? 0 : sizeof instance),
              STATUS_SUCCESS);
    return value;
  }
};

// What the R307's topology gives: the speaker pin fed by master volume and
// mute after the sum of line in (volume, mute), microphone (AGC, volume,
// mute) and the program's sound; the S/PDIF out fed through a mute from its
// own wave pin; the capture pin fed by the record selector over five inputs.
TEST_F(MixerTest, LinesAndControlsFollowTheTopology) {
  // The single R307 gives one mixer, named like wave-out device 0, with three destinations:
  // speakers, digital out and recording.
  ASSERT_EQ(mixerGetNumDevs(), 1u);
  MIXERCAPSA caps = {};
  ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  WAVEOUTCAPSA wave = {};
  ASSERT_EQ(waveOutGetDevCapsA(0, &wave, sizeof wave), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, wave.szPname) << "the device's name";
  ASSERT_EQ(caps.cDestinations, 3u);

  // Short names keep the table below readable: volume, mute, MUX and the on/off switch listed with
  // the microphone.
  const DWORD V = MIXERCONTROL_CONTROLTYPE_VOLUME, M = MIXERCONTROL_CONTROLTYPE_MUTE,
              X = MIXERCONTROL_CONTROLTYPE_MUX, O = MIXERCONTROL_CONTROLTYPE_ONOFF;
  struct Expected {
    DWORD type;
    std::vector<DWORD> controls;
  };
  const struct {
    Expected destination;
    std::vector<Expected> sources;
  } expected[] = {
      {{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, {V, M}},
       {{MIXERLINE_COMPONENTTYPE_SRC_LINE, {V, M}},
        {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, {O, V, M}},
        {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, {}}}},
      {{MIXERLINE_COMPONENTTYPE_DST_DIGITAL, {M}}, {{MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, {}}}},
      {{MIXERLINE_COMPONENTTYPE_DST_WAVEIN, {X}},
       {{MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, {V}},
        {MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, {O, V}},
        {MIXERLINE_COMPONENTTYPE_SRC_LINE, {V}},
        {MIXERLINE_COMPONENTTYPE_SRC_DIGITAL, {M}},
        {MIXERLINE_COMPONENTTYPE_SRC_ANALOG, {V}}}},
  };
  auto types = [](const std::vector<MIXERCONTROLA>& controls) {
    std::vector<DWORD> out;
    for (const MIXERCONTROLA& c : controls) out.push_back(c.dwControlType);
    return out;
  };
  // Control ids in the order the lines are walked, destination controls before its sources',
  // checked below to run 0, 1, 2 and so on.
  std::vector<DWORD> controlIds;
  for (DWORD d = 0; d < 3; ++d) {
    MIXERLINEA dest = Line(MIXER_GETLINEINFOF_DESTINATION, d);
    EXPECT_EQ(dest.dwComponentType, expected[d].destination.type) << "destination " << d;
    // Destination ids are 0xFFFF0000 plus the destination index, so destination 2 is 0xFFFF0002.
    EXPECT_EQ(dest.dwLineID, 0xFFFF0000u | d);
    EXPECT_EQ(dest.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);
    EXPECT_EQ(types(Controls(dest)), expected[d].destination.controls) << "destination " << d;
    for (const MIXERCONTROLA& c : Controls(dest)) controlIds.push_back(c.dwControlID);
    ASSERT_EQ(dest.cConnections, expected[d].sources.size()) << "destination " << d;
    for (DWORD s = 0; s < dest.cConnections; ++s) {
      MIXERLINEA src = Line(MIXER_GETLINEINFOF_SOURCE, d, s);
      EXPECT_EQ(src.dwComponentType, expected[d].sources[s].type) << d << "/" << s;
      // Source ids put the destination in the high word and the source index in the low word:
      // destination 2, source 4 is 0x00020004.
      EXPECT_EQ(src.dwLineID, (d << 16) | s);
      EXPECT_NE(src.fdwLine & MIXERLINE_LINEF_SOURCE, 0u);
      EXPECT_GT(strlen(src.szName), 0u);
      EXPECT_EQ(types(Controls(src)), expected[d].sources[s].controls) << d << "/" << s;
      for (const MIXERCONTROLA& c : Controls(src)) controlIds.push_back(c.dwControlID);
      // The same line by id and, for the first of its type, by type.
      MIXERLINEA byId = Line(MIXER_GETLINEINFOF_LINEID, 0, 0, src.dwLineID);
      // The name is what ties the line found by id to the one found by index.
      EXPECT_STREQ(byId.szName, src.szName);
    }
  }
  // With the table above, the speaker's volume and mute take ids 0 and 1, line in's 2 and 3, the
  // microphone's 4 to 6, the digital mute 7 and the MUX 8.
  for (size_t i = 0; i < controlIds.size(); ++i) EXPECT_EQ(controlIds[i], i) << "ids unique, in line order";
  // The first microphone line is source 1 of destination 0, so its id is 1 and not the recording
  // destination's microphone, 0x00020001.
  EXPECT_EQ(Line(MIXER_GETLINEINFOF_COMPONENTTYPE, 0, 0, 0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE).dwLineID, 1u);
  MIXERLINEA wavein = Line(MIXER_GETLINEINFOF_COMPONENTTYPE, 0, 0, 0, MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  // The recording destination points at the wave-in device, named like the mixer.
  EXPECT_EQ(wavein.Target.dwType, static_cast<DWORD>(MIXERLINE_TARGETTYPE_WAVEIN));
  EXPECT_STREQ(wavein.Target.szPname, caps.szPname);

  // The speaker destination's volume is the first control enumerated, so it takes id 0.
  MIXERCONTROLA master = ControlOfType(0xFFFF0000, V);
  EXPECT_EQ(master.dwControlID, 0u);
  // Names are the pins' and nodes' display names: the system's for standard
  // names, the machine's MediaCategories entry where an installation put one.
  EXPECT_STREQ(Line(MIXER_GETLINEINFOF_DESTINATION, 0).szName, "Volume Control");
  EXPECT_STREQ(master.szName, "Master Volume");
  // Setting a display name in the registry changes what the next query reports; `master` still
  // holds the name read before.
  ASSERT_TRUE(ksim::SetRegistryString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\"
                                      u"{185FEDE3-9905-11D1-95A9-00C04FB925D3}",
                                      u"Name", u"Main Level"));
  EXPECT_STREQ(ControlOfType(0xFFFF0000, V).szName, "Main Level");
  // Volumes run 0 to 0xFFFF, split into more than one step.
  EXPECT_EQ(master.Bounds.dwMaximum, 0xFFFFu);
  EXPECT_GT(master.Metrics.cSteps, 1u);
  // The recording selector offers the five sources of destination 2 and takes one value for all
  // channels.
  MIXERCONTROLA mux = ControlOfType(0xFFFF0002, X);
  EXPECT_EQ(mux.cMultipleItems, 5u);
  EXPECT_EQ(mux.fdwControl, static_cast<DWORD>(MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE));
}

TEST_F(MixerTest, MasterVolumeMovesTheNodeAndTheLevelAndEveryOpenerHears) {
  // Two windows on the same mixer test that a change reaches every opener through its own window.
  HWND first = MakeWindow("first");
  HWND second = MakeWindow("second");
  HMIXER mixers[2] = {};
  ASSERT_EQ(mixerOpen(&mixers[0], 0, reinterpret_cast<DWORD_PTR>(first), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(mixerOpen(&mixers[1], 0, reinterpret_cast<DWORD_PTR>(second), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  UINT id = 99;
  // The id of an opened handle is the device it was opened on, 0; the 99 only shows that the call
  // wrote it.
  EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(mixers[1]), &id, MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
  EXPECT_EQ(id, 0u);

  const MIXERCONTROLA master = ControlOfType(0xFFFF0000, MIXERCONTROL_CONTROLTYPE_VOLUME);
  auto topology = Topology();
  ASSERT_TRUE(topology);
  // The master volume is the node right before the speaker's mute: the one whose value moves.
  auto playLevel = [&](double* left) {
    // The program's sound reaches the speaker through the master volume, so the level measured at
    // the device follows it.
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = kMixerRate};
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Half a second at half scale, 1000 Hz on both channels; the buffer length is in bytes, two
    // per sample.
    std::vector<int16_t> pcm = Tone(1000, 0.5, kMixerRate, 2, kMixerRate / 2);
    WAVEHDR header = {};
    header.lpData = reinterpret_cast<LPSTR>(pcm.data());
    header.dwBufferLength = static_cast<DWORD>(pcm.size() * 2);
    // Cleared first so DeviceChannel returns only this playback.
    machine_.Device().ClearOut(kRenderEndpoint);
    ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
    // 0.7 s covers the 0.5 s tone plus start latency, so the buffer must come back done.
    Run(0.7);
    ASSERT_NE(header.dwFlags & WHDR_DONE, 0u);
    waveOutUnprepareHeader(out, &header, sizeof header);
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    std::vector<double> channel = DeviceChannel(0);
    // The level is measured from 0.1 s to 0.3 s into the capture, past start-up and before the
    // end, so at least 0.33 s must have arrived.
    ASSERT_GT(channel.size(), kMixerRate / 3);
    *left = ktest::ToneLevelDb(std::span<const double>(channel.data() + kMixerRate / 10, kMixerRate / 5), 1000, kMixerRate);
  };

  // One channel sets both to full, as the two-channel read shows.
  ASSERT_EQ(SetValue(master.dwControlID, 1, {0xFFFF}), MMSYSERR_NOERROR);
  EXPECT_EQ(GetValue(master.dwControlID, 2), (std::vector<DWORD>{0xFFFF, 0xFFFF}));
  const ULONG masterNode = 12;  // from the driver's topology: SUM -> master volume -> master mute -> speaker
  // Reference value of the node at full volume, in the node's own units.
  const LONG top = NodeValue(*topology, masterNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 0);
  double full = 0;
  playLevel(&full);
  // Only the control-change notice is expected: the wave-out was opened without a callback, and
  // Notices drops non-MM messages.
  for (HWND w : {first, second}) {
    std::vector<Notice> notices = Notices(w);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, static_cast<UINT>(MM_MIXM_CONTROL_CHANGE));
    EXPECT_EQ(notices[0].wParam, reinterpret_cast<WPARAM>(mixers[w == first ? 0 : 1])) << "each opener's own handle";
    EXPECT_EQ(notices[0].lParam, static_cast<LPARAM>(master.dwControlID));
  }

  // Half way in decibels, left and right apart.
  ASSERT_EQ(SetValue(master.dwControlID, 2, {0x8000, 0x4000}), MMSYSERR_NOERROR);
  // Each channel is read on its own; 0x4000 on the right must give a lower node value than 0x8000
  // on the left.
  const LONG left = NodeValue(*topology, masterNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 0);
  const LONG right = NodeValue(*topology, masterNode, KSPROPERTY_AUDIO_VOLUMELEVEL, 1);
  EXPECT_LT(left, top);
  EXPECT_LT(right, left);
  const std::vector<DWORD> readBack = GetValue(master.dwControlID, 2);
  // Converting back from the node may round to a neighbouring step, so one step's width, 0x10000 /
  // cSteps plus one, is allowed.
  EXPECT_NEAR(readBack[0], 0x8000, 0x10000 / master.Metrics.cSteps + 1);
  EXPECT_NEAR(readBack[1], 0x4000, 0x10000 / master.Metrics.cSteps + 1);
  double lowered = 0;
  playLevel(&lowered);
  // KS volume levels are decibels in 16.16 fixed point, so dividing by 65536 gives the expected
  // drop in dB, matched within 0.3 dB.
  EXPECT_NEAR(lowered - full, (left - top) / 65536.0, 0.3) << "the device's level follows the node";
  EXPECT_EQ(Notices(first).size(), 1u);
  EXPECT_EQ(Notices(second).size(), 1u);

  // After closing the second handle only the first window is still an opener and gets a notice.
  ASSERT_EQ(mixerClose(mixers[1]), MMSYSERR_NOERROR);
  ASSERT_EQ(SetValue(master.dwControlID, 1, {0xFFFF}), MMSYSERR_NOERROR);
  EXPECT_EQ(Notices(first).size(), 1u);
  EXPECT_TRUE(Notices(second).empty()) << "a closed opener hears nothing";
  ASSERT_EQ(mixerClose(mixers[0]), MMSYSERR_NOERROR);
  // A handle stays invalid once closed; a second close is refused.
  EXPECT_EQ(mixerClose(mixers[0]), MMSYSERR_INVALHANDLE);
  DestroyWindow(first);
  DestroyWindow(second);
}

TEST_F(MixerTest, TheMuxSelectsTheRecordingSource) {
  // The MUX lives on the recording destination.
  const MIXERCONTROLA mux = ControlOfType(0xFFFF0002, MIXERCONTROL_CONTROLTYPE_MUX);
  const DWORD items = mux.cMultipleItems;
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(items);
  // LISTTEXT fills one name, a dwParam1 and a dwParam2 per item; cMultipleItems must equal the
  // control's item count.
  MIXERCONTROLDETAILS details = {sizeof details, mux.dwControlID, 1, {nullptr}, sizeof(MIXERCONTROLDETAILS_LISTTEXTA),
                                 texts.data()};
  details.cMultipleItems = items;
  ASSERT_EQ(mixerGetControlDetailsA(kMixer0, &details, MIXER_GETCONTROLDETAILSF_LISTTEXT), MMSYSERR_NOERROR);
  auto topology = Topology();
  const ULONG muxNode = 10;
  for (DWORD i = 0; i < items; ++i) {
    // Item i is source i of destination 2, so its dwParam1 is that source's line id.
    EXPECT_EQ(texts[i].dwParam1, 0x00020000u | i) << "item " << i << " is source line " << i;
    MIXERLINEA line = Line(MIXER_GETLINEINFOF_LINEID, 0, 0, texts[i].dwParam1);
    EXPECT_STREQ(texts[i].szName, line.szName);
    EXPECT_EQ(texts[i].dwParam2, line.dwComponentType);

    // Exactly one item set to 1 picks that source; the rest stay 0.
    std::vector<DWORD> choice(items, 0);
    choice[i] = 1;
    ASSERT_EQ(SetValue(mux.dwControlID, 1, choice, items), MMSYSERR_NOERROR) << texts[i].szName;
    EXPECT_EQ(GetValue(mux.dwControlID, 1, items), choice) << texts[i].szName;
    // The selector node counts its inputs from 1, so item 0 reads back as 1.
    EXPECT_EQ(NodeValue(*topology, muxNode, KSPROPERTY_AUDIO_MUX_SOURCE, 0), static_cast<LONG>(i + 1))
        << "the selector's input " << i + 1;
  }
  // A list with no item set is refused with an invalid-value error.
  EXPECT_EQ(SetValue(mux.dwControlID, 1, std::vector<DWORD>(items, 0), items), MIXERR_INVALVALUE)
      << "nothing chosen";
}

TEST_F(MixerTest, BadCallsGetTheirErrors) {
  MIXERLINEA line = {};
  line.cbStruct = sizeof line;
  MIXERCAPSA caps;
  HMIXER mixer = nullptr;
  // A made-up handle value, never returned by mixerOpen.
  const HMIXEROBJ forged = reinterpret_cast<HMIXEROBJ>(0x6D0F0);
  MIXERLINEA shortLine = line;
  shortLine.cbStruct = 100;
  MIXERLINEA farDestination = line;
  // Three destinations, so 3 is one past the last; query flags 0 ask by destination index.
  farDestination.dwDestination = 3;
  MIXERLINEA farSource = line;
  // Destination 0 has three sources, 0 to 2.
  farSource.dwSource = 3;
  MIXERLINEA noLine = line;
  // The high word 5 names a destination that does not exist.
  noLine.dwLineID = 0x00050000;
  std::vector<MIXERCONTROLA> controls(8);
  // The speaker destination has two controls, so asking for all of them with room for one is
  // refused.
  MIXERLINECONTROLSA tooFew = {sizeof(MIXERLINECONTROLSA), 0xFFFF0000, {0}, 1, sizeof(MIXERCONTROLA), controls.data()};
  MIXERLINECONTROLSA smallRecords = tooFew;
  smallRecords.cControls = 2;
  smallRecords.cbmxctrl = 100;
  MIXERLINECONTROLSA noArray = smallRecords;
  noArray.cbmxctrl = sizeof(MIXERCONTROLA);
  noArray.pamxctrl = nullptr;
  MIXERLINECONTROLSA badId = tooFew;
  badId.dwControlID = 999;
  MIXERLINECONTROLSA noType = tooFew;
  // Line id 2 is source 2 of destination 0, the program's sound, which has no controls.
  noType.dwLineID = 0x00000002;  // the program's sound on the speakers has no control
  noType.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  DWORD values[8] = {};
  // Control 0 is the master volume on a two-channel line; asking for 3 channels is refused.
  MIXERCONTROLDETAILS tooManyChannels = {sizeof(MIXERCONTROLDETAILS), 0, 3, {nullptr}, sizeof(DWORD), values};
  MIXERCONTROLDETAILS badControl = tooManyChannels;
  badControl.cChannels = 1;
  badControl.dwControlID = 999;
  MIXERCONTROLDETAILS muxItems = badControl;
  muxItems.dwControlID = ControlOfType(0xFFFF0002, MIXERCONTROL_CONTROLTYPE_MUX).dwControlID;
  // The MUX has 5 items, not 7.
  muxItems.cMultipleItems = 7;
  MIXERCONTROLDETAILS noBuffer = badControl;
  noBuffer.dwControlID = 0;
  noBuffer.paDetails = nullptr;
  struct Case {
    const char* what;
    MMRESULT got, want;
  } cases[] = {
      {"caps of no device", mixerGetDevCapsA(5, &caps, sizeof caps), MMSYSERR_BADDEVICEID},
      {"open of no device", mixerOpen(&mixer, 5, 0, 0, 0), MMSYSERR_BADDEVICEID},
      {"open with an event", mixerOpen(&mixer, 0, 0, 0, CALLBACK_EVENT), MMSYSERR_INVALFLAG},
      {"open without a handle", mixerOpen(nullptr, 0, 0, 0, 0), MMSYSERR_INVALPARAM},
      {"line of a forged handle", mixerGetLineInfoA(forged, &line, MIXER_OBJECTF_HMIXER), MMSYSERR_INVALHANDLE},
      {"line record too short", mixerGetLineInfoA(kMixer0, &shortLine, 0), MMSYSERR_INVALPARAM},
      {"destination past the end", mixerGetLineInfoA(kMixer0, &farDestination, 0), MMSYSERR_INVALPARAM},
      {"source past the end", mixerGetLineInfoA(kMixer0, &farSource, MIXER_GETLINEINFOF_SOURCE), MMSYSERR_INVALPARAM},
      {"no such line id", mixerGetLineInfoA(kMixer0, &noLine, MIXER_GETLINEINFOF_LINEID), MIXERR_INVALLINE},
      {"unknown query", mixerGetLineInfoA(kMixer0, &line, 9), MMSYSERR_INVALFLAG},
      {"object kind", mixerGetLineInfoA(kMixer0, &line, 0x40000000), MMSYSERR_INVALFLAG},
      {"fewer records than controls", mixerGetLineControlsA(kMixer0, &tooFew, 0), MMSYSERR_INVALPARAM},
      {"records too small", mixerGetLineControlsA(kMixer0, &smallRecords, 0), MMSYSERR_INVALPARAM},
      {"no array", mixerGetLineControlsA(kMixer0, &noArray, 0), MMSYSERR_INVALPARAM},
      {"no such control", mixerGetLineControlsA(kMixer0, &badId, MIXER_GETLINECONTROLSF_ONEBYID),
       MIXERR_INVALCONTROL},
      {"no control of the type", mixerGetLineControlsA(kMixer0, &noType, MIXER_GETLINECONTROLSF_ONEBYTYPE),
       MIXERR_INVALCONTROL},
      {"more channels than the line", mixerGetControlDetailsA(kMixer0, &tooManyChannels, 0), MMSYSERR_INVALPARAM},
      {"details of no control", mixerGetControlDetailsA(kMixer0, &badControl, 0), MIXERR_INVALCONTROL},
      {"list of the wrong length", mixerSetControlDetails(kMixer0, &muxItems, 0), MMSYSERR_INVALPARAM},
      {"no buffer", mixerSetControlDetails(kMixer0, &noBuffer, 0), MMSYSERR_INVALPARAM},
      {"text of a volume", mixerGetControlDetailsA(kMixer0, &tooManyChannels, MIXER_GETCONTROLDETAILSF_LISTTEXT),
       MMSYSERR_INVALPARAM},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // None of the failed opens may write a handle.
  EXPECT_EQ(mixer, nullptr);
}

}  // namespace
