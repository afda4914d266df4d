// The rules by which each kind of message crosses from one program's send to
// another program's window, walked kind by kind: a well-formed send of each
// kind is packed, taken by the window's program, served, and what the window
// wrote comes back into the sender's memory; data one byte past the most the
// kind takes, or one short of the least, are refused; each kind's messages
// are taken with their own payload kind only. A kind without a row here
// fails the walk.
#include <gtest/gtest.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <w32sim/crossing.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "tests/support/user_fixture.h"

namespace {

namespace st = hostlink::station;
using w32sim::CrossingPacked;
using w32sim::CrossingSend;

constexpr UINT kNumbers = WM_USER + 7;
constexpr UINT kGetRect = 0x00B2, kSetRect = 0x00B3, kGetLine = 0x00C4, kSetTabStops = 0x00CB;  // EM_
constexpr UINT kGetSelItems = 0x0191;                                                          // LB_
constexpr size_t kOneMessage = hostlink::wire::kMaxBody - sizeof(st::MessageBody);
constexpr size_t kText = 64u << 10;

std::string Bytes(const void* data, size_t size) { return {static_cast<const char*>(data), size}; }

class CrossingRulesTest : public ktest::UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    window_ = MakeWindow("probe", WS_OVERLAPPED, nullptr,
                         [this](HWND, UINT m, WPARAM w, LPARAM l) { return Probe(m, w, l); });
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(DestroyWindow(window_));
    UserTest::TearDown();
  }

  // The window: reads what each message points at into read_, and writes
  // known values where one points at room.
  std::optional<LRESULT> Probe(UINT message, WPARAM wParam, LPARAM lParam) {
    auto* chars = reinterpret_cast<char*>(lParam);
    switch (message) {
      case kNumbers:
        read_ = std::to_string(wParam) + "," + std::to_string(lParam);
        return 42;
      case WM_SETTEXT:
      case CB_ADDSTRING:
        read_ = chars;
        return static_cast<LRESULT>(read_.size());
      case WM_GETTEXT: {
        const size_t n = std::min<size_t>(wParam - 1, 7);
        std::memcpy(chars, "caption", n);
        chars[n] = '\0';
        return static_cast<LRESULT>(n);
      }
      case WM_COPYDATA: {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        read_ = std::to_string(copy->dwData) + ":" + Bytes(copy->lpData, copy->cbData);
        return 1;
      }
      case CB_GETLBTEXTLEN: return 4;
      case CB_GETLBTEXT: std::strcpy(chars, "beta"); return 4;
      case kGetLine: {
        WORD size;
        std::memcpy(&size, chars, sizeof size);
        const size_t n = std::min<size_t>(size, 6);
        std::memcpy(chars, "linear", n);
        return static_cast<LRESULT>(n);
      }
      case EM_GETSEL:
        *reinterpret_cast<DWORD*>(wParam) = 3;
        *reinterpret_cast<DWORD*>(lParam) = 7;
        return MAKELONG(3, 7);
      case kGetRect: *reinterpret_cast<RECT*>(lParam) = RECT{1, 2, 3, 4}; return 0;
      case kSetRect: read_ = Bytes(chars, sizeof(RECT)); return 0;
      case kSetTabStops: read_ = Bytes(chars, wParam * sizeof(int)); return TRUE;
      case kGetSelItems: {
        const int items[] = {9, 8, 7};
        const size_t n = std::min<size_t>(wParam, 3);
        std::memcpy(chars, items, n * sizeof(int));
        return static_cast<LRESULT>(n);
      }
      default: return std::nullopt;
    }
  }

  bool Serve(UINT message, const CrossingSend& send, LRESULT* result, std::vector<uint8_t>* back) {
    read_.clear();
    return w32sim::ServeCrossingSend(window_, message, send, result, back);
  }
  bool Taken(UINT message, const CrossingSend& send) {
    LRESULT result;
    std::vector<uint8_t> back;
    return Serve(message, send, &result, &back);
  }

  HWND window_ = nullptr;
  std::string read_;
};

