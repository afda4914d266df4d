// The private property set as user mode reaches it: IOCTL_KS_PROPERTY on
// function A's topology filter. Entry checks and answers per item, the
// pending-query protocol, named values and the version texts, and settings
// that outlive a restart of the driver through the registry.
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/event_notify_list.h"
#include "driver/core/private_property_set.h"
#include "platform/kernel/object_manager.h"
#include "tests/driver/core/function_a_rig.h"

namespace {

using functiona::FunctionARig;

// Uses the rig's Start, Restart, Get, Set, SetWords, Stored, Setting, filter_, Miniport(), pdo_
// and fdo_ unchanged.
class PrivatePropertySetTest : public FunctionARig {};

struct ItemCase {
  ULONG Id;
  ULONG Verb;
  ULONG Size;
  NTSTATUS Status;
  // Checked only for a successful GET; SET cases and failures leave it unchecked.
  ULONG Returned;  // checked on success
  const char* Why;
};

TEST_F(PrivatePropertySetTest, EachItemChecksItsRequestAndAnswersItsRecordSize) {
  Start();
  const ULONG get = KSPROPERTY_TYPE_GET, set = KSPROPERTY_TYPE_SET;
  const ItemCase cases[] = {
      {11, get, 8, STATUS_SUCCESS, 8, "interface version"},
      {11, get, 7, STATUS_INVALID_PARAMETER, 0, "one byte short"},
      {11, get, 64, STATUS_SUCCESS, 8, "a larger buffer gets the record only"},
      {11, set, 8, STATUS_INVALID_DEVICE_REQUEST, 0, "GET-only item: no handler sees the SET"},
      {1, set, 12, STATUS_INVALID_DEVICE_REQUEST, 0, "GET-only"},
      {42, set, 16, STATUS_INVALID_DEVICE_REQUEST, 0, "GET-only"},
      {44, set, 12, STATUS_INVALID_DEVICE_REQUEST, 0, "GET-only"},
      {44, get, 20, STATUS_INVALID_PARAMETER, 0, "no connector selected, and none can be"},
      {6, get, 12, STATUS_INVALID_DEVICE_REQUEST, 0, "SET-only"},
      {110, get, 16, STATUS_INVALID_DEVICE_REQUEST, 0, "SET-only"},
      {40, get, 64, STATUS_INVALID_PARAMETER, 0, "nothing registers 40"},
      {41, get, 64, STATUS_INVALID_PARAMETER, 0, "nothing registers 41"},
      {45, get, 64, STATUS_INVALID_PARAMETER, 0, "nothing registers 45"},
      {29, get, 4, STATUS_NOT_SUPPORTED, 0, "feature bit 0x2 missing, even with a short buffer"},
      {1029, get, 20, STATUS_NOT_SUPPORTED, 0, "feature bit 0x100 missing"},
      {30, get, 8, STATUS_NOT_SUPPORTED, 0, "feature bit 0x8 missing"},
      {9, get, 8, STATUS_INVALID_PARAMETER, 0, "no primed query"},
      {102, get, 12, STATUS_INVALID_PARAMETER, 0, "no primed query"},
      {10, get, 20, STATUS_INVALID_PARAMETER, 0, "no primed query"},
      {1, get, 12, STATUS_SUCCESS, 12, "device identity"},
      {4, get, 12, STATUS_SUCCESS, 12, "speaker configuration"},
      {5, get, 8, STATUS_SUCCESS, 8, "reverb"},
      {12, get, 12, STATUS_SUCCESS, 12, "OEM flags"},
      {17, get, 24, STATUS_SUCCESS, 24, "level meters"},
      {17, get, 23, STATUS_INVALID_PARAMETER, 0, "level meters, short"},
      {32, get, 20, STATUS_SUCCESS, 20, "bass management without its object"},
      {34, get, 4, STATUS_INVALID_PARAMETER, 0, "MaximumDevice 1"},
      {35, get, 6, STATUS_SUCCESS, 6, "channel options"},
      {101, get, 8, STATUS_SUCCESS, 8, "reverb level"},
      {104, get, 4, STATUS_SUCCESS, 4, "channel-configuration mask"},
      {105, get, 8, STATUS_SUCCESS, 8, "output rate"},
      {108, get, 4, STATUS_INVALID_PARAMETER, 0, "the test family has no node switch"},
      {109, get, 24, STATUS_INVALID_PARAMETER, 0, "registration is SET only"},
      {119, get, 4, STATUS_SUCCESS, 4, "power switch (UserModeHandlePower defaults to 1)"},
      {120, get, 12, STATUS_SUCCESS, 12, "virtual modes"},
      {3, get, 40, STATUS_SUCCESS, 40, "channel volumes (parameter object)"},
      {38, get, 16, STATUS_SUCCESS, 16, "NeoParam (parameter object)"},
      {38, get, 15, STATUS_UNSUCCESSFUL, 0, "the object's own size check"},
      {64, get, 4, STATUS_INVALID_PARAMETER, 0, "no smart volume on this device"},
      {47, get, 528, STATUS_INVALID_PARAMETER, 0, "no voice recorder on this device"},
      {2, get, 12, STATUS_INVALID_PARAMETER, 0, "no digital output on this device"},
  };
  for (const ItemCase& c : cases) {
    // The buffer is filled with 0xCD and returned starts at 0xFFFF, so a handler that ignores the
    // size or never sets returned shows up.
    std::vector<UCHAR> value(c.Size, 0xCD);
    ULONG returned = 0xFFFF;
    // Each case goes through the KS property path of the private set, so entry checks such as
    // GET-only and feature bits act before any item handler.
    NTSTATUS status = filter_->Property(KSPROPSETID_DevCtrl, c.Id, c.Verb, value.data(), c.Size, &returned);
    EXPECT_EQ(status, c.Status) << "id " << c.Id << ": " << c.Why;
    if (NT_SUCCESS(status) && c.Verb == get) {
      EXPECT_EQ(returned, c.Returned) << "id " << c.Id << ": " << c.Why;
    }
  }
}

TEST_F(PrivatePropertySetTest, RecordsCarryTheirFields) {
  Start();
  ULONG version[2] = {};
  ASSERT_EQ(Get(11, version, sizeof(version)), STATUS_SUCCESS);
  // The interface version record has two words, 6 and 9.
  EXPECT_EQ(version[0], 6u);
  EXPECT_EQ(version[1], 9u);

  // Byte 9 reads 0xFF; a SET's front/rear byte is ignored.
  UCHAR speaker[12] = {};
  ASSERT_EQ(Get(4, speaker, sizeof(speaker)), STATUS_SUCCESS);
  // Byte 4 holds the speaker configuration; 4 is stereo.
  EXPECT_EQ(speaker[4], 4) << "stereo";
  EXPECT_EQ(speaker[9], 0xFF);
  const UCHAR change[12] = {1, 0, 0, 0, 6, 0, 0, 0, 1, 1, 0, 0};
  // Byte 9 of this record is the front/rear byte and is set to 1; the miniport's exchange flag
  // stays 0, and the configuration 6 is stored.
  ASSERT_EQ(Set(4, change, sizeof(change)), STATUS_SUCCESS) << "5.1 on a device with centre and LFE";
  ASSERT_EQ(Get(4, speaker, sizeof(speaker)), STATUS_SUCCESS);
  EXPECT_EQ(speaker[4], 6);
  EXPECT_EQ(speaker[8], 1);
  EXPECT_EQ(Miniport()->m_FrontRearXchg, 0);
  EXPECT_EQ(Stored(u"SpeakerConfig"), 6);

  // Only the listed rates.
  EXPECT_EQ(SetWords(105, {88200, 0}), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetWords(105, {96000, 7}), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"OutputFormat"), 96000);
  ULONG rate[2] = {};
  ASSERT_EQ(Get(105, rate, sizeof(rate)), STATUS_SUCCESS);
  EXPECT_EQ(rate[0], 96000u);
  EXPECT_EQ(rate[1], 7u);

