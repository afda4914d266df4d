// The rules by which a message's data cross from one program's send to
// another program's window, tried within one program, with no station
// between: for tests and fuzzing of the rules themselves. A send travels as
// a station record's payload kind, wParam and lParam, and the data after it
// (hostlink/station_wire.h).
#pragma once
#include <w32sim/crossing_send.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace w32sim {

// One kind of crossing: its name, the payload kind it travels as
// (0xFFFFFFFF: never), and its messages below WM_USER (none for the kind of
// every other message, numbers only).
struct CrossingKind {
  std::string Name;
  uint32_t PayloadKind;
  std::vector<UINT> Messages;
};
std::vector<CrossingKind> CrossingKinds();
// The kind's name for a message.
std::string CrossingKindOf(UINT message, WPARAM wParam);

// The sender: how a send of the message to another program's window travels.
CrossingPacked PackCrossingSend(UINT message, WPARAM wParam, LPARAM lParam, CrossingSend* send);
// The window's program: takes `send` for `window` (a window of the calling
// thread) as it would from another program, and serves it on this thread;
// false when it is refused. *result and *back: the answer and what goes back
// with it. A send of payload kind WindowCall is a window call, `message` its kind.
bool ServeCrossingSend(HWND window, UINT message, const CrossingSend& send, LRESULT* result,
                       std::vector<uint8_t>* back);
// The sender again: what came back copied into its memory, *result bounded to it.
void UnpackCrossingSend(UINT message, WPARAM wParam, LPARAM lParam, const CrossingSend& send,
                        const std::vector<uint8_t>& back, LRESULT* result);

}  // namespace w32sim
