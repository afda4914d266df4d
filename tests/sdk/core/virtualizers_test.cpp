// The virtualizer and surround interfaces: each method's requests and the
// words it sends back, the couplings (Vista headphone coupling, the combined
// surround switch), the Neo:PC mode gate, the speaker shifter's range checks,
// the interfaces this driver refuses, and the speaker virtualizer switched
// through the SDK and measured at the device.
#include <gtest/gtest.h>
#include <w32sim/machine.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "sdk/include/kv_virtualizers.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/sdk/core/feature_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

using sdktest::Bits;
using sdktest::kSelect;
using sdktest::Expected;
using sdktest::TraceCase;
using sdktest::Words;
using sdktest::WordAt;
using sdktest::Chain;

// Expected requests of a read-modify-write on item id: one GET of the whole record, then one SET
// with the given words.
std::vector<Expected> Rmw(ULONG id, std::initializer_list<uint32_t> sent) { return {{'G', id, {}}, {'S', id, sent}}; }

class VirtualizersTest : public sdktest::FeatureTest {
 protected:
  void StandInRecords() {
    // 3D headphone record: word 0 carries the enable in its low byte with other bits above it
    // (0x302), and word 1 is the room. Set3DHeadphoneEnable(256) sends 0x300: the low byte of 256
    // is 0, and bytes 1-3 go back as read.
    trace_->StandIn(1030, Words({0x302, 9}, 8));
    trace_->StandIn(1031, Words({0x501, 6}, 8));
    trace_->StandIn(30, Words({1, 2}, 8));
    trace_->StandIn(31, Words({1, 3}, 8));
    // Decoder record of five words. SetCenterWidth(40) changes the fourth word and
    // SetPrologicIIxMode the second.
    trace_->StandIn(29, Words({1, 2, 7, 3, 0}, 20));
    trace_->StandIn(1029, Words({0, 0, 0, 0, 0}, 20));
    // Neo:PC record: enable 1, mode 1, centre gain 0.5 as float bits, parameter 9. In mode 1 the
    // parameter calls fail after a single read, until SetNeoPCMode(2).
    trace_->StandIn(38, Words({1, 1, Bits(0.5f), 9}, 16));
    trace_->StandIn(113, Words({0, 0}, 8));
    // Speaker-shifter record of twenty zero bytes. Its setters make single SETs whose leading
    // words select what they address.
    trace_->StandIn(10, Words({}, 20));
    trace_->StandIn(116, Words({0}, 4));
    trace_->StandIn(117, Words({0, Bits(1.5f)}, 8));
    // KernLib headphone and virtual-speaker records: an enable word and a mode word, both zero.
    trace_->StandIn(62, Words({0, 0}, 8));
    trace_->StandIn(63, Words({0, 0}, 8));
  }
};

