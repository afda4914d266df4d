// Node values and the callback parameter: the registry names and values under
// "Settings", the read over the initial value at creation, the listener veto,
// the clamping of plain level controls, one-channel controls, descriptions,
// allocation failures, and the callback parameter's routing.
#include "driver/core/node_value.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>
#include <ksim/registry.h>
#include <pcsim/pnp.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/callback_parameter.h"
#include "driver/core/registry_settings.h"
#include "tests/driver/core/wave_miniport_doubles.h"
#include "tests/support/kernel_fixture.h"

namespace {

using wavetest::CFakeControl;

const std::u16string kNodeSettings =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}"
    u"\\0005\\Settings";

using wavetest::Db;

class NodeValueTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ResetRegistry();
    pcsim::PhysicalDeviceOptions options;
    options.DriverKeyName = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0005";
    pdo_ = pcsim::CreatePhysicalDevice(options);
  }
  void TearDown() override {
    CNodeValueStore::Destroy(store_);
    for (CFakeControl* c : controls_) c->Release();
    EXPECT_EQ(wavetest::g_LiveDoubles.load(), 0);
    pcsim::DeletePhysicalDevice(pdo_);
    KernelTest::TearDown();
  }

  CNodeValueStore* Store(ULONG index = 0) {
    store_ = CNodeValueStore::Create(pdo_, index);
    return store_;
  }
  CFakeControl* Control(ULONG stereo) {
    controls_.push_back(new CFakeControl(stereo));
    return controls_.back();
  }
  CNodeValue* Find(ULONG key) {
    CNodeValue* v = nullptr;
    EXPECT_EQ(store_->FindByKey(key, &v), STATUS_SUCCESS);
    return v;
  }
  std::optional<LONG> Stored(const std::u16string& name) {
    auto value = ksim::GetRegistryValue(kNodeSettings, name);
    if (!value) return std::nullopt;
    EXPECT_EQ(value->type, static_cast<ULONG>(REG_BINARY)) << "node values are binary";
    EXPECT_EQ(value->data.size(), 4u) << "node values are 4 bytes";
    LONG v = 0;
    std::memcpy(&v, value->data.data(), std::min<size_t>(4, value->data.size()));
    return v;
  }
  void Store(const std::u16string& name, LONG value) {
    ASSERT_TRUE(ksim::SetRegistryValue(kNodeSettings, name, REG_BINARY, &value, sizeof(value)));
  }

  PDEVICE_OBJECT pdo_ = nullptr;
  CNodeValueStore* store_ = nullptr;
  std::vector<CFakeControl*> controls_;
};

TEST_F(NodeValueTest, ValuesPersistUnderTheirComposedNames) {
  // Index 0 adds nothing to the name; a one-channel control has no channel letter.
  CNodeValueStore* store = Store(0);
  NodeValueDescriptor stereo = {Control(1), 1};
  NodeValueDescriptor mono = {Control(0), 0};
  ASSERT_EQ(store->Add(3, 8, &stereo, 0), STATUS_SUCCESS);   // MasterVol
  ASSERT_EQ(store->Add(4, 14, &mono, 0), STATUS_SUCCESS);    // MicBoost
  ASSERT_EQ(store->Add(5, 22, nullptr, 4), STATUS_SUCCESS);  // RecordSel, plain: two channels
  EXPECT_EQ(Find(8)->Set(Db(-10), NODE_CHANNEL_LEFT), STATUS_SUCCESS);
  EXPECT_EQ(Find(8)->Set(Db(-12), NODE_CHANNEL_RIGHT), STATUS_SUCCESS);
  EXPECT_EQ(Find(14)->Set(1, NODE_CHANNEL_LEFT), STATUS_SUCCESS);
  EXPECT_EQ(Find(22)->Set(8, NODE_CHANNEL_LEFT), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"MasterVolL"), Db(-10));
  EXPECT_EQ(Stored(u"MasterVolR"), Db(-12));
  EXPECT_EQ(Stored(u"MicBoost"), 1);
  EXPECT_EQ(Stored(u"RecordSelL"), 8);
  EXPECT_EQ(ksim::RegistryValueNames(kNodeSettings).size(), 4u);

  // The function number goes between the base name and the letter.
  CNodeValueStore::Destroy(store_);
  store = Store(1);
  ASSERT_EQ(store->Add(0, 8, &stereo, 0), STATUS_SUCCESS);
  ASSERT_EQ(store->Add(1, 0, &stereo, 0), STATUS_SUCCESS);
  EXPECT_EQ(Find(8)->Set(Db(-3), NODE_CHANNEL_LEFT), STATUS_SUCCESS);
  EXPECT_EQ(Find(0)->Set(Db(-4), NODE_CHANNEL_LEFT), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"MasterVol1L"), Db(-3));
  EXPECT_EQ(Stored(u"WaveOutVol1L"), Db(-4));
  EXPECT_EQ(Stored(u"MasterVolL"), Db(-10)) << "function 0's value stays its own";
}

