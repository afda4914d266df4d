// The request table's accessors with rules of their own: each case ends in
// the driver's state (or a stand-in item's, where the R307 does not serve
// the item), and refusals make no request.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// Places word i at bytes 4*i to 4*i+3 in host byte order and zero-fills the rest; bytes must be at
// least four per word, e.g. Record({5, 7}, 8) is exactly two words.
std::vector<uint8_t> Record(std::initializer_list<uint32_t> words, size_t bytes) {
  std::vector<uint8_t> record(bytes, 0);
  size_t at = 0;
  for (uint32_t w : words) std::memcpy(record.data() + (at++) * 4, &w, 4);
  return record;
}

// Reads the 32-bit word that starts at a byte offset; offset + 4 must lie inside the record.
uint32_t WordOf(const std::vector<uint8_t>& record, size_t offset) {
  uint32_t w = 0;
  std::memcpy(&w, record.data() + offset, 4);
  return w;
}

class RequestTableTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // The trace is made after SdkTest::SetUp, because wrapping the dispatch needs the started
    // driver's DriverObject.
    trace_ = std::make_unique<sdktest::RequestTrace>(machine_.AdapterDevice()->DriverObject);
  }
  void TearDown() override {
    // The trace is destroyed before the machine shuts down, so the driver's own dispatch is back
    // in place while it still runs.
    trace_.reset();
    SdkTest::TearDown();
  }
  std::unique_ptr<sdktest::RequestTrace> trace_;
};

TEST_F(RequestTableTest, ChannelLevelsAndSelectedItemsOnTheDriver) {
  // Entries 0 and 9 are the two ends of the accepted range; each level in dB must read back
  // exactly as it was written.
  for (const auto& [entry, db] : {std::pair{0, -12}, std::pair{3, -1}, std::pair{9, 0}}) {
    ASSERT_EQ(kvsdk::SetChannelLevel(Address(), entry, db), 1) << entry;
    LONG read = 99;
    ASSERT_EQ(kvsdk::GetChannelLevel(Address(), entry, &read), 1);
    EXPECT_EQ(read, db) << entry;
  }
  // Draining the trace here means the next Take sees only requests made by the two refused calls.
  trace_->Take();
  LONG read = 0;
  // 10 and -1 lie just outside 0-9; both return 0.
  EXPECT_EQ(kvsdk::GetChannelLevel(Address(), 10, &read), 0);
  EXPECT_EQ(kvsdk::SetChannelLevel(Address(), -1, 0), 0);
  EXPECT_TRUE(trace_->Take().empty()) << "an entry outside 0-9 is refused before any request";
  // Karaoke items by selector: key-shift level, then the switch.
  for (const auto& [selector, value] : {std::pair{2u, 3u}, std::pair{0u, 1u}}) {
    // Selector 2 is written before selector 0, and each value is read back with its own selector,
    // so one item cannot overwrite the other.
    ASSERT_EQ(kvsdk::SetSelectedItem(Address(), 16, kvsdk::SIZE_KARAOKE, selector, 4, value), 1);
    DWORD got = 0;
    ASSERT_EQ(kvsdk::GetSelectedItem(Address(), 16, kvsdk::SIZE_KARAOKE, selector, 4, &got), 1);
    EXPECT_EQ(got, value) << selector;
  }
  // A 16.16 level is read toward zero.
  trace_->StandIn(3, Record({static_cast<uint32_t>(-0x18000), 0x18000}, 40));
  ASSERT_EQ(kvsdk::GetChannelLevel(Address(), 0, &read), 1);
  EXPECT_EQ(read, -1);
  ASSERT_EQ(kvsdk::GetChannelLevel(Address(), 1, &read), 1);
  EXPECT_EQ(read, 1);
}

TEST_F(RequestTableTest, RoomEffectSwitchKeepsTheEnvironment) {
  // Id 5 holds the environment 5 at byte 0 and the value 7 at byte 4; with 5 stored, the switch
  // reads as on.
  trace_->StandIn(5, Record({5, 7}, 8));
  DWORD on = 0;
  ASSERT_EQ(kvsdk::GetRoomEffectEnable(Address(), &on), 1);
  EXPECT_EQ(on, 1u);
  ASSERT_EQ(kvsdk::SetRoomEffectEnable(Address(), true), 1);
  EXPECT_EQ(WordOf(trace_->StoodIn(5), 0), 5u) << "on leaves a chosen environment";
  ASSERT_EQ(kvsdk::SetRoomEffectEnable(Address(), false), 1);
  // Switching off writes 28 at byte 0 and keeps the word at byte 4; switching on from 28 then
  // writes 0, while switching on from 5 left the 5 in place.
  EXPECT_EQ(WordOf(trace_->StoodIn(5), 0), 28u);
  EXPECT_EQ(WordOf(trace_->StoodIn(5), 4), 7u);
  ASSERT_EQ(kvsdk::SetRoomEffectEnable(Address(), true), 1);
  EXPECT_EQ(WordOf(trace_->StoodIn(5), 0), 0u);
  trace_->Take();
  // A negative room value is refused with 0 and no request; 12 is stored at byte 4.
  EXPECT_EQ(kvsdk::SetRoomValue(Address(), 4, -3), 0);
  EXPECT_TRUE(trace_->Take().empty());
  ASSERT_EQ(kvsdk::SetRoomValue(Address(), 4, 12), 1);
  EXPECT_EQ(WordOf(trace_->StoodIn(5), 4), 12u);
}

