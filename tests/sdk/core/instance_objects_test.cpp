// The device instance's key, power, UART and jack-control objects: probes
// and refusals on this driver, the UART's count bounds, the stream tag, and
// the UART and jack-control threads posting on the virtual clock and
// stopping (with their registration removed) when asked or released.
#include <gtest/gtest.h>

#include <string>

#include "driver/core/adapter_extension.h"
#include "driver/core/event_notify_list.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/include/kv_device_settings.h"
#include "sdk/core/kv_instance_objects.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

using sdktest::Words;

// Helpers over the fixture's instance_, adapter device and trace; the tests call trace_->Take()
// before an action so that later counts see only that action's records.
class InstanceObjectsTest : public sdktest::FeatureTest {
 protected:
  // Queries the instance for iid and checks the HRESULT against expected; on refusal the pointer
  // stays null, and any object returned holds a reference the test must Release.
  template <class I>
  I* Object(REFIID iid, HRESULT expected = S_OK) {
    I* object = nullptr;
    EXPECT_EQ(instance_->QueryInterface(iid, reinterpret_cast<void**>(&object)), expected);
    return object;
  }
  // Signals the adapter extension's event list with the two key words, then sleeps waitMs so the
  // UART and jack threads can post before Notices() is read: the UART cases wait 150 ms, the jack
  // cases 1200.
  void Raise(DWORD keyHigh, DWORD keyLow, DWORD waitMs) {
    SignalEvents(GetAdapterExtension(machine_.AdapterDevice())->EventList, keyHigh, keyLow);
    Sleep(waitMs);
  }
  // Counts DEVCTRL set records for item 109 whose sent word 8 is 1 for an add or 0 for a removal;
  // one thread starting or stopping shows up as exactly one such record.
  size_t Registrations(bool add) {
    size_t n = 0;
    for (const auto& r : trace_->Take(KV_CATEGORY_DEVCTRL)) {
      if (r.IsSet() && r.id == 109 && r.SentWord(8) == (add ? 1u : 0u)) ++n;
    }
    return n;
  }
};

TEST_F(InstanceObjectsTest, ThisDriverRefusesPowerAndUart) {
  EXPECT_EQ(Object<IKvPower>(IID_IKvPower, E_NOINTERFACE), nullptr);
  EXPECT_EQ(Object<IKvUartCtrl>(IID_IKvUartCtrl, E_NOINTERFACE), nullptr);
  // Once item 107 answers with a four-byte record holding 3, the power query succeeds and
  // GetPowerState returns that word.
  trace_->StandIn(107, Words({3}, 4));
  IKvPower* power = Object<IKvPower>(IID_IKvPower);
  ASSERT_NE(power, nullptr);
  int state = 0;
  ASSERT_EQ(power->GetPowerState(&state), S_OK);
  EXPECT_EQ(state, 3);
  // The cached object is handed out again without a second probe, even once
  // the device refuses the power GET.
  trace_->StandIn(107, {});
  IKvPower* again = Object<IKvPower>(IID_IKvPower);
  EXPECT_EQ(again, power) << "cached by the instance";
  if (again != nullptr) again->Release();
  power->Release();
}

TEST_F(InstanceObjectsTest, UartCountsAreBoundedAndItsThreadPosts) {
  // Byte 0 of the 31-byte record is the count, and bytes 1 to 4 hold 0xA1 to 0xA4, so a read
  // asking for 10 bytes gets 4, with 0xA4 at buffer[3].
  std::vector<uint8_t> record(31, 0);
  record[0] = 4;
  for (int i = 1; i <= 4; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
  trace_->StandIn(115, record);
  // Clears the earlier trace so the registration count below sees only the one made by the query.
  trace_->Take();
  IKvUartCtrl* uart = Object<IKvUartCtrl>(IID_IKvUartCtrl);
  ASSERT_NE(uart, nullptr);
  EXPECT_EQ(Registrations(true), 1u) << "the notification starts with the interface";
  BYTE buffer[40] = {};
  unsigned length = 10;
  ASSERT_EQ(uart->UartRead(buffer, &length), S_OK);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[3], 0xA4);
  record[0] = 200;  // a count past the record
  trace_->StandIn(115, record);
  // With a count of 200, the read is cut to KV_UART_DATA_BYTES rather than to the 40 bytes the
  // caller offers.
  length = sizeof buffer;
  ASSERT_EQ(uart->UartRead(buffer, &length), S_OK);
  EXPECT_EQ(length, KV_UART_DATA_BYTES);
  BYTE data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<BYTE>(i + 1);
  // Forty bytes go in, but the sent record holds the count 30 in byte 0 and data[29], which is 30,
  // in byte 30, so only the first 30 bytes are sent.
  ASSERT_EQ(uart->UartWrite(data, 40), S_OK);
  const std::vector<uint8_t> sent = trace_->StoodIn(115);
  EXPECT_EQ(sent[0], 30);
  EXPECT_EQ(sent[30], 30);
  EXPECT_EQ(uart->UartWrite(nullptr, 1), E_FAIL);
  // Drains the notices posted so far, so the next comparison sees only those from this Raise.
  Notices();
  Raise(1, 5, 150);
  EXPECT_EQ(Notices(), std::vector<WPARAM>{KV_NOTIFY_UART});
  trace_->Take();
  // Releasing the interface stops its thread: one removal record, and the next Raise posts
  // nothing.
  uart->Release();
  EXPECT_EQ(Registrations(false), 1u);
  Raise(1, 5, 150);
  EXPECT_TRUE(Notices().empty());
}