  // Level meters without a stream: the channel count of 5.1, all levels 0.
  UCHAR levels[24];
  std::memset(levels, 0xCD, sizeof(levels));
  ASSERT_EQ(Get(17, levels, sizeof(levels)), STATUS_SUCCESS);
  ULONG channels = 0;
  std::memcpy(&channels, levels, 4);
  EXPECT_EQ(channels, 6u);
  // Bytes 4 to 23 follow the channel count; with no stream all of them read 0.
  for (int i = 4; i < 24; ++i) EXPECT_EQ(levels[i], 0) << "byte " << i;
}

TEST_F(PrivatePropertySetTest, APrimedQueryAnswersOnce) {
  Start();
  // Word 0 is the band and word 1 the gain; the test labels 0x30000 +3 dB.
  ULONG gain[2] = {3, 0x30000};  // band 3, +3 dB on every channel
  ASSERT_EQ(Set(9, gain, sizeof(gain)), STATUS_SUCCESS);
  const ULONG query[2] = {0x80000003, 0};
  ASSERT_EQ(Set(9, query, sizeof(query)), STATUS_SUCCESS);
  ULONG answer[2] = {};
  ULONG returned = 0;
  ASSERT_EQ(Get(9, answer, sizeof(answer), &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(answer[0], 3u) << "the query bit is cleared";
  EXPECT_EQ(answer[1], 0x30000u);
  // The priming is consumed by the first GET, so a second GET has nothing to answer.
  EXPECT_EQ(Get(9, answer, sizeof(answer), &returned), STATUS_INVALID_PARAMETER) << "one GET per priming SET";

  // The per-channel item: rows by its own channel numbers; no row for channel 3 or above 7.
  ASSERT_EQ(SetWords(102, {4, 2, 0xFFFF0000}), STATUS_SUCCESS);
  ASSERT_EQ(SetWords(102, {4, 0x80000002, 0}), STATUS_SUCCESS);
  ULONG channel[3] = {};
  ASSERT_EQ(Get(102, channel, sizeof(channel)), STATUS_SUCCESS);
  EXPECT_EQ(channel[2], 0xFFFF0000u);
  EXPECT_EQ(SetWords(102, {3, 2, 0x10000}), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetWords(102, {8, 2, 0x10000}), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SetWords(102, {0xFFFFFFFF, 2, 0x10000}), STATUS_INVALID_PARAMETER);

  // Karaoke answers the caller's own selector when nothing is pending.
  EXPECT_EQ(SetWords(16, {4, 50}), STATUS_UNSUCCESSFUL) << "KaraokeSupport is off: no karaoke interface";
}

TEST_F(PrivatePropertySetTest, NamedValuesAndVersionTexts) {
  Start();
  UCHAR record[260] = {};
  ULONG none = 1;
  // With no name selected the registry lookup fails and that status is passed up with returned set
  // to 0.
  EXPECT_EQ(Get(37, record, sizeof(record), &none), STATUS_OBJECT_NAME_NOT_FOUND) << "nothing selected: the registry's answer";
  EXPECT_EQ(none, 0u);
  // Record layout: the name in the first 256 bytes and a ULONG value at offset 256. The value is
  // stored under the name with the User_ prefix.
  std::memcpy(record, "InstCount", 10);
  ULONG value = 3;
  std::memcpy(record + 256, &value, 4);
  ASSERT_EQ(Set(106, record, sizeof(record)), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"User_InstCount"), 3);
  value = 0xFFFFFFFF;  // only selects
  std::memcpy(record + 256, &value, 4);
  ASSERT_EQ(Set(106, record, sizeof(record)), STATUS_SUCCESS);
  UCHAR answer[260] = {};
  ULONG returned = 0;
  ASSERT_EQ(Get(106, answer, sizeof(answer), &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 260u);
  std::memcpy(&value, answer + 256, 4);
  EXPECT_EQ(value, 3u);

  // A name that does not end inside its field, or that leaves no room for the prefix, is refused.
  UCHAR unterminated[260];
  std::memset(unterminated, 'A', sizeof(unterminated));
  EXPECT_EQ(Set(37, unterminated, sizeof(unterminated)), STATUS_INVALID_PARAMETER);
  // Putting a terminator at 251 leaves a 251-character name. The accepted 250 plus the five
  // characters of User_ come to 255, one less than the 256-byte name field.
  unterminated[251] = 0;
  EXPECT_EQ(Set(37, unterminated, sizeof(unterminated)), STATUS_INVALID_PARAMETER) << "251 characters";
  unterminated[250] = 0;
  EXPECT_EQ(Set(37, unterminated, sizeof(unterminated)), STATUS_SUCCESS) << "250 characters";

  struct TextCase {
    ULONG Selector;
    NTSTATUS Status;
    const char* Text;
  };
  // The test family's feature byte is 0x61.
  const TextCase texts[] = {{1, STATUS_SUCCESS, "8.0.8.2159"},  {9, STATUS_SUCCESS, "Kestrel.SYS"},
                            {4, STATUS_SUCCESS, "1.0.2"},       {8, STATUS_SUCCESS, "1.00.22"},
                            {2, STATUS_UNSUCCESSFUL, nullptr},  {6, STATUS_INVALID_PARAMETER, nullptr},
                            {99, STATUS_INVALID_PARAMETER, nullptr}};
  for (const TextCase& t : texts) {
    UCHAR select[68] = {};
    // Item 48 takes a 68-byte record: a selector in the first 4 bytes on SET, and on GET the text
    // after those 4 bytes, with returned equal to 68. Selector 2 fails, while 6 and 99 are refused
    // as invalid.
    std::memcpy(select, &t.Selector, 4);
    ASSERT_EQ(Set(48, select, sizeof(select)), STATUS_SUCCESS);
    UCHAR text[68];
    std::memset(text, 0xCD, sizeof(text));
    EXPECT_EQ(Get(48, text, sizeof(text), &returned), t.Status) << t.Selector;
    if (t.Text != nullptr) {
      EXPECT_EQ(returned, 68u);
      EXPECT_STREQ(reinterpret_cast<char*>(text + 4), t.Text);
    }
  }
}

TEST_F(PrivatePropertySetTest, SettingsOutliveARestartOfTheDriver) {
  Start();
  ASSERT_EQ(SetWords(9, {5, 0xFFFA0000}), STATUS_SUCCESS);  // band 5 at -6 dB
  ASSERT_EQ(SetWords(9, {10, 1}), STATUS_SUCCESS);           // equalizer on
  ASSERT_EQ(SetWords(5, {12, 2}), STATUS_SUCCESS);           // preset 12, large room
  ASSERT_EQ(SetWords(101, {0xFFFFFC18, 0}), STATUS_SUCCESS);
  const UCHAR options[6] = {0, 1, 1, 0, 1, 0};
  ASSERT_EQ(Set(35, options, sizeof(options)), STATUS_SUCCESS);
  ASSERT_EQ(SetWords(120, {1, 0, 1}), STATUS_SUCCESS);
  // Restart reloads the driver from the registry, so every value checked below must have been
  // written to Settings when it was set.
  Restart();
  ULONG band[2] = {};
  // Values are read through priming queries because item 9 answers only after one.
  ASSERT_EQ(SetWords(9, {0x80000005, 0}), STATUS_SUCCESS);
  ASSERT_EQ(Get(9, band, sizeof(band)), STATUS_SUCCESS);
  EXPECT_EQ(band[1], 0xFFFA0000u);
  // 0x8000000A asks for selector 10, the equalizer switch set to 1 above.
  ASSERT_EQ(SetWords(9, {0x8000000A, 0}), STATUS_SUCCESS);
  ASSERT_EQ(Get(9, band, sizeof(band)), STATUS_SUCCESS);
  EXPECT_EQ(band[1], 1u);
  ULONG reverb[2] = {};
  ASSERT_EQ(Get(5, reverb, sizeof(reverb)), STATUS_SUCCESS);
  EXPECT_EQ(reverb[0], 12u);
  EXPECT_EQ(reverb[1], 2u);
  ULONG level[2] = {};
  ASSERT_EQ(Get(101, level, sizeof(level)), STATUS_SUCCESS);
  EXPECT_EQ(level[0], 0xFFFFFC18u);
  UCHAR readOptions[6] = {};
  ASSERT_EQ(Get(35, readOptions, sizeof(readOptions)), STATUS_SUCCESS);
  // Only the first five of the six option bytes must survive the restart.
  EXPECT_EQ(std::memcmp(readOptions, options, 5), 0);
  ULONG modes[3] = {};
  ASSERT_EQ(Get(120, modes, sizeof(modes)), STATUS_SUCCESS);
  EXPECT_EQ(modes[0], 1u);
  EXPECT_EQ(modes[2], 1u);
}

TEST_F(PrivatePropertySetTest, TheSpeakerTestChangesNothing) {
  Start();
  struct TestCase {
    ULONG Listener;
    ULONG Code;
    UCHAR HeadphonesAsRear;
    NTSTATUS Status;
  };
  // The test family has the rear pair (key 9) and neither centre/LFE (10) nor the side pair (11).
  const TestCase cases[] = {{1, 4, 0, STATUS_SUCCESS},           {1, 1, 0, STATUS_SUCCESS},
                            {1, 3, 0, STATUS_SUCCESS},           {1, 6, 0, STATUS_INVALID_PARAMETER},
                            {1, 7, 0, STATUS_INVALID_PARAMETER}, {1, 4, 1, STATUS_INVALID_PARAMETER},
                            {1, 2, 0, STATUS_INVALID_PARAMETER}, {0, 0x10004, 0, STATUS_SUCCESS}};
  for (const TestCase& c : cases) {
    UCHAR record[12] = {};
    std::memcpy(record, &c.Listener, 4);
    std::memcpy(record + 4, &c.Code, 4);
    record[11] = c.HeadphonesAsRear;
    // Every case, accepted or refused, must leave the speaker configuration at 4 and nothing
    // stored.
    EXPECT_EQ(Set(6, record, sizeof(record)), c.Status) << c.Listener << "/" << c.Code;
  }
  EXPECT_EQ(Miniport()->m_SpeakerConfig, 4u);
  EXPECT_EQ(Stored(u"SpeakerConfig"), std::nullopt);
}

}  // namespace

namespace {

// Power requests travel the stack like the start: the miniport hears D3, node
// items refuse while the device is off, and the user-mode switch reports it.
TEST_F(PrivatePropertySetTest, DevicePowerGoesThroughTheStack) {
  Start();
  // D3 is delivered through the PnP path, and the miniport records it as its power state.
  ASSERT_EQ(pcsim::PnpSetDevicePower(pdo_, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(Miniport()->DevicePowerState(), static_cast<ULONG>(PowerDeviceD3));
  ULONG off = 0;
  ASSERT_EQ(Get(119, &off, sizeof(off)), STATUS_SUCCESS);
  // Item 119 reads 1 while the device is off.
  EXPECT_EQ(off, 1u);
  CNodeValue* volume = nullptr;
  ASSERT_EQ(Miniport()->NodeValues()->FindByKey(8, &volume), STATUS_SUCCESS);
  // Instance data for the volume node's channel property: channel 0.
  struct {
    LONG channel;
    ULONG reserved;
  } channel = {0, 0};
  LONG level = 0;
  // A node item queried in D3 is refused with STATUS_POWER_STATE_INVALID; after D0 the same
  // request succeeds.
  EXPECT_EQ(filter_->NodeProperty(volume->NodeIndex(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                  KSPROPERTY_TYPE_GET, &level, sizeof(level), nullptr, &channel, sizeof(channel)),
            STATUS_POWER_STATE_INVALID);
  ASSERT_EQ(pcsim::PnpSetDevicePower(pdo_, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(filter_->NodeProperty(volume->NodeIndex(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                  KSPROPERTY_TYPE_GET, &level, sizeof(level), nullptr, &channel, sizeof(channel)),
            STATUS_SUCCESS);
  // The user-mode switch powers the device down and up through the miniport.
  ASSERT_EQ(SetWords(119, {1}), STATUS_SUCCESS);
  EXPECT_EQ(Miniport()->DevicePowerState(), static_cast<ULONG>(PowerDeviceD3));
  ASSERT_EQ(SetWords(119, {0}), STATUS_SUCCESS);
  EXPECT_EQ(Miniport()->DevicePowerState(), static_cast<ULONG>(PowerDeviceD0));
}

}  // namespace

namespace {

TEST_F(PrivatePropertySetTest, ConnectorItemsAnswerTheBytesOfTheirRecords) {
  Start();
  for (ULONG id : {42u, 43u}) {
    ULONG needed = 0, returned = 0;
    // A 4-byte buffer receives the size the list needs. A larger buffer receives the list, with
    // returned equal to that size rather than the buffer length.
    ASSERT_EQ(Get(id, &needed, sizeof(needed), &returned), STATUS_SUCCESS) << id;
    EXPECT_EQ(returned, 4u) << id << ": the size query";
    ASSERT_GT(needed, 8u);
    std::vector<UCHAR> list(needed + 64, 0xCD);
    ASSERT_EQ(Get(id, list.data(), static_cast<ULONG>(list.size()), &returned), STATUS_SUCCESS) << id;
    EXPECT_EQ(returned, needed) << id << ": the list, not the whole buffer";
  }
}

}  // namespace

namespace {

// The modes the device offers come from its function record at the settings
// load; an encoded mode the device offers becomes the output's format.
TEST_F(PrivatePropertySetTest, DigitalOutputModesFollowWhatTheDeviceOffers) {
  // Written before Start so the setting is read at the settings load.
  Setting(u"DisableSpdifOut", 0);  // the test family's digital output on
  Start();
  UCHAR record[12] = {};
  ASSERT_EQ(Get(2, record, sizeof(record)), STATUS_SUCCESS);
  EXPECT_EQ(record[0], 1) << "PCM 48 kHz by default with a digital output";
  EXPECT_EQ(record[1] & (16 | 32), 0) << "AC-3 and DTS offered (feature byte 0x61)";
  // Bytes 5 and 9 read 0xFF, as byte 9 of the speaker record does.
  EXPECT_EQ(record[5], 0xFF);
  EXPECT_EQ(record[9], 0xFF);
  const UCHAR ac3[12] = {16};
  // Mode 16 is accepted because the device offers it; it is stored and becomes the miniport's
  // digital output format.
  ASSERT_EQ(Set(2, ac3, sizeof(ac3)), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"SpDigitalOut"), 16);
  WAVEFORMATEX format = {};
  ULONG code = 4;
  ASSERT_EQ(Miniport()->GetDigitalOutputFormat(&format, &code), STATUS_SUCCESS);
  EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_DOLBY_AC3_SPDIF);
  EXPECT_EQ(code, 6u);
  const UCHAR nosuch[12] = {3};
  // Mode 3 is refused and the stored mode stays 16.
  EXPECT_EQ(Set(2, nosuch, sizeof(nosuch)), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Stored(u"SpDigitalOut"), 16) << "an unknown mode changes nothing";
}

}  // namespace

namespace {

// A user event registered through the private item hears its key.
TEST_F(PrivatePropertySetTest, AnEventRegisteredThroughTheItemIsSignalledByItsKey) {
  Start();
  // A kernel event is created and given a handle; the record carries that handle, the operation,
  // 0, 3 and 2.
  auto* event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
  KeInitializeEvent(event, NotificationEvent, FALSE);
  HANDLE handle = nullptr;
  ASSERT_EQ(KiInsertHandle(event, EVENT_ALL_ACCESS, 0, &handle), STATUS_SUCCESS);
  EventRegistrationRecord record = {reinterpret_cast<ULONGLONG>(handle), EVENT_REQUEST_REGISTER, 0, 3, 2};
  ASSERT_EQ(Set(109, &record, sizeof(record)), STATUS_SUCCESS);
  EXPECT_FALSE(NT_SUCCESS(Set(109, &record, 23))) << "a short record";
  CEventNotifyList* list = GetAdapterExtension(fdo_)->EventList;
  ASSERT_NE(list, nullptr);
  // SignalEvents takes 2 and 3, the record's last two fields in reverse order, and must set the
  // registered event.
  ASSERT_EQ(SignalEvents(list, 2, 3), STATUS_SUCCESS);
  EXPECT_NE(KeReadStateEvent(event), 0);
  // The registration is removed before the handle is closed and the creation reference is dropped.
  record.Operation = EVENT_REQUEST_REMOVE;
  EXPECT_EQ(Set(109, &record, sizeof(record)), STATUS_SUCCESS);
  ZwClose(handle);
  ObDereferenceObject(event);
}

}  // namespace

namespace {

// The default handler hands the caller's record to the object as it came (the
// mic-effect object reads its selector from it) and answers the record's size.
TEST_F(PrivatePropertySetTest, TheDefaultHandlerPassesTheCallersSelector) {
  // Written before Start so the mic-effect object can be created.
  Setting(u"KaraokeSupport", 1);
  Start();
  ASSERT_EQ(SetWords(24, {2, 1}), STATUS_SUCCESS);  // microphone echo on
  // Word 0 is the selector; the 0xCD words past the 8-byte record show the answer stops at 8
  // bytes.
  ULONG record[4] = {2, 0, 0xCDCDCDCD, 0xCDCDCDCD};
  ULONG returned = 0;
  ASSERT_EQ(Get(24, record, sizeof(record), &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(record[0], 2u);
  EXPECT_EQ(record[1], 1u);
  // With nothing primed the handler passes the caller's selector to the object, so the unknown
  // selector 9 comes back as invalid.
  record[0] = 9;
  EXPECT_EQ(Get(24, record, sizeof(record), &returned), STATUS_INVALID_PARAMETER);
}

}  // namespace
