// The clipboard calls. While a thread has the clipboard open this program
// works on a copy of the machine's clipboard (clipboard_store.h) and puts it
// back at CloseClipboard. Blocks given to SetClipboardData and handed out by
// GetClipboardData belong to the clipboard and are freed at CloseClipboard.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "display/display.h"
#include "user32/clipboard_store.h"
#include "user32/window_station.h"

namespace w32::user {
namespace {

struct Handed {
  HANDLE block = nullptr;
  bool given = false;  // the program's own block from SetClipboardData
};

// This program's side of the open clipboard (one thread of the machine at a time).
struct Session {
  std::mutex lock;
  bool open = false;
  DWORD thread = 0;
  HWND window = nullptr;
  bool changed = false;
  bool screenLooked = false;  // the screen's selection was asked once this open
  ClipboardContent content;
  std::map<UINT, Handed> handed;
};

Session& S() {
  static auto* session = new Session;
  return *session;
}

bool IsText(UINT format) { return format == CF_TEXT || format == CF_OEMTEXT || format == CF_UNICODETEXT; }
size_t UnitOf(UINT format) { return format == CF_UNICODETEXT ? 2 : 1; }

const ClipboardFormat* Find(const ClipboardContent& content, UINT format) {
  for (const ClipboardFormat& f : content.Formats) {
    if (f.Format == format) return &f;
  }
  return nullptr;
}

bool HasText(const ClipboardContent& content) {
  return std::any_of(content.Formats.begin(), content.Formats.end(),
                     [](const ClipboardFormat& f) { return IsText(f.Format); });
}

// The formats put there, then those the system makes from them.
std::vector<UINT> Available(const ClipboardContent& content) {
  std::vector<UINT> formats;
  for (const ClipboardFormat& f : content.Formats) formats.push_back(f.Format);
  if (HasText(content)) {
    for (UINT made : {CF_UNICODETEXT, CF_LOCALE, CF_TEXT, CF_OEMTEXT}) {
      if (Find(content, made) == nullptr) formats.push_back(made);
    }
  }
  return formats;
}

UINT CodePageOf(UINT format) { return format == CF_OEMTEXT ? CP_OEMCP : CP_ACP; }

std::u16string Wide(const ClipboardFormat& text) {
  if (text.Format == CF_UNICODETEXT) {
    std::u16string wide(text.Data.size() / 2, u'\0');
    std::memcpy(wide.data(), text.Data.data(), wide.size() * 2);
    return wide;
  }
  if (text.Data.empty()) return {};
  const int length = static_cast<int>(text.Data.size());
  const int needed = MultiByteToWideChar(CodePageOf(text.Format), 0, text.Data.data(), length, nullptr, 0);
  std::u16string wide(static_cast<size_t>(std::max(needed, 0)), u'\0');
  if (needed > 0) MultiByteToWideChar(CodePageOf(text.Format), 0, text.Data.data(), length, wide.data(), needed);
  return wide;
}

std::string Narrow(const std::u16string& wide, UINT codePage) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(std::max(needed, 0)), '\0');
  if (needed > 0) WideCharToMultiByte(codePage, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  return text;
}

// The bytes a format reads as, made from another text format when needed;
// text with its terminator.
std::optional<std::string> Render(const ClipboardContent& content, UINT format) {
  std::optional<std::string> bytes;
  if (const ClipboardFormat* f = Find(content, format)) {
    bytes = f->Data;
  } else if (format == CF_LOCALE && HasText(content)) {
    const LCID locale = GetSystemDefaultLCID();
    bytes = std::string(reinterpret_cast<const char*>(&locale), sizeof locale);
  } else if (IsText(format)) {
    const ClipboardFormat* source = nullptr;
    for (UINT from : {CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT}) {
      if (source == nullptr) source = Find(content, from);
    }
    if (source == nullptr) return std::nullopt;
    const std::u16string wide = Wide(*source);
    if (format == CF_UNICODETEXT) {
      bytes = std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    } else {
      bytes = Narrow(wide, CodePageOf(format));
    }
  }
  if (bytes && IsText(format)) bytes->append(UnitOf(format), '\0');
  return bytes;
}

// Text up to its first terminator, as Windows reads a text block.
std::string TextOfBlock(UINT format, std::string data) {
  const size_t unit = UnitOf(format);
  for (size_t at = 0; at + unit <= data.size(); at += unit) {
    if (std::all_of(data.begin() + at, data.begin() + at + unit, [](char c) { return c == '\0'; })) {
      data.resize(at);
      return data;
    }
  }
  data.resize(data.size() - data.size() % unit);
  return data;
}

// What the clipboard holds while another client of the screen owns its
// selection: that client's text, or nothing when it gave none in time.
ClipboardContent OverScreen(ClipboardContent content) {
  std::string utf8;
  switch (w32::display::ReadScreenClipboard(content.ScreenClaim, &utf8)) {
    case w32::display::ScreenClipboardRead::Machine:
      return content;
    case w32::display::ScreenClipboardRead::Nothing:
      return ClipboardContent{content.Sequence, 0, 0, {}};
    case w32::display::ScreenClipboardRead::Text:
      break;
  }
  std::u16string wide;
  if (!utf8.empty()) {
    const int length = static_cast<int>(utf8.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    wide.resize(static_cast<size_t>(std::max(needed, 0)));
    if (needed > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
  }
  const std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  return ClipboardContent{content.Sequence, 0, 0, {{CF_UNICODETEXT, TextOfBlock(CF_UNICODETEXT, bytes)}}};
}

// The machine's clipboard text for the screen's other clients, as UTF-8.
bool TextForScreen(std::string* utf8) {
  const std::optional<std::string> wide = Render(ClipboardStoreRead(), CF_UNICODETEXT);
  if (!wide || wide->size() < 2) return false;
  const auto* units = reinterpret_cast<const char16_t*>(wide->data());
  const int length = static_cast<int>(wide->size() / 2 - 1);
  if (length == 0) {
    utf8->clear();
    return true;
  }
  const int needed = WideCharToMultiByte(CP_UTF8, 0, units, length, nullptr, 0, nullptr, nullptr);
  utf8->assign(static_cast<size_t>(std::max(needed, 0)), '\0');
  if (needed > 0) WideCharToMultiByte(CP_UTF8, 0, units, length, utf8->data(), needed, nullptr, nullptr);
  return true;
}

// Under the session's lock.
bool OpenHereLocked() { return S().open && S().thread == GetCurrentThreadId(); }

void FreeHandedLocked(bool givenToo) {
  for (auto it = S().handed.begin(); it != S().handed.end();) {
    if (it->second.given && !givenToo) {
      ++it;
      continue;
    }
    GlobalFree(it->second.block);
    it = S().handed.erase(it);
  }
}

// The open clipboard with the screen's selection looked at, once an open
// (not after this program emptied it: then it is this program's).
void LookAtScreenOnce() {
  ClipboardContent content;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (!OpenHereLocked() || S().screenLooked || S().changed) return;
    content = S().content;
  }
  ClipboardContent seen = OverScreen(std::move(content));  // no lock held: the read may wait
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OpenHereLocked() || S().screenLooked || S().changed) return;
  S().screenLooked = true;
  S().content = std::move(seen);
}

// What a thread sees: the open clipboard, or the machine's with the screen's.
ClipboardContent Visible() {
  LookAtScreenOnce();
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (OpenHereLocked()) return S().content;
  }
  return OverScreen(ClipboardStoreRead());
}

}  // namespace
}  // namespace w32::user

