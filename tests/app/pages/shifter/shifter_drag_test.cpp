// Dragging and rotating in the shifter room with injected mouse input on the
// page that hosts it; where the speakers end is read from the driver.
#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include <numbers>

#include "tests/app/pages/shifter/shifter_fixture.h"

namespace shiftertest {
namespace {

constexpr float kR = 0.4286f;

float Angle(float x, float z) { return std::atan2(z, x); }
float Distance(float x, float z) { return std::sqrt(x * x + z * z); }
float Wrapped(float a) { return std::remainder(a, 2 * std::numbers::pi_v<float>); }

// A drag from one view point to another, as the page's mouse sees it.
void DragInView(RoomPage& page, CPoint from, CPoint to) {
  ASSERT_TRUE(w32sim::InjectDrag(page.m_hWnd, {from.x + 20, from.y + 10}, {to.x + 20, to.y + 10}));
  apptest::Pump();
}

TEST_F(ShifterTest, DragTheLeftSpeaker) {
  CShifterRoom& room = OpenRoom();
  room.Reset();
  room.Refresh(TRUE);
  apptest::Pump();
  page.refreshes.clear();
  DragInView(page, {75, 75}, {60, 60});
  EXPECT_EQ(room.GetObjectById(0)->GetPosition(), CPoint(60, 60));
  // (60, 60) is 0.56 out on both axes; the spread there is 2 - 0.6272^(1/4).
  EXPECT_NEAR(DriverSpeaker(0).x, -0.50447f, 1e-4);
  EXPECT_NEAR(DriverSpeaker(0).z, 0.50447f, 1e-4);
  EXPECT_NEAR(DriverSpeaker(1).x, 0.707f * kR, 1e-6) << "the others stay";
  EXPECT_EQ(GetCapture(), nullptr) << "the button's release ends the drag";
  EXPECT_EQ(room.GetDragged(), nullptr);
  ASSERT_FALSE(page.refreshes.empty());
  for (const Refresh& r : page.refreshes) EXPECT_EQ(r, Refresh(101, 0));
}

// Plain drags of single objects: where the image ends and what the driver holds.
TEST_F(ShifterTest, DragCases) {
  struct Case {
    const char* name;
    int shifterOn;
    int id;
    CPoint from, to;
    CPoint image;      // where the object ends
    bool written;      // whether the driver changed
    float x, z;        // the driver's place when written
  };
  const Case cases[] = {
      {"two pixels: nothing", 1, 0, {75, 75}, {77, 73}, {75, 75}, false, 0, 0},
      {"clamped into the room area", 1, 0, {75, 75}, {2, 3}, {16, 16}, true, -1.0f, 1.0f},
      {"subwoofer on the centre line", 1, 3, {174, 116}, {40, 50}, {126, 116}, true, 0.059391f, 0.0f},
      {"subwoofer further right", 1, 3, {174, 116}, {200, 150}, {200, 116}, true, 0.77527f, 0.0f},
      {"listener", 1, 77, {116, 116}, {116, 90}, {116, 90}, true, 0.0f, 0.174485f},
      {"shifter off: nothing picked up", 0, 0, {75, 75}, {50, 50}, {75, 75}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CShifterRoom& room = OpenRoom(c.shifterOn);
    room.Reset();
    room.Refresh(TRUE);
    const Place before = c.id == 77 ? DriverHead() : DriverSpeaker(c.id);
    apptest::Pump();
    page.refreshes.clear();
    DragInView(page, c.from, c.to);
    EXPECT_EQ(room.GetObjectById(c.id)->GetPosition(), c.image);
    const Place after = c.id == 77 ? DriverHead() : DriverSpeaker(c.id);
    if (c.written) {
      EXPECT_NEAR(after.x, c.x, 1e-4);
      EXPECT_NEAR(after.z, c.z, 1e-4);
      ASSERT_FALSE(page.refreshes.empty());
      EXPECT_EQ(page.refreshes.back(), Refresh(101, c.id));
    } else {
      EXPECT_EQ(after.x, before.x);
      EXPECT_EQ(after.z, before.z);
      EXPECT_TRUE(page.refreshes.empty());
    }
  }
}

// The page's rotation timer turns every speaker but the subwoofer by 5
// degrees at the same distance; while it runs the mouse is ignored.
TEST_F(ShifterTest, AutoRotateSteps) {
  CShifterRoom& room = OpenRoom();
  room.Reset();
  Place before[8];
  for (int i = 0; i < 8; ++i) before[i] = DriverSpeaker(i);
  apptest::Pump();
  page.refreshes.clear();
  struct Step {
    int direction;
    float turn;
  };
  const Step steps[] = {{1, -0.08726646f}, {1, -2 * 0.08726646f}, {0, -0.08726646f}};
  for (const Step& step : steps) {
    room.OnRotateTimer(step.direction);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const Place now = DriverSpeaker(i);
      if (i == CShifterRoom::kSubwoofer) {
        EXPECT_EQ(now.x, before[i].x);
        EXPECT_EQ(now.z, before[i].z);
        continue;
      }
      EXPECT_NEAR(Distance(now.x, now.z), Distance(before[i].x, before[i].z), 1e-6);
      EXPECT_NEAR(Wrapped(Angle(now.x, now.z) - Angle(before[i].x, before[i].z)), step.turn, 1e-5);
      EXPECT_EQ(room.GetObjectById(i)->GetPosition(), room.ModelToView(now.x, now.z));
    }
  }
  apptest::Pump();
  EXPECT_EQ(page.refreshes, (std::vector<Refresh>{{101, 8}, {101, 8}, {101, 8}}));

  room.SetAutoRotate(TRUE);
  DragInView(page, room.GetObjectById(0)->GetPosition(), {40, 40});
  EXPECT_EQ(room.GetDragged(), nullptr);
  EXPECT_NEAR(Distance(DriverSpeaker(0).x, DriverSpeaker(0).z), Distance(before[0].x, before[0].z), 1e-6)
      << "not dragged while rotating";
}

// Free hand: the dragged speaker turns onto the line from the centre to the
// pointer and the others turn with it; the subwoofer and the listener stay.
TEST_F(ShifterTest, FreeHandRotation) {
  CShifterRoom& room = OpenRoom();
  room.Reset();
  room.SetFreeHand(TRUE);
  Place before[8];
  for (int i = 0; i < 8; ++i) before[i] = DriverSpeaker(i);
  // From the front left (135 degrees) to a pointer 26 up and 50 right of the centre.
  DragInView(page, {75, 75}, {166, 90});
  const Place left = DriverSpeaker(0);
  EXPECT_NEAR(Angle(left.x, left.z), std::atan2(26.0f, 50.0f), 0.03f);
  const float turn = Wrapped(Angle(left.x, left.z) - Angle(before[0].x, before[0].z));
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Place now = DriverSpeaker(i);
    EXPECT_NEAR(Distance(now.x, now.z), Distance(before[i].x, before[i].z), 1e-5);
    if (i == CShifterRoom::kSubwoofer) {
      EXPECT_EQ(now.x, before[i].x);
    } else {
      EXPECT_NEAR(Wrapped(Angle(now.x, now.z) - Angle(before[i].x, before[i].z)), turn, 1e-4);
    }
  }
  // Free-hand drags of the subwoofer and of the listener change nothing.
  for (int id : {CShifterRoom::kSubwoofer, CShifterRoom::kListenerId}) {
    Place speakers[8];
    for (int i = 0; i < 8; ++i) speakers[i] = DriverSpeaker(i);
    const Place head = DriverHead();
    DragInView(page, room.GetObjectById(id)->GetPosition(), {30, 200});
    for (int i = 0; i < 8; ++i) EXPECT_EQ(DriverSpeaker(i).x, speakers[i].x) << id << " " << i;
    EXPECT_EQ(DriverHead().z, head.z) << id;
  }
}

// What the room tells the others: the page through WM_MAINSETTING_REFRESH,
// the status panel (a DSP text notice) when a drag starts and after a reset
// or a volume step, not after a rotation step.
TEST_F(ShifterTest, NoticesOfEachAction) {
  struct TextCounter : CDevEventNotify {
    int texts = 0;
    void OnDspText(int value, std::string text) override { texts += value == -1 && text.empty() ? 1 : 0; }
  } counter;
  struct Case {
    const char* name;
    std::function<void(CShifterRoom&)> act;
    int texts;
    std::vector<Refresh> refreshes;
  };
  auto press = [this](CPoint view) {
    w32sim::InjectMouseButton(page.m_hWnd, view.x + 20, view.y + 10, true);
    w32sim::InjectMouseButton(page.m_hWnd, view.x + 20, view.y + 10, false);
  };
  const Case cases[] = {
      {"press on a speaker", [&](CShifterRoom&) { press({75, 75}); }, 1, {}},
      {"press on the floor", [&](CShifterRoom&) { press({40, 200}); }, 0, {}},
      {"reset", [](CShifterRoom& r) { r.Reset(); }, 1, {{101, 8}}},
      {"volume step", [](CShifterRoom& r) { r.StepVolume(FALSE); }, 1, {{101, 8}}},
      {"rotation step", [](CShifterRoom& r) { r.OnRotateTimer(1); }, 0, {{101, 8}}},
  };
  SetDriverDistance0dB(0.5f);
  CShifterRoom& room = OpenRoom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room.Reset();
    apptest::Pump();
    page.refreshes.clear();
    counter.texts = 0;
    c.act(room);
    apptest::Pump();
    EXPECT_EQ(counter.texts, c.texts);
    EXPECT_EQ(page.refreshes, c.refreshes);
  }

  // Show: the mode is kept while hidden or when none is given.
  room.Show(TRUE, 0);
  EXPECT_EQ(room.GetMode(), 1);
  room.Show(FALSE, 3);
  EXPECT_FALSE(room.IsVisible());
  EXPECT_EQ(room.GetMode(), 1);
  press({75, 75});
  EXPECT_EQ(counter.texts, 0) << "a hidden room takes no mouse input";
  room.Show(TRUE, 3);
  EXPECT_EQ(room.GetMode(), 3);
}

}  // namespace
}  // namespace shiftertest
