// The status panel's DSP modes and output state on the simulated device:
// which of the eight modes the panel may list for the device's features,
// speaker configuration and S/PDIF mode, and the Pro Logic IIx rule that
// switches the decoder off in the driver when Windows already sends as many
// channels as the output carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/panels/status_panel_modes.h"
#include "tests/app/support/app_device_fixture.h"

namespace {

using Names = std::vector<std::string>;

class DspModesTest : public apptest::AppDeviceTest {
 protected:
  // Availability of the eight entries as "10110..." (1 = available).
  static std::string Available(const CStatusPanelModes& modes) {
    std::string text;
    for (int id = 0; id < CStatusPanelModes::kDspModeCount; ++id) text += modes.DspMode(id).m_bAvailable ? '1' : '0';
    return text;
  }
  static int Prologic() {
    int on = -1;
    EXPECT_TRUE(device()->KVSUP_W_GetPrologic2XState(&on));
    return on;
  }
  static void WindowsChannels(unsigned channels) {
    ASSERT_TRUE(CDSPFuncSDK::s_VistaSetSpeakerChannel(TRUE, &channels));
  }
};

TEST_F(DspModesTest, EntriesFollowTheFeaturesSpeakersAndSpdifMode) {
  CStatusPanelModes modes(CStatusPanelHooks{}, 0, 0);
  const char* names[] = {"Dolby Headphone", "Dolby Pro Logic IIx", "Dolby Digital Live", "Dolby Virtual Speaker",
                         "7.1 Virtual Speaker", "DTS NEO:PC", "DTS Connect", "DTS Interactive"};
  for (int id = 0; id < 8; ++id) EXPECT_STREQ(modes.DspMode(id).m_strName, names[id]);
  WindowsChannels(2);
  ASSERT_TRUE(device()->KVSUP_W_SetDolbyHeadphoneEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetDolbyVirtualSpeakerEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetNeoPCEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XState(0));
  ASSERT_TRUE(device()->KVSUP_W_SetVSpeakerEnable(0));
  const struct {
    int speakers, spdif;
    const char* available;
    Names listed;
    int outputKind, spdifOn, spdifText, analogActive;
  } cases[] = {
      // Headphones: Dolby Headphone is offered, the virtual speaker is not.
      {1, 0, "11001110", {"Dolby Headphone", "DTS NEO:PC"}, 0, 0, 9, 1},
      // Two speakers: the other way round.
      {4, 0, "01011110", {"Dolby Virtual Speaker", "DTS NEO:PC"}, 1, 0, 9, 1},
      {0x140004, 0, "01011110", {"Dolby Virtual Speaker", "DTS NEO:PC"}, 1, 0, 9, 1},
      {6, 0, "01001110", {"DTS NEO:PC"}, 3, 0, 9, 1},
      // The live AC-3 encoder on S/PDIF: listed, the DTS encoder offered.
      {6, 16, "01101111", {"Dolby Digital Live", "DTS NEO:PC"}, 3, 1, 5, 0},
      {7, 32, "01101111", {"DTS NEO:PC", "DTS Interactive"}, 4, 1, 6, 0},
      // Plain PCM on S/PDIF: both encoders offered, neither listed.
      {3, 256, "01101111", {"DTS NEO:PC"}, 2, 1, 0, 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(c.speakers));
    ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(c.spdif));
    modes.RefreshPanel();
    const std::string where = "speakers " + std::to_string(c.speakers) + ", S/PDIF " + std::to_string(c.spdif);
    EXPECT_EQ(Available(modes), c.available) << where;
    EXPECT_EQ(modes.ActiveDspModeNames(), c.listed) << where;
    EXPECT_EQ(modes.m_nOutputKind, c.outputKind) << where;
    EXPECT_EQ(modes.m_bSpdifOn, c.spdifOn) << where;
    EXPECT_EQ(modes.m_nSpdifTextIndex, c.spdifText) << where;
    EXPECT_EQ(modes.m_bAnalogTextActive, c.analogActive) << where;
  }
  // The shifter and Pro Logic IIx are listed while on.
  ASSERT_TRUE(device()->KVSUP_W_SetVSpeakerEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(0));
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(4));
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XState(1));
  modes.RefreshPanel();
  EXPECT_EQ(modes.ActiveDspModeNames(),
            (Names{"Dolby Pro Logic IIx", "Dolby Virtual Speaker", "7.1 Virtual Speaker", "DTS NEO:PC"}));
}

TEST_F(DspModesTest, ProLogicIIxIsSwitchedOffWhenWindowsAlreadySendsTheChannels) {
  const struct {
    unsigned channels;
    int spdif, speakers;
    int stays;
  } cases[] = {
      {8, 16, 4, 0},   // 8 channels into the live AC-3 encoder
      {6, 16, 4, 1},   // the encoder takes 6: the upmix is still wanted
      {8, 32, 4, 1},   // only the AC-3 encoder counts
      {4, 0, 4, 0},    // analog stereo (output 1) fed 4 channels
      {6, 0, 6, 0},    // analog 5.1 (output 3) fed 6
      {6, 0, 7, 1},    // analog 7.1 (output 4) is only full at 8
      {8, 0, 7, 0},
      {2, 0, 4, 1},
      {8, 0, 1, 1},    // headphones (output 0)
  };
  CStatusPanelModes modes(CStatusPanelHooks{}, 0, 0);
  for (const auto& c : cases) {
    WindowsChannels(c.channels);
    ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(c.spdif));
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(c.speakers));
    ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XState(1));
    modes.RefreshPanel();
    const std::string where = std::to_string(c.channels) + " channels, S/PDIF " + std::to_string(c.spdif) +
                              ", speakers " + std::to_string(c.speakers);
    EXPECT_EQ(Prologic(), c.stays) << where << ": the driver's state";
    EXPECT_EQ(modes.DspMode(1).m_bOn, c.stays) << where;
  }
}

// The plain R307 without our filter sets: the Dolby virtualizers and Pro
// Logic IIx are missing; its S/PDIF starts in PCM, so both encoders are
// offered and neither is listed.
class PlainDeviceDspModesTest : public DspModesTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily("r307"); }
  void BeforePlug() override {}
};

TEST_F(PlainDeviceDspModesTest, OnlyWhatTheDeviceOffers) {
  CStatusPanelModes modes(CStatusPanelHooks{}, 0, 0);
  for (int speakers : {1, 4}) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(speakers));
    modes.RefreshPanel();
    EXPECT_EQ(Available(modes), "00101111") << speakers;
    EXPECT_EQ(modes.ActiveDspModeNames(), Names{}) << speakers;
  }
}

}  // namespace
