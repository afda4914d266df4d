// The reverb unit: block words and masks for the three vocabularies, clamps,
// presets, size rescaling, deferral and the override word.
#include "driver/engine/reverb_unit.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <cmath>
#include <limits>

#include "driver/engine/reverb_network_node.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Records what the unit hands over and clears nothing, so every handed word
// and bit stays visible.
class RecordingProcessor : public CFxNode {
 public:
  void SetParams(const ReverbParamBlock* block, ULONG* mask) override {
    last = *block;
    lastMask = *mask;
    ++calls;
    *mask = 0;
  }
  ReverbParamBlock last{};
  ULONG lastMask = 0;
  int calls = 0;
};

constexpr I3dl2ListenerRecord kGeneric = {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f,
                                          100.0f, 100.0f, 5000.0f};

class ReverbUnitTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    unit = new CReverbUnit(nullptr);
    ASSERT_NE(unit, nullptr);
    unit->Attach(&processor);
  }
  void TearDown() override {
    delete unit;
    KernelTest::TearDown();
  }
  CReverbUnit* unit = nullptr;
  RecordingProcessor processor;
};

TEST_F(ReverbUnitTest, ResetBlockCarriesResetMaskAndItsTwoDefaults) {
  EXPECT_EQ(unit->Level(), kReverbLevelStereo);
  unit->Update();
  ASSERT_EQ(processor.calls, 1);
  EXPECT_EQ(processor.lastMask, 0x31FFFFu);
  EXPECT_EQ(processor.last.HFDecayLimit, 20.0f);
  EXPECT_EQ(processor.last.HFReference, 5000.0f);
  EXPECT_EQ(processor.last.Room, 0);
  EXPECT_EQ(processor.last.DecayTime, 0.0f);
  // Nothing changed since: the next update hands nothing over.
  unit->Update();
  EXPECT_EQ(processor.calls, 1);
}

TEST_F(ReverbUnitTest, WholeRecordIsClampedIntoBlockAndStoredRecord) {
  I3dl2ListenerRecord r = kGeneric;
  r.RoomRolloffFactor = 12.0f;
  r.DecayTime = 2.0f;
  r.Density = 50.0f;
  r.Diffusion = 80.0f;
  r.Reflections = 5000;             // above 1000
  r.HFReference = 5.0f;             // below 20
  r.ReverbDelay = std::numeric_limits<float>::quiet_NaN();
  unit->SetProperties(r, 0);
  unit->Update();
  const ReverbParamBlock& b = processor.last;
  EXPECT_EQ(processor.lastMask, 0x31FFFFu);
  EXPECT_EQ(b.RoomRolloffFactor, 10.0f);
  EXPECT_EQ(b.Reflections, 1000);
  EXPECT_EQ(b.HFReference, 20.0f);
  EXPECT_EQ(b.ReverbDelay, 0.0f);  // a NaN never reaches the block
  EXPECT_FLOAT_EQ(b.Diffusion, 0.8f);
  // Density value: (2 - 0.5) x ((2 - 1) x 5) = 7.5.
  EXPECT_FLOAT_EQ(b.RoomSize, 7.5f);
  EXPECT_EQ(b.Room, -1000);
  EXPECT_EQ(b.Reverb, 200);
  const I3dl2ListenerRecord stored = unit->GetI3dl2Record();
  EXPECT_EQ(stored.RoomRolloffFactor, 10.0f);
  EXPECT_EQ(stored.Reflections, 1000);
  // The EAX 1.0 mirror follows the block.
  const Eax1ReverbRecord eax1 = unit->GetEax1Record();
  EXPECT_NEAR(eax1.Volume, std::pow(10.0, -1000 / 2000.0), 1e-6);
  EXPECT_EQ(eax1.DecayTime, 2.0f);
}