TEST_F(NodeValueTest, CreationReadsTheStoredValuesAndTellsTheControlEachChannel) {
  Store(u"MasterVolL", Db(-20));
  Store(u"MasterVolR", Db(-30));
  CNodeValueStore* store = Store();
  CFakeControl* master = Control(1);
  NodeValueDescriptor descriptor = {master, 1};
  ASSERT_EQ(store->Add(2, 8, &descriptor, 0), STATUS_SUCCESS);
  EXPECT_EQ(Find(8)->Get(NODE_CHANNEL_LEFT), Db(-20));
  EXPECT_EQ(Find(8)->Get(NODE_CHANNEL_RIGHT), Db(-30));
  ASSERT_EQ(master->calls.size(), 2u);
  EXPECT_TRUE(master->calls[0].HasLeft && !master->calls[0].HasRight);
  EXPECT_EQ(master->calls[0].Left, Db(-20));
  EXPECT_EQ(master->calls[0].Key, 8u);
  EXPECT_TRUE(!master->calls[1].HasLeft && master->calls[1].HasRight);
  EXPECT_EQ(master->calls[1].Right, Db(-30));

  // Nothing stored: the initial value, and the control hears that.
  CFakeControl* selector = Control(0);
  NodeValueDescriptor one = {selector, 0};
  ASSERT_EQ(store->Add(3, 22, &one, 4), STATUS_SUCCESS);
  EXPECT_EQ(Find(22)->Get(NODE_CHANNEL_LEFT), 4);
  EXPECT_EQ(Find(22)->Get(NODE_CHANNEL_RIGHT), NODE_VALUE_NONE);
  ASSERT_EQ(selector->calls.size(), 1u) << "a one-channel control is told one value";
  EXPECT_EQ(selector->calls[0].Left, 4);
}

TEST_F(NodeValueTest, AListenerThatRefusesKeepsTheOldValueEverywhere) {
  CNodeValueStore* store = Store();
  CFakeControl* hardware = Control(1);
  NodeValueDescriptor descriptor = {hardware, 1};
  ASSERT_EQ(store->Add(0, 19, &descriptor, 0), STATUS_SUCCESS);  // MasterMute
  CNodeValue* mute = Find(19);
  CFakeControl* first = Control(1);
  CFakeControl* vetoing = Control(1);
  CFakeControl* last = Control(1);
  vetoing->refuse = STATUS_INVALID_PARAMETER;
  ASSERT_EQ(mute->AddListener(first), STATUS_SUCCESS);
  ASSERT_EQ(mute->AddListener(vetoing), STATUS_SUCCESS);
  ASSERT_EQ(mute->AddListener(last), STATUS_SUCCESS);
  EXPECT_EQ(last->calls.size(), 1u) << "a new listener hears the current values at once";

  EXPECT_EQ(mute->Set(1, NODE_CHANNEL_LEFT), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mute->Get(NODE_CHANNEL_LEFT), 0);
  EXPECT_FALSE(Stored(u"MasterMuteL").has_value());
  EXPECT_EQ(first->calls.size(), 2u) << "listeners before the refusal were asked";
  EXPECT_EQ(last->calls.size(), 1u) << "the walk stops at the first refusal";

  vetoing->refuse = STATUS_SUCCESS;
  EXPECT_EQ(mute->Set(1, NODE_CHANNEL_RIGHT), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"MasterMuteR"), 1);
  ASSERT_EQ(last->calls.size(), 2u);
  EXPECT_TRUE(!last->calls[1].HasLeft && last->calls[1].HasRight && last->calls[1].Right == 1);
}

