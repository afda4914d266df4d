// Driver reads and writes that fail: the volume step refuses, rotation
// falls back on the picture and retries its writes, the listener returns to
// the centre.
#include <cmath>
#include <limits>

#include "tests/app/pages/shifter/shifter_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace shiftertest {
namespace {

class ShifterFailureTest : public ShifterTest {
 protected:
  void SetUp() override {
    ShifterTest::SetUp();
    // The application's wrapper with speaker `unreadable`'s and the
    // listener's reads failing, a number of speaker writes refused, and a
    // place that is not a number when asked for.
    driver_ = apptest::ProgrammableDriver::Install();
    driver_->failing.insert("GetVSpeakerListenerPosition");
    driver_->Answer("GetVSpeakerPosition", [this](int speaker, float* x, float* y, float* z) {
      if (speaker == unreadable) return FALSE;
      const BOOL ok = driver_->CDriverInstance2::KVSUP_W_GetVSpeakerPosition(speaker, x, y, z);
      if (speaker == notANumber) *x = std::numeric_limits<float>::quiet_NaN();
      return ok;
    });
    driver_->Answer("SetVSpeakerPosition", [this](int speaker, float x, float y, float z) {
      ++writeAttempts;
      if (refuseWrites > 0) {
        --refuseWrites;
        return FALSE;
      }
      return driver_->CDriverInstance2::KVSUP_W_SetVSpeakerPosition(speaker, x, y, z);
    });
  }
  apptest::ProgrammableDriver* driver_ = nullptr;
  int refuseWrites = 0;
  int writeAttempts = 0;
  int unreadable = 5;
  int notANumber = -1;  // a speaker whose place reads as not a number
};

// A place that cannot be read refuses the whole step: taken as the origin,
// the speaker would be written into the listener's head.
TEST_F(ShifterFailureTest, UnreadablePlaceRefusesTheVolumeStep) {
  CShifterRoom& room = OpenRoom();
  SetDriverDistance0dB(0.5f);
  room.Reset();
  Place before[8];
  for (int i = 0; i < 8; ++i) before[i] = DriverSpeaker(i);
  for (BOOL up : {TRUE, FALSE}) {
    EXPECT_FALSE(room.DoStepSpeakerVolume(up));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(DriverSpeaker(i).x, before[i].x) << i;
      EXPECT_EQ(DriverSpeaker(i).z, before[i].z) << i;
    }
  }
}

// Rotation takes an unreadable speaker's place from the picture, and tries
// each write up to three times.
TEST_F(ShifterFailureTest, RotationFallsBackAndRetries) {
  CShifterRoom& room = OpenRoom();
  room.Reset();
  const CPoint shown = room.GetObjectById(5)->GetPosition();
  float x = 0, z = 0;
  room.ViewToModel(shown.x, shown.y, &x, &z);
  writeAttempts = 0;
  refuseWrites = 2;  // the front left's first two attempts
  room.OnRotateTimer(0);
  EXPECT_EQ(writeAttempts, 7 + 2) << "seven speakers, two retried";
  const Place left = DriverSpeaker(0);
  EXPECT_NEAR(std::atan2(left.z, left.x), std::atan2(0.707f, -0.707f) + 0.08726646f, 1e-5) << "the third attempt";
  const Place rs = DriverSpeaker(5);
  EXPECT_NEAR(std::sqrt(rs.x * rs.x + rs.z * rs.z), std::sqrt(x * x + z * z), 1e-5);
  EXPECT_NEAR(std::atan2(rs.z, rs.x), std::atan2(z, x) + 0.08726646f, 1e-5);

  // Three refusals give up on that speaker; the others are still written.
  writeAttempts = 0;
  refuseWrites = 3;
  const Place left0 = DriverSpeaker(0), right0 = DriverSpeaker(1);
  room.OnRotateTimer(1);
  EXPECT_EQ(writeAttempts, 7 + 2);
  EXPECT_EQ(DriverSpeaker(0).x, left0.x);
  EXPECT_NE(DriverSpeaker(1).x, right0.x);
}

// The listener whose place cannot be read is drawn at the centre.
TEST_F(ShifterFailureTest, UnreadableListenerAtTheCentre) {
  CShifterRoom& room = OpenRoom();
  ASSERT_EQ(shifter_->SetHeadPosition(0.3f, 0.0f, 0.3f), S_OK);
  room.GetObjectById(CShifterRoom::kListenerId)->MoveTo(30, 30);
  room.Refresh(TRUE);
  EXPECT_EQ(room.GetObjectById(CShifterRoom::kListenerId)->GetPosition(), CPoint(116, 116));
}

// A place that is not a number counts as a failed read: the speaker stays
// where it is drawn, and the volume step is refused.
TEST_F(ShifterFailureTest, PlaceNotANumber) {
  CShifterRoom& room = OpenRoom();
  SetDriverDistance0dB(0.5f);
  room.Reset();
  unreadable = -1;
  notANumber = 2;
  const CPoint centre = room.GetObjectById(2)->GetPosition();
  SetDriverSpeaker(2, 0.5f, 0.5f);
  room.Refresh(TRUE);
  EXPECT_EQ(room.GetObjectById(2)->GetPosition(), centre);
  const Place before = DriverSpeaker(0);
  EXPECT_FALSE(room.DoStepSpeakerVolume(FALSE));
  EXPECT_EQ(DriverSpeaker(0).x, before.x);
  EXPECT_EQ(room.ModelToView(std::numeric_limits<float>::quiet_NaN(), 0).x, -1000000);
  EXPECT_EQ(room.ModelToView(1e30f, 0).x, 1000000);
}

}  // namespace
}  // namespace shiftertest
