// The speaker test page on the real driver: the speaker mode and offered
// speakers follow the S/PDIF mode and the speaker configuration, the cycle
// takes them in its order, and on a 7.1 device each speaker's clip sounds
// in its own device channel alone, through the DIVO ring (Vista on) and
// through DirectSound (before Vista). A sound that cannot start ends the cycle.
#include <ksim/clock.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/players/player_messages.h"
#include "app/players/speaker_clip_tones.h"
#include "app/players/spk_test_res.h"
#include "tests/app/pages/speaker_test/spk_test_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"

namespace spktest {
namespace {

using std::chrono::milliseconds;

// Long enough for a one-second clip, its end notice and the ring's drain.
constexpr milliseconds kClipTime(1600);

std::string IdList(const std::vector<int>& ids) {
  std::string text;
  for (int id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
  return text;
}

class SpkTestCycleTest : public SpkTestPageTest {
 protected:
  void SetSpeakers(int spdif, int configuration) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(configuration)) << configuration;
    ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(spdif)) << spdif;
    CDSPFuncSDK::ForgetCachedValues();
  }
  std::string Offered() const {
    std::vector<int> ids;
    for (int id = 0; id < CWndSpkTest::kSpeakerIds; ++id) {
      if (page_->IsOffered(id)) ids.push_back(id);
    }
    return IdList(ids);
  }
  // The ids a cycle plays, from its first to the one before it comes round again.
  std::string Cycle() const {
    const int first = page_->GetMode() == 1 ? CWndSpkTest::kHpLeft : CWndSpkTest::kLeft;
    std::vector<int> ids{first};
    for (int next = page_->NextSpeaker(first); next >= 0 && next != first && ids.size() <= 10;
         next = page_->NextSpeaker(next)) {
      ids.push_back(next);
    }
    return IdList(ids);
  }
  ktest::WavAudio DeviceOutput() {
    const ktest::WavAudio out =
        kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(8));
    machine_.Device().ClearOut(0x01);
    return out;
  }
  static std::vector<double> Channel(const ktest::WavAudio& out, int c) {
    std::vector<double> x;
    for (size_t f = 0; f < out.Frames(); ++f) x.push_back(out.samples[f * out.channels + c]);
    return x;
  }
  // Checks that the slot's tone sounds in device channel `slot` and that
  // every other channel is silent.
  static void ExpectAlone(const ktest::WavAudio& out, int slot, int id) {
    ASSERT_EQ(out.channels, 8);
    ASSERT_GT(out.Frames(), 4000u) << "id " << id;
    for (int c = 0; c < out.channels; ++c) {
      const std::vector<double> x = Channel(out, c);
      if (c == slot) {
        EXPECT_GT(ktest::ToneLevelDb(x, SpeakerClipToneHz(slot), out.sampleRate), -40) << "id " << id;
      } else {
        EXPECT_LT(ktest::Peak(x), 1e-3) << "id " << id << ": channel " << c << " is not silent";
      }
    }
  }
  // Runs a whole cycle on the 7.1 device and measures each clip.
  void RunFullCycle() {
    SetSpeakers(0, 7);
    CWndSpkTest& page = OpenPage();
    ASSERT_EQ(page.GetMode(), 8);
    DeviceOutput();
    page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
    std::vector<int> played;
    for (int step = 0; step < 10 && page.IsCycleRunning(); ++step) {
      const int id = page.GetCurrent();
      played.push_back(id);
      ksim::Advance(kClipTime);
      ExpectAlone(DeviceOutput(), CWndSpkTest::SlotOf(id), id);
      apptest::Pump();  // the clip's end moves the cycle on
      DeviceOutput();
    }
    EXPECT_EQ(IdList(played), "0 6 1 7 3 5 4 2");
    EXPECT_FALSE(page.IsCycleRunning());
    EXPECT_EQ(page.GetCurrent(), -1);
    ksim::Advance(kClipTime);
    for (int c = 0; c < 8; ++c) EXPECT_LT(ktest::Peak(Channel(DeviceOutput(), c)), 1e-3) << "after the cycle";
  }
};

TEST_F(SpkTestCycleTest, ModeOfferedSpeakersAndCycleFollowTheDevice) {
  struct Row {
    int spdif, configuration, mode;
    const char* offered;
    const char* cycle;
  };
  const Row rows[] = {
      {0, 1, 1, "8 9", "8 9"},
      {0, 4, 2, "0 1", "0 1"},
      {0, 5, 4, "0 1 2 3", "0 1 3 2"},
      {0, 6, 6, "0 1 2 3 6 7", "0 6 1 7 3 2"},
      {0, 7, 8, "0 1 2 3 4 5 6 7", "0 6 1 7 3 5 4 2"},
      {16, 1, 6, "0 1 2 3 6 7", "0 6 1 7 3 2"},  // Dolby Digital Live encodes 5.1 whatever the speakers
      {32, 7, 6, "0 1 2 3 6 7", "0 6 1 7 3 2"},  // so does DTS
  };
  CWndSpkTest& page = OpenPage();
  for (const Row& r : rows) {
    SetSpeakers(r.spdif, r.configuration);
    page.RefreshState();
    EXPECT_EQ(page.GetMode(), r.mode) << r.spdif << "/" << r.configuration;
    EXPECT_EQ(Offered(), r.offered) << r.spdif << "/" << r.configuration;
    EXPECT_EQ(Cycle(), r.cycle) << r.spdif << "/" << r.configuration;
    EXPECT_EQ(page.GetChannelCount(), r.mode == 1 ? 2 : r.mode);
  }
  // Codes the device does not take here.
  struct Code {
    int spdif, configuration, mode;
  };
  for (const Code& c : {Code{0, 3, 4}, Code{0, 2, 2}, Code{0, 0, 2}, Code{0, 20, 2}, Code{4, 7, 8}, Code{256, 6, 6}}) {
    EXPECT_EQ(CWndSpkTest::ModeOf(c.spdif, c.configuration), c.mode) << c.spdif << "/" << c.configuration;
  }
}

