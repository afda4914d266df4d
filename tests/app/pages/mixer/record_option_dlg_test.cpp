// The wave-mixer record option dialog (before Vista): which controls of a
// record line get a box, where, in which skin, ticked as the mixer holds
// them; clicks written to the mixer at once (a switch of several items
// whole); no handle kept between operations; the close button as Cancel; and
// on the device, the options button of the page reaching the driver's switch.
#include <cstdlib>
#include <functional>
#include <set>
#include <w32sim/screen.h>

#include "tests/app/device/fake_wave_mixer.h"
#include "tests/app/pages/mixer/record_option_fixture.h"

namespace mixerpagetest {
namespace {

using mixertest::FakeControl;
using mixertest::FakeDestination;
using mixertest::FakeLine;
using mixertest::FakeModel;
using mixertest::FakeWaveMixer;

// A mixer whose wave-in destination (the second) has one source with these
// controls (its line id is 0x10000).
FakeModel RecordLineMixer(std::vector<FakeControl> controls) {
  FakeModel model;
  FakeDestination wavein;
  wavein.line.type = CMixerApi::kWaveIn;
  wavein.line.name = "Recording";
  wavein.line.controls = {{MIXERCONTROL_CONTROLTYPE_MUX, "Mux", 0, {}}};
  FakeLine mic;
  mic.type = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  mic.name = "Mic";
  mic.channels = 1;
  mic.controls = std::move(controls);
  wavein.sources = {mic};
  FakeDestination speakers;
  speakers.line.type = CMixerApi::kSpeakers;
  speakers.line.name = "Volume";
  speakers.line.controls = {mixertest::Volume(), mixertest::Mute()};
  model.destinations = {speakers, wavein};
  return model;
}
constexpr DWORD kMicLine = 0x10000;

// The boxes of a dialog as "id@top+" (ticked) or "id@top-", with "*" after
// a skinned one.
std::string Boxes(CMixerProperty& dialog) {
  std::string text;
  for (DWORD i = 0; i < dialog.GetControlCount(); ++i) {
    CButton* box = dialog.Box(i);
    if (box == nullptr) continue;
    if (!text.empty()) text += " ";
    CRect r;
    box->GetWindowRect(&r);
    dialog.ScreenToClient(&r);
    text += std::to_string(box->GetDlgCtrlID()) + "@" + std::to_string(r.top) +
            (box->GetCheck() == BST_CHECKED ? "+" : "-") + (dynamic_cast<CxSkinButton*>(box) != nullptr ? "*" : "");
  }
  return text;
}

class RecordOptionXpTest : public RecordOptionTest {
 protected:
  void TearDown() override {
    fake_.reset();
    RecordOptionTest::TearDown();
  }
  void UseMixer(std::vector<FakeControl> controls) {
    fake_.reset();
    fake_ = std::make_unique<FakeWaveMixer>(RecordLineMixer(std::move(controls)));
  }
  // Runs the dialog of `lineId` in `family`; `act` runs inside and must end it.
  INT_PTR Run(DWORD lineId, int family, std::function<void(CMixerProperty&)> act) {
    CMixerProperty dialog(&parent);
    dialog.m_dwLineID = lineId;
    dialog.m_dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    dialog.SetMixerName("Fake Mixer");
    dialog.SetSkinFamily(family);
    OnNextModal([&](CWnd&) { act(dialog); });
    const INT_PTR answer = dialog.DoModal();
    EXPECT_TRUE(actor.ran) << "the dialog ran its loop";
    return answer;
  }
  std::unique_ptr<FakeWaveMixer> fake_;
};

// Mute, volume and multiplexer controls and those named "Monitoring" (case
// counts) get no box; the others one per line of the dialog, ids by their
// place among all the line's controls, in the family's look and layout.
TEST_F(RecordOptionXpTest, BoxesOfTheLineControls) {
  const FakeControl mux{MIXERCONTROL_CONTROLTYPE_MUX, "Source", 0, {0}};
  struct Case {
    int family;
    std::vector<FakeControl> controls;
    const char* boxes;
    CRect first;  // of the first box; the client width w is added to right
  } cases[] = {
      {2,
       {mixertest::Mute(), mixertest::Volume(), mixertest::Switch("Monitoring", 1), mixertest::Switch("Mic Boost", 1)},
       "2623@50+*",
       {25, 50, -25, 70}},
      {1,
       {mixertest::Volume(), mixertest::Switch("AGC", 1), mixertest::Switch("Mic Boost"),
        mixertest::Switch("Line Monitoring"), mixertest::Switch("monitoring", 1)},
       "2621@60+* 2622@95-* 2624@130+*",
       {35, 60, -15, 85}},
      {0, {mux, mixertest::Switch("AGC"), mixertest::Switch("Digital In", 7)}, "2621@50- 2622@80+", {25, 50, -25, 70}},
  };
  for (const Case& c : cases) {
    UseMixer(c.controls);
    EXPECT_EQ(Run(kMicLine, c.family,
                  [&](CMixerProperty& dialog) {
                    EXPECT_EQ(dialog.GetControlCount(), c.controls.size()) << c.boxes;
                    EXPECT_EQ(Boxes(dialog), c.boxes);
                    CButton* first = nullptr;
                    for (DWORD i = 0; first == nullptr && i < dialog.GetControlCount(); ++i) first = dialog.Box(i);
                    ASSERT_NE(first, nullptr) << c.boxes;
                    const int w = ClientWidth(dialog);
                    EXPECT_EQ(PlaceOf(first), CRect(c.first.left, c.first.top, w + c.first.right, c.first.bottom))
                        << c.boxes;
                    EXPECT_EQ(first->GetStyle() & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
                    PressClose(dialog);
                  }),
              IDCANCEL)
        << "the close button answers as Cancel: " << c.boxes;
  }
  EXPECT_EQ(FakeWaveMixer::Model().opens, FakeWaveMixer::Model().closes) << "no mixer handle left open";
}

// A click writes the box's state to its control at once, through a handle
// opened and closed for it; a switch of several items is written whole.
TEST_F(RecordOptionXpTest, ClicksWriteTheControls) {
  UseMixer({mixertest::Volume(), mixertest::Switch("AGC"), mixertest::Switch("Mode", 0, 3)});
  const FakeControl* agc = FakeWaveMixer::Control(kMicLine, 0, "AGC");
  const FakeControl* mode = FakeWaveMixer::Control(kMicLine, 0, "Mode");
  std::vector<std::vector<DWORD>> seen;
  Run(kMicLine, 2, [&](CMixerProperty& dialog) {
    const int opensBefore = FakeWaveMixer::Model().opens;
    ClickBox(dialog.Box(1));
    seen.push_back(agc->values);
    ClickBox(dialog.Box(2));
    seen.push_back(mode->values);
    ClickBox(dialog.Box(1));
    seen.push_back(agc->values);
    EXPECT_EQ(FakeWaveMixer::Model().opens - opensBefore, 3) << "one handle per write";
    EXPECT_EQ(FakeWaveMixer::Model().opens, FakeWaveMixer::Model().closes);
    EXPECT_EQ(dialog.Box(1)->GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(dialog.Box(2)->GetCheck(), BST_CHECKED);
    PressClose(dialog);
  });
  EXPECT_EQ(seen, (std::vector<std::vector<DWORD>>{{1}, {1, 1, 1}, {0}}));
}

// No line, a line without controls, no mixer: no boxes, and the dialog
// still closes.
TEST_F(RecordOptionXpTest, NoLineOrNoControlsGivesNoBoxes) {
  struct Case {
    DWORD line;
    std::vector<FakeControl> controls;
  } cases[] = {{0x10007, {mixertest::Switch("AGC")}}, {kMicLine, {}}};
  for (const Case& c : cases) {
    UseMixer(c.controls);
    Run(c.line, 2, [&](CMixerProperty& dialog) {
      EXPECT_EQ(dialog.GetControlCount(), 0u) << c.line;
      EXPECT_EQ(dialog.GetDlgItem(CMixerProperty::kFirstBoxId), nullptr) << c.line;
      EXPECT_FALSE(dialog.CreateAdvanceControl(nullptr));
      DWORD value = 0;
      EXPECT_FALSE(dialog.SetControlValue(TRUE, 0, &value)) << c.line;
      PressClose(dialog);
    });
  }
}

// The dialog as the screen shows it (RECORD_OPTIONS_PNG saves it): each
// box's row carries its image and caption over the skin, the ticked box's
// image differs from the clear one's, the title is drawn in its strip.
TEST_F(RecordOptionXpTest, DialogOnScreen) {
  UseMixer({mixertest::Volume(), mixertest::Switch("Mic Boost", 1), mixertest::Switch("AGC")});
  w32sim::WindowImage image;
  CRect rows[2];
  Run(kMicLine, 2, [&](CMixerProperty& dialog) {
    rows[0] = PlaceOf(dialog.Box(1));
    rows[1] = PlaceOf(dialog.Box(2));
    dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ASSERT_TRUE(w32sim::CaptureWindow(dialog.m_hWnd, &image));
    if (const char* png = std::getenv("RECORD_OPTIONS_PNG")) {
      EXPECT_TRUE(w32sim::SaveWindowPng(dialog.m_hWnd, png));
    }
    PressClose(dialog);
  });
  ASSERT_GT(image.width, rows[0].right);
  ASSERT_GT(image.height, rows[1].bottom + 20);
  auto colours = [&](const CRect& r) {
    std::set<uint32_t> seen;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) seen.insert(image.At(x, y) & 0xFFFFFF);
    }
    return seen.size();
  };
  CRect empty = rows[1];
  empty.OffsetRect(0, 30);
  EXPECT_GT(colours(rows[0]), colours(empty) + 1) << "the ticked row";
  EXPECT_GT(colours(rows[1]), colours(empty) + 1) << "the clear row";
  // The check images: 14 px from 3 px into the row, vertically centred.
  int differing = 0;
  for (int y = 3; y < 17; ++y) {
    for (int x = 3; x < 17; ++x) {
      differing += image.At(rows[0].left + x, rows[0].top + y) != image.At(rows[1].left + x, rows[1].top + y) ? 1 : 0;
    }
  }
  EXPECT_GT(differing, 20) << "ticked and clear images differ";
  int titlePixels = 0;
  for (int y = 3; y < 22; ++y) {
    for (int x = 20; x < 120; ++x) titlePixels += (image.At(x, y) & 0xFFFFFF) == 0xFFFFFFu ? 1 : 0;
  }
  EXPECT_GT(titlePixels, 20) << "the white title";
}

// ---- On the device ----------------------------------------------------------------------------------

// The value of control `index` of a record line, as another program reads it
// from the device's mixer now.
DWORD ReadDeviceControl(DWORD lineId, DWORD index) {
  HMIXER mixer = nullptr;
  EXPECT_TRUE(CMixerApi::OpenMixerByName(&mixer, nullptr, nullptr));
  MIXERLINEA line = {};
  DWORD value = 0xBAD;
  if (CMixerApi::GetSourceLine(mixer, CMixerApi::kWaveIn, lineId, &line) && index < line.cControls) {
    std::vector<MIXERCONTROLA> controls(line.cControls);
    for (MIXERCONTROLA& c : controls) c.cbStruct = sizeof c;
    MIXERLINECONTROLSA request{};
    request.cbStruct = sizeof request;
    request.dwLineID = lineId;
    request.cControls = line.cControls;
    request.cbmxctrl = sizeof(MIXERCONTROLA);
    request.pamxctrl = controls.data();
    auto* object = reinterpret_cast<HMIXEROBJ>(mixer);
    EXPECT_EQ(mixerGetLineControlsA(object, &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
              MMSYSERR_NOERROR);
    std::vector<DWORD> values(std::max<DWORD>(controls[index].cMultipleItems, 1));
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = controls[index].dwControlID;
    details.cChannels = 1;
    details.cMultipleItems = controls[index].cMultipleItems;
    details.cbDetails = sizeof(DWORD);
    details.paDetails = values.data();
    if (mixerGetControlDetailsA(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) ==
        MMSYSERR_NOERROR) {
      value = values[0];
    }
  }
  CMixerApi::CloseMixer(&mixer);
  return value;
}

// The page's options button opens the dialog of its line; the microphone's
// switch it offers is written to the device, and the next dialog shows what
// the device then reports.
TEST_F(RecordOptionXpTest, OptionsButtonOfThePageReachesTheDevice) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  CMixerPage& p = page();
  Command(CMixerPage::kIdRecordTab);
  int column = -1;
  for (DWORD k = 0; column < 0 && k < p.GetRecordLineCount(); ++k) {
    if (p.GetButton(CMixerPage::kIdRecordOptions + k) != nullptr) column = static_cast<int>(k);
  }
  ASSERT_GE(column, 0) << "the device's microphone has an option";
  const DWORD lineId = p.GetRecordLineId(column);

  DWORD index = 0, before = 0, after = 0;
  int shownAfter = -1;
  OnNextModal([&](CWnd& window) {
    auto* dialog = dynamic_cast<CMixerProperty*>(&window);
    ASSERT_NE(dialog, nullptr);
    int boxes = 0;
    for (DWORD i = 0; i < dialog->GetControlCount(); ++i) {
      if (dialog->Box(i) != nullptr) index = i, ++boxes;
    }
    ASSERT_EQ(boxes, 1) << "one switch beyond volume and mute";
    before = ReadDeviceControl(lineId, index);
    EXPECT_EQ(dialog->Box(index)->GetCheck() == BST_CHECKED, before != 0) << "shown as the device holds it";
    ClickBox(dialog->Box(index));
    after = ReadDeviceControl(lineId, index);
    PressClose(*dialog);
  });
  Click(p.GetButton(CMixerPage::kIdRecordOptions + column));
  ASSERT_TRUE(actor.ran) << "the options button runs the dialog";
  EXPECT_EQ(after, before != 0 ? 0u : 1u) << "the device reports the new state";

  OnNextModal([&](CWnd& window) {
    auto* dialog = dynamic_cast<CMixerProperty*>(&window);
    ASSERT_NE(dialog, nullptr);
    shownAfter = dialog->Box(index)->GetCheck() == BST_CHECKED ? 1 : 0;
    PressClose(*dialog);
  });
  Click(p.GetButton(CMixerPage::kIdRecordOptions + column));
  EXPECT_EQ(shownAfter, after != 0 ? 1 : 0);
}

}  // namespace
}  // namespace mixerpagetest