TEST_F(VirtualizersTest, EveryMethodSendsItsRequests) {
  StandInRecords();
  auto* hp3d = Feature<IKv3DHeadphone>("IKv3DHeadphone");
  auto* vs3d = Feature<IKv3DVirtualSpeaker>("IKv3DVirtualSpeaker");
  auto* ext = Feature<IKv3DExtender>("IKv3DExtender");
  auto* plx = Feature<IKvPrologicIIx>("IKvPrologicIIx");
  auto* dhp = Feature<IKvDolbyHeadphone>("IKvDolbyHeadphone");
  auto* dvs = Feature<IKvDolbyVirtualSpeaker>("IKvDolbyVirtualSpeaker");
  auto* neo = Feature<IKvDTSNeoPC>("IKvDTSNeoPC");
  auto* dtsh = Feature<IKvDTSSurroundHeadphone>("IKvDTSSurroundHeadphone");
  auto* dtss = Feature<IKvDTSSurroundSpeaker>("IKvDTSSurroundSpeaker");
  auto* klh = Feature<IKvKernLibHeadphone>("IKvKernLibHeadphone");
  auto* klv = Feature<IKvKernLibVirtualSpeaker>("IKvKernLibVirtualSpeaker");
  auto* shift = Feature<IKvVirtualSpeaker>("IKvVirtualSpeaker");
  auto* dipole = Feature<IKvDipoleSpeaker>("IKvDipoleSpeaker");
  ASSERT_TRUE(hp3d && vs3d && ext && plx && dhp && dvs && neo && dtsh && dtss && klh && klv && shift && dipole);
  // xyz and gain receive the results of the shifter and Neo:PC getters.
  int out = 0;
  float xyz[3] = {}, gain = 0;
  const auto hpv = KV_NOTIFY_HEADPHONE_VIRTUALIZER, vsv = KV_NOTIFY_VSPEAKER_VIRTUALIZER;
  const auto mtx = KV_NOTIFY_MATRIX_DECODER, neoN = KV_NOTIFY_NEOPC, vsN = KV_NOTIFY_VIRTUAL_SPEAKER;
  ExpectTraces({
      // Byte enables: the low byte goes in, bytes 1-3 go back as read.
      {"Get3DHeadphoneEnable", [&] { return hp3d->Get3DHeadphoneEnable(&out); }, S_OK, {{'G', 1030, {}}}},
      {"Set3DHeadphoneEnable 256", [&] { return hp3d->Set3DHeadphoneEnable(256); }, S_OK, Rmw(1030, {0x300, 9}), {hpv}},
      {"Set3DHeadphoneRoom", [&] { return hp3d->Set3DHeadphoneRoom(4); }, S_OK, Rmw(1030, {0x300, 4}), {hpv}},
      {"Set3DVirtualSpeakerEnable", [&] { return vs3d->Set3DVirtualSpeakerEnable(0); }, S_OK, Rmw(1031, {0x500, 6}), {vsv}},
      {"Set3DVirtualSpeakerMode", [&] { return vs3d->Set3DVirtualSpeakerMode(2); }, S_OK, Rmw(1031, {0x500, 2}), {vsv}},
      {"SetDolbyHeadphoneRoomType", [&] { return dhp->SetDolbyHeadphoneRoomType(5); }, S_OK, Rmw(30, {1, 5}), {hpv}},
      {"SetDolbyVirtualSpeakerEnable", [&] { return dvs->SetDolbyVirtualSpeakerEnable(0); }, S_OK, Rmw(31, {0, 3}), {vsv}},
      {"GetDolbyVirtualSpeakerMode", [&] { return dvs->GetDolbyVirtualSpeakerMode(&out); }, S_OK, {{'G', 31, {}}}},
      // The decoder: a shaping word is sent with the first read's other two.
      {"SetCenterWidth", [&] { return plx->SetCenterWidth(40); }, S_OK,
       {{'G', 29, {}}, {'G', 29, {}}, {'S', 29, {1, 2, 7, 40, 0}}}, {mtx}},
      {"SetPrologicIIxMode", [&] { return plx->SetPrologicIIxMode(4); }, S_OK, Rmw(29, {1, 4, 7, 40, 0}), {mtx}},
      {"GetPanorama", [&] { return plx->GetPanorama(&out); }, S_OK, {{'G', 29, {}}}},
      {"SetDimension on the extender", [&] { return ext->SetDimension(5); }, S_OK,
       {{'G', 1029, {}}, {'G', 1029, {}}, {'S', 1029, {0, 0, 5, 0, 0}}}, {mtx}},
      {"Set3DExtenderEnable", [&] { return ext->Set3DExtenderEnable(1); }, S_OK, Rmw(1029, {1, 0, 5}), {mtx}},
      {"GetPrologicIIxVersion empty", [&] {
         // No record stands in for item 48 yet, so the select and the read are made but the
         // version getter returns E_FAIL.
         char text[KV_VERSION_TEXT_BYTES];
         return plx->GetPrologicIIxVersion(text);
       }, E_FAIL, {{'S', 48, {5}}, {'G', 48, {}}}},
      // Neo:PC: the centre gain and parameter only in mode 2.
      {"GetNeoPCParam in mode 1", [&] { return neo->GetNeoPCParam(&out); }, E_FAIL, {{'G', 38, {}}}},
      {"SetNeoPCParam in mode 1", [&] { return neo->SetNeoPCParam(3); }, E_FAIL, {{'G', 38, {}}}},
      {"SetNeoPCMode", [&] { return neo->SetNeoPCMode(2); }, S_OK, Rmw(38, {1, 2, Bits(0.5f), 9}), {neoN}},
      {"GetNeoPCCenterGain", [&] { return neo->GetNeoPCCenterGain(&gain); }, S_OK, {{'G', 38, {}}}},
      {"SetNeoPCParam", [&] { return neo->SetNeoPCParam(3); }, S_OK, Rmw(38, {1, 2, Bits(0.5f), 3}), {neoN}},
      {"SetNeoPCCenterGain", [&] { return neo->SetNeoPCCenterGain(0.25f); }, S_OK,
       Rmw(38, {1, 2, Bits(0.25f), 3}), {neoN}},
      {"SetNeoPCEnable", [&] { return neo->SetNeoPCEnable(0); }, S_OK, Rmw(38, {0, 2}), {neoN}},
      // Other drivers' items: one SET without a read, read-modify-write of a float.
      {"SetDTSHeadphoneEnable", [&] { return dtsh->SetDTSHeadphoneEnable(1); }, S_OK, {{'S', 116, {1}}}},
      {"SetDTSSpeakerMode", [&] { return dtss->SetDTSSpeakerMode(2.5f); }, S_OK, Rmw(117, {0, Bits(2.5f)})},
      {"SetKernLibVirtualSpeakerMode", [&] { return klv->SetKernLibVirtualSpeakerMode(3); }, S_OK, Rmw(63, {0, 3}),
       {KV_NOTIFY_KERNLIB_VSPEAKER}},
      {"SetKernLibHeadphoneMode negative", [&] { return klh->SetKernLibHeadphoneMode(-1); }, E_FAIL, {}},
      {"SetDipoleSpeakerMode", [&] { return dipole->SetDipoleSpeakerMode(5); }, S_OK, Rmw(113, {0, 5})},
      // The speaker shifter: selected reads, single SETs, range checks.
      {"GetVirtualSpeakerEnable", [&] { return shift->GetVirtualSpeakerEnable(&out); }, S_OK,
       {{'S', 10, {8 | kSelect, 3, 0}}, {'G', 10, {}}}},
      {"SetVirtualSpeakerEnable", [&] { return shift->SetVirtualSpeakerEnable(0x101); }, S_OK,
       {{'S', 10, {8, 3, 1, 0, 0}}}, {vsN}},
      {"SetVSpeakerPosition", [&] { return shift->SetVSpeakerPosition(3, 1.0f, -1.0f, 0.5f); }, S_OK,
       {{'S', 10, {3, 0, Bits(1.0f), Bits(-1.0f), Bits(0.5f)}}}, {vsN}},
      {"SetVSpeakerPosition past 1.0", [&] { return shift->SetVSpeakerPosition(3, 1.0001f, 0, 0); }, E_FAIL, {}},
      {"SetVSpeakerPosition speaker 8", [&] { return shift->SetVSpeakerPosition(8, 0, 0, 0); }, E_FAIL, {}},
      {"GetVSpeakerPosition speaker -1", [&] { return shift->GetVSpeakerPosition(-1, xyz); }, E_FAIL, {}},
      {"GetVSpeakerPosition", [&] { return shift->GetVSpeakerPosition(5, xyz); }, S_OK,
       {{'S', 10, {5 | kSelect, 0}}, {'G', 10, {}}}},
      {"SetHeadPosition", [&] { return shift->SetHeadPosition(0, 0, -1.0f); }, S_OK,
       {{'S', 10, {9, 0, 0, 0, Bits(-1.0f)}}}, {vsN}},
      {"SetHeadPosition past -1.0", [&] { return shift->SetHeadPosition(0, -1.5f, 0); }, E_FAIL, {}},
      {"SetSpeakerState", [&] { return shift->SetSpeakerState(2, 7); }, S_OK, {{'S', 10, {2, 2, 7}}}, {vsN}},
      {"GetSpeakerState speaker 9", [&] { return shift->GetSpeakerState(9, &out); }, E_FAIL, {}},
      {"SetDistance0dB", [&] { return shift->SetDistance0dB(2.0f); }, S_OK, {{'S', 10, {8, 4, Bits(2.0f)}}}, {vsN}},
      {"SetVirtualSpeakerOption", [&] { return shift->SetVirtualSpeakerOption(1); }, S_OK, {{'S', 10, {8, 5, 1}}},
       {vsN}},
  });
  float gainRead = 0;
  // Neo:PC is now in mode 2 with gain 0.75 and parameter 4, so both getters succeed and return the
  // third and fourth words.
  trace_->StandIn(38, Words({1, 2, Bits(0.75f), 4}, 16));
  ASSERT_EQ(neo->GetNeoPCCenterGain(&gainRead), S_OK);
  EXPECT_EQ(gainRead, 0.75f);
  ASSERT_EQ(neo->GetNeoPCParam(&out), S_OK);
  EXPECT_EQ(out, 4) << "the fourth word";
  // A version text that fills all 64 characters of its field arrives whole.
  const std::string full = "PLIIx " + std::string(55, '7') + "/64";
  // 68 bytes: a leading zero word, then the 64-character text in bytes 4 to 67, with no
  // terminating zero inside the field.
  std::vector<uint8_t> version(68, 0);
  std::memcpy(version.data() + 4, full.data(), full.size());
  trace_->StandInFixed(48, version);
  char text[KV_VERSION_TEXT_BYTES];
  // The getter must hand back all 64 characters followed by a terminator, because
  // std::string(text) reads up to the first zero.
  ASSERT_EQ(plx->GetPrologicIIxVersion(text), S_OK);
  EXPECT_EQ(std::string(text), full);
}

