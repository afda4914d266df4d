// Function A's wave filter nodes as user mode reaches them through KS: volume
// levels held at filter level, basic-support answers byte by byte, speaker
// masks becoming configuration codes, and the 3D node's sets without a stream
// (tests/system/wave_node_road_test.cpp carries them on a pin to a voice).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/event_notify_list.h"
#include "driver/core/private_property_set.h"
#include "driver/core/wave_node_properties.h"
#include "driver/engine/fx_3d_properties.h"
#include "platform/kernel/object_manager.h"
#include "tests/driver/core/function_a_rig.h"

namespace {

// Volume levels are in units of 1/65536 dB, so this constant is one decibel, and -3.5 dB is
// written as -3 * kOneDb - kOneDb / 2.
constexpr LONG kOneDb = 0x10000;

// Starts Function A on the simulated device and opens its "AA_Wave" filter once per test. Every
// test sends its node requests through that one handle, and TearDown closes the handle before the
// rig stops.
class WaveNodeTest : public functiona::FunctionARig {
 protected:
  void SetUp() override {
    FunctionARig::SetUp();
    // The full render chain of nodes (volume, 3D, volume, SRC) is built below OS level 6.
    pcsim::SetPortEventsSupported(true);
    // The WDM version is set, then the OS level cache is reset, and only then does Start run, so
    // the node chain is built under the version just chosen.
    ksim::SetWdmVersion(1, 0x10);
    OsLevelResetCache();
    Start();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The open writes its status, and the check stops the test before a null wave_ can be used.
    wave_ = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AA_Wave", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
  }
  void TearDown() override {
    wave_.reset();
    FunctionARig::TearDown();
  }
  ULONG Node(LONG kind) {
    // A negative id means the miniport has no node of that kind; the expectation fails, but the
    // cast value is still returned, so the request that follows goes to a bad node.
    const LONG id = Miniport()->WaveNodeId(kind);
    EXPECT_GE(id, 0) << "node kind " << kind;
    return static_cast<ULONG>(id);
  }
  // A volume request with the channel word as instance.
  NTSTATUS Volume(pcsim::KsHandle& h, LONG kind, ULONG verb, LONG channel, LONG* level) {
    // The channel word travels as instance data after the node property. The level buffer carries
    // the value in on SET and out on GET, and no returned-size pointer is asked for.
    return h.NodeProperty(Node(kind), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, verb, level, sizeof(*level),
                          nullptr, &channel, sizeof(channel));
  }
  ULONG SpeakerCode() {
    // The speaker-config answer is a 12-byte record, and the speaker code sits in bytes 4 to 7.
    UCHAR record[12] = {};
    EXPECT_EQ(Get(KSPROPERTY_DEVCTRL_SPEAKER_CONFIG, record, sizeof(record)), STATUS_SUCCESS);
    ULONG code;
    std::memcpy(&code, record + 4, 4);
    return code;
  }

