// The shifter room's model with the numbers of a 232 x 232 room (room area
// (16, 16)-(216, 216)): the mapping, the default places written to the
// driver, and the volume step, each measured through the test's own SDK tree.
#include <cmath>

#include "tests/app/pages/shifter/shifter_fixture.h"

namespace shiftertest {
namespace {

constexpr float kR = 0.4286f;

TEST_F(ShifterTest, RoomGeometryAndMapping) {
  CShifterRoom& room = OpenRoom();
  EXPECT_EQ(room.GetViewRect(), CRect(20, 10, 252, 242));
  EXPECT_EQ(room.GetRoomArea(), CRect(16, 16, 216, 216));
  EXPECT_EQ(room.GetCentre(), CPoint(116, 116));
  EXPECT_EQ(room.GetSize(), 200);
  EXPECT_EQ(room.GetCircle(), CRect(60, 60, 172, 172));

  // Default places (each product in single precision) and where they are drawn.
  struct Case {
    float x, z;
    CPoint view;
  };
  const Case defaults[8] = {
      {-0.707f * kR, 0.707f * kR, {75, 75}},    {0.707f * kR, 0.707f * kR, {157, 75}},
      {0.0f, kR, {116, 58}},                    {kR, 0.0f, {174, 116}},
      {-0.707f * kR, -0.707f * kR, {75, 157}},  {0.707f * kR, -0.707f * kR, {157, 157}},
      {-0.259f * kR, -0.966f * kR, {101, 172}}, {0.259f * kR, -0.966f * kR, {131, 172}},
  };
  float x[8], z[8];
  CShifterRoom::GetDefaultPositions(kR, x, z);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(x[i], defaults[i].x);
    EXPECT_EQ(z[i], defaults[i].z);
    EXPECT_EQ(room.ModelToView(x[i], z[i]), defaults[i].view);
    EXPECT_EQ(room.GetMarker(i)->GetPosition(), defaults[i].view) << "markers stand at the defaults";
  }
  EXPECT_EQ(room.ModelToView(0, 0), CPoint(116, 116));
  EXPECT_EQ(room.ModelToView(1, 0), CPoint(216, 116)) << "the square -1..1 fills the room area";
  EXPECT_EQ(room.ModelToView(0, -1), CPoint(116, 216));

  // The way back takes the spread from the view distance: further out than the default.
  float mx = 0, mz = 0;
  room.ViewToModel(75, 75, &mx, &mz);
  EXPECT_NEAR(mx, -0.3310f, 1e-4);
  EXPECT_NEAR(mz, 0.3310f, 1e-4);
  EXPECT_LT(mx, defaults[0].x);
  room.ViewToModel(16, 216, &mx, &mz);
  EXPECT_FLOAT_EQ(mx, -1.0f) << "a corner maps linearly";
  EXPECT_FLOAT_EQ(mz, -1.0f);
}

// Reset writes the defaults and the listener's origin to the driver and
// places the speakers; a full refresh reads them back from the driver.
TEST_F(ShifterTest, ResetAndRefreshPositions) {
  CShifterRoom& room = OpenRoom();
  SetDriverSpeaker(0, -0.9f, 0.2f);
  ASSERT_EQ(shifter_->SetHeadPosition(0.3f, 0.0f, -0.3f), S_OK);
  room.Reset();
  float x[8], z[8];
  CShifterRoom::GetDefaultPositions(kR, x, z);
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(DriverSpeaker(i).x, x[i]) << i;
    EXPECT_FLOAT_EQ(DriverSpeaker(i).z, z[i]) << i;
    EXPECT_EQ(room.GetObjectById(i)->GetPosition(), room.ModelToView(x[i], z[i])) << i;
  }
  EXPECT_FLOAT_EQ(DriverHead().x, 0.0f);
  EXPECT_FLOAT_EQ(DriverHead().z, 0.0f);
  apptest::Pump();
  EXPECT_EQ(page.refreshes, (std::vector<Refresh>{{101, 8}}));