TEST_F(VirtualizersTest, TheSurroundSwitchSetsBothRecordsAndAnnouncesNothing) {
  StandInRecords();
  auto* surround = Feature<IKv3DSurround>("IKv3DSurround");
  ASSERT_NE(surround, nullptr);
  // Decoder record before switching on: enable 0, then 4, 9, 9, 9.
  trace_->StandIn(1029, Words({0, 4, 9, 9, 9}, 20));
  // Switching on sets the 3D virtual speaker's enable byte (0x501). It also replaces the decoder's
  // record with {1, 2, 3, 1, 0}, overwriting all four words after the enable.
  ASSERT_EQ(surround->Set3DSurroundEnable(1), S_OK);
  EXPECT_EQ(trace_->StoodIn(1031), Words({0x501, 6}, 8));
  EXPECT_EQ(trace_->StoodIn(1029), Words({1, 2, 3, 1, 0}, 20));
  trace_->StandIn(1029, Words({1, 2, 3, 1, 8}, 20));
  // Switching off clears both enable bytes and keeps every other word, including the decoder's
  // fifth word, the 8 stood in just before.
  ASSERT_EQ(surround->Set3DSurroundEnable(0), S_OK);
  EXPECT_EQ(trace_->StoodIn(1031), Words({0x500, 6}, 8));
  EXPECT_EQ(trace_->StoodIn(1029), Words({0, 2, 3, 1, 8}, 20)) << "off clears the enables only";
  int on = -1;
  ASSERT_EQ(surround->Get3DSurroundEnable(&on), S_OK);
  EXPECT_EQ(on, 0);
  // Neither switch raises a notice.
  EXPECT_TRUE(Notices().empty());
}

