// The feature-interface test fixture.
#include "tests/sdk/core/feature_fixture.h"

#include <cstring>

namespace sdktest {
namespace {
// The named values (the client-window list a notice walks, stored switches)
// are checked through the values themselves.
constexpr ULONG kNamedValueId = 106;
}  // namespace

// Takes `first` by value and appends to that copy, so the caller's vector is untouched and the
// result keeps `first`'s entries ahead of `then`'s.
std::vector<Expected> Chain(std::vector<Expected> first, const std::vector<Expected>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Copies each word in native byte order to offset 4 × its index in a zero-filled record, so
// `bytes` must be at least four times the word count; e.g. Words({1, 2}, 12) gives 12 bytes whose
// third word is 0.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, size_t bytes) {
  std::vector<uint8_t> record(bytes, 0);
  size_t at = 0;
  for (uint32_t w : words) std::memcpy(record.data() + (at++) * 4, &w, 4);
  return record;
}

// Returns 0 when the four bytes at `offset` would run past the record, so a short record reads as
// zero words; e.g. a 6-byte record at offset 4 gives 0.
uint32_t WordAt(const std::vector<uint8_t>& record, size_t offset) {
  uint32_t w = 0;
  if (offset + 4 <= record.size()) std::memcpy(&w, record.data() + offset, 4);
  return w;
}

void FeatureTest::SetUp() {
  SdkTest::SetUp();
  device_ = CreateDevice();
  category_ = DevCtrlCategory(device_);
  instance_ = FirstInstance(category_);
  window_ = MakeWindow("client");
  // The instance must exist first, and the category and device are kept so TearDown can release
  // them in the reverse order.
  instance_->RegisterClientWindow(window_);  // before the audio object, which takes it as its own window
  audio_ = AudioOf(instance_);
  trace_ = std::make_unique<RequestTrace>(machine_.AdapterDevice()->DriverObject);
  // Drains the notices that opening the tree queued, so the first case starts with an empty queue.
  Notices();
}

void FeatureTest::TearDown() {
  // Feature interfaces go first, before the audio object they were queried from, then the rest in
  // the reverse order of SetUp.
  for (IUnknown* held : held_) held->Release();
  held_.clear();
  trace_.reset();
  DestroyWindow(window_);
  if (audio_ != nullptr) audio_->Release();
  instance_->Release();
  category_->Release();
  device_->Release();
  SdkTest::TearDown();
}

int FeatureTest::RowNamed(const char* name) {
  for (int row = 0; row < kvsdk::kFeatureRows; ++row) {
    if (std::strcmp(kvsdk::kFeatureTable[row].name, name) == 0) return row;
  }
  // Records a non-fatal failure and falls back to row 0, so the caller still indexes a real table
  // row.
  ADD_FAILURE() << "no feature row " << name;
  return 0;
}

void FeatureTest::ExpectTraces(const std::vector<TraceCase>& cases) {
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are drained before the call, so a case sees only the requests and notices made by its
    // own call.
    trace_->Take();
    Notices();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(Notices(), c.notices);
    std::vector<TracedRequest> made;
    for (TracedRequest& r : trace_->Take(KV_CATEGORY_DEVCTRL)) {
      if (r.id != kNamedValueId) made.push_back(std::move(r));
    }
    EXPECT_EQ(made.size(), c.requests.size());
    for (size_t i = 0; i < made.size() && i < c.requests.size(); ++i) {
      const Expected& e = c.requests[i];
      // Each request maps to 'G', 'S' or '?' and is compared with the kind letter of the expected
      // entry.
      EXPECT_EQ(made[i].IsGet() ? 'G' : made[i].IsSet() ? 'S' : '?', e.kind) << "request " << i;
      EXPECT_EQ(made[i].id, e.id) << "request " << i;
      const std::vector<uint8_t>& record = made[i].sent;
      // Only the leading words an entry lists are compared; later words are not checked, and words
      // past the record's end read as 0.
      for (size_t w = 0; w < e.words.size(); ++w) {
        EXPECT_EQ(WordAt(record, w * 4), e.words[w]) << "request " << i << " word " << w;
      }
    }
  }
}

std::vector<WPARAM> FeatureTest::Notices() {
  std::vector<WPARAM> codes;
  MSG message;
  // Drains the thread's whole queue and keeps only notices for the client window, so other
  // messages are dropped.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_KVI_NOTIFY && message.hwnd == window_) codes.push_back(message.wParam);
  }
  return codes;
}

}  // namespace sdktest