TEST_F(CrossingRulesTest, EveryKindRoundTripsAndRefusesDataItDoesNotTake) {
  char caption[5], item[16], line[8];
  DWORD from = 0, to = 0;
  RECT filled{}, given{5, 6, 7, 8};
  int stops[3] = {10, 20, 30}, selected[2] = {};
  const char* text = "hello";
  COPYDATASTRUCT copy{0x55, 3, const_cast<char*>("abc")};
  const WORD lineSize = 3;

  struct Row {
    const char* kind;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;                // the sender's memory
    LRESULT result;               // as the sender gets it
    size_t least, most;           // the data the kind takes for this send
    bool pointerOnly;             // data only where the sender had a pointer
    std::function<void()> check;  // what the window read, and what came back
  };
  const Row rows[] = {
      {"Plain", kNumbers, 3, 0x1234567890, 42, 0, 0, false, [&] { EXPECT_EQ(read_, "3,78187493520"); }},
      {"Refused", WM_GETMINMAXINFO, 0, 0x10, 0, 0, 0, false, {}},
      {"SetText", WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), 5, 0, kOneMessage, false,
       [&] { EXPECT_EQ(read_, "hello"); }},
      {"GetText", WM_GETTEXT, sizeof caption, reinterpret_cast<LPARAM>(caption), 4, 0, 0, false,
       [&] { EXPECT_STREQ(caption, "capt"); }},
      {"CopyData", WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), 1, 0, kOneMessage, false,
       [&] { EXPECT_EQ(read_, "85:abc"); }},
      {"InString", CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text), 5, 0, kText, true,
       [&] { EXPECT_EQ(read_, "hello"); }},
      {"ItemText", CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item), 4, 0, 0, false,
       [&] { EXPECT_STREQ(item, "beta"); }},
      {"Line", kGetLine, 0, reinterpret_cast<LPARAM>(line), 3, sizeof(WORD), sizeof(WORD), false,
       [&] { EXPECT_EQ(Bytes(line, 3), "lin"); }},
      {"Selection", EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to), MAKELONG(3, 7), 0, 0,
       false,
       [&] {
         EXPECT_EQ(from, 3u);
         EXPECT_EQ(to, 7u);
       }},
      {"OutRect", kGetRect, 0, reinterpret_cast<LPARAM>(&filled), 0, 0, 0, false,
       [&] {
         const RECT expected{1, 2, 3, 4};
         EXPECT_TRUE(EqualRect(&filled, &expected));
       }},
      {"InRect", kSetRect, 0, reinterpret_cast<LPARAM>(&given), 0, sizeof(RECT), sizeof(RECT), true,
       [&] { EXPECT_EQ(read_, Bytes(&given, sizeof given)); }},
      {"InInts", kSetTabStops, 3, reinterpret_cast<LPARAM>(stops), TRUE, sizeof stops, sizeof stops, true,
       [&] { EXPECT_EQ(read_, Bytes(stops, sizeof stops)); }},
      {"OutInts", kGetSelItems, 2, reinterpret_cast<LPARAM>(selected), 2, 0, 0, false,
       [&] {
         EXPECT_EQ(selected[0], 9);
         EXPECT_EQ(selected[1], 8);
       }},
  };

  // Every kind has its row, and each of its messages is of that kind only.
  std::set<std::string> rowKinds;
  for (const Row& row : rows) rowKinds.insert(row.kind);
  const std::vector<w32sim::CrossingKind> kinds = w32sim::CrossingKinds();
  ASSERT_EQ(kinds.size(), std::size(rows));
  for (const w32sim::CrossingKind& kind : kinds) {
    EXPECT_TRUE(rowKinds.count(kind.Name) != 0) << "no row for the kind " << kind.Name;
    for (UINT message : kind.Messages) EXPECT_EQ(w32sim::CrossingKindOf(message, 0), kind.Name) << message;
  }

  const uint32_t payloadKinds[] = {st::NoPayload, st::Text, st::CopyData, st::GetText, st::FindChild,
                                   st::Marshalled, 99};
  std::string past;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    ASSERT_EQ(w32sim::CrossingKindOf(row.message, row.wParam), row.kind);
    std::memcpy(line, &lineSize, sizeof lineSize);
    CrossingSend send;
    const CrossingPacked packed = w32sim::PackCrossingSend(row.message, row.wParam, row.lParam, &send);
    if (std::string(row.kind) == "Refused") {
      EXPECT_EQ(packed, CrossingPacked::Refused);
      for (uint32_t kind : payloadKinds) {
        send.PayloadKind = kind;
        EXPECT_FALSE(Taken(row.message, send)) << "as payload kind " << kind;
      }
      continue;
    }
    ASSERT_EQ(packed, CrossingPacked::Send);

    // There and back.
    LRESULT result = -99;
    std::vector<uint8_t> back;
    ASSERT_TRUE(Serve(row.message, send, &result, &back));
    w32sim::UnpackCrossingSend(row.message, row.wParam, row.lParam, send, back, &result);
    EXPECT_EQ(result, row.result);
    row.check();

    // Its own payload kind only.
    for (uint32_t kind : payloadKinds) {
      CrossingSend other = send;
      other.PayloadKind = kind;
      EXPECT_EQ(Taken(row.message, other), kind == send.PayloadKind) << "as payload kind " << kind;
    }
    // As much data as it takes, and not a byte more or less (where a kind
    // takes a whole station message, it is served a string's length: a
    // whole message costs more to fill than it tells).
    CrossingSend sized = send;
    for (size_t size : {row.least, std::min(row.most, kText)}) {
      sized.Data.assign(size, 'a');
      EXPECT_TRUE(Taken(row.message, sized)) << size << " bytes";
    }
    past.resize(row.most + 1, 'a');  // one buffer, filled once, for every row
    sized.Data = std::move(past);
    EXPECT_FALSE(Taken(row.message, sized)) << "one byte more than " << row.most;
    past = std::move(sized.Data);
    if (row.least > 0) {
      sized.Data.assign(row.least - 1, 'a');
      EXPECT_FALSE(Taken(row.message, sized)) << "one byte less than " << row.least;
    }
    if (row.pointerOnly) {
      sized.Data.assign(row.most, 'a');
      sized.LParam = 0;
      EXPECT_FALSE(Taken(row.message, sized)) << "data where the sender had no pointer";
    }
  }
}