TEST_F(NodeValueTest, PlainLevelsClampToWholeDecibelsBetweenMinus64AndZero) {
  CNodeValueStore* store = Store();
  ASSERT_EQ(store->Add(0, 8, nullptr, 0), STATUS_SUCCESS);   // plain level
  ASSERT_EQ(store->Add(1, 27, nullptr, 0), STATUS_SUCCESS);  // plain capture level
  ASSERT_EQ(store->Add(2, 19, nullptr, 0), STATUS_SUCCESS);  // plain mute: no clamping
  NodeValueDescriptor described = {Control(1), 1};
  ASSERT_EQ(store->Add(3, 0, &described, 0), STATUS_SUCCESS);  // level with a control
  const struct {
    ULONG key;
    LONG in;
    LONG kept;
  } cases[] = {
      {8, Db(3), 0},
      {8, Db(-100), Db(-64)},
      {8, Db(-1.5), Db(-2)},
      {8, Db(-0.25), Db(-1)},
      {8, NODE_VALUE_SILENCE, NODE_VALUE_SILENCE},
      {27, Db(6), 0},
      {19, 5, 5},
      {0, Db(3), Db(3)},  // only the control may object
      {0, Db(-100), Db(-100)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.key)->Set(c.in, NODE_CHANNEL_LEFT), STATUS_SUCCESS);
    EXPECT_EQ(Find(c.key)->Get(NODE_CHANNEL_LEFT), c.kept) << "key " << c.key << " set to " << c.in;
  }
}

TEST_F(NodeValueTest, OneChannelControlsIgnoreTheRightChannelAndOtherChannels) {
  CNodeValueStore* store = Store();
  CFakeControl* boost = Control(0);
  NodeValueDescriptor descriptor = {boost, 0};
  ASSERT_EQ(store->Add(0, 14, &descriptor, 0), STATUS_SUCCESS);
  CNodeValue* value = Find(14);
  const size_t heard = boost->calls.size();
  EXPECT_EQ(value->Set(1, NODE_CHANNEL_RIGHT), STATUS_SUCCESS);
  EXPECT_EQ(value->Set(1, 7), STATUS_SUCCESS);
  EXPECT_EQ(value->Get(NODE_CHANNEL_LEFT), 0);
  EXPECT_EQ(value->Get(NODE_CHANNEL_RIGHT), NODE_VALUE_NONE);
  EXPECT_EQ(value->Get(2), NODE_VALUE_NONE);
  EXPECT_EQ(boost->calls.size(), heard) << "nothing reached the control";
  EXPECT_TRUE(ksim::RegistryValueNames(kNodeSettings).empty());
}

