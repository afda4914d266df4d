// The machine's one clipboard as the window station keeps it: who has it
// open and what it holds. In this process, or in kestrel-host once the
// program joined the machine's window station, so every program sees one
// clipboard. The clipboard calls (clipboard.cpp) work on a copy while open.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace w32::user {

// What one clipboard may hold, whoever put it there (the host checks again).
inline constexpr size_t kClipboardByteLimit = 1 << 20;
inline constexpr size_t kClipboardFormatLimit = 32;

struct ClipboardFormat {
  UINT format = 0;
  std::string data;  // text formats without their terminator
};

struct ClipboardContent {
  uint64_t sequence = 0;  // grows with every change of the machine's clipboard
  uint32_t owner = 0;     // the window EmptyClipboard made its owner
  // The screen's claim of the selection for this content (the X window that
  // claimed it), so a program tells its machine's data from another X client's.
  uint32_t screenClaim = 0;
  std::vector<ClipboardFormat> formats;
};

// Sizes and counts within the limits above.
bool ClipboardContentFits(const ClipboardContent& content);

// False while another thread (of this or another program) has it open.
bool ClipboardStoreOpen(DWORD threadId);
void ClipboardStoreClose(DWORD threadId);
ClipboardContent ClipboardStoreRead();
// The thread that has it open replaces what it holds; the new sequence.
uint64_t ClipboardStoreWrite(DWORD threadId, const ClipboardContent& content);
// The claim of the screen's selection for the content of `sequence` (kept
// only while that content is still the clipboard's).
void ClipboardStoreClaim(uint64_t sequence, uint32_t screenWindow);

}  // namespace w32::user