TEST_F(SpkTestCycleTest, FullCycleOnA71DevicePlaysEachSpeakerAloneThroughTheDivoRing) {
  RunFullCycle();
  EXPECT_TRUE(page_ == nullptr || page_->UsesDivoPlayer());
}

class SpkTestBeforeVistaTest : public SpkTestCycleTest {
 protected:
  w32sim::WindowsVersion Windows() override { return w32sim::WindowsVersion::XP; }
};

TEST_F(SpkTestBeforeVistaTest, FullCycleOnA71DevicePlaysEachSpeakerAloneThroughDirectSound) {
  RunFullCycle();
  EXPECT_TRUE(page_ == nullptr || !page_->UsesDivoPlayer());
}

TEST_F(SpkTestCycleTest, ClickPlaysOneSpeakerAndNothingInterruptsACycleButStop) {
  SetSpeakers(0, 7);
  CWndSpkTest& page = OpenPage();
  auto click = [&](int id) {
    const CPoint p = CWndSpkTest::HitRect(id).CenterPoint();
    page.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    page.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  };
  DeviceOutput();
  click(CWndSpkTest::kCenter);
  EXPECT_EQ(page.GetCurrent(), CWndSpkTest::kCenter);
  EXPECT_FALSE(page.IsCycleRunning());
  ksim::Advance(kClipTime);
  ExpectAlone(DeviceOutput(), 2, CWndSpkTest::kCenter);
  apptest::Pump();
  EXPECT_EQ(page.GetCurrent(), -1) << "a single sound clears the speaker when it ends";

  click(CWndSpkTest::kHpLeft);  // not offered with speakers
  EXPECT_EQ(page.GetCurrent(), -1);

  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  ASSERT_EQ(page.GetCurrent(), CWndSpkTest::kLeft);
  click(CWndSpkTest::kSub);
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  EXPECT_EQ(page.GetCurrent(), CWndSpkTest::kLeft) << "clicks and a second start are ignored while the cycle runs";
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_STOP_CYCLE);
  apptest::Pump();
  EXPECT_FALSE(page.IsCycleRunning());
  EXPECT_EQ(page.GetCurrent(), -1);
  DeviceOutput();
  ksim::Advance(kClipTime);
  apptest::Pump();
  for (int c = 0; c < 8; ++c) EXPECT_LT(ktest::Peak(Channel(DeviceOutput(), c)), 1e-3) << "stopped";
  EXPECT_EQ(page.GetCurrent(), -1);

  // Stopped and started again at once: the stopped sound's end does not move
  // the new cycle on.
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_STOP_CYCLE);
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  apptest::Pump();
  EXPECT_EQ(page.GetCurrent(), CWndSpkTest::kLeft);
  ksim::Advance(kClipTime);
  apptest::Pump();
  EXPECT_EQ(page.GetCurrent(), CWndSpkTest::kCenter) << "the second of the cycle";
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_STOP_CYCLE);
  apptest::Pump();
}

TEST_F(SpkTestCycleTest, CycleEndsWhenTheSoundCannotStart) {
  SetSpeakers(0, 7);
  CWndSpkTest& page = OpenPage();
  // A folder where the test file goes: the file cannot be written.
  const std::string path = CSpkTestRes().GetFilePath();
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  DeviceOutput();
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  apptest::Pump();
  EXPECT_FALSE(page.IsCycleRunning()) << "the cycle would wait for an end that never comes";
  EXPECT_EQ(page.GetCurrent(), -1);
  ksim::Advance(kClipTime);
  apptest::Pump();
  for (int c = 0; c < 8; ++c) EXPECT_LT(ktest::Peak(Channel(DeviceOutput(), c)), 1e-3) << "nothing plays";
  // Once the file can be written again the cycle runs.
  ASSERT_TRUE(RemoveDirectoryA(path.c_str()));
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_START_CYCLE);
  EXPECT_TRUE(page.IsCycleRunning());
  EXPECT_EQ(page.GetCurrent(), CWndSpkTest::kLeft);
  page.SendMessage(WM_COMMAND, IDC_SPKTEST_STOP_CYCLE);
  apptest::Pump();
}

}  // namespace
}  // namespace spktest
