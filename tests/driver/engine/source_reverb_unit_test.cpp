// The source reverb unit: the four levels per vocabulary, range checks,
// deferred EAX 2.0 values, registration with the reverb unit and the apply
// step that drives a send node.
#include "driver/engine/source_reverb_unit.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <cmath>
#include <limits>
#include <vector>

#include "driver/engine/reverb_send_node.h"
#include "driver/engine/reverb_unit.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Every test starts from a source unit that is registered with a fresh reverb unit and bound to a
// send node. The node is configured at 44100 Hz, the rate the filter checks in
// ApplyDrivesTheSendNode design against.
class SourceUnitTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // The owner must exist before the source, because the source registers with it on
    // construction; RegistrationFollowsTheUnitsLife expects a count of 1 right after SetUp.
    owner = new CReverbUnit(nullptr);
    source = new CFxSourceUnit(owner);
    node = CFxSendNode::Create();
    node->AddRef();
    ASSERT_EQ(node->Configure(44100, 128, 1), 1u);
    source->Bind(node);
  }
  // The source is deleted before its owner, so it unregisters from a live unit. The node's own
  // reference goes last and is expected to reach zero, so nothing else may still hold the node by
  // then.
  void TearDown() override {
    delete source;
    delete owner;
    EXPECT_EQ(node->Release(), 0u);
    KernelTest::TearDown();
  }
  CReverbUnit* owner = nullptr;
  CFxSourceUnit* source = nullptr;
  CFxSendNode* node = nullptr;
};

// A negative mix takes the room level from the distance: at 4 the room is -602, at 0.5 it stays 0,
// and at infinity it hits the -10000 floor. A fixed mix splits direct and room: 0 mutes the room,
// 1 mutes the direct, and 0.5 gives the same -602 room with the direct at 0.
TEST_F(SourceUnitTest, Eax1ReverbMixAndAutomaticDistance) {
  struct Case {
    float mix, distance;
    LONG direct, room;
  } cases[] = {{0.75f, 0.0f, -602, -250},
               {-0.5f, 4.0f, 0, -602},
               {-0.5f, 0.5f, 0, 0},
               {-0.5f, std::numeric_limits<float>::infinity(), 0, -10000},  // a source infinitely far away
               {0.0f, 0.0f, 0, -10000},
               {1.0f, 0.0f, -10000, 0},
               {0.5f, 0.0f, 0, -602}};
  for (const Case& c : cases) {
    // Every accepted mix, negative ones included, must leave the unit at the EAX 1 level.
    ASSERT_EQ(source->SetReverbMix(c.mix), S_OK);
    EXPECT_EQ(source->Level(), kSourceLevelEax1);
    source->SetDistance(c.distance);
    source->Compute();
    EXPECT_EQ(source->DirectOut(), c.direct) << c.mix << " " << c.distance;
    EXPECT_EQ(source->RoomOut(), c.room) << c.mix << " " << c.distance;
  }
  // The refused values leave the mix at 0.5, the last value the table accepted.
  EXPECT_EQ(source->SetReverbMix(1.5f), E_INVALIDARG);
  EXPECT_EQ(source->SetReverbMix(std::numeric_limits<float>::quiet_NaN()), E_INVALIDARG);
  EXPECT_EQ(source->SetReverbMix(nullptr), E_INVALIDARG);
  EXPECT_EQ(source->ReverbMix(), 0.5f);
  // Negative and NaN distances are not stored.
  EXPECT_EQ(source->SetDistance(-1.0f), 0u);
  // A NaN distance is refused with the same 0 result as a negative one.
  EXPECT_EQ(source->SetDistance(std::numeric_limits<float>::quiet_NaN()), 0u);
}

// With occlusion -3000 and an LF ratio of 0.25 the direct drops by -750. DirectHF is the part the
// LF ratio leaves, -3000 - -750 = -2250. RoomHF adds that -2250 to the room's -1125, giving -3375.
TEST_F(SourceUnitTest, Eax2OcclusionLevels) {
  source->InitEax2();
  EXPECT_EQ(source->Level(), kSourceLevelEax2);
  ASSERT_EQ(source->SetOcclusion(-3000), S_OK);
  ASSERT_EQ(source->SetOcclusionLFRatio(0.25f), S_OK);
  ASSERT_EQ(source->SetOcclusionRoomRatio(0.5f), S_OK);
  // EAX 2 setters are deferred, so nothing reaches Compute until this commit.
  source->CommitEax2Source();
  source->Compute();
  EXPECT_EQ(source->DirectOut(), -750);
  EXPECT_EQ(source->RoomOut(), -1125);
  EXPECT_EQ(source->DirectHFOut(), -2250);
  EXPECT_EQ(source->RoomHFOut(), -3375);
  // Outside the cone: OutsideVolumeHF x the cone fraction, by flag bit.
  ASSERT_EQ(source->SetOutsideVolumeHF(-1000), S_OK);
  ASSERT_EQ(source->SetFlags(0x1), S_OK);
  source->CommitEax2Source();
  source->SetConeFraction(1.0f);
  source->Compute();
  // The expected -3250 is the earlier -2250 plus -1000 x cone fraction 1.0. RoomHF stays at -3375,
  // so the outside volume only touches the direct path.
  EXPECT_EQ(source->DirectHFOut(), -3250);
  EXPECT_EQ(source->RoomHFOut(), -3375);
}

