// How a message's parameters cross from one program to another. Most are
// numbers and travel as they are. The system's and the standard controls'
// messages whose parameters point at data have that data copied there (and
// what the window writes copied back), as Windows marshals them; the rest
// that point at data never reach another program: the system ones not
// copied here, and the control classes' own messages with pointers (which
// Windows passes raw, so that any program could make a control read or
// write where it says).
//
// Each kind of crossing is one rule (CrossingRule) that both sides follow:
// the sender packs a send by it, the window's program checks and lays out
// what came by the same rule, and the sender copies back what the rule lets
// come back. The data come from another program: the rule's check is all
// that stands between them and the window.
#pragma once
#include <w32sim/crossing_send.h>
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace w32::user {

struct SentMessage;

enum class Crossing {
  Plain,      // numbers only
  Refused,    // points at data that is not copied
  SetText,    // WM_SETTEXT
  GetText,    // WM_GETTEXT
  CopyData,   // WM_COPYDATA
  InString,   // lParam a string the window reads
  ItemText,   // lParam a buffer for item wParam's text, as long as its length message says
  Line,       // EM_GETLINE: the buffer's first WORD is its size; the line comes back unterminated
  Selection,  // wParam and lParam each a DWORD to fill, or 0
  OutRect,    // lParam a RECT to fill
  InRect,     // lParam a RECT the window reads
  InInts,     // lParam wParam ints the window reads
  OutInts,    // lParam room for wParam ints the window fills
};

// Bounds on what is copied: strings and item texts, and counts of ints.
constexpr size_t kMaxCrossingText = 64u << 10;
constexpr WPARAM kMaxCrossingInts = 1024;
// The most data one station message carries after its record.
size_t MaxCrossingData();

// A send to another program's window as it travels, and what it comes to
// on the sender's side.
using Outgoing = w32sim::CrossingSend;
using Packing = w32sim::CrossingPacked;

// A send as it came to the window's program.
struct Incoming {
  uint64_t WParam;
  int64_t LParam;  // a numbers-only message's lParam; else the sender's flag (or COPYDATASTRUCT's dwData)
  const uint8_t* Data;
  size_t Length;
};

// The payload kind of a rule whose messages never travel.
constexpr uint32_t kNeverTravels = 0xFFFFFFFF;

// One kind of crossing whole: its messages, the payload kind it travels as,
// and its four steps. Fits is checked before Prepare; Unpack runs only
// after the window's program answered a send that Pack made.
struct CrossingRule {
  Crossing Kind;
  const char* Name;
  std::span<const UINT> Messages;  // below WM_USER; Plain has none (it is every other)
  uint32_t Travels;                // hostlink::station::PayloadKind, or kNeverTravels
  // The sender: the record and data for the caller's parameters.
  Packing (*Pack)(WPARAM wParam, LPARAM lParam, Outgoing* out);
  // The window's program: whether what came may be taken (sizes, counts,
  // and data only where the sender had a pointer).
  bool (*Fits)(const Incoming& in);
  // Lays what came out as the window reads it: its lParam, or a Serve that
  // calls the window with memory here and keeps in Back what goes back.
  void (*Prepare)(SentMessage& sent, const Incoming& in);
  // The sender again: what came back into the caller's memory, never more
  // than came nor than the caller's buffer holds; the result bounded alike.
  void (*Unpack)(WPARAM wParam, LPARAM lParam, const Outgoing& sent, const std::vector<uint8_t>& back,
                 LRESULT* result);
};

// Every rule, one per Crossing, in the enum's order.
std::span<const CrossingRule> CrossingRules();
const CrossingRule& RuleOf(Crossing kind);

// The kind of a message (every message from WM_USER up is Plain here; a
// control class refuses its own, by its class record's list).
Crossing CrossingOf(UINT message, WPARAM wParam);

// The four steps for a message, by its rule.
Packing PackCrossing(UINT message, WPARAM wParam, LPARAM lParam, Outgoing* out);
// Sets `sent`'s message, numbers and data from what came; false (nothing
// taken) when the message may not come with that payload kind or those data.
bool TakeCrossing(UINT message, uint32_t payloadKind, uint64_t wParam, int64_t lParam, const uint8_t* data,
                  size_t length, SentMessage& sent);
// How much of the served message's Back goes with its answer.
size_t AnswerLength(const SentMessage& sent);
void UnpackCrossing(UINT message, WPARAM wParam, LPARAM lParam, const Outgoing& sent, const std::vector<uint8_t>& back,
                    LRESULT* result);

}  // namespace w32::user
