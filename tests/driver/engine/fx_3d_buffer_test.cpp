// The 3D buffer and listener processing: octant angles, quantisation,
// front/rear weights, distance rolloff, Doppler, cones, focus, mode 2, the
// gain word and the voice-side feeding of the source reverb unit.
#include "driver/engine/fx_3d_buffer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "driver/engine/fx_listener.h"
#include "driver/engine/reverb_send_node.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/source_reverb_unit.h"
#include "tests/support/kernel_fixture.h"

namespace {

class Buffer3DTest : public ktest::KernelTest {
 protected:
  // A fresh listener's first update, then the buffer at `position`.
  void Place(float x, float y, float z) {
    buffer.Set.Position[0] = x;
    buffer.Set.Position[1] = y;
    buffer.Set.Position[2] = z;
    listener.ListenerUpdate(1);
    buffer.Update3DBuffer(&listener);
    listener.ChangeFlags = 0;
  }
  CFxListener listener{nullptr, 7};
  CFx3DBuffer buffer;
};

TEST_F(Buffer3DTest, OctantAnglesAroundTheDefaultListener) {
  struct Case {
    float x, y, z;
    float azimuth, elevation;
  } cases[] = {
      {0, 0, 1, 0, 0},     {1, 0, 0, 90, 0},      {-1, 0, 0, -90, 0}, {0, 0, -1, 180, 0},
      {1, 0, 1, 45, 0},    {1, 0, 2, 22.5f, 0},   {2, 0, 1, 67.5f, 0}, {-1, 0, -2, -157.5f, 0},
      {0, 1, 0, 0, 90},    {0, -1, 1, 0, -45},    {0, 1, 2, 0, 22.5f},
  };
  for (const Case& c : cases) {
    Place(c.x, c.y, c.z);
    EXPECT_NEAR(buffer.Azimuth, c.azimuth, 1e-4) << c.x << "," << c.y << "," << c.z;
    EXPECT_NEAR(buffer.Elevation, c.elevation, 1e-4) << c.x << "," << c.y << "," << c.z;
  }
  // The side axis of the default listener is top x front = (1, 0, 0).
  EXPECT_EQ(listener.SideAxis[0], 1.0f);
  EXPECT_EQ(listener.SideAxis[1], 0.0f);
  EXPECT_EQ(listener.SideAxis[2], 0.0f);
  // Straight ahead at 1 m: all front.
  Place(0, 0, 1);
  EXPECT_EQ(buffer.FrontWeight, 65536u);
  EXPECT_EQ(buffer.RearWeight, 0u);
  EXPECT_EQ(buffer.GainWord, 0xFFFFu);
}

TEST_F(Buffer3DTest, ZeroDistanceGivesZeroDirectionAndAngles) {
  Place(0, 0, 0);
  EXPECT_EQ(buffer.Distance, 0.0);
  EXPECT_EQ(buffer.Azimuth, 0.0f);
  EXPECT_EQ(buffer.Elevation, 0.0f);
  EXPECT_EQ(buffer.Direction[2], 0.0f);
}

TEST(QuantiseAngle, StepsAndTheRoundingRule) {
  EXPECT_EQ(QuantiseAngle(44.0, 3, 1.5), 45);
  EXPECT_EQ(QuantiseAngle(1.0, 3, 1.5), 3);
  EXPECT_EQ(QuantiseAngle(0.4, 3, 1.5), 0);
  EXPECT_EQ(QuantiseAngle(-44.0, 3, 1.5), -45);
  EXPECT_EQ(QuantiseAngle(-179.0, 3, 1.5), -180);
  EXPECT_EQ(QuantiseAngle(87.0, 6, 3.0), 90);
  EXPECT_EQ(QuantiseAngle(100.0, 12, 6.0), 96);
}

TEST_F(Buffer3DTest, QuantisedAzimuthBelowMinus177Wraps) {
  Place(-0.01f, 0, -1);  // just left of straight behind
  EXPECT_LT(buffer.Azimuth, -179.0f);
  EXPECT_EQ(buffer.QuantisedAzimuth, 180);
  Place(1, 0, 0.02f);
  EXPECT_EQ(buffer.QuantisedAzimuth, 90);
  Place(0.1f, 1, 0);  // high up: azimuth taken in steps of 12 (or 0 at the pole)
  EXPECT_EQ(buffer.QuantisedElevation, 84);
  EXPECT_EQ(buffer.QuantisedAzimuth % 12, 0);
}

TEST(FrontRearWeights, AheadBehindBesideAndNear) {
  struct Case {
    double a, e, m;
    ULONG front, rear;
  } cases[] = {{0, 0, 1, 65536, 0},        {180, 0, 1, 0, 65536}, {90, 0, 1, 32768, 32768},
               {-90, 0, 5, 32768, 32768},  {0, 90, 1, 32768, 32768}, {0, 0, 0.25, 49152, 16384},
               {0, 0, 0, 32768, 32768}};
  for (const Case& c : cases) {
    ULONG f = 0, r = 0;
    FrontRearWeights(c.a, c.e, c.m, &f, &r);
    EXPECT_EQ(f, c.front) << c.a << " " << c.e << " " << c.m;
    EXPECT_EQ(r, c.rear) << c.a << " " << c.e << " " << c.m;
  }
}

TEST_F(Buffer3DTest, DistanceRolloff) {
  buffer.Set.MinDistance = 2.0f;
  Place(0, 0, 4);  // exactly twice the minimum distance
  EXPECT_FLOAT_EQ(buffer.DistanceAttenuation, static_cast<float>(-2000.0 * std::log10(2.0)));
  EXPECT_NEAR(buffer.LinearGain, 0.5, 1e-6);
  EXPECT_NEAR(buffer.GainWord, 32767.5, 1.0);
  // Inside the minimum distance: none.
  Place(0, 0, 1);
  EXPECT_EQ(buffer.DistanceAttenuation, 0.0f);
  // Beyond the maximum distance the attenuation stays at the maximum's.
  buffer.Set.MaxDistance = 8.0f;
  Place(0, 0, 100);
  EXPECT_FLOAT_EQ(buffer.DistanceAttenuation, static_cast<float>(-2000.0 * std::log10(4.0)));
  // A maximum at or below the minimum switches the rolloff off.
  buffer.Set.MaxDistance = 1.0f;
  Place(0, 0, 50);
  EXPECT_EQ(buffer.DistanceAttenuation, 0.0f);
  // Rolloff factor 3 from the listener.
  buffer.Set.MaxDistance = 1000.0f;
  listener.SetRecord.RolloffFactor = 3.0f;
  Place(0, 0, 4);
  EXPECT_FLOAT_EQ(buffer.DistanceAttenuation, static_cast<float>(-2000.0 * std::log10(4.0)));
  // A negative rolloff factor, or a negative voice gain, counts as 0: no
  // attenuation rather than the logarithm of a negative number.
  listener.SetRecord.RolloffFactor = -3.0f;
  Place(0, 0, 4);
  EXPECT_EQ(buffer.DistanceAttenuation, 0.0f);
  listener.SetRecord.RolloffFactor = 1.0f;
  listener.RolloffScale = -1.0f;
  Place(0, 0, 4);
  EXPECT_EQ(buffer.DistanceAttenuation, 0.0f);
}

TEST_F(Buffer3DTest, DopplerFromRelativeVelocity) {
  Place(0, 0, 1);
  buffer.Set.Velocity[2] = -34.2f;  // toward the listener at a tenth of the speed of sound
  EXPECT_EQ(buffer.Update3DBuffer(&listener), 1);
  EXPECT_EQ(buffer.Flags, k3DMarkVelocity);
  EXPECT_EQ(buffer.DopplerFactor, static_cast<ULONG>(std::lround(1.1 * 65536)));
  // Faster away than sound: held at the smallest factor, never negative.
  buffer.Set.Velocity[2] = 1000.0f;
  buffer.Update3DBuffer(&listener);
  EXPECT_EQ(buffer.DopplerFactor, static_cast<ULONG>(std::lround(0.01 * 65536)));
  // Capped at 10.
  buffer.Set.Velocity[2] = -10000.0f;
  buffer.Update3DBuffer(&listener);
  EXPECT_EQ(buffer.DopplerFactor, 10u * 65536u);
}

TEST_F(Buffer3DTest, ConeAngleAndAttenuation) {
  struct Case {
    float ox, oy, oz;
    float angle;
  } cases[] = {{0, 0, -1, 0}, {0, 0, 1, 360}, {1, 0, 0, 180}};
  for (const Case& c : cases) {
    buffer.Set.ConeOrientation[0] = c.ox;
    buffer.Set.ConeOrientation[1] = c.oy;
    buffer.Set.ConeOrientation[2] = c.oz;
    Place(0, 0, 1);
    EXPECT_NEAR(buffer.ConeAngle, c.angle, 1e-3) << c.ox << "," << c.oz;
    EXPECT_EQ(buffer.ConeAttenuation, 0.0f);  // default angles 360, 360
  }
  buffer.Set.InsideConeAngle = 90;
  buffer.Set.OutsideConeAngle = 270;
  buffer.Set.ConeOutsideVolume = -3000;
  buffer.Update3DBuffer(&listener);
  EXPECT_NEAR(buffer.ConeAttenuation, -1500.0f, 1e-3);
  EXPECT_NEAR(buffer.LinearGain, std::pow(10.0, -1500 / 2000.0), 1e-6);
  // No orientation, at the listener: angle 0 (inside the cone), not 0 / 0.
  for (float& o : buffer.Set.ConeOrientation) o = 0.0f;
  Place(0, 0, 0);
  EXPECT_EQ(buffer.ConeAngle, 0.0f);
  EXPECT_EQ(buffer.ConeAttenuation, 0.0f);
}

TEST_F(Buffer3DTest, ModeTwoCopiesTheListenerAndFreezes) {
  Place(3, 0, 4);
  EXPECT_NEAR(buffer.Distance, 5.0, 1e-9);
  buffer.Set.Mode = 2;
  EXPECT_EQ(buffer.Update3DBuffer(&listener), 1);
  EXPECT_EQ(buffer.Distance, 0.0);
  buffer.Set.Position[0] = 10.0f;
  EXPECT_EQ(buffer.Update3DBuffer(&listener), 0);
  buffer.Set.Mode = 0;
  EXPECT_EQ(buffer.Update3DBuffer(&listener), 1);
  EXPECT_NEAR(buffer.Distance, std::sqrt(100.0 + 16.0), 1e-5);
  EXPECT_EQ(buffer.Update3DBuffer(&listener), 0);  // nothing changed since
}

TEST_F(Buffer3DTest, ListenerOrientationAndFocus) {
  listener.ListenerUpdate(1);
  listener.ChangeFlags = 0;
  // Turn the listener to face +x: a source at (1, 0, 0) is now ahead.
  listener.SetRecord.Front[0] = 1.0f;
  listener.SetRecord.Front[2] = 0.0f;
  listener.ListenerUpdate(0);
  EXPECT_EQ(listener.ChangeFlags, kListenerMarkOrientation);
  buffer.Set.Position[0] = 1.0f;
  buffer.Update3DBuffer(&listener);
  EXPECT_NEAR(buffer.Azimuth, 0.0f, 1e-5);
  EXPECT_EQ(listener.SideAxis[2], -1.0f);
  // Focus: beam 60 degrees wide, boost 600 mB, straight ahead.
  listener.ChangeFlags = 0;
  listener.Focus[0] = 1;
  listener.Focus[2] = 60;
  listener.Focus[3] = 600;
  listener.ListenerUpdate(0);
  EXPECT_EQ(listener.ChangeFlags & kListenerMarkFocus, kListenerMarkFocus);
  buffer.Update3DBuffer(&listener);
  EXPECT_EQ(buffer.FocusBoost, 600.0f);
  EXPECT_NEAR(buffer.LinearGain, 0.1, 1e-6);  // min(1, +6 dB) x 0.1
}

TEST_F(Buffer3DTest, VoiceSideStepFeedsTheSourceUnitAndFoldsItsDirectLevel) {
  CReverbUnit owner(nullptr);
  CFxSourceUnit unit(&owner);
  CFxSendNode* node = CFxSendNode::Create();
  node->AddRef();
  ASSERT_EQ(node->Configure(44100, 128, 1), 1u);
  unit.Bind(node);
  unit.InitEax2();
  ASSERT_EQ(unit.SetDirect(-602), S_OK);
  unit.CommitEax2Source();
  buffer.Set.Position[0] = 1.0f;
  buffer.Set.InsideConeAngle = 90;
  buffer.Set.OutsideConeAngle = 270;
  listener.ListenerUpdate(1);
  EXPECT_EQ(buffer.Apply3DToVoice(&listener, &unit), 1);
  EXPECT_EQ(unit.Orientation()[0], 0.5f);  // side x 0.5
  EXPECT_EQ(unit.Orientation()[2], 0.0f);
  EXPECT_EQ(unit.DirectOut(), -602);
  EXPECT_EQ(unit.ApplyMask(), 0u);
  EXPECT_NEAR(buffer.GainWord, 65535 * std::pow(10.0, -602 / 2000.0), 1.0);
  unit.Bind(nullptr);
  EXPECT_EQ(node->Release(), 0u);
}

}  // namespace