TEST_F(RequestTableTest, SpeakerPositionsAreCheckedBeforeAnyRequest) {
  // Id 10 gets a 20-byte record: the speaker word at byte 0, the kind word at byte 4, and three
  // floats from byte 8.
  trace_->StandIn(10, Record({}, 20));
  struct Case {
    DWORD speaker;
    float x, y, z;
    int result;
  };
  // Accepted cases use speakers 0 and 7 and coordinates inside [-1, 1], including the ends;
  // refused cases use x 1.5, y -1.01, speaker 8 and a NaN z, so a NaN fails the range check too.
  const Case cases[] = {{0, -1.0f, 1.0f, 0.0f, 1}, {7, 0.5f, -0.25f, 1.0f, 1},  {0, 1.5f, 0.0f, 0.0f, 0},
                        {2, 0.0f, -1.01f, 0.0f, 0}, {8, 0.0f, 0.0f, 0.0f, 0},   {3, 0.0f, 0.0f, __builtin_nanf(""), 0}};
  for (const Case& c : cases) {
    trace_->Take();
    EXPECT_EQ(kvsdk::SetSpeakerPosition(Address(), c.speaker, c.x, c.y, c.z), c.result) << c.speaker << " " << c.x;
    const auto seen = trace_->Take();
    // result also counts the requests expected: one write for an accepted call, none for a refused
    // one.
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.result));
    if (c.result == 1) {
      const auto stored = trace_->StoodIn(10);
      float position[3];
      std::memcpy(position, stored.data() + 8, sizeof position);
      EXPECT_EQ(WordOf(stored, 0), c.speaker);
      EXPECT_EQ(WordOf(stored, 4), 0u) << "kind 0: a position";
      // Exact float equality holds because the floats arrive as the bytes that were sent.
      EXPECT_EQ(position[0], c.x);
      EXPECT_EQ(position[1], c.y);
      EXPECT_EQ(position[2], c.z);
    }
  }
  // A read selects with bit 31, then asks with the plain selector.
  BYTE payload[12];
  trace_->Take();
  ASSERT_EQ(kvsdk::GetVirtual3DItem(Address(), 9, 3, payload), 1);
  const auto seen = trace_->Take();
  ASSERT_EQ(seen.size(), 2u);
  // 0x80000009 is selector 9 with bit 31 set; the second request carries the plain 9 and then 3 at
  // byte 4.
  EXPECT_EQ(seen[0].SentWord(0), 0x80000009u);
  EXPECT_EQ(seen[1].SentWord(0), 9u);
  EXPECT_EQ(seen[1].SentWord(4), 3u);
}

TEST_F(RequestTableTest, BassSpeakerEntriesAreSelectedThenWritten) {
  // The R307 serves id 36 only with bass management switched on: it stands in.
  trace_->StandIn(36, Record({}, 16));
  // Each tuple is a selector, the byte offset its value travels at, and the value itself.
  for (const auto& [selector, offset, value] : {std::tuple{2u, 8u, 1u}, std::tuple{8u, 12u, 120u}}) {
    trace_->Take();
    ASSERT_EQ(kvsdk::SetBassSpeakerValue(Address(), selector, 1, offset, value), 1) << selector;
    // Filtering on the driver's set keeps only the SDK's own requests and drops those of other
    // sets.
    const auto seen = trace_->Take(KV_CATEGORY_DEVCTRL);
    ASSERT_EQ(seen.size(), 3u);
    // A select with bit 31 set, a read of the selected entry, then a write of the entry under the
    // plain selector with the new value at its offset.
    EXPECT_TRUE(seen[0].IsSet() && seen[1].IsGet() && seen[2].IsSet());
    EXPECT_EQ(seen[0].SentWord(0), selector | 0x80000000u);
    EXPECT_EQ(seen[0].SentWord(4), 1u) << "the speaker interface's flag";
    EXPECT_EQ(seen[2].SentWord(0), selector);
    EXPECT_EQ(seen[2].SentWord(offset), value);
    DWORD a = 0, b = 0;
    // Interface 0 reads with two requests, a select carrying flag 0 and then a read, with no
    // write.
    ASSERT_EQ(kvsdk::GetBassSpeakerEntry(Address(), selector, 0, &a, &b), 1);
    const auto read = trace_->Take(KV_CATEGORY_DEVCTRL);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].SentWord(0), selector | 0x80000000u);
    EXPECT_EQ(read[0].SentWord(4), 0u) << "the flexible bass's flag";
  }
  trace_->Take();
  // Offset 4 is refused before any request, whereas offsets 8 and 12 were accepted above.
  EXPECT_EQ(kvsdk::SetBassSpeakerValue(Address(), 2, 1, 4, 1), 0);
  EXPECT_TRUE(trace_->Take().empty());
}