TEST_F(NodeValueTest, KeysWithoutANameLiveInMemoryOnly) {
  CNodeValueStore* store = Store();
  ASSERT_EQ(store->Add(0, 21, nullptr, 0), STATUS_SUCCESS);  // the monitor sum
  ASSERT_EQ(store->Add(TOPOLOGY_NO_NODE, 53, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Find(21)->Set(7, NODE_CHANNEL_LEFT), STATUS_SUCCESS);
  EXPECT_EQ(Find(53)->Set(1, NODE_CHANNEL_RIGHT), STATUS_SUCCESS);
  EXPECT_EQ(Find(21)->Get(NODE_CHANNEL_LEFT), 7);
  EXPECT_EQ(Find(53)->Get(NODE_CHANNEL_RIGHT), 1);
  EXPECT_TRUE(ksim::RegistryValueNames(kNodeSettings).empty());
  EXPECT_EQ(store->FindByNode(0), Find(21));
  CNodeValue* none = nullptr;
  EXPECT_EQ(store->FindByKey(99, &none), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(none, nullptr);
}

TEST_F(NodeValueTest, TheDescriptionComesFromTheFirstListener) {
  CNodeValueStore* store = Store();
  CFakeControl* level = new CFakeControl(1, 0, Db(-96), Db(0.25));
  controls_.push_back(level);
  NodeValueDescriptor stereo = {level, 1};
  NodeValueDescriptor mono = {Control(0), 0};
  ASSERT_EQ(store->Add(0, 8, &stereo, 0), STATUS_SUCCESS);
  ASSERT_EQ(store->Add(1, 14, &mono, 0), STATUS_SUCCESS);
  ASSERT_EQ(store->Add(2, 20, nullptr, 0), STATUS_SUCCESS);
  ULONG record[8];
  std::memset(record, 0xEE, sizeof(record));
  ASSERT_EQ(Find(8)->QueryListener(record), STATUS_SUCCESS);
  EXPECT_EQ(record[2], 1u);
  EXPECT_EQ(static_cast<LONG>(record[3]), 0);
  EXPECT_EQ(static_cast<LONG>(record[4]), Db(-96));
  EXPECT_EQ(static_cast<LONG>(record[5]), Db(0.25));
  std::memset(record, 0xEE, sizeof(record));
  ASSERT_EQ(Find(14)->QueryListener(record), STATUS_SUCCESS);
  EXPECT_EQ(record[0], 14u) << "the key goes first";
  EXPECT_EQ(record[2], 0u);
  EXPECT_EQ(Find(20)->QueryListener(record), STATUS_UNSUCCESSFUL) << "no listener, no description";
}

TEST_F(NodeValueTest, AllocationFailuresLeaveTheListAsItWas) {
  CNodeValueStore* store = Store();
  CFakeControl* master = Control(1);
  NodeValueDescriptor descriptor = {master, 1};
  ksim::FailAllocationsWithTag(NODE_VALUE_TAG, 1);
  EXPECT_EQ(store->Add(0, 8, &descriptor, 0), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(store->Count(), 0u);
  EXPECT_EQ(master->refs.load(), 1u) << "no reference kept for a value that was not made";

  // Without its listener entry the value is made and works, unheard by the control.
  ksim::ClearPoolFaults();
  ksim::FailNthAllocation(2);
  EXPECT_EQ(store->Add(0, 8, &descriptor, 0), STATUS_SUCCESS);
  ksim::ClearPoolFaults();
  EXPECT_EQ(store->Count(), 1u);
  const size_t heard = master->calls.size();
  EXPECT_EQ(Find(8)->Set(Db(-6), NODE_CHANNEL_LEFT), STATUS_SUCCESS);
  EXPECT_EQ(master->calls.size(), heard);
  EXPECT_EQ(Stored(u"MasterVolL"), Db(-6));
}

TEST_F(NodeValueTest, NamesLongerThan31CharactersAreRefusedNotCut) {
  WCHAR name[64];
  EXPECT_EQ(CNodeValueStore::ComposeName(u"InputLineInMonitor", 7, NODE_CHANNEL_RIGHT, name, 64), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"InputLineInMonitor7R");
  EXPECT_EQ(CNodeValueStore::ComposeName(u"InputLineInMonitor", 4000000000u, NODE_CHANNEL_LEFT, name, 64),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"InputLineInMonitor4000000000L");
  const char16_t* longBase = u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCD";  // 30 characters
  EXPECT_EQ(CNodeValueStore::ComposeName(longBase, 0, NODE_CHANNEL_NONE, name, 64), STATUS_SUCCESS);
  EXPECT_EQ(CNodeValueStore::ComposeName(longBase, 0, NODE_CHANNEL_LEFT, name, 64), STATUS_SUCCESS);
  EXPECT_EQ(CNodeValueStore::ComposeName(longBase, 12, NODE_CHANNEL_LEFT, name, 64), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(CNodeValueStore::ComposeName(u"MasterVol", 0, NODE_CHANNEL_LEFT, name, 5), STATUS_UNSUCCESSFUL)
      << "nor written past a short buffer";
}

// ---- Callback parameter ---------------------------------------------------------------------------

struct CallbackLog {
  std::vector<std::pair<ULONG, ULONG>> calls;  // verb, size
  NTSTATUS answer = STATUS_SUCCESS;
};

NTSTATUS RecordCallback(ULONG verb, PVOID, ULONG size, PVOID context) {
  auto* log = static_cast<CallbackLog*>(context);
  log->calls.push_back({verb, size});
  return log->answer;
}

TEST_F(NodeValueTest, CallbackParameterRoutesGetAndSetToItsCallback) {
  CallbackLog log;
  IParameterBlock* parameter = NewCallbackParameter(&log, RecordCallback);
  ASSERT_NE(parameter, nullptr);
  UCHAR buffer[20] = {};
  EXPECT_EQ(parameter->Get(buffer, 20), STATUS_SUCCESS);
  EXPECT_EQ(parameter->Set(buffer, 12), STATUS_SUCCESS);
  log.answer = STATUS_INVALID_PARAMETER;
  EXPECT_EQ(parameter->Get(buffer, 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ((log.calls), (std::vector<std::pair<ULONG, ULONG>>{{1, 20}, {2, 12}, {1, 4}}));
  EXPECT_EQ(parameter->SetValues(nullptr, nullptr, 0), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(parameter->Process(buffer, 4), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(parameter->Reset(), STATUS_NOT_IMPLEMENTED);
  IParameterBlock* again = nullptr;
  EXPECT_EQ(parameter->QueryInterface(IID_IParameterBlock, reinterpret_cast<PVOID*>(&again)), STATUS_SUCCESS);
  EXPECT_EQ(again, parameter);
  again->Release();
  EXPECT_EQ(parameter->Release(), 0u);

  IParameterBlock* empty = NewCallbackParameter(nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Get(buffer, 4), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(empty->Set(buffer, 4), STATUS_UNSUCCESSFUL);
  empty->Release();

  ksim::FailAllocationsWithTag(CALLBACK_PARAMETER_TAG, 1);
  EXPECT_EQ(NewCallbackParameter(&log, RecordCallback), nullptr);
  ksim::ClearPoolFaults();
}

}  // namespace