  SetDriverSpeaker(5, 0.5f, -0.1f);
  ASSERT_EQ(shifter_->SetHeadPosition(-0.2f, 0.0f, 0.4f), S_OK);
  room.Refresh(TRUE);
  EXPECT_EQ(room.GetObjectById(5)->GetPosition(), room.ModelToView(0.5f, -0.1f));
  EXPECT_EQ(room.GetObjectById(CShifterRoom::kListenerId)->GetPosition(), room.ModelToView(-0.2f, 0.4f));
  EXPECT_EQ(room.GetMarker(5)->GetPosition(), room.ModelToView(x[5], z[5])) << "markers stay";
  EXPECT_EQ(room.GetObjectById(99), nullptr);
}

// The volume step moves all eight speakers toward (up) or away from (down)
// the origin, or none. The driver gives each speaker its level from its
// distance: 40 log10(distance0dB / distance) dB, the speakers 0.05 high.
TEST_F(ShifterTest, VolumeStepAllOrNothing) {
  struct Case {
    const char* name;
    BOOL up;
    float distance0dB;
    int speaker;  // -1: all at their defaults
    float x, z;
    int level;  // of that speaker, as the room reads it
    bool moves;
  };
  const float d34 = 0.34f / std::sqrt(2.0f), d32 = 0.32f / std::sqrt(2.0f);
  const Case cases[] = {
      {"up from the defaults", TRUE, 0.5f, -1, 0, 0, 0, true},
      {"down from the defaults", FALSE, 0.5f, -1, 0, 0, 0, true},
      {"up with a level of 6", TRUE, 0.5f, 4, -d34, -d34, 6, true},
      {"up refused by a level of 7", TRUE, 0.5f, 4, -d32, -d32, 7, false},
      {"down with a level of 7", FALSE, 0.5f, 4, -d32, -d32, 7, true},
      {"down refused at the edge", FALSE, 0.5f, 6, 0.0f, -0.96f, -11, false},
      {"up refused near the centre", TRUE, 0.1f, 2, 0.0f, 0.26f, -16, false},
      {"up just outside the centre", TRUE, 0.1f, 2, 0.0f, 0.28f, -18, true},
      {"down near the centre", FALSE, 0.1f, 2, 0.0f, 0.26f, -16, true},
  };
  CShifterRoom& room = OpenRoom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDriverDistance0dB(c.distance0dB);
    room.Reset();
    if (c.speaker >= 0) {
      SetDriverSpeaker(c.speaker, c.x, c.z);
      int level = 99;
      ASSERT_TRUE(CDSPFuncSDK::GetSpeakerLevel(FALSE, c.speaker, &level));
      ASSERT_EQ(level, c.level);
    }
    Place before[8];
    for (int i = 0; i < 8; ++i) before[i] = DriverSpeaker(i);
    apptest::Pump();
    page.refreshes.clear();

    EXPECT_EQ(room.DoStepSpeakerVolume(c.up), c.moves ? TRUE : FALSE);
    const float factor = !c.moves ? 1.0f : (c.up ? 0.9440642f : 1.05925f);
    for (int i = 0; i < 8; ++i) {
      EXPECT_FLOAT_EQ(DriverSpeaker(i).x, factor * before[i].x) << i;
      EXPECT_FLOAT_EQ(DriverSpeaker(i).z, factor * before[i].z) << i;
      if (c.moves) {
        EXPECT_EQ(room.GetObjectById(i)->GetPosition(),
                  room.ModelToView(factor * before[i].x, factor * before[i].z));
      }
    }
    apptest::Pump();
    const std::vector<Refresh> posted = c.moves ? std::vector<Refresh>{{101, 8}} : std::vector<Refresh>{};
    EXPECT_EQ(page.refreshes, posted);
  }
}

}  // namespace
}  // namespace shiftertest
