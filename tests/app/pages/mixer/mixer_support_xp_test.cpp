// The record side's support before Vista, over the device's wave mixer and
// over mixers of the test's own shape: record lines, the microphone as the
// record source and its volume, monitor switches, and the mixer page's
// microphone-echo guard after a record-source change.
#include "app/device/driver_instance2.h"
#include "app/device/mixer_support.h"
#include "tests/app/device/fake_wave_mixer.h"
#include "tests/app/pages/mixer/mixer_page_fixture.h"

namespace mixerpagetest {
namespace {

using mixertest::FakeControl;
using mixertest::FakeDestination;
using mixertest::FakeLine;
using mixertest::FakeModel;
using mixertest::FakeWaveMixer;

// Tests the record-side support before Vista, through the CMixerSupport singleton over either the
// device's own wave mixer or a FakeWaveMixer built from a FakeModel. Each test reads the record
// lines, selects sources, sets the microphone volume and switches monitors, then reads the same
// state back. One test also runs the mixer page and the device's karaoke microphone effect.
// TearDown closes the page first, then releases the singleton, then destroys the fake mixer, so
// nothing is still open over a mixer that is gone.
class MixerSupportXpTest : public MixerPageTest {
 protected:
  void TearDown() override {
    ClosePage();
    CMixerSupport::ReleaseInstance();
    fake_.reset();
    MixerPageTest::TearDown();
  }
  std::unique_ptr<FakeWaveMixer> fake_;
};

TEST_F(MixerSupportXpTest, MicrophoneAsRecordSourceAndItsVolume) {
  CMixerSupport* support = CMixerSupport::GetInstance();
  // The device's wave mixer gives five record lines, with the microphone at index 1.
  ASSERT_EQ(support->GetRecordLineCount(), 5) << "wave, microphone, line in, S/PDIF in, stereo mix";
  ASSERT_EQ(support->MicIndex(), 1);
  EXPECT_EQ(support->StereoMixIndex(), 4) << "the input the installation names Stereo Mix";
  EXPECT_EQ(support->DisplayName(3), "SPDIF In");

  ASSERT_TRUE(support->SetRecordSourceIndex(2));
  int index = -1;
  ASSERT_TRUE(support->GetRecordSourceIndex(&index));
  EXPECT_EQ(index, 2);
  BOOL isMic = TRUE;
  // With line in (index 2) recording, the read form reports that the microphone is not the record
  // source.
  EXPECT_TRUE(support->SetXRecordSourceMic(FALSE, &isMic));
  EXPECT_FALSE(isMic);
  EXPECT_FALSE(IsMicEchoSourceReady());
  // The write form selects the microphone, so the source index becomes MicIndex(), which is 1.
  ASSERT_TRUE(support->SetXRecordSourceMic(TRUE, nullptr));
  EXPECT_TRUE(IsMicEchoSourceReady());
  ASSERT_TRUE(support->GetRecordSourceIndex(&index));
  EXPECT_EQ(index, 1);
  // Valid source indices are 0 to 4 here, so both 5 and -1 are refused.
  EXPECT_FALSE(support->SetRecordSourceIndex(5)) << "past the record lines";
  EXPECT_FALSE(support->SetRecordSourceIndex(-1));
  EXPECT_FALSE(support->IsStereoMixSelected()) << "the microphone records";

  // Each level is written and then read back; a difference of up to 2 is accepted.
  for (int volume : {50, 100, 10}) {
    int v = volume;
    ASSERT_TRUE(support->SetXMicVolume(TRUE, &v));
    v = -1;
    ASSERT_TRUE(support->SetXMicVolume(FALSE, &v));
    EXPECT_NEAR(v, volume, 2);
  }
  EXPECT_FALSE(support->GetRecordMonitorState()) << "no monitor switches on the device";
  // The saved record source is a plain store and fetch: 7 goes in and 7 comes out.
  int saved = 7;
  EXPECT_TRUE(support->SetXSavedRecordSource(&saved, TRUE));
  saved = 0;
  EXPECT_TRUE(support->SetXSavedRecordSource(&saved, FALSE));
  EXPECT_EQ(saved, 7);
}

// A record-source change away from the microphone switches the karaoke
// microphone effect off; one to the microphone leaves it on.
TEST_F(MixerSupportXpTest, RecordSourceChangeGuardsTheMicrophoneEcho) {
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  // Starting from the wave line makes both later clicks real changes of source.
  ASSERT_TRUE(CMixerSupport::GetInstance()->SetRecordSourceIndex(0));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  Command(CMixerPage::kIdRecordTab);
  ASSERT_TRUE(device->KVSUP_W_SetKaraokeMicEffectState(1));
  int on = 0;
  ASSERT_TRUE(device->KVSUP_W_GetKaraokeMicEffectState(&on));
  ASSERT_EQ(on, 1);
  Click(page().GetButton(CMixerPage::kIdRecordSelect + 1));
  ASSERT_TRUE(device->KVSUP_W_GetKaraokeMicEffectState(&on));
  EXPECT_EQ(on, 1) << "the microphone records";
  Click(page().GetButton(CMixerPage::kIdRecordSelect + 2));
  ASSERT_TRUE(device->KVSUP_W_GetKaraokeMicEffectState(&on));
  EXPECT_EQ(on, 0) << "line in records";
}

// Builds a fake source line from its component type, name and controls.
FakeLine Line(DWORD type, const std::string& name, std::vector<FakeControl> controls) {
  FakeLine line;
  line.type = type;
  line.name = name;
  line.controls = std::move(controls);
  return line;
}

// The first thirty of forty record lines, the filter's rejects taking no
// index, the Stereo Mix line, and the monitor switches read and written.
TEST_F(MixerSupportXpTest, RecordLinesAndMonitorsOfALargeMixer) {
  FakeModel model;
  FakeDestination wavein;
  wavein.line = Line(CMixerApi::kWaveIn, "Recording", {{MIXERCONTROL_CONTROLTYPE_MUX, "Mux", 0, {}}});
  wavein.sources = {Line(0x100A, "Rear Line", {mixertest::Volume()}),
                    Line(0x1003, "Mic", {mixertest::Volume(), mixertest::Switch("Monitoring", 1)}),
                    Line(0x100A, "Stereo Mix", {mixertest::Volume(), mixertest::Switch("monitoring", 0)})};
  // These 37 lines bring the sources to forty. Only thirty are read, and the rear line is dropped
  // without taking an index, which leaves 29. Mic moves to 0 and Stereo Mix to 1.
  for (int i = 3; i < 40; ++i) wavein.sources.push_back(Line(0x1002, "In" + std::to_string(i), {mixertest::Volume()}));
  model.destinations = {wavein};
  fake_ = std::make_unique<FakeWaveMixer>(model);

  CMixerSupport* support = CMixerSupport::GetInstance();
  EXPECT_EQ(support->GetRecordLineCount(), 29) << "thirty read, the rear line not shown";
  EXPECT_EQ(support->MicIndex(), 0);
  EXPECT_EQ(support->StereoMixIndex(), 1);
  // The Stereo Mix line is shown under the shorter name "Mix".
  EXPECT_EQ(support->DisplayName(1), "Mix");
  EXPECT_TRUE(support->HasMonitor(0) && support->HasMonitor(1));
  EXPECT_FALSE(support->HasMonitor(2));
  EXPECT_TRUE(support->GetRecordMonitorState());

  // Filling with 5 exposes any entry the read leaves untouched. The call returns the number of
  // lines handled, 29.
  std::vector<int> states(29, 5);
  EXPECT_EQ(support->SetXRecordLineStates(FALSE, states.data()), 29);
  EXPECT_EQ(states[0], 1);
  EXPECT_EQ(states[1], 0);
  EXPECT_EQ(states[2], 0);
  std::fill(states.begin(), states.end(), 0);
  states[1] = 1;
  EXPECT_EQ(support->SetXRecordLineStates(TRUE, states.data()), 29);
  // The fake's line ids 0x1 and 0x2 are Mic and Stereo Mix. The lowercase "monitoring" switch is
  // written just like "Monitoring".
  EXPECT_EQ(FakeWaveMixer::Control(0x1, 0, "Monitoring")->values, (std::vector<DWORD>{0}));
  EXPECT_EQ(FakeWaveMixer::Control(0x2, 0, "monitoring")->values, (std::vector<DWORD>{1}));
  // The Stereo Mix monitor is now on, so the overall monitor state stays true.
  EXPECT_TRUE(support->GetRecordMonitorState());

  ASSERT_TRUE(support->SetRecordSourceIndex(1));
  EXPECT_TRUE(support->IsStereoMixSelected());
  int volume = 0;
  EXPECT_TRUE(support->SetXMicVolume(FALSE, &volume));
  EXPECT_EQ(volume, 100);
}

}  // namespace
}  // namespace mixerpagetest