TEST_F(InstanceObjectsTest, JackControlRunsFromRegisterToUnregister) {
  IKvJackCtrl* jack = Object<IKvJackCtrl>(IID_IKvJackCtrl);
  ASSERT_NE(jack, nullptr);
  BYTE record[20];
  EXPECT_EQ(jack->GetJackChange(record, sizeof record), E_FAIL) << "this driver refuses the jack record";
  // An 8-byte buffer gets E_INVALIDARG, where the 20-byte one got the driver's E_FAIL.
  EXPECT_EQ(jack->GetJackChange(record, 8), E_INVALIDARG);
  trace_->Take();
  // Unregistering with no thread running sends no DEVCTRL record.
  EXPECT_EQ(jack->RegisterJackEvent(0), S_OK);
  EXPECT_TRUE(trace_->Take(KV_CATEGORY_DEVCTRL).empty()) << "nothing to stop";
  ASSERT_EQ(jack->RegisterJackEvent(1), S_OK);
  // A second register while the thread runs starts no second thread, so only one add record
  // appears.
  ASSERT_EQ(jack->RegisterJackEvent(1), S_OK);
  EXPECT_EQ(Registrations(true), 1u) << "one thread";
  Notices();
  // The instance's own jack notification posts as well.
  Raise(1, 3, 1200);
  EXPECT_EQ(Notices(), std::vector<WPARAM>(2, KV_NOTIFY_JACK));
  ASSERT_EQ(jack->RegisterJackEvent(0), S_OK);
  EXPECT_EQ(Registrations(false), 1u);
  Raise(1, 3, 1200);
  // After unregistering, only the instance's own jack notice remains.
  EXPECT_EQ(Notices(), std::vector<WPARAM>{KV_NOTIFY_JACK});
  ASSERT_EQ(jack->RegisterJackEvent(1), S_OK);
  jack->Release();  // a running thread stops with the object
  Raise(1, 3, 1200);
  // A release after a fresh register again leaves only the instance's own notice.
  EXPECT_EQ(Notices(), std::vector<WPARAM>{KV_NOTIFY_JACK});
}

TEST_F(InstanceObjectsTest, TheInstanceHasAJackOfItsOwn) {
  // Takes the IKvJack id from the feature table row of that name.
  const GUID jackIid = kvsdk::kFeatureTable[RowNamed("IKvJack")].iid;
  EXPECT_EQ(Object<IKvJack>(jackIid, E_NOINTERFACE), nullptr) << "this driver refuses the jack record";
  // With item 45 answering a 20-byte record whose fifth word is 1, the instance hands out its own
  // jack and starts one thread.
  trace_->StandIn(45, Words({0, 0, 0, 0, 1}, 20));
  trace_->Take();
  IKvJack* own = Object<IKvJack>(jackIid);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(Registrations(true), 1u);
  auto* fromAudio = Feature<IKvJack>("IKvJack");
  ASSERT_NE(fromAudio, nullptr);
  EXPECT_NE(static_cast<void*>(fromAudio), static_cast<void*>(own)) << "each parent caches its own";
  Notices();
  Raise(1, 3, 150);
  EXPECT_EQ(Notices(), std::vector<WPARAM>(3, KV_NOTIFY_JACK)) << "the instance's notification and both jacks";
  trace_->Take();
  own->Release();
  EXPECT_EQ(Registrations(false), 1u);
}

// Each accepted tag replaces the last. The empty tag fails with E_FAIL and a 256-character tag
// with E_INVALIDARG, both leaving the old tag in place, while 255 characters are kept whole.
TEST_F(InstanceObjectsTest, StreamTagIsReplacedButNeverClearedOrCut) {
  IKvKuroKey* key = Object<IKvKuroKey>(IID_IKvKuroKey);
  ASSERT_NE(key, nullptr);
  auto* instance = static_cast<kvsdk::CKvDeviceInstance*>(instance_);
  ASSERT_EQ(key->SetStreamTag("first"), S_OK);
  ASSERT_EQ(key->SetStreamTag("second"), S_OK);
  EXPECT_EQ(instance->StreamTag(), "second");
  EXPECT_EQ(key->SetStreamTag(""), E_FAIL);
  EXPECT_EQ(key->SetStreamTag(std::string(256, 'x').c_str()), E_INVALIDARG);
  EXPECT_EQ(instance->StreamTag(), "second");
  ASSERT_EQ(key->SetStreamTag(std::string(255, 'y').c_str()), S_OK);
  EXPECT_EQ(instance->StreamTag().size(), 255u);
  BYTE code[20];
  EXPECT_EQ(key->ReadChipCode(code), E_FAIL) << "no HID object to read it through";
  key->Release();
}

}  // namespace