TEST_F(RequestTableTest, RulesOfSingleItems) {
  // The headphone virtualizer needs headphones as the speaker configuration.
  trace_->StandIn(62, Record({0, 0}, 8));
  // The refusal leaves byte 0 at 0; once configuration 1 is set on the driver, the same call
  // succeeds and stores 1.
  EXPECT_EQ(kvsdk::SetKernLibHeadphoneEnable(Address(), 1), 0) << "the R307 is stereo";
  EXPECT_EQ(WordOf(trace_->StoodIn(62), 0), 0u);
  ASSERT_EQ(kvsdk::SetSpeakerConfiguration(Address(), 1, "Kestrel"), 1);
  EXPECT_EQ(kvsdk::SetKernLibHeadphoneEnable(Address(), 1), 1);
  EXPECT_EQ(WordOf(trace_->StoodIn(62), 0), 1u);
  // Mode -1 is refused, while mode 2 is stored at byte 4.
  EXPECT_EQ(kvsdk::SetKernLibHeadphoneMode(Address(), -1), 0);
  EXPECT_EQ(kvsdk::SetKernLibHeadphoneMode(Address(), 2), 1);
  EXPECT_EQ(WordOf(trace_->StoodIn(62), 4), 2u);
  // The centre/bass swap: 255 means the device has none.
  BYTE swap = 7;
  // No StandIn covers id 4 here, so the swap starts at 0 and the 1 that was set is held by the
  // driver itself.
  ASSERT_EQ(kvsdk::GetCenterBassSwap(Address(), &swap), 1);
  EXPECT_EQ(swap, 0);
  ASSERT_EQ(kvsdk::SetCenterBassSwap(Address(), 1), 1);
  ASSERT_EQ(kvsdk::GetCenterBassSwap(Address(), &swap), 1);
  EXPECT_EQ(swap, 1) << "kept by the driver";
  // Byte 8 of the configuration record is 0xFF; the call returns 0 and leaves swap at its previous
  // 7.
  trace_->StandIn(4, {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0, 0, 0});
  swap = 7;
  EXPECT_EQ(kvsdk::GetCenterBassSwap(Address(), &swap), 0) << "255: the device has none";
  EXPECT_EQ(swap, 7);
  // Neo:PC centre gain only in mode 2; a failed enable read answers 0.
  trace_->StandIn(38, Record({1, 1}, 16));
  EXPECT_EQ(kvsdk::SetNeoCentreGain(Address(), 0.5f), 0);
  trace_->StandIn(38, Record({1, 2}, 16));
  EXPECT_EQ(kvsdk::SetNeoCentreGain(Address(), 0.5f), 1);
  float gain = 0;
  std::memcpy(&gain, trace_->StoodIn(38).data() + 8, 4);
  EXPECT_EQ(gain, 0.5f);
  // This record is 12 bytes instead of 16, so the enable read fails, and on becomes 0 rather than
  // keeping its 5.
  trace_->StandIn(38, Record({1}, 12));
  DWORD on = 5;
  kvsdk::GetNeoEnable(Address(), &on);
  EXPECT_EQ(on, 0u);
  // The decoder's three parameters travel at bytes 12, 8 and 16.
  trace_->StandIn(1029, Record({1, 2, 0, 0, 0}, 20));
  const DWORD params[3] = {7, 8, 9};
  ASSERT_EQ(kvsdk::SetMatrixDecoderParams(Address(), 1029, params), 1);
  EXPECT_EQ(trace_->StoodIn(1029), Record({1, 2, 8, 7, 9}, 20));
  DWORD read[3] = {};
  ASSERT_EQ(kvsdk::GetMatrixDecoderParams(Address(), 1029, read), 1);
  EXPECT_EQ(read[0], 7u);
  EXPECT_EQ(read[2], 9u);
  // The engine record: the first word set, the rest zero.
  trace_->StandIn(33, Record({9, 9, 9}, 40));
  ASSERT_EQ(kvsdk::SetEngineRecordWord(Address(), 4), 1);
  EXPECT_EQ(trace_->StoodIn(33), Record({4}, 40));
}

}  // namespace