  std::unique_ptr<pcsim::KsHandle> wave_;
};

TEST_F(WaveNodeTest, FilterLevelVolumesAreClampedToWholeDecibelsAndKeptPerNodeAndChannel) {
  struct Case {
    LONG kind, channel, sent, kept;
  };
  // Tracing the cases: +6 dB clamps to 0; -70.5 dB clamps to the -64 dB floor; -3.5 dB rounds down
  // to -4 dB; and -12 dB, already whole and in range, is kept as sent.
  const Case cases[] = {
      {WaveNodeVolume1, 0, 6 * kOneDb, 0},                     // above 0 dB
      {WaveNodeVolume1, 7, -70 * kOneDb - kOneDb / 2, -64 * kOneDb},  // below -64 dB
      {WaveNodeVolume2, 3, -3 * kOneDb - kOneDb / 2, -4 * kOneDb},    // rounded down to a whole dB
      {WaveNodeVolume2, 0, -12 * kOneDb, -12 * kOneDb},
  };
  for (const Case& c : cases) {
    LONG level = c.sent;
    // A SET writes the level it stored back into the caller's value, which is why level is
    // compared right after it.
    ASSERT_EQ(Volume(*wave_, c.kind, KSPROPERTY_TYPE_SET, c.channel, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, c.kept) << "the stored level comes back in the value";
    // 12345 is a sentinel, so a GET that writes nothing cannot pass by leaving the SET's answer in
    // place.
    level = 12345;
    ASSERT_EQ(Volume(*wave_, c.kind, KSPROPERTY_TYPE_GET, c.channel, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, c.kept);
  }
  // Channel 7 of Volume2 was never set and reads 0, while channel 7 of Volume1 now holds -64 dB.
  LONG other = 1;
  ASSERT_EQ(Volume(*wave_, WaveNodeVolume2, KSPROPERTY_TYPE_GET, 7, &other), STATUS_SUCCESS);
  EXPECT_EQ(other, 0) << "each node and channel has its own level";

  LONG level = 0;
  // Channel 8 is refused; channels 0 to 7 work, matching the eight ranges in the basic-support
  // answer.
  EXPECT_EQ(Volume(*wave_, WaveNodeVolume1, KSPROPERTY_TYPE_GET, 8, &level), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(wave_->NodeProperty(Node(WaveNodeVolume1), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                KSPROPERTY_TYPE_SET, &level, sizeof(level)),
            STATUS_INVALID_PARAMETER)
      << "no channel word";
  LONG channel = 0;
  // A two-byte value buffer, shorter than the four-byte LONG a level needs.
  short half = 0;
  EXPECT_FALSE(NT_SUCCESS(wave_->NodeProperty(Node(WaveNodeVolume1), KSPROPSETID_Audio,
                                              KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, &half, sizeof(half),
                                              nullptr, &channel, sizeof(channel))))
      << "a value buffer shorter than a level";
}

TEST_F(WaveNodeTest, VolumeBasicSupportAnswersFlagsDescriptionOrTheWholeRangeListBySize) {
  struct Case {
    ULONG size, answered;
    NTSTATUS status;
  };
  // Sizes below 4 fail; sizes from 4 to 39 get only the four-byte access word; sizes from 40 to
  // 183 get the 40-byte description; and only 184 bytes or more get the whole answer.
  const Case cases[] = {{2, 0, STATUS_INVALID_DEVICE_REQUEST}, {4, 4, STATUS_SUCCESS}, {39, 4, STATUS_SUCCESS},
                        {40, 40, STATUS_SUCCESS},                 {183, 40, STATUS_SUCCESS}, {200, 184, STATUS_SUCCESS}};
  for (const Case& c : cases) {
    // The 0xEE fill makes any byte the handler did not write show up in the checks below.
    std::vector<UCHAR> value(c.size, 0xEE);
    ULONG returned = 0;
    ASSERT_EQ(wave_->NodeProperty(Node(WaveNodeVolume2), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                  KSPROPERTY_TYPE_BASICSUPPORT, value.data(), c.size, &returned),
              c.status)
        << c.size;
    if (!NT_SUCCESS(c.status)) continue;
    EXPECT_EQ(returned, c.answered) << c.size;
    ULONG access;
    std::memcpy(&access, value.data(), 4);
    // The access word is the same at every accepted size, from the four-byte answer up to the full
    // one.
    EXPECT_EQ(access, 0x203u);
    if (c.answered < 40) continue;
    KSPROPERTY_DESCRIPTION d;
    std::memcpy(&d, value.data(), sizeof(d));
    // 184 = 40 bytes of description + 16 bytes of members header + 8 channels × 16 bytes of
    // stepped range.
    EXPECT_EQ(d.DescriptionSize, 184u);
    EXPECT_TRUE(IsEqualGUID(d.PropTypeSet.Set, KSPROPTYPESETID_General));
    EXPECT_EQ(d.PropTypeSet.Id, static_cast<ULONG>(VT_I4));
    EXPECT_EQ(d.MembersListCount, 1u);
    if (c.answered < 184) continue;
    KSPROPERTY_MEMBERSHEADER h;
    std::memcpy(&h, value.data() + 40, sizeof(h));
    EXPECT_EQ(h.MembersFlags, static_cast<ULONG>(KSPROPERTY_MEMBER_STEPPEDRANGES));
    EXPECT_EQ(h.MembersSize, 16u);
    EXPECT_EQ(h.MembersCount, 8u);
    EXPECT_EQ(h.Flags, static_cast<ULONG>(KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL));
    for (ULONG ch = 0; ch < 8; ++ch) {
      KSPROPERTY_STEPPING_LONG s;
      // The range for channel ch starts at 56 + 16 × ch, so channel 7's range ends exactly at byte
      // 184.
      std::memcpy(&s, value.data() + 56 + ch * 16, sizeof(s));
      EXPECT_EQ(s.SteppingDelta, 0x10000u);
      EXPECT_EQ(s.Reserved, 0xEEEEEEEEu) << "the reserved word is not written";
      EXPECT_EQ(s.Bounds.SignedMinimum, -64 * kOneDb);
      EXPECT_EQ(s.Bounds.SignedMaximum, 0);
    }
    // Only the size-200 case gets this far, and it leaves 16 bytes past the answer untouched.
    EXPECT_EQ(value[184], 0xEE) << "nothing past the answer";
  }
}

TEST(SpeakerMaskTest, WindowsMasksBecomeConfigurationCodes) {
  struct Case {
    ULONG mask, flags, code;
  };
  // The same mask can give different codes through flags: mask 0x3 gives 20 with flags 0x2 but 4
  // with 0x12. Mask 0 falls back to 4, the same code as 0x3.
  const Case cases[] = {
      {0x3, 0x0, 4},  {0x3, 0x2, 20}, {0x3, 0x12, 4}, {0x4, 0, 2},     {0x33, 0, 3},  {0x33, 0x4, 19},
      {0x33, 0x24, 3}, {0x3F, 0, 6},  {0x60F, 0, 6},  {0xFF, 0, 7},    {0x63F, 0, 7}, {0x107, 0, 5},
      {0x7, 0, 4},    {0, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpeakerCodeOfChannelMask(c.mask, c.flags), c.code) << std::hex << c.mask << " flags " << c.flags;
  }
}

TEST_F(WaveNodeTest, ChannelConfigAndHeadphoneGeometryReconfigureTheSpeakersAndSignalUserMode) {
  auto* event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
  KeInitializeEvent(event, NotificationEvent, FALSE);
  HANDLE handle = nullptr;
  ASSERT_EQ(KiInsertHandle(event, EVENT_ALL_ACCESS, 0, &handle), STATUS_SUCCESS);
  // Registers the event handle on the adapter's list, so a change of speaker configuration sets
  // the event, which the KeReadStateEvent checks observe.
  ASSERT_EQ(RegisterEvent(GetAdapterExtension(fdo_)->EventList, handle, 2, 3), STATUS_SUCCESS);

  ULONG mask = 0x60F;
  ASSERT_EQ(wave_->NodeProperty(Node(WaveNodeDac), KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                KSPROPERTY_TYPE_SET, &mask, sizeof(mask)),
            STATUS_SUCCESS);
  // Mask 0x60F gives code 6 here, as it does in the mask table.
  EXPECT_EQ(SpeakerCode(), 6u);
  EXPECT_NE(KeReadStateEvent(event), 0);
  ULONG answer = 0;
  ASSERT_EQ(wave_->NodeProperty(Node(WaveNode3DEffects), KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                KSPROPERTY_TYPE_GET, &answer, sizeof(answer)),
            STATUS_SUCCESS);
  EXPECT_EQ(answer, 0x60Fu) << "the 3D node answers the same mask";

  // The event is cleared first, so the reads that follow see only what the geometry SETs do.
  KeClearEvent(event);
  ULONG geometry = 5;
  ASSERT_EQ(wave_->NodeProperty(Node(WaveNodeDac), KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY,
                                KSPROPERTY_TYPE_SET, &geometry, sizeof(geometry)),
            STATUS_SUCCESS);
  EXPECT_EQ(SpeakerCode(), 6u) << "a geometry other than headphones is only stored";
  EXPECT_EQ(KeReadStateEvent(event), 0);
  geometry = SPEAKER_GEOMETRY_HEADPHONES;
  ASSERT_EQ(wave_->NodeProperty(Node(WaveNodeDac), KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY,
                                KSPROPERTY_TYPE_SET, &geometry, sizeof(geometry)),
            STATUS_SUCCESS);
  EXPECT_EQ(SpeakerCode(), 1u);
  EXPECT_NE(KeReadStateEvent(event), 0);

  // With the configuration locked, the speaker code stays at 1, yet the channel mask below is
  // still recorded in m_ChannelConfig.
  Miniport()->m_SpeakerConfigLocked = 1;
  mask = 0xFF;
  ASSERT_EQ(wave_->NodeProperty(Node(WaveNodeDac), KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                KSPROPERTY_TYPE_SET, &mask, sizeof(mask)),
            STATUS_SUCCESS);
  EXPECT_EQ(SpeakerCode(), 1u) << "a locked configuration stays";
  EXPECT_EQ(Miniport()->m_ChannelConfig, 0xFFu);

  // The handle is unregistered before it is closed, and the creation reference is dropped last.
  RemoveEvent(GetAdapterExtension(fdo_)->EventList, handle);
  ZwClose(handle);
  ObDereferenceObject(event);
}

TEST_F(WaveNodeTest, WithoutAStreamThe3DSetsChangeNothingAndAnswerNothing) {
  const ULONG node = Node(WaveNode3DEffects);
  FLOAT position[3] = {1, 2, 3};
  // With no stream on the node, a buffer-position SET still reports success.
  EXPECT_EQ(wave_->NodeProperty(node, KSPROPSETID_DirectSound3DBuffer, 1, KSPROPERTY_TYPE_SET, position,
                                sizeof(position)),
            STATUS_SUCCESS);
  EXPECT_EQ(wave_->NodeProperty(node, KSPROPSETID_DirectSound3DListener, 1, KSPROPERTY_TYPE_GET, position,
                                sizeof(position)),
            STATUS_UNSUCCESSFUL)
      << "a GET has nothing to answer with";
  LONG direct = -100;
  // Unlike the DirectSound 3D set above, this EAX buffer SET fails when there is no stream.
  EXPECT_EQ(wave_->NodeProperty(node, DSPROPSETID_EAX20_BufferProperties, 2, KSPROPERTY_TYPE_SET, &direct,
                                sizeof(direct)),
            STATUS_UNSUCCESSFUL);
  ULONG ignored = 0;
  EXPECT_EQ(wave_->NodeProperty(node, KSPROPSETID_AcceptSet, 1, KSPROPERTY_TYPE_SET, &ignored, sizeof(ignored)),
            STATUS_SUCCESS);
  ULONG rate = 0;
  // The SRC node's sampling rate cannot be read at filter level and is refused as an invalid
  // parameter.
  EXPECT_EQ(wave_->NodeProperty(Node(WaveNodeSrc), KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE,
                                KSPROPERTY_TYPE_GET, &rate, sizeof(rate)),
            STATUS_INVALID_PARAMETER);
}

}  // namespace
