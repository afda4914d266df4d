// The mixer page on mixers of the test's own shape: more lines than its
// tables hold, lines it leaves out, the loopback line's tip, a monitor
// switch, option controls, and the speaker level columns' service.
#include <functional>

#include "app/device/dev_event_notify.h"
#include "tests/app/device/fake_wave_mixer.h"
#include "tests/app/pages/mixer/mixer_page_fixture.h"

namespace mixerpagetest {
namespace {

using mixertest::FakeControl;
using mixertest::FakeDestination;
using mixertest::FakeLine;
using mixertest::FakeModel;
using mixertest::FakeWaveMixer;

FakeLine Line(DWORD type, const std::string& name, std::vector<FakeControl> controls, DWORD channels = 2) {
  FakeLine line;
  line.type = type;
  line.name = name;
  line.channels = channels;
  line.controls = std::move(controls);
  return line;
}

FakeModel Mixer(std::vector<FakeLine> playback, std::vector<FakeLine> record) {
  FakeModel model;
  FakeDestination speakers;
  speakers.line = Line(CMixerApi::kSpeakers, "Volume", {mixertest::Volume(), mixertest::Mute()});
  speakers.sources = std::move(playback);
  FakeDestination wavein;
  wavein.line = Line(CMixerApi::kWaveIn, "Recording", {{MIXERCONTROL_CONTROLTYPE_MUX, "Mux", 0, {}}});
  wavein.sources = std::move(record);
  model.destinations = {speakers, wavein};
  return model;
}

std::vector<FakeLine> Lines(int count, DWORD type, const char* prefix) {
  std::vector<FakeLine> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(Line(type, prefix + std::to_string(i), {mixertest::Volume(), mixertest::Mute()}));
  }
  return lines;
}

class MixerShapesTest : public MixerPageTest {
 protected:
  void OpenOn(FakeModel model) {
    fake_ = std::make_unique<FakeWaveMixer>(std::move(model));
    ASSERT_NO_FATAL_FAILURE(OpenPage());
  }
  void TearDown() override {
    ClosePage();
    fake_.reset();
    MixerPageTest::TearDown();
  }
  std::unique_ptr<FakeWaveMixer> fake_;
};

// Lines beyond the thirty columns of each table are left out; the select
// buttons of the record view answer for their ids where the playback mute
// ids (from column twenty) meet them.
TEST_F(MixerShapesTest, MoreLinesThanColumnsAndOverlappingIds) {
  ASSERT_NO_FATAL_FAILURE(OpenOn(Mixer(Lines(35, 0x1002, "Line"), Lines(40, 0x1002, "In"))));
  CMixerPage& p = page();
  EXPECT_EQ(p.GetPlaybackLineCount(), 30u);
  EXPECT_NE(p.GetSlider(CMixerPage::kIdPlaybackVolume + 29), nullptr);
  Command(CMixerPage::kIdRecordTab);
  EXPECT_EQ(p.GetRecordLineCount(), 30u);
  EXPECT_EQ(p.GetRecordLineId(29), 0x1001Du);

  // Record column 0's select button has playback column 20's mute id.
  const FakeControl* mute20 = FakeWaveMixer::Control(20, MIXERCONTROL_CONTROLTYPE_MUTE);
  ASSERT_EQ(mute20->values, (std::vector<DWORD>{0}));
  CxSkinButton* select = p.GetButton(CMixerPage::kIdRecordSelect);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->GetDlgCtrlID(), static_cast<int>(CMixerPage::kIdPlaybackMute + 20));
  Command(CMixerPage::kIdRecordSelect + 1);
  Click(select);
  const std::vector<DWORD>& mux = FakeWaveMixer::Model().destinations[1].line.controls[0].values;
  ASSERT_EQ(mux.size(), 40u);
  EXPECT_EQ(mux[0], 1u) << "the record source";
  EXPECT_EQ(mux[1], 0u);
  EXPECT_EQ(mute20->values, (std::vector<DWORD>{0})) << "the playback line's mute untouched";
}

struct Refreshes : CDevEventNotify {
  int count = 0;
  void OnRefreshState(int) override { ++count; }
};