TEST_F(ReverbUnitTest, DensityValueIsClampedToOneAndSixty) {
  struct Case {
    float density, decay, expected;
  } cases[] = {{100.0f, 1.0f, 1.0f}, {0.0f, 20.0f, 60.0f}, {0.0f, 4.0f, 30.0f}, {100.0f, 8.0f, 35.0f}};
  for (const Case& c : cases) {
    I3dl2ListenerRecord r = kGeneric;
    r.Density = c.density;
    r.DecayTime = c.decay;
    unit->SetProperties(r, 0);
    unit->Update();
    EXPECT_FLOAT_EQ(processor.last.RoomSize, c.expected) << c.density << " " << c.decay;
  }
}

TEST_F(ReverbUnitTest, FieldUpdateClampsDensityAndLeavesDiffusion) {
  I3dl2ListenerRecord r = kGeneric;
  r.Density = -5.0f;
  r.Diffusion = 40.0f;
  unit->SetI3dl2Record(r);
  unit->Update();
  EXPECT_EQ(unit->GetI3dl2Record().Density, 0.0f);
  EXPECT_EQ(unit->GetI3dl2Record().Diffusion, 40.0f);
  EXPECT_FLOAT_EQ(processor.last.Diffusion, 0.4f);
  // DecayTime 1.49 with density 0: (2 - 0) x (0.49 x 5) = 4.9.
  EXPECT_NEAR(processor.last.RoomSize, 4.9f, 1e-5f);
}

TEST_F(ReverbUnitTest, OverrideWordKeepsTheWholeRecordUntilCleared) {
  unit->SetProperties(kGeneric, 1);
  unit->Update();
  EXPECT_EQ(processor.last.Room, -1000);
  unit->InitStereo();
  unit->Update();
  EXPECT_EQ(unit->Level(), kReverbLevelStereo);
  EXPECT_EQ(unit->GetI3dl2Record().Room, kI3dl2DefaultListener.Room);
  EXPECT_EQ(unit->Block().Room, -1000);  // the override record still governs
  unit->SetProperties(kGeneric, 0);
  unit->Update();
  unit->InitQuad();
  unit->Update();
  EXPECT_EQ(unit->Level(), kReverbLevelQuad);
  EXPECT_EQ(unit->Block().Room, -10000);  // now the default record is applied
}

TEST_F(ReverbUnitTest, ClearPendingDropsAWholeRecord) {
  unit->Update();
  processor.calls = 0;
  unit->SetProperties(kGeneric, 0);
  unit->ClearPending();
  unit->Update();
  // The reset block goes out, the record does not.
  EXPECT_EQ(processor.last.Room, 0);
  EXPECT_EQ(processor.last.DecayTime, 0.0f);
}

TEST_F(ReverbUnitTest, Eax1VolumeToRoom) {
  struct Case {
    float volume;
    LONG room;
  } cases[] = {{0.0f, -10000}, {0.5f, -602}, {1.0f, 0}, {2.0f, 0}, {-1.0f, -10000}, {1e-30f, -60000}};
  unit->SetEax1Defaults();
  unit->Update();
  for (const Case& c : cases) {
    unit->SetEax1Volume(c.volume);
    unit->Update();
    EXPECT_EQ(processor.last.Room, c.room) << c.volume;
    EXPECT_TRUE(processor.lastMask & 0x1);
  }
}

TEST_F(ReverbUnitTest, Eax1EnvironmentLoadsRowAndClampsItsIndexAtSet) {
  unit->SetEax1Defaults();
  EXPECT_EQ(unit->Level(), kReverbLevelEax1);
  unit->SetEax1Environment(0xFFFFFFFFu);  // far outside the table
  EXPECT_EQ(unit->GetEax1Record().Environment, 25u);
  EXPECT_EQ(unit->GetEax1Record().DecayTime, kEax1EnvironmentPresets[25].DecayTime);
  unit->Update();
  const ReverbParamBlock& b = processor.last;
  EXPECT_EQ(b.Reverb, kEax1EnvironmentPresets[25].Reverb);
  EXPECT_EQ(b.DecayTime, 7.56f);
  // Volume from the preset's Room goes back through the volume step: within
  // one rounding unit of the row's Room.
  EXPECT_NEAR(b.Room, -627, 1);
  EXPECT_EQ(processor.lastMask & 0x1FFFF, 0x1FFFFu);
}