TEST_F(SourceUnitTest, DeferredValuesWaitForCommitWhileGetShowsThem) {
  source->InitEax2();
  source->ApplySource();
  // The new value shows at once through GetEax2Record and sets pending bit 0x1. Compute still sees
  // the old 0 until the commit clears the mask.
  ASSERT_EQ(source->SetDirect(-2000), S_OK);
  EXPECT_EQ(source->GetEax2Record().Direct, -2000);
  EXPECT_EQ(source->PendingMask(), 0x1u);
  source->Compute();
  EXPECT_EQ(source->DirectOut(), 0);
  source->CommitEax2Source();
  EXPECT_EQ(source->PendingMask(), 0u);
  // No Compute call follows the commit, so ApplySource itself has to recompute the outputs to
  // reach -2000.
  source->ApplySource();
  EXPECT_EQ(source->DirectOut(), -2000);
}

// A refused setter returns E_INVALIDARG, keeps the stored value and sets no pending bit.
// AirAbsorptionFactor, for example, keeps its default of 1.0.
TEST_F(SourceUnitTest, Eax2SettersRefuseOutOfRangeAndKeepOldValues) {
  source->InitEax2();
  EXPECT_EQ(source->SetDirect(1001), E_INVALIDARG);
  EXPECT_EQ(source->SetDirectHF(1), E_INVALIDARG);
  EXPECT_EQ(source->SetRoomRolloffFactor(10.5f), E_INVALIDARG);
  EXPECT_EQ(source->SetObstructionLFRatio(std::numeric_limits<float>::quiet_NaN()), E_INVALIDARG);
  EXPECT_EQ(source->SetAirAbsorptionFactor(-0.1f), E_INVALIDARG);
  EXPECT_EQ(source->GetEax2Record().AirAbsorptionFactor, 1.0f);
  EXPECT_EQ(source->PendingMask(), 0u);
  // The record setter stops at the first bad field; earlier fields stay stored.
  EaxBufferRecord r = kEaxBufferDefaults;
  r.Direct = -100;
  r.Room = -200;
  r.Obstruction = 5;  // out of range
  r.Occlusion = -300;
  // Direct and Room come before Obstruction and are stored. Occlusion comes after the failure, so
  // it keeps 0 rather than -300.
  EXPECT_EQ(source->SetEax2Record(r), E_INVALIDARG);
  EXPECT_EQ(source->GetEax2Record().Room, -200);
  EXPECT_EQ(source->GetEax2Record().Occlusion, 0);
}

// At the I3DL2 level the record is applied without a commit. The direct is -500 plus occlusion
// -2000 x LF ratio 0.5, which gives -1500.
TEST_F(SourceUnitTest, I3dl2RecordAppliesDirectlyAndStopsAtBadField) {
  source->InitI3dl2();
  EXPECT_EQ(source->Level(), kSourceLevelI3dl2);
  I3dl2BufferRecord r = kI3dl2BufferDefaults;
  r.Direct = -500;
  r.Occlusion = -2000;
  r.OcclusionLFRatio = 0.5f;
  ASSERT_EQ(source->SetI3dl2Record(r), S_OK);
  source->Compute();
  EXPECT_EQ(source->DirectOut(), -500 - 1000);
  EXPECT_EQ(source->RoomOut(), -1000);
  EXPECT_EQ(source->RoomHFOut(), -1000);
  r.Direct = 0;
  r.RoomHF = 10;  // out of range
  // Direct precedes the bad RoomHF and is stored as 0. Occlusion keeps -2000.
  EXPECT_EQ(source->SetI3dl2Record(r), E_INVALIDARG);
  EXPECT_EQ(source->GetI3dl2Record().Direct, 0);
  EXPECT_EQ(source->GetI3dl2Record().Occlusion, -2000);
}

