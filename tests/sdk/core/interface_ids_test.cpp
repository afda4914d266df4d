// The ids in the SDK's public headers are the binary contract with every
// outside client: each is pinned here as the text a client's header carries,
// and each feature id sits at its row of the audio object's feature table.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "sdk/core/feature_iids.h"
#include "sdk/include/kv_feature_iids.h"
#include "sdk/include/kv_hid_interfaces.h"
#include "sdk/include/kv_interfaces.h"
#include "sdk/include/kv_mixer.h"

namespace {

// Prints a GUID in the braced, hyphenated, upper-case form of the pinned texts. Data1 takes 8 hex
// digits, Data2 and Data3 take 4 each, and the eight Data4 bytes take 2 each, split into groups of
// 2 and 6.
std::string GuidText(const GUID& id) {
  // The printed form is 38 characters (braces, 32 hex digits and 4 hyphens), so 40 bytes hold it
  // with its terminating null.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                id.Data4[7]);
  return text;
}

// Holds the identifier's name for failure messages, a reference to the GUID the headers declare,
// and the text that GUID must print as, so each check reads the header's own object.
struct PinnedId {
  const char* name;
  const GUID& id;
  const char* text;
};

// Class, interface and category ids that are checked only by their text, so their order here does
// not matter; the audio feature ids are listed in kFeatureIds, where the order does matter.
const PinnedId kClassAndObjectIds[] = {
    {"CLSID_KvDevice", CLSID_KvDevice, "{28F3BEEE-5894-4FC4-A35D-803CA466854E}"},
    {"IID_IKvDevice", IID_IKvDevice, "{2237D33C-9FF6-4D97-93F7-551BBE2A9949}"},
    {"IID_IKvAudio", IID_IKvAudio, "{0D0DE396-0412-42DD-B5E0-703CF08F8595}"},
    {"IID_IKvHID", IID_IKvHID, "{C93B917D-A86F-4AAF-948F-B2D86FD33AC8}"},
    {"IID_IKvKuroKey", IID_IKvKuroKey, "{EE06B9C9-C0A3-4D12-8230-0D75E28FC151}"},
    {"IID_IKvAirlumeConfiguration", IID_IKvAirlumeConfiguration, "{C50FAAD0-0A94-4711-A122-7FB1167EB5CB}"},
    {"IID_IKvAirlumeConnection", IID_IKvAirlumeConnection, "{EC98A204-5018-44C9-90B2-814C8D76EF8C}"},
    {"IID_IKvPower", IID_IKvPower, "{1627FC8A-3302-432C-A54E-FA41F15140B6}"},
    {"IID_IKvUartCtrl", IID_IKvUartCtrl, "{39762B07-554A-4AB6-B8C2-D8C2429B8083}"},
    {"IID_IKvJackCtrl", IID_IKvJackCtrl, "{536956B3-3482-4779-9178-6B5C79D93DAB}"},
    {"IID_IKvXPMixer", IID_IKvXPMixer, "{70614273-A411-4EE4-BA71-436219AD5721}"},
    {"IID_IKvBurn", IID_IKvBurn, "{192B172A-BCB6-4DFE-8EB2-4E70882826F9}"},
    {"IID_IKvBuzzer", IID_IKvBuzzer, "{0F189C33-6118-40EF-BACF-F9159732CA6B}"},
    {"IID_IKvGPIOControl", IID_IKvGPIOControl, "{C2FF06BB-2241-4B30-AA13-C60E2B7C1B77}"},
    {"IID_IKvI2CControl", IID_IKvI2CControl, "{62B78B8B-A871-4A59-BAC7-A1076571A298}"},
    {"IID_IKvKeyScan", IID_IKvKeyScan, "{15FE85F2-07F4-4F1C-8C2A-9D2782C72FAB}"},
    {"IID_IKvLEDControl", IID_IKvLEDControl, "{BE3B7726-A0D5-479D-A073-117A02FC5F17}"},
    {"IID_IKvMCU", IID_IKvMCU, "{C976ECF0-5B20-4DFF-86D8-652E889F8A49}"},
    {"IID_IKvSPIControl", IID_IKvSPIControl, "{96345920-7737-474F-AB4C-6B7C785683FA}"},
    {"KV_CATEGORY_DEVCTRL", KV_CATEGORY_DEVCTRL, "{D0A84405-C689-44A0-8717-32C94DB9787F}"},
    {"KV_CATEGORY_AIRLUME", KV_CATEGORY_AIRLUME, "{E5E2024A-84FE-4230-85A1-A62A55B8E571}"},
};

// In the order of the audio object's feature table.
const PinnedId kFeatureIds[] = {
    {"IKvAudio", IID_IKvAudio, "{0D0DE396-0412-42DD-B5E0-703CF08F8595}"},
    {"IKvMixer", IID_IKvMixer, "{E020B392-8978-4A6C-B7E5-8FCA8672007C}"},
    {"IKvSpeaker", IID_IKvSpeaker, "{6297A83A-A511-4673-828A-9317F7196337}"},
    {"IKvVirtualSpeaker", IID_IKvVirtualSpeaker, "{828F2DE8-0E7E-4ACF-AE1F-7E2D1708D722}"},
    {"IKvBassEnhancement", IID_IKvBassEnhancement, "{02BB64B0-028C-40A3-9334-61180E92B851}"},
    {"IKvFlexBass", IID_IKvFlexBass, "{A6A7649B-DA7B-4362-B0D7-280F9B041DF0}"},
    {"IKvEqualizer", IID_IKvEqualizer, "{C0E640C7-DDDB-4252-A3B7-6E81BB4955D5}"},
    {"IKvRoomEffect", IID_IKvRoomEffect, "{0201ABC0-53F7-4FE2-B16D-DBAF18255218}"},
    {"IKvKaraoke", IID_IKvKaraoke, "{C7FCF7E7-21A2-4D06-8D8D-F21A3B30F49C}"},
    {"IKvDolbyHeadphone", IID_IKvDolbyHeadphone, "{8FB3E28B-7DA9-4CD1-8DF8-FA94A69B247F}"},
    {"IKvDolbyVirtualSpeaker", IID_IKvDolbyVirtualSpeaker, "{51845890-18F6-44B6-9F37-040BE9D93AB1}"},
    {"IKvPrologicIIx", IID_IKvPrologicIIx, "{C7F3D15B-24DC-45D1-A205-4F9A46176A62}"},
    {"IKvDTSNeoPC", IID_IKvDTSNeoPC, "{038236F3-175F-44ED-A4FC-F53E79EAC307}"},
    {"IKv3DHeadphone", IID_IKv3DHeadphone, "{83D5F4C7-E5E9-4245-A098-F06F97B064DE}"},
    {"IKv3DVirtualSpeaker", IID_IKv3DVirtualSpeaker, "{00B918EE-A246-4BA9-97B6-051EDDCF0708}"},
    {"IKv3DExtender", IID_IKv3DExtender, "{25B01CEE-BAF5-4FB2-9A27-0825EABEA85D}"},
    {"IKvMiscellaneous", IID_IKvMiscellaneous, "{BFB61957-238D-4EB8-A0A9-68E96C5C80D5}"},
    {"IKvJack", IID_IKvJack, "{CBAF5CB3-E7B8-4114-98F6-E517A39762FB}"},
    {"IKvSPDIF", IID_IKvSPDIF, "{DAA00047-ED6E-4886-B81C-57B18DD20264}"},
    {"IKvAudioStream", IID_IKvAudioStream, "{FDA042A8-6360-416D-B3F7-0E5D570D3539}"},
    {"IKvSmartVolume", IID_IKvSmartVolume, "{6BFBFCFA-7DA4-4D71-AAC4-649DF0C1B9E8}"},
    {"IKvKernLibHeadphone", IID_IKvKernLibHeadphone, "{0ABEB082-31C9-4D8E-975E-A44BF5E91805}"},
    {"IKvKernLibVirtualSpeaker", IID_IKvKernLibVirtualSpeaker, "{C96D0CC0-9FF0-464C-859F-DE74CC46648B}"},
    {"IKvAEC", IID_IKvAEC, "{4390F027-E0DD-4113-861A-602BD9238A3B}"},
    {"IKvNoiseReduction", IID_IKvNoiseReduction, "{5240931E-99DA-4600-A06C-5AB5BEFD92FB}"},
    {"IKvMicrophoneArray", IID_IKvMicrophoneArray, "{2089A277-5D1F-415F-BBC1-25D2D4E919FD}"},
    {"IKvHifiMode", IID_IKvHifiMode, "{250D1FAA-4ABF-496D-973B-7A038981E4AA}"},
    {"IKvNotifyVolume", IID_IKvNotifyVolume, "{15AFEC92-3626-4ACF-9064-DA14593CF984}"},
    {"IKvFrontPanel", IID_IKvFrontPanel, "{E9900F63-BF36-451A-9EAD-70A85A5E520B}"},
    {"IKvFrontPanelSelect", IID_IKvFrontPanelSelect, "{0AEAC281-3ED2-4645-AD1C-64FA66F54B03}"},
    {"IKvCadrelle", IID_IKvCadrelle, "{4329FB4A-F72C-4763-BCD3-0EFC27CB1C56}"},
    {"IKvDipoleSpeaker", IID_IKvDipoleSpeaker, "{9D71A5F1-EAA7-4D84-8C9F-E7EB23791CB3}"},
    {"IKvDKaraAudioEffect", IID_IKvDKaraAudioEffect, "{1BD99E53-5AA0-4A7F-B29C-CB8FF60F483D}"},
    {"IKvHDMICtrl", IID_IKvHDMICtrl, "{58C893E7-140C-4C63-9E45-02EEFB88077C}"},
    {"IKvHPImpedance", IID_IKvHPImpedance, "{28E8FCAE-7295-447D-8767-A11FBDCD249C}"},
    {"IKv3DSurround", IID_IKv3DSurround, "{0A4A6970-28FB-4AC3-B902-2458C07C130D}"},
    {"IKvBass", IID_IKvBass, "{29B60F3D-FA5F-4A8A-A475-1BAA6A209826}"},
    {"IKvDTSSurroundHeadphone", IID_IKvDTSSurroundHeadphone, "{83F7E9C4-BE80-438D-9F43-F4E3073E3B7E}"},
    {"IKvDTSSurroundSpeaker", IID_IKvDTSSurroundSpeaker, "{46020343-0D34-488D-B0C7-5FDF6C89060C}"},
    {"IKvRollOff", IID_IKvRollOff, "{2451A419-1089-40AA-A82B-8EF8D30C1397}"},
};
// Fails the build when the feature table gains or loses a row without this list following. The
// test below walks rows by index up to kFeatureRows, and a mismatch would otherwise read past the
// array or leave rows unchecked.
static_assert(std::size(kFeatureIds) == kvsdk::kFeatureRows, "every row of the feature table is pinned");

// Compares the printed form of each id with its pinned text, naming the identifier on a mismatch.
TEST(SdkInterfaceIds, ClassAndObjectIdsAreTheContractsText) {
  for (const PinnedId& pinned : kClassAndObjectIds) {
    EXPECT_EQ(GuidText(pinned.id), pinned.text) << pinned.name;
  }
}

// Checks three things for each row: the id's text, that FeatureRowOf finds the id at this row, and
// that the table's name at the row matches. A changed id, a reordered table or a renamed row each
// fails here.
TEST(SdkInterfaceIds, FeatureIdsAreTheContractsTextAtTheirRow) {
  for (int row = 0; row < kvsdk::kFeatureRows; ++row) {
    const PinnedId& pinned = kFeatureIds[row];
    EXPECT_EQ(GuidText(pinned.id), pinned.text) << pinned.name;
    // A swap of two rows in the table shows up here even when every id still prints correctly.
    EXPECT_EQ(kvsdk::FeatureRowOf(pinned.id), row) << pinned.name;
    // EXPECT_STREQ compares the characters, because the table's name and the pinned literal need
    // not share an address.
    EXPECT_STREQ(kvsdk::kFeatureTable[row].name, pinned.name);
  }
}

}  // namespace