TEST_F(VirtualizersTest, KernLibHeadphoneEnableNeedsHeadphones) {
  StandInRecords();
  auto* klh = Feature<IKvKernLibHeadphone>("IKvKernLibHeadphone");
  ASSERT_NE(klh, nullptr);
  ExpectTraces({
      {"speakers", [&] {
         // A second word of 4 in item 4 is not headphones, so the enable fails after only reading
         // item 4.
         trace_->StandIn(4, Words({0, 4, 0}, 12));
         return klh->SetKernLibHeadphoneEnable(1);
       }, E_FAIL, {{'G', 4, {}}}},
      {"headphones", [&] {
         // With 1 in that word the enable goes through: a read of item 4, then a read-modify-write
         // of item 62 with {1, 0} and a KernLib headphone notice.
         trace_->StandIn(4, Words({0, 1, 0}, 12));
         return klh->SetKernLibHeadphoneEnable(1);
       }, S_OK, Chain(std::vector<Expected>{{'G', 4, {}}}, Rmw(62, {1, 0})), {KV_NOTIFY_KERNLIB_HEADPHONE}},
  });
}

TEST_F(VirtualizersTest, VistaCouplesTheDecoderToTheHeadphoneVirtualizer) {
  StandInRecords();
  // Decoder off in mode 4, the mode the Vista coupling must save.
  trace_->StandIn(1029, Words({0, 4, 0, 0, 0}, 20));
  trace_->StandIn(104, Words({3}, 4));  // the miniport's speaker state
  // A fresh device on each pass, first under Seven and then under Vista.
  for (const auto version : {w32sim::WindowsVersion::Seven, w32sim::WindowsVersion::Vista}) {
    SCOPED_TRACE(version == w32sim::WindowsVersion::Vista ? "Vista" : "Seven");
    w32sim::SetWindowsVersion(version);
    IKvDevice* device = CreateDevice();
    IKvDeviceCategory* category = DevCtrlCategory(device);
    IKvDeviceInstance* instance = FirstInstance(category);
    IKvAudio* audio = AudioOf(instance);
    IKv3DHeadphone* hp = nullptr;
    ASSERT_EQ(audio->QueryInterface(kvsdk::kFeatureTable[RowNamed("IKv3DHeadphone")].iid, reinterpret_cast<void**>(&hp)),
              S_OK);
    // Turning the headphone off writes nothing to the decoder, on either version.
    ASSERT_EQ(hp->Set3DHeadphoneEnable(0), S_OK);
    EXPECT_EQ(trace_->StoodIn(1029), Words({0, 4, 0, 0, 0}, 20)) << "off never touches the decoder";
    ASSERT_EQ(hp->Set3DHeadphoneEnable(1), S_OK);
    // Turning it on sets the low byte of item 1030's first word to 1 on both versions.
    EXPECT_EQ(WordAt(trace_->StoodIn(1030), 0) & 0xFF, 1u);
    // Only on Vista does enabling also switch the decoder on in mode 7 and keep its old mode 4 in
    // the PrologicMode named value.
    if (version == w32sim::WindowsVersion::Vista) {
      EXPECT_EQ(trace_->StoodIn(1029), Words({1, 7, 0, 0, 0}, 20));
      EXPECT_EQ(NamedValue("PrologicMode"), 4) << "the decoder's old mode";
    } else {
      EXPECT_EQ(trace_->StoodIn(1029), Words({0, 4, 0, 0, 0}, 20));
    }
    hp->Release();
    audio->Release();
    instance->Release();
    category->Release();
    device->Release();
  }
  // Leaves the version at Seven after the loop's last pass, which ran under Vista.
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::Seven);
}

