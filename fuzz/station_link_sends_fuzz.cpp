// What another program's send brings to this program's windows, and what
// its answer brings back, through the cross-program message rules: the
// input names a window (a plain one, an edit, a combo box), one of the
// messages the rules know, the record's payload kind, wParam and lParam,
// and its data; the window's program takes or refuses it as it would from
// the station and serves what it takes. Then the same bytes come back as
// the answer to this program's own send of that message, into memory sized
// as its caller sized it. Nothing may be read or written past what either
// side holds, and no answer carries more than a reply may. A send of the
// window-call kind is a call on the window (SetForegroundWindow, SetWindowPos)
// with its record, checked and run as it would be from another program.
#include <hostlink/station_wire.h>
#include <w32sim/crossing.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"

namespace st = hostlink::station;

namespace {

const std::vector<UINT>& Messages() {
  static const std::vector<UINT> messages = [] {
    std::vector<UINT> all = {WM_NULL, WM_USER + 1, st::ForegroundCall, st::PositionCall};
    for (const w32sim::CrossingKind& kind : w32sim::CrossingKinds()) {
      all.insert(all.end(), kind.Messages.begin(), kind.Messages.end());
    }
    return all;
  }();
  return messages;
}

template <typename T>
T Take(const uint8_t*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// This program's own send of the message, answered with `back`: the caller's
// memory is as large as the message says it is, and no larger.
void Unpack(UINT message, uint8_t size, const std::vector<uint8_t>& back, LRESULT result) {
  const WPARAM count = size % 64 + 1;
  const std::string kind = w32sim::CrossingKindOf(message, count);
  size_t room = 0;
  if (kind == "GetText") room = count;
  if (kind == "Line") room = std::max<size_t>(count, sizeof(WORD));
  if (kind == "ItemText") room = 64u << 10;  // as long as the item's length said, at most a text's bound
  if (kind == "Selection") room = sizeof(DWORD);
  if (kind == "OutRect") room = sizeof(RECT);
  if (kind == "OutInts") room = count * sizeof(int);
  if (room == 0) return;
  std::vector<char> memory(room, 0);
  DWORD other = 0;
  if (kind == "Line") {
    const WORD lineSize = static_cast<WORD>(count);
    std::memcpy(memory.data(), &lineSize, sizeof lineSize);
  }
  const WPARAM wParam = kind == "Selection" ? reinterpret_cast<WPARAM>(&other) : count;
  const LPARAM lParam = reinterpret_cast<LPARAM>(memory.data());
  w32sim::CrossingSend send;
  if (w32sim::PackCrossingSend(message, wParam, lParam, &send) != w32sim::CrossingPacked::Send) return;
  w32sim::UnpackCrossingSend(message, wParam, lParam, send, back, &result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  constexpr size_t kHead = 1 + 2 + 1 + 8 + 8 + 1 + 8;
  if (size < kHead) return 0;
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "CrossingTarget";
    return RegisterClassA(&wc) != 0;
  }();
  if (!registered) std::abort();
  HWND top = CreateWindowExA(0, "CrossingTarget", "target", WS_OVERLAPPED, 0, 0, 100, 80, nullptr, nullptr, nullptr,
                             nullptr);
  HWND edit = CreateWindowExA(0, "Edit", "some text\r\nsecond line", WS_CHILD | ES_MULTILINE, 0, 0, 80, 40, top,
                              reinterpret_cast<HMENU>(1), nullptr, nullptr);
  HWND combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWN, 0, 40, 80, 60, top,
                               reinterpret_cast<HMENU>(2), nullptr, nullptr);
  if (top == nullptr || edit == nullptr || combo == nullptr) std::abort();
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha"));
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("beta"));

  const uint8_t* at = data;
  const HWND targets[] = {top, edit, combo};
  const HWND target = targets[Take<uint8_t>(at) % 3];
  const UINT message = Messages()[Take<uint16_t>(at) % Messages().size()];
  w32sim::CrossingSend send;
  send.PayloadKind = Take<uint8_t>(at);
  send.WParam = Take<uint64_t>(at);
  send.LParam = Take<int64_t>(at);
  const uint8_t count = Take<uint8_t>(at);
  const LRESULT answer = Take<int64_t>(at);
  send.Data.assign(reinterpret_cast<const char*>(at), size - kHead);

  LRESULT result = 0;
  std::vector<uint8_t> back;
  if (w32sim::ServeCrossingSend(target, message, send, &result, &back) && back.size() > st::kMaxReplyData) {
    std::abort();  // an answer larger than a reply carries
  }
  // The station passes no answer longer than a reply carries.
  const std::vector<uint8_t> replied(send.Data.begin(),
                                     send.Data.begin() + std::min<ptrdiff_t>(send.Data.size(), st::kMaxReplyData));
  Unpack(message, count, replied, answer);
  DestroyWindow(top);
  return 0;
}