// Bounds that hold within what a kind takes: a text is cut to what the
// station keeps of a title, counts past their bounds are refused on either
// side, and a send with no room to fill is answered without travelling.
TEST_F(CrossingRulesTest, CountsAndTextsAreHeldToTheirBounds) {
  CrossingSend send;
  const std::string longTitle(st::kMaxTitle + 10, 't');
  ASSERT_EQ(w32sim::PackCrossingSend(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longTitle.c_str()), &send),
            CrossingPacked::Send);
  EXPECT_EQ(send.Data.size(), st::kMaxTitle);
  send.Data = longTitle;  // a sender that did not cut it
  ASSERT_TRUE(Taken(WM_SETTEXT, send));
  EXPECT_EQ(read_.size(), st::kMaxTitle);

  const std::string longString(kText + 1, 's');
  EXPECT_EQ(w32sim::PackCrossingSend(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longString.c_str()), &send),
            CrossingPacked::Refused);

  std::vector<int> stops(1025, 8);
  EXPECT_EQ(w32sim::PackCrossingSend(kSetTabStops, stops.size(), reinterpret_cast<LPARAM>(stops.data()), &send),
            CrossingPacked::Refused);
  EXPECT_EQ(w32sim::PackCrossingSend(kSetTabStops, 2, 0, &send), CrossingPacked::Refused) << "a count with no ints";
  EXPECT_FALSE(Taken(kSetTabStops, CrossingSend{st::Marshalled, stops.size(), 1, Bytes(stops.data(), 1025 * 4)}));

  // Room for more ints than an answer carries: the sender asks for what fits; more is refused there.
  std::vector<int> room(st::kMaxReplyData);
  ASSERT_EQ(w32sim::PackCrossingSend(kGetSelItems, room.size(), reinterpret_cast<LPARAM>(room.data()), &send),
            CrossingPacked::Send);
  EXPECT_EQ(send.WParam, st::kMaxReplyData / sizeof(int));
  EXPECT_TRUE(Taken(kGetSelItems, send));
  ++send.WParam;
  EXPECT_FALSE(Taken(kGetSelItems, send));

  // Buffers to fill need one.
  EXPECT_EQ(w32sim::PackCrossingSend(kGetLine, 0, 0, &send), CrossingPacked::Refused);
  EXPECT_EQ(w32sim::PackCrossingSend(kGetSelItems, 2, 0, &send), CrossingPacked::Refused);
  char none[1];
  EXPECT_EQ(w32sim::PackCrossingSend(WM_GETTEXT, 0, reinterpret_cast<LPARAM>(none), &send), CrossingPacked::Answered);
  EXPECT_EQ(w32sim::PackCrossingSend(WM_GETTEXT, 8, 0, &send), CrossingPacked::Answered);
  // A device event with a record never travels; one without is a number.
  EXPECT_EQ(w32sim::CrossingKindOf(WM_DEVICECHANGE, 0x8000), "Refused");
  EXPECT_EQ(w32sim::CrossingKindOf(WM_DEVICECHANGE, 0x0007), "Plain");
}

}  // namespace