TEST_F(VirtualizersTest, ThisDriverRefusesTheOtherDriversInterfaces) {
  for (const char* name : {"IKvKernLibHeadphone", "IKvKernLibVirtualSpeaker", "IKvDTSSurroundHeadphone",
                           "IKvDTSSurroundSpeaker"}) {
    // Each of the other drivers' interfaces is refused with E_FAIL and no pointer.
    EXPECT_EQ(Feature<IUnknown>(name, E_FAIL), nullptr) << name;
  }
  // Every getter of the refused kind fails on an item the driver does not answer.
  trace_->StandIn(113, Words({}, 2));
  // With item 113 given a two-byte record, the dipole interface is refused as well.
  EXPECT_EQ(Feature<IUnknown>("IKvDipoleSpeaker", E_FAIL), nullptr);
}

// The R307B variant with the virtualizers, our own filter sets installed.
class VirtualizerAtTheDeviceTest : public sdktest::FeatureTest {
 protected:
  // Chooses the R307B variant with the virtualizers as the simulated family.
  const kestrel::sim::FamilyChoice& Family() override { return sdktest::R307BWithVirtualizers(); }
  // Installs the filter sets before the device is plugged in.
  void BeforePlug() override { sdktest::InstallFilterSets(); }
  // The left and right slots' level of a tone played on the left surround only.
  std::pair<double, double> PlayLeftSurround() {
    // Plays a 1 kHz tone at 0.25 on channel 4 of six for half a second and records 450 ms. It then
    // measures the tone in slots 0 and 1 between frames 9600 and 19200.
    constexpr double kRate = 48000;
    const ktest::WavAudio out = sdktest::PlayAtTheDevice(
        machine_, 6, sdktest::OnChannels(ktest::Sine(1000, kRate, static_cast<size_t>(kRate / 2), 0.25), 6, {4}),
        std::chrono::milliseconds(450));
    // An empty recording gives two zero levels, which the right-slot check with the virtualizer
    // off rejects.
    if (out.Frames() == 0) return {};
    const auto from = static_cast<size_t>(0.2 * kRate), to = static_cast<size_t>(0.4 * kRate);
    return {ktest::ToneLevelDb(sdktest::Slot(out, 0, from, to), 1000, kRate),
            ktest::ToneLevelDb(sdktest::Slot(out, 1, from, to), 1000, kRate)};
  }
};

TEST_F(VirtualizerAtTheDeviceTest, TheSpeakerVirtualizerBringsASurroundToBothSpeakers) {
  trace_.reset();
  std::string error;
  // The machine is set to four speakers with reverb off before either run.
  ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, {"reverb=off", "speakers=4"}, &error)) << error;
  auto* dvs = Feature<IKvDolbyVirtualSpeaker>("IKvDolbyVirtualSpeaker");
  ASSERT_NE(dvs, nullptr);
  // With the virtualizer off, the left surround should reach only the left slot.
  ASSERT_EQ(dvs->SetDolbyVirtualSpeakerEnable(0), S_OK);
  const auto [leftOff, rightOff] = PlayLeftSurround();
  ASSERT_EQ(dvs->SetDolbyVirtualSpeakerEnable(1), S_OK);
  int on = 0;
  ASSERT_EQ(dvs->GetDolbyVirtualSpeakerEnable(&on), S_OK);
  EXPECT_EQ(on, 1);
  const auto [leftOn, rightOn] = PlayLeftSurround();
  // Off, the left slot carries the surround above -25 dB and the right stays below -90 dB. On,
  // both slots carry it above -40 dB.
  EXPECT_GT(leftOff, -25.0) << "folded down to the left";
  EXPECT_LT(rightOff, -90.0);
  EXPECT_GT(rightOn, -40.0) << "virtualized, the right speaker carries it too";
  EXPECT_GT(leftOn, -40.0);
}

}  // namespace