using namespace w32::user;

BOOL OpenClipboard(HWND hWndNewOwner) {
  if (hWndNewOwner != nullptr && !IsWindow(hWndNewOwner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (OpenHereLocked()) {  // again by the thread that has it: the window it is open with changes
      S().window = hWndNewOwner;
      return TRUE;
    }
  }
  const DWORD thread = GetCurrentThreadId();
  if (!ClipboardStoreOpen(thread)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ClipboardContent content = ClipboardStoreRead();
  std::lock_guard<std::mutex> guard(S().lock);
  S().open = true;
  S().thread = thread;
  S().window = hWndNewOwner;
  S().changed = false;
  S().screenLooked = false;
  S().content = std::move(content);
  return TRUE;
}

BOOL CloseClipboard() {
  ClipboardContent content;
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (!OpenHereLocked()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    FreeHandedLocked(true);
    changed = S().changed;
    content = std::move(S().content);
    S().content = {};
    S().open = false;
    S().window = nullptr;
  }
  const DWORD thread = GetCurrentThreadId();
  const uint32_t sequence = changed ? ClipboardStoreWrite(thread, content) : 0;
  ClipboardStoreClose(thread);
  // The screen's other clients see the machine's clipboard from now on.
  if (sequence != 0) {
    if (const uint32_t window = w32::display::ClaimScreenClipboard()) ClipboardStoreClaim(sequence, window);
  }
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OpenHereLocked()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  FreeHandedLocked(true);
  S().content.Formats.clear();
  S().content.Owner = ToHandle(S().window);
  S().changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT uFormat, HANDLE hMem) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OpenHereLocked()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (uFormat == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (hMem == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  const SIZE_T size = GlobalSize(hMem);
  if (size == 0 && GetLastError() == ERROR_INVALID_HANDLE) return nullptr;
  if (size > hostlink::station::kMaxClipboardBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const void* data = GlobalLock(hMem);
  std::string bytes(static_cast<const char*>(data), size);
  GlobalUnlock(hMem);
  if (IsText(uFormat)) bytes = TextOfBlock(uFormat, std::move(bytes));

  ClipboardContent next = S().content;
  auto it = std::find_if(next.Formats.begin(), next.Formats.end(),
                         [uFormat](const ClipboardFormat& f) { return f.Format == uFormat; });
  if (it != next.Formats.end()) {
    it->Data = std::move(bytes);
  } else {
    next.Formats.push_back({uFormat, std::move(bytes)});
  }
  if (!hostlink::station::ClipboardDataFits(next)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  S().content = std::move(next);
  S().changed = true;
  // Blocks handed out before were made from what the clipboard held then.
  FreeHandedLocked(false);
  auto old = S().handed.find(uFormat);
  if (old != S().handed.end() && old->second.block != hMem) GlobalFree(old->second.block);
  S().handed[uFormat] = {hMem, true};
  return hMem;
}

HANDLE GetClipboardData(UINT uFormat) {
  LookAtScreenOnce();
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OpenHereLocked()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto handed = S().handed.find(uFormat);
  if (handed != S().handed.end()) return handed->second.block;
  const std::optional<std::string> bytes = Render(S().content, uFormat);
  if (!bytes) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes->size());
  if (block == nullptr) return nullptr;
  std::memcpy(GlobalLock(block), bytes->data(), bytes->size());
  GlobalUnlock(block);
  S().handed[uFormat] = {block, false};
  return block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  const std::vector<UINT> formats = Available(Visible());
  return std::find(formats.begin(), formats.end(), format) != formats.end() ? TRUE : FALSE;
}

int CountClipboardFormats() { return static_cast<int>(Available(Visible()).size()); }

UINT EnumClipboardFormats(UINT format) {
  LookAtScreenOnce();
  std::vector<UINT> formats;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (!OpenHereLocked()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return 0;
    }
    formats = Available(S().content);
  }
  SetLastError(ERROR_SUCCESS);
  if (format == 0) return formats.empty() ? 0 : formats.front();
  auto it = std::find(formats.begin(), formats.end(), format);
  return it == formats.end() || it + 1 == formats.end() ? 0 : *(it + 1);
}

HWND GetClipboardOwner() {
  const HWND owner = ToHwnd(Visible().Owner);
  return owner != nullptr && IsWindow(owner) ? owner : nullptr;
}

// The display interface reads the machine's clipboard text through this.
extern "C" const bool kestrel_user32_clipboard_text = w32::display::SetClipboardTextSource(&TextForScreen);