// Record lines: a rear analog line is left out and the next takes its
// column; the loopback line (its short name has "ALT") gets the tip over its
// name; a "Monitoring" switch gets a monitor button; a switch beyond volume
// and mute an options button that runs the record option dialog.
TEST_F(MixerShapesTest, RecordColumnsOfAMixerWithMonitorsAndLoopback) {
  std::vector<FakeLine> playback = {Line(0x1002, "Line", {mixertest::Volume(), mixertest::Mute()}),
                                    Line(0x1008, "Wave", {}),
                                    Line(0x1005, "CD", {mixertest::Volume(), mixertest::Mute(1)})};
  std::vector<FakeLine> record = {
      Line(0x1008, "Wave", {mixertest::Volume()}),
      Line(0x100A, "Rear Line", {mixertest::Volume()}),
      Line(0x100A, "Stereo Mix", {mixertest::Volume(), mixertest::Switch("Monitoring", 1)}),
      Line(0x100A, "ALT Input", {mixertest::Volume()}),
      Line(0x1003, "Front Mic", {mixertest::Volume(30000), mixertest::Switch("Mic Boost")}, 1),
  };
  ASSERT_NO_FATAL_FAILURE(OpenOn(Mixer(playback, record)));
  CMixerPage& p = page();
  EXPECT_EQ(Columns(TRUE), "Line In, CD") << "the wave line has no volume";
  EXPECT_EQ(p.GetPlaybackLineId(1), 2u);
  EXPECT_EQ((p.GetButton(CMixerPage::kIdPlaybackMute + 1)->IsActive() ? 1 : 0), 0) << "the CD line is muted";

  Command(CMixerPage::kIdRecordTab);
  EXPECT_EQ(Columns(FALSE), "Wave, Mix, ALT Input, Front Mic|");
  EXPECT_EQ(p.GetRecordLineId(1), 0x10002u);
  EXPECT_EQ(p.GetLoopbackColumn(), 2);
  std::string buttons;
  for (DWORD k = 0; k < p.GetRecordLineCount(); ++k) {
    buttons += p.GetButton(CMixerPage::kIdRecordMonitor + k) != nullptr ? "m" : ".";
    buttons += p.GetButton(CMixerPage::kIdRecordOptions + k) != nullptr ? "o" : ".";
  }
  EXPECT_EQ(buttons, "..m....o");

  p.UpdateWindow();
  EXPECT_TRUE(p.IsLoopbackTipAdded());
  const CRect column = p.ColumnRect(2, FALSE);
  EXPECT_EQ(p.LoopbackNameRect(), CRect(column.left - 5, column.bottom + 17, column.right + 15, column.bottom + 43));

  // The monitor button shows the switch and turns it over; listeners hear of it.
  CxSkinButton* monitor = p.GetButton(CMixerPage::kIdRecordMonitor + 1);
  EXPECT_EQ((monitor->IsActive() ? 1 : 0), 1);
  Refreshes listener;
  Click(monitor);
  EXPECT_EQ(FakeWaveMixer::Control(0x10002, 0, "Monitoring")->values, (std::vector<DWORD>{0}));
  EXPECT_EQ((monitor->IsActive() ? 1 : 0), 0);
  EXPECT_EQ(listener.count, 1);

  // Options: the record option dialog for that line.
  struct Call {
    DWORD destination = 0, line = 0, type = 0;
    std::string mixer;
  };
  static Call call;
  call = {};
  StandInMixerPage::recordOptions = [](DWORD destination, DWORD line, DWORD type, const char* mixer) {
    call = {destination, line, type, mixer};
  };
  Click(p.GetButton(CMixerPage::kIdRecordOptions + 3));
  StandInMixerPage::recordOptions = nullptr;
  EXPECT_EQ(call.destination, CMixerApi::kWaveIn);
  EXPECT_EQ(call.line, 0x10004u);
  EXPECT_EQ(call.type, 0x1003u);
  EXPECT_EQ(call.mixer, "USB Audio Device");
}

// The speaker level columns follow the playback lines, one per present
// speaker; a dragged slider sets its speaker's level, Reset all levels.
class FakeSpeakers : public IMixerSpeakerLevels {
 public:
  static inline int count = 8;
  static inline int levels[8] = {};
  static inline std::vector<std::pair<int, int>> writes;
  static inline int resets = 0;
  void ReadSpeakerLevels() override {}
  int GetSpeakerCount() override { return count; }
  int GetSpeakerMap(int index) override { return index < count ? 7 - index : -1; }
  int GetSpeakerLevelDb(int speaker) override { return levels[speaker]; }
  void SetSpeakerLevelDb(int speaker, int db) override {
    writes.emplace_back(speaker, db);
    levels[speaker] = db;
  }
  void ResetSpeakerLevels() override {
    ++resets;
    for (int& level : levels) level = 0;
  }
  std::string GetSpeakerName(int speaker) override { return "Spk" + std::to_string(speaker); }
};

TEST_F(MixerShapesTest, SpeakerLevelColumnsAfterThePlaybackLines) {
  StandInMixerPage::speakerLevels = []() -> IMixerSpeakerLevels* { return new FakeSpeakers; };
  FakeSpeakers::count = 8;
  for (int i = 0; i < 8; ++i) FakeSpeakers::levels[i] = -i;
  FakeSpeakers::writes.clear();
  ASSERT_NO_FATAL_FAILURE(OpenOn(Mixer(Lines(4, 0x1002, "Line"), {})));
  StandInMixerPage::speakerLevels = nullptr;
  CMixerPage& p = page();
  p.RefreshState();
  ASSERT_EQ(p.GetSpeakerSliderCount(), 8);
  for (int i = 0; i < 8; ++i) {
    CMySlider* slider = p.GetSlider(CMixerPage::kIdSpeakerLevel + i);
    ASSERT_NE(slider, nullptr);
    CRect r;
    slider->GetWindowRect(&r);
    p.ScreenToClient(&r);
    EXPECT_EQ(r.left, 12 + (4 + i) * 39 + 6) << "playback column " << 4 + i;
    EXPECT_EQ(slider->GetPos(), -(7 - i)) << "the level of the speaker the map names";
    EXPECT_EQ(slider->GetRangeMin(), -40);
    EXPECT_EQ(slider->GetRangeMax(), 12);
  }
  CMySlider* first = p.GetSlider(CMixerPage::kIdSpeakerLevel);
  const CPoint thumb = first->GetThumbRect().CenterPoint();
  ASSERT_TRUE(w32sim::InjectDrag(first->m_hWnd, thumb, CPoint(thumb.x, thumb.y - 20)));
  apptest::Pump();
  ASSERT_FALSE(FakeSpeakers::writes.empty());
  EXPECT_EQ(FakeSpeakers::writes.back(), std::make_pair(7, first->GetPos()));
  EXPECT_GT(first->GetPos(), -7);

  Command(CMixerPage::kIdReset);
  EXPECT_EQ(FakeSpeakers::resets, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.GetSlider(CMixerPage::kIdSpeakerLevel + i)->GetPos(), 0);
  FakeSpeakers::count = 6;
  p.RefreshState();
  EXPECT_EQ(p.GetSpeakerSliderCount(), 6);
  EXPECT_EQ(p.GetSlider(CMixerPage::kIdSpeakerLevel + 6), nullptr);
}

}  // namespace
}  // namespace mixerpagetest
