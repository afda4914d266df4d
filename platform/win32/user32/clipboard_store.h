// The machine's one clipboard as the window station keeps it: which thread
// has it open and what it holds. In this process, or in kestrel-host once the
// program joined the machine's window station, so that every program sees
// one clipboard. The clipboard calls (clipboard.cpp) work on a copy while open.
#pragma once
#include <hostlink/clipboard_data.h>
#include <windows.h>

namespace w32::user {

using ClipboardContent = hostlink::station::ClipboardData;
using ClipboardFormat = hostlink::station::ClipboardFormatData;

// False while another thread (of this or another program) has it open.
bool ClipboardStoreOpen(DWORD threadId);
void ClipboardStoreClose(DWORD threadId);
ClipboardContent ClipboardStoreRead();
// The thread that has it open replaces what it holds: the new sequence (0: refused).
uint32_t ClipboardStoreWrite(DWORD threadId, const ClipboardContent& content);
// The screen's selection window that claimed the content of `sequence`
// (kept only while that content is still the clipboard's).
void ClipboardStoreClaim(uint32_t sequence, uint32_t screenWindow);

}  // namespace w32::user