TEST_F(ReverbUnitTest, Eax1NonFiniteValuesClampToRange) {
  unit->SetEax1Defaults();
  unit->Update();
  unit->SetEax1DecayTime(std::numeric_limits<float>::quiet_NaN());
  unit->SetEax1Damping(std::numeric_limits<float>::infinity());
  unit->Update();
  EXPECT_EQ(processor.last.DecayTime, 0.1f);
  EXPECT_EQ(processor.last.DecayHFRatio, 2.0f);
}

TEST_F(ReverbUnitTest, Eax2DefaultsAreRowZero) {
  unit->SetEax2Defaults();
  EXPECT_EQ(unit->Level(), kReverbLevelEax2);
  unit->UpdateEax2();
  const ReverbParamBlock& b = processor.last;
  EXPECT_EQ(b.Room, -1000);
  EXPECT_EQ(b.Reflections, -2602);
  EXPECT_EQ(b.DecayTime, 1.49f);
  EXPECT_EQ(b.Flags, 63u);
  const EaxListenerRecord r = unit->GetEax2Record();
  EXPECT_EQ(r.EnvironmentSize, 7.5f);
  EXPECT_EQ(r.AirAbsorptionHF, -5.0f);
  // The block went back into the I3DL2 record.
  EXPECT_EQ(unit->GetI3dl2Record().Reflections, -2602);
  EXPECT_FLOAT_EQ(unit->GetI3dl2Record().Diffusion, 100.0f);
}

TEST_F(ReverbUnitTest, Eax2EnvironmentOutOfRangeBehavesAsTwentyFive) {
  unit->SetEax2Defaults();
  unit->SetEax2Environment(40);
  unit->CommitEax2();
  unit->UpdateEax2();
  EXPECT_EQ(unit->GetEax2Record().Environment, 25u);
  EXPECT_EQ(processor.last.DecayTime, kEaxEnvironmentPresets[25].DecayTime);
  EXPECT_EQ(processor.last.Reverb, 1374);
  EaxListenerRecord r = unit->GetEax2Record();
  r.Environment = 1000;
  unit->SetEax2Record(r);
  EXPECT_EQ(unit->GetEax2Record().Environment, 1000u) << "stored as given";
  unit->CommitEax2();
  unit->UpdateEax2();
  EXPECT_EQ(unit->GetEax2Record().Environment, 25u);
  EXPECT_EQ(processor.last.DecayTime, kEaxEnvironmentPresets[25].DecayTime);
}

TEST_F(ReverbUnitTest, EnvironmentSizeRescalesFromBases) {
  unit->SetEax2Defaults();
  unit->UpdateEax2();
  unit->SetEax2EnvironmentSize(15.0f);
  EXPECT_EQ(unit->Eax2PendingMask(), 0x400u | 0x8 | 0x20 | 0x40 | 0x80 | 0x100);
  unit->CommitEax2();
  unit->UpdateEax2();
  const ReverbParamBlock& b = processor.last;
  EXPECT_FLOAT_EQ(b.DecayTime, 2.98f);
  EXPECT_EQ(b.Reflections, -2602 - 602);
  EXPECT_EQ(b.Reverb, 200 - 602);
  EXPECT_FLOAT_EQ(b.ReflectionsDelay, 0.014f);
  EXPECT_FLOAT_EQ(b.ReverbDelay, 0.022f);
  EXPECT_EQ(b.RoomSize, 15.0f);
  // A second change scales from the same bases, not from the scaled values.
  unit->SetEax2EnvironmentSize(3.75f);
  unit->CommitEax2();
  unit->UpdateEax2();
  EXPECT_FLOAT_EQ(processor.last.DecayTime, 0.745f);
  EXPECT_EQ(processor.last.Reflections, -2602 + 602);
  // A non-finite size counts as 7.5: back to the bases.
  unit->SetEax2EnvironmentSize(std::numeric_limits<float>::infinity());
  unit->CommitEax2();
  unit->UpdateEax2();
  EXPECT_FLOAT_EQ(processor.last.DecayTime, 1.49f);
}

