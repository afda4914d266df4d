// How a message's parameters cross from one program to another. Most are
// numbers and travel as they are. The system's and the standard controls'
// messages whose parameters point at data have that data copied there (and
// what the window writes copied back), as Windows marshals them; the rest
// that point at data never reach another program: the system ones not
// copied here, and the control classes' own messages with pointers (which
// Windows passes raw, so that any program could make a control read or
// write where it says).
#pragma once
#include <windows.h>

#include <string>

namespace w32::user {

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

// For messages below WM_USER (the system's and the standard controls').
Crossing CrossingOf(UINT message, WPARAM wParam);
// The message that answers the length of an ItemText message's item.
UINT ItemLengthMessage(UINT message);
// A control class's own message (WM_USER and up) that points at data.
bool RefusedForClass(const std::string& className, UINT message);

// Bounds on what is copied: strings and item texts, and counts of ints.
constexpr size_t kMaxCrossingText = 64u << 10;
constexpr WPARAM kMaxCrossingInts = 1024;

}  // namespace w32::user
