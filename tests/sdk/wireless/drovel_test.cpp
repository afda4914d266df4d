// The engine object's own rules: stream format from the output settings,
// model-code comparison, and its session list as notifications change it.
#include "sdk/wireless/drovel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kvwireless::CDrovel;
using kvwireless::ClientEntry;
using kvwireless::SessionRecord;

TEST(DrovelRulesTest, StreamFormatFollowsOutputAndSpeakers) {
  struct Case {
    uint8_t output, speakers;
    uint16_t format, channels;
    uint32_t rate;
  } cases[] = {
      {16, 6, 1, 2, 48000}, {32, 5, 1, 2, 48000}, {0, 5, 0, 4, 48000}, {0, 3, 0, 4, 48000},
      {0, 6, 0, 6, 48000},  {2, 1, 0, 2, 44100},  {1, 8, 0, 2, 48000},
  };
  // From the cases: output 16 or 32 gives format 1 with 2 channels; output 0 gives 6 channels for
  // 6 speakers and 4 for 5 or 3; output 2 gives 44100; output 1 with 8 speakers gives 2 channels.
  // Every case is 16-bit.
  for (const Case& c : cases) {
    kvwireless::StreamFormatRecord f = kvwireless::StreamFormatFor(c.output, c.speakers);
    EXPECT_EQ(f.format, c.format) << int{c.output} << "/" << int{c.speakers};
    EXPECT_EQ(f.channels, c.channels) << int{c.output} << "/" << int{c.speakers};
    EXPECT_EQ(f.rate, c.rate) << int{c.output} << "/" << int{c.speakers};
    EXPECT_EQ(f.bitsPerSample, 16u);
  }
}

TEST(DrovelRulesTest, ModelCodesDifferByKind) {
  struct Case {
    uint32_t w1;
    const char* code;
    uint32_t w2;
    const char* other;
    bool differs;
  } cases[] = {
      {1, "ABCD-123", 1, "ABCDE123", true},  // one dashed, one plain
      {1, "ABCDE123", 1, "XYZWV999", false}, // plain: only word 1 counts
      {1, "ABCDE123", 2, "ABCDE123", true},
      {1, "ABCD-123", 2, "ABCD-123", false}, // dashed: only the code counts
      {1, "ABCD-123", 1, "ABCD-124", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kvwireless::ModelCodeDiffers(c.w1, c.code, c.w2, c.other), c.differs) << c.code << " " << c.other;
}

// Shared with Callback: every listing's entry count in order, and a copy of the last listing.
std::vector<int> g_counts;
std::vector<ClientEntry> g_last;

// Only types 1 and 2 carry a listing: value is the entry count and data the entries, copied so the
// test can read them after the call returns.
void Callback(int type, void* data, INT_PTR value) {
  if (type != 1 && type != 2) return;
  g_counts.push_back(static_cast<int>(value));
  auto* entries = static_cast<ClientEntry*>(data);
  g_last.assign(entries, entries + value);
}

// Records differ only in the last address byte, which also names them. Text A is filled to the end
// with no terminator to test how the engine cuts it.
SessionRecord Record(uint8_t last, const char* owner = "") {
  SessionRecord r{};
  r.address[5] = last;
  std::snprintf(r.name, sizeof r.name, "Speaker %d", last);
  std::strncpy(r.owner, owner, sizeof r.owner - 1);
  std::memset(r.textA, 'a', sizeof r.textA);  // a full 32-byte text A
  r.wordB = 7;
  r.modelWord2 = 22;
  r.modelWord3 = 33;
  return r;
}

// Listings, the selection and session opening are driven here only by notifications, and the
// selection is followed by device through removals.
TEST(DrovelSessionListTest, NotificationsKeepTheListAndTheSelection) {
  g_counts.clear();
  CDrovel engine(KV_CATEGORY_AIRLUME, nullptr);
  ASSERT_EQ(engine.Initialize(nullptr, Callback), 1);
  engine.Stop();  // the list works without the session layer
  ASSERT_EQ(engine.Initialize(nullptr, Callback), 1);
  for (uint8_t last : {1, 2, 3}) {
    SessionRecord r = Record(last, last == 2 ? "OTHER-PC" : "");
    // Three devices are added; device 2 is held by another PC.
    CDrovel::OnProtocolNotify(kvwireless::kNotifyDeviceChanged, &r, &engine);
  }
  SessionRecord again = Record(1);
  // Device 1 arrives again and is updated in place, so the last listing still has 3 entries.
  CDrovel::OnProtocolNotify(kvwireless::kNotifyDeviceChanged, &again, &engine);
  EXPECT_EQ(g_counts, (std::vector<int>{1, 2, 3, 3})) << "every callback carries every record";
  ASSERT_EQ(g_last.size(), 3u);
  EXPECT_STREQ(g_last[2].name, "Speaker 3");
  EXPECT_EQ(g_last[2].wordB, 7);
  EXPECT_EQ(g_last[2].modelWord3, 33u);
  EXPECT_EQ(g_last[2].textA[32], 0) << "text A never runs past its 32 bytes";

  EXPECT_EQ(engine.OpenSession(1), 0) << "another PC streams to it";
  // Index 7 is past the three-entry list and is refused.
  EXPECT_EQ(engine.OpenSession(7), 0);

  uint8_t accepted[64] = {};
  // The notification names the device by address byte 5, so device 3 becomes selected at index 2.
  accepted[5] = 3;
  CDrovel::OnProtocolNotify(kvwireless::kNotifyStreamAccepted, accepted, &engine);
  ASSERT_EQ(engine.SelectedSession(), 2);
  EXPECT_EQ(engine.OpenSession(0), 1) << "streaming already";

  uint8_t removed[64] = {};
  removed[5] = 1;
  // Removing device 1 moves device 3 to index 1, and the selection moves with it.
  CDrovel::OnProtocolNotify(kvwireless::kNotifyDeviceRemoved, removed, &engine);
  EXPECT_EQ(engine.SelectedSession(), 1) << "the same device stays selected";
  EXPECT_EQ(engine.FindSession(accepted), 1);
  EXPECT_EQ(g_counts.back(), 2);

  uint8_t closed[64] = {};
  closed[5] = 3;
  closed[11] = 0x44;
  // Closing device 3's stream clears the selection.
  CDrovel::OnProtocolNotify(kvwireless::kNotifyStreamClosed, closed, &engine);
  EXPECT_EQ(engine.SelectedSession(), -1);

  // The selected device itself goes: nothing stays selected (not the
  // device that moved into its place, nor a place past the list).
  CDrovel::OnProtocolNotify(kvwireless::kNotifyStreamAccepted, accepted, &engine);
  ASSERT_EQ(engine.SelectedSession(), 1);
  // The removal names the selected device itself.
  CDrovel::OnProtocolNotify(kvwireless::kNotifyDeviceRemoved, accepted, &engine);
  EXPECT_EQ(g_counts.back(), 1);
  EXPECT_EQ(engine.SelectedSession(), -1);
}

}  // namespace