TEST_F(ReverbUnitTest, Eax2DeferredValuesWaitForCommit) {
  unit->SetEax2Defaults();
  unit->UpdateEax2();
  unit->SetEax2Room(-3000);
  unit->SetEax2DecayTime(50.0f);
  unit->UpdateEax2();
  EXPECT_EQ(unit->Block().Room, -1000);
  EXPECT_EQ(unit->GetEax2Record().Room, -3000);  // GET shows the set value at once
  unit->CommitEax2();
  unit->UpdateEax2();
  EXPECT_EQ(processor.last.Room, -3000);
  EXPECT_EQ(processor.last.DecayTime, 20.0f);
  EXPECT_EQ(unit->GetEax2Record().DecayTime, 20.0f);  // clamped back into the record
}

TEST_F(ReverbUnitTest, Eax2AirAbsorptionSetsHFDecayLimitByFlag) {
  unit->SetEax2Defaults();
  unit->UpdateEax2();
  unit->SetEax2AirAbsorptionHF(-10.0f);
  unit->CommitEax2();
  unit->UpdateEax2();
  EXPECT_NEAR(processor.last.HFDecayLimit, 2.0f, 1e-6f);  // flags 63 include 0x20
  EXPECT_TRUE(processor.lastMask & 0x20);
  unit->SetEax2Flags(0x1F);
  unit->CommitEax2();
  unit->UpdateEax2();
  EXPECT_EQ(processor.last.HFDecayLimit, 20.0f);
  EXPECT_TRUE(processor.lastMask & 0x10000);
}

TEST_F(ReverbUnitTest, SourcesRegisterAndLeave) {
  EXPECT_EQ(unit->AddSource(reinterpret_cast<CFxSourceUnit*>(0x10)), 1u);
  EXPECT_EQ(unit->AddSource(reinterpret_cast<CFxSourceUnit*>(0x20)), 1u);
  EXPECT_EQ(unit->SourceCount(), 2u);
  unit->RemoveSource(reinterpret_cast<CFxSourceUnit*>(0x10));
  EXPECT_EQ(unit->SourceCount(), 1u);
  unit->RemoveSource(reinterpret_cast<CFxSourceUnit*>(0x10));  // not there: nothing happens
  EXPECT_EQ(unit->SourceCount(), 1u);
  unit->RemoveSource(reinterpret_cast<CFxSourceUnit*>(0x20));
  ksim::FailAllocationsWithTag(kEnginePoolTag, 1);
  EXPECT_EQ(unit->AddSource(reinterpret_cast<CFxSourceUnit*>(0x30)), 0u);
  ksim::ClearPoolFaults();
  EXPECT_EQ(unit->SourceCount(), 0u);
}

TEST(ReverbRound, RoundsAsTheEngineDoes) {
  EXPECT_EQ(ReverbRound(-602.06), -602);
  EXPECT_EQ(ReverbRound(-249.9), -250);
  EXPECT_EQ(ReverbRound(1.4), 1);
  EXPECT_EQ(ReverbRound(1.5), 2);
  // The engine's rule, not true rounding: (-1.5, -0.5) gives 0.
  EXPECT_EQ(ReverbRound(-0.7), 0);
  EXPECT_EQ(ReverbRound(-1.2), 0);
  EXPECT_EQ(ReverbRound(-0.3), 0);
  EXPECT_EQ(ReverbRound(-1.6), -2);
}

class ReverbUnitEngineTest : public enginetest::EngineTest {};

TEST_F(ReverbUnitEngineTest, AppliedRecordsReachTheEnginePresetRecord) {
  CReverbUnit* unit = new CReverbUnit(ctx);
  I3dl2ListenerRecord r = kGeneric;
  r.DecayTime = 99.0f;
  unit->SetProperties(r, 0);
  unit->Update();
  EXPECT_EQ(ctx->ReverbRecord.Load().DecayTime, 20.0f);
  EXPECT_EQ(ctx->ReverbRecord.Load().Room, -1000);
  unit->SetEax2Defaults();
  unit->UpdateEax2();
  EXPECT_EQ(ctx->ReverbRecord.Load().Reflections, -2602);
  delete unit;
}

}  // namespace