// ApplySource returns 1 and clears the apply mask. The room sets the send gain, and the room HF
// and direct HF set the two filters, designed at a 5000 Hz reference.
TEST_F(SourceUnitTest, ApplyDrivesTheSendNode) {
  source->InitI3dl2();
  I3dl2BufferRecord r = kI3dl2BufferDefaults;
  r.Room = -600;
  r.RoomHF = -1200;
  r.DirectHF = -300;
  ASSERT_EQ(source->SetI3dl2Record(r), S_OK);
  const float dir[3] = {0.0f, 0.0f, 3.0f};
  ASSERT_EQ(source->SetOrientation(dir), S_OK);
  // The vector (0, 0, 3) is stored scaled to unit length, (0, 0, 1).
  EXPECT_FLOAT_EQ(source->Orientation()[2], 1.0f);  // normalised
  EXPECT_EQ(source->SetOrientation(nullptr), E_INVALIDARG);
  ASSERT_EQ(source->ApplySource(), 1u);
  EXPECT_EQ(source->ApplyMask(), 0u);
  // A room of -600 gives a send gain of 10^(-600/2000), about 0.501.
  EXPECT_NEAR(node->SendGain(), std::pow(10.0, -600 / 2000.0), 1e-6);
  const OnePoleDesignResult room = OnePoleDesign(0, -1200, 5000.0f, 44100);
  const OnePoleDesignResult direct = OnePoleDesign(0, -300, 5000.0f, 44100);
  EXPECT_EQ(node->RoomFilter()->Coefficient.load(), room.Coefficient);
  EXPECT_EQ(node->DirectFilter()->Coefficient.load(), direct.Coefficient);
  EXPECT_TRUE(node->State() & kNodeChanged);
  // A room of -10000 or below sends nothing.
  r.Room = -10000;
  source->SetI3dl2Record(r);
  source->ApplySource();
  EXPECT_EQ(node->SendGain(), 0.0f);
  // Without a node nothing is applied and the mask stays.
  source->Bind(nullptr);
  EXPECT_EQ(source->ApplySource(), 0u);
  // The whole mask stays set, so the next apply with a bound node pushes every value.
  EXPECT_EQ(source->ApplyMask(), kSourceApplyAll);
}

// InitForLevel never lowers a level the unit already has. After EAX 2, a request for quad keeps
// EAX 2. A fresh unit asked for quad gets I3DL2 and keeps it when EAX 1 is asked for later.
TEST_F(SourceUnitTest, InitForLevelKeepsAHigherLevel) {
  source->InitForLevel(kReverbLevelEax2);
  EXPECT_EQ(source->Level(), kSourceLevelEax2);
  source->InitForLevel(kReverbLevelQuad);
  EXPECT_EQ(source->Level(), kSourceLevelEax2);
  CFxSourceUnit other(owner);
  other.InitForLevel(kReverbLevelQuad);
  EXPECT_EQ(other.Level(), kSourceLevelI3dl2);
  other.InitForLevel(kReverbLevelEax1);
  EXPECT_EQ(other.Level(), kSourceLevelI3dl2);
}

TEST_F(SourceUnitTest, RegistrationFollowsTheUnitsLife) {
  EXPECT_EQ(owner->SourceCount(), 1u);
  EXPECT_EQ(source->Owner(), owner);
  {
    CFxSourceUnit second(owner);
    // The second unit leaves the owner's list when its scope ends, so the count returns to 1.
    EXPECT_EQ(owner->SourceCount(), 2u);
  }
  EXPECT_EQ(owner->SourceCount(), 1u);
  // A unit that goes first leaves its sources without an owner, not dangling.
  auto* shortLived = new CReverbUnit(nullptr);
  auto* orphan = new CFxSourceUnit(shortLived);
  EXPECT_EQ(orphan->Owner(), shortLived);
  delete shortLived;
  EXPECT_EQ(orphan->Owner(), nullptr);
  delete orphan;
  // Registration that cannot get its list node keeps no owner.
  ksim::FailAllocationsWithTag(kEnginePoolTag, 1);
  CFxSourceUnit unregistered(owner);
  ksim::ClearPoolFaults();
  EXPECT_EQ(unregistered.Owner(), nullptr);
  EXPECT_EQ(owner->SourceCount(), 1u);
}

TEST_F(SourceUnitTest, I3dl2LevelTakesTheHFReferenceOfTheReverbUnit) {
  I3dl2ListenerRecord listener = kI3dl2DefaultListener;
  listener.HFReference = 2500.0f;
  // The listener's HFReference of 2500 reaches the source only after Update, and is read when
  // ApplySource runs.
  owner->SetProperties(listener, 0);
  owner->Update();
  source->InitI3dl2();
  source->ApplySource();
  EXPECT_EQ(source->HFReference(), 2500.0f);
}

}  // namespace
