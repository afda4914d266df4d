// Which messages point at data, and how that data crosses between programs:
// one rule per kind, followed by the sender and by the window's program.
#include "user32/cross_program_messages.h"

#include <hostlink/station_wire.h>
#include <hostlink/wire.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "user32/message_queue.h"
#include "user32/window_station.h"

namespace w32::user {
namespace {

namespace st = hostlink::station;

// ---- The messages of each kind (below WM_USER) ----

// The system's records, made by the system for the window itself, and
// pointers that mean something only in the window's own program.
constexpr UINT kRefusedMessages[] = {
    WM_CREATE,
    WM_NCCREATE,
    WM_GETMINMAXINFO,
    WM_NCCALCSIZE,
    WM_WINDOWPOSCHANGING,
    WM_WINDOWPOSCHANGED,
    WM_DRAWITEM,
    0x002C,  // WM_MEASUREITEM
    0x002D,  // WM_DELETEITEM
    0x0039,  // WM_COMPAREITEM
    WM_NOTIFY,
    0x0053,  // WM_HELP
    WM_STYLECHANGING,
    WM_STYLECHANGED,
    WM_GETDLGCODE,  // lParam the message being asked about
    0x0213,         // WM_NEXTMENU
    0x0214,         // WM_SIZING
    WM_MOVING,
    0x0220,  // WM_MDICREATE
    0x00BC,  // EM_SETHANDLE: memory of the edit's own program
    0x00D0,  // EM_SETWORDBREAKPROC: code to call
    0x0164,  // CB_GETCOMBOBOXINFO
};
constexpr UINT kSetTextMessages[] = {WM_SETTEXT};
constexpr UINT kGetTextMessages[] = {WM_GETTEXT};
constexpr UINT kCopyDataMessages[] = {WM_COPYDATA};
constexpr UINT kInStringMessages[] = {
    0x001A,  // WM_SETTINGCHANGE: the section's name, or null
    0x001B,  // WM_DEVMODECHANGE
    EM_REPLACESEL,
    CB_ADDSTRING,
    0x0145,  // CB_DIR
    CB_INSERTSTRING,
    CB_FINDSTRING,
    CB_SELECTSTRING,
    CB_FINDSTRINGEXACT,
    0x0180,  // LB_ADDSTRING
    0x0181,  // LB_INSERTSTRING
    0x018C,  // LB_SELECTSTRING
    0x018D,  // LB_DIR
    0x018F,  // LB_FINDSTRING
    0x0196,  // LB_ADDFILE
    0x01A2,  // LB_FINDSTRINGEXACT
};
constexpr UINT kItemTextMessages[] = {CB_GETLBTEXT, 0x0189 /* LB_GETTEXT */};
constexpr UINT kLineMessages[] = {0x00C4 /* EM_GETLINE */};
constexpr UINT kSelectionMessages[] = {EM_GETSEL, CB_GETEDITSEL};
constexpr UINT kOutRectMessages[] = {0x00B2 /* EM_GETRECT */, CB_GETDROPPEDCONTROLRECT, 0x0198 /* LB_GETITEMRECT */};
constexpr UINT kInRectMessages[] = {0x00B3 /* EM_SETRECT */, 0x00B4 /* EM_SETRECTNP */};
constexpr UINT kInIntsMessages[] = {0x00CB /* EM_SETTABSTOPS */, 0x0192 /* LB_SETTABSTOPS */};
constexpr UINT kOutIntsMessages[] = {0x0191 /* LB_GETSELITEMS */};

// ---- Shared steps ----

char* Chars(LPARAM lParam) { return reinterpret_cast<char*>(lParam); }
bool Pointer(const Incoming& in) { return in.LParam != 0; }

// Copies what came back into the sender's own memory, no more than it came
// with nor than the sender's buffer holds.
void CopyBack(void* to, const uint8_t* from, size_t length, size_t room) {
  const size_t n = std::min(length, room);
  if (to != nullptr && n != 0) std::memcpy(to, from, n);
}

Packing Refuse(WPARAM, LPARAM, Outgoing*) { return Packing::Refused; }
bool Never(const Incoming&) { return false; }
bool NoData(const Incoming& in) { return in.Length == 0; }
bool OneMessage(const Incoming& in) { return in.Length <= MaxCrossingData(); }
void NoLayout(SentMessage&, const Incoming&) {}
void NothingBack(WPARAM, LPARAM, const Outgoing&, const std::vector<uint8_t>&, LRESULT*) {}

// A control message whose data travel as its rule lays them out; lParam
// says only whether the sender had a pointer.
Outgoing& Marshalled(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  out->PayloadKind = st::Marshalled;
  out->WParam = wParam;
  out->LParam = lParam != 0 ? 1 : 0;
  return *out;
}
Packing PackMarshalled(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  Marshalled(wParam, lParam, out);
  return Packing::Send;
}

// What came, as the window reads it through lParam (when the sender had a pointer).
void LayOutData(SentMessage& sent, const Incoming& in) {
  sent.Payload.assign(in.Data, in.Data + in.Length);
  sent.LParamIsPayload = Pointer(in);
}

// ---- Plain: numbers only ----

Packing PackPlain(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  out->PayloadKind = st::NoPayload;
  out->WParam = wParam;
  out->LParam = static_cast<int64_t>(lParam);
  return Packing::Send;
}
void PreparePlain(SentMessage& sent, const Incoming& in) { sent.LParam = static_cast<LPARAM>(in.LParam); }

// ---- WM_GETTEXT ----

Packing PackGetText(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  if (wParam == 0 || lParam == 0) return Packing::Answered;  // no room: nothing to copy
  out->PayloadKind = st::GetText;
  out->WParam = std::min<WPARAM>(wParam, st::kMaxReplyData);
  out->LParam = 0;
  return Packing::Send;
}
void PrepareGetText(SentMessage& sent, const Incoming& in) {
  // The window writes into a buffer here; its text goes back with the answer.
  sent.WParam = static_cast<WPARAM>(std::min<uint64_t>(in.WParam, st::kMaxReplyData));
  sent.Serve = [](SentMessage& m) -> LRESULT {
    std::vector<char> text(std::max<size_t>(m.WParam, 1), 0);
    const LRESULT r = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(text.data()));
    m.Back.assign(text.begin(), text.begin() + static_cast<ptrdiff_t>(strnlen(text.data(), text.size())));
    return r;
  };
}
void UnpackGetText(WPARAM wParam, LPARAM lParam, const Outgoing&, const std::vector<uint8_t>& back, LRESULT* result) {
  // The text up to the buffer's end, and a length no larger than what came.
  const size_t n = std::min(back.size(), static_cast<size_t>(wParam - 1));
  CopyBack(Chars(lParam), back.data(), back.size(), n);
  Chars(lParam)[n] = '\0';
  *result = std::clamp<LRESULT>(*result, 0, static_cast<LRESULT>(n));
}

// ---- WM_SETTEXT ----

Packing PackSetText(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  // No window keeps more of a text than the station keeps of a title.
  out->PayloadKind = st::Text;
  out->WParam = wParam;
  out->LParam = lParam != 0 ? 1 : 0;
  if (lParam != 0) out->Data.assign(Chars(lParam), strnlen(Chars(lParam), st::kMaxTitle));
  return Packing::Send;
}
void PrepareSetText(SentMessage& sent, const Incoming& in) {
  // A window's text is bounded; so is what is kept of one on its way.
  sent.Payload.assign(in.Data, in.Data + std::min<size_t>(in.Length, st::kMaxTitle));
  sent.Payload.push_back(0);
  sent.LParamIsPayload = true;
}

// ---- WM_COPYDATA ----

Packing PackCopyData(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  out->PayloadKind = st::CopyData;
  out->WParam = wParam;
  out->LParam = data != nullptr ? static_cast<int64_t>(data->dwData) : 0;
  if (data != nullptr && data->cbData != 0) out->Data.assign(static_cast<const char*>(data->lpData), data->cbData);
  return Packing::Send;
}
void PrepareCopyData(SentMessage& sent, const Incoming& in) {
  sent.Payload.assign(sizeof(COPYDATASTRUCT) + in.Length, 0);
  COPYDATASTRUCT copy{static_cast<ULONG_PTR>(in.LParam), static_cast<DWORD>(in.Length),
                      sent.Payload.data() + sizeof(COPYDATASTRUCT)};
  std::memcpy(sent.Payload.data(), &copy, sizeof copy);
  if (in.Length != 0) std::memcpy(copy.lpData, in.Data, in.Length);
  sent.LParamIsPayload = true;
}

// ---- A string the window reads ----

Packing PackInString(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  Outgoing& o = Marshalled(wParam, lParam, out);
  if (lParam != 0) {
    const size_t n = strnlen(Chars(lParam), kMaxCrossingText + 1);
    if (n > kMaxCrossingText) return Packing::Refused;
    o.Data.assign(Chars(lParam), n);
  }
  return Packing::Send;
}
bool FitsInString(const Incoming& in) { return in.Length <= kMaxCrossingText && (Pointer(in) || in.Length == 0); }
void PrepareInString(SentMessage& sent, const Incoming& in) {
  LayOutData(sent, in);
  sent.Payload.push_back(0);
}

// ---- An item's text into a buffer its length message sizes ----

UINT ItemLengthMessage(UINT message) { return message == CB_GETLBTEXT ? CB_GETLBTEXTLEN : 0x018A; /* LB_GETTEXTLEN */ }

void PrepareItemText(SentMessage& sent, const Incoming&) {
  sent.Serve = [](SentMessage& m) -> LRESULT {
    // The item's length first: the buffer is made to fit it.
    const LRESULT size = Deliver(m.Window, ItemLengthMessage(m.Message), m.WParam, 0);
    if (size < 0) return size;
    if (static_cast<size_t>(size) >= kMaxCrossingText) return -1;  // CB_ERR / LB_ERR
    std::vector<char> text(static_cast<size_t>(size) + 1, 0);
    const LRESULT copied = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(text.data()));
    if (copied < 0) return copied;
    const size_t n = strnlen(text.data(), text.size());
    m.Back.assign(text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
    return std::min<LRESULT>(copied, static_cast<LRESULT>(n));
  };
}
void UnpackItemText(WPARAM, LPARAM lParam, const Outgoing&, const std::vector<uint8_t>& back, LRESULT* result) {
  // The buffer holds the item's text as its length message said (the caller's promise).
  if (lParam == 0 || *result < 0) return;
  const size_t n = std::min(back.size(), kMaxCrossingText - 1);
  CopyBack(Chars(lParam), back.data(), back.size(), n);
  Chars(lParam)[n] = '\0';
  *result = std::min<LRESULT>(*result, static_cast<LRESULT>(n));
}

// ---- EM_GETLINE ----

Packing PackLine(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  if (lParam == 0) return Packing::Refused;
  WORD size = 0;
  std::memcpy(&size, Chars(lParam), sizeof size);
  Marshalled(wParam, lParam, out).Data.assign(reinterpret_cast<const char*>(&size), sizeof size);
  return Packing::Send;
}
WORD LineSize(const uint8_t* data) {
  WORD size = 0;
  std::memcpy(&size, data, sizeof size);
  return size;
}
// Any size a WORD gives is within a text's bound.
static_assert(0xFFFF <= kMaxCrossingText);
bool FitsLine(const Incoming& in) { return in.Length == sizeof(WORD); }
void PrepareLine(SentMessage& sent, const Incoming& in) {
  sent.Serve = [size = LineSize(in.Data)](SentMessage& m) -> LRESULT {
    std::vector<char> line(std::max<size_t>(size, sizeof(WORD)), 0);
    std::memcpy(line.data(), &size, sizeof size);
    const LRESULT copied = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(line.data()));
    const size_t n = static_cast<size_t>(std::clamp<LRESULT>(copied, 0, size));
    m.Back.assign(line.begin(), line.begin() + static_cast<ptrdiff_t>(n));
    return static_cast<LRESULT>(n);
  };
}
void UnpackLine(WPARAM, LPARAM lParam, const Outgoing& sent, const std::vector<uint8_t>& back, LRESULT* result) {
  const size_t size = LineSize(reinterpret_cast<const uint8_t*>(sent.Data.data()));
  *result = std::clamp<LRESULT>(*result, 0, static_cast<LRESULT>(std::min(back.size(), size)));
  CopyBack(Chars(lParam), back.data(), back.size(), static_cast<size_t>(*result));
}

// ---- Two DWORDs to fill (wParam and lParam) ----

Packing PackSelection(WPARAM, LPARAM lParam, Outgoing* out) {
  Marshalled(0, lParam, out);  // wParam is an address here too: it never travels
  return Packing::Send;
}
void PrepareSelection(SentMessage& sent, const Incoming&) {
  sent.Serve = [](SentMessage& m) -> LRESULT {
    DWORD ends[2] = {0, 0};
    const LRESULT r =
        Deliver(m.Window, m.Message, reinterpret_cast<WPARAM>(&ends[0]), reinterpret_cast<LPARAM>(&ends[1]));
    m.Back.assign(reinterpret_cast<const uint8_t*>(ends), reinterpret_cast<const uint8_t*>(ends) + sizeof ends);
    return r;
  };
}
void UnpackSelection(WPARAM wParam, LPARAM lParam, const Outgoing&, const std::vector<uint8_t>& back, LRESULT*) {
  if (back.size() != 2 * sizeof(DWORD)) return;
  CopyBack(reinterpret_cast<void*>(wParam), back.data(), sizeof(DWORD), sizeof(DWORD));
  CopyBack(reinterpret_cast<void*>(lParam), back.data() + sizeof(DWORD), sizeof(DWORD), sizeof(DWORD));
}

// ---- A RECT to fill ----

void PrepareOutRect(SentMessage& sent, const Incoming&) {
  sent.Serve = [](SentMessage& m) -> LRESULT {
    RECT rect{0, 0, 0, 0};
    const LRESULT r = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(&rect));
    m.Back.assign(reinterpret_cast<const uint8_t*>(&rect), reinterpret_cast<const uint8_t*>(&rect) + sizeof rect);
    return r;
  };
}
void UnpackOutRect(WPARAM, LPARAM lParam, const Outgoing&, const std::vector<uint8_t>& back, LRESULT*) {
  if (back.size() == sizeof(RECT)) CopyBack(reinterpret_cast<void*>(lParam), back.data(), back.size(), sizeof(RECT));
}

// ---- A RECT the window reads ----

Packing PackInRect(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  Outgoing& o = Marshalled(wParam, lParam, out);
  if (lParam != 0) o.Data.assign(Chars(lParam), sizeof(RECT));
  return Packing::Send;
}
bool FitsInRect(const Incoming& in) { return in.Length == (Pointer(in) ? sizeof(RECT) : 0); }

// ---- wParam ints the window reads ----

Packing PackInInts(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  if (wParam > kMaxCrossingInts || (lParam == 0 && wParam != 0)) return Packing::Refused;
  Outgoing& o = Marshalled(wParam, lParam, out);
  if (lParam != 0) o.Data.assign(Chars(lParam), wParam * sizeof(int));
  return Packing::Send;
}
bool FitsInInts(const Incoming& in) {
  return in.WParam <= kMaxCrossingInts && in.Length == in.WParam * sizeof(int) && (Pointer(in) || in.Length == 0);
}
void PrepareInInts(SentMessage& sent, const Incoming& in) {
  LayOutData(sent, in);
  sent.Payload.resize(std::max<size_t>(in.Length, sizeof(int)));
}

// ---- Room for wParam ints the window fills ----

constexpr uint64_t kMaxOutInts = st::kMaxReplyData / sizeof(int);

Packing PackOutInts(WPARAM wParam, LPARAM lParam, Outgoing* out) {
  if (lParam == 0) return Packing::Refused;
  Marshalled(std::min<WPARAM>(wParam, kMaxOutInts), lParam, out);
  return Packing::Send;
}
bool FitsOutInts(const Incoming& in) { return in.Length == 0 && in.WParam <= kMaxOutInts; }
void PrepareOutInts(SentMessage& sent, const Incoming&) {
  sent.Serve = [](SentMessage& m) -> LRESULT {
    std::vector<int> items(std::max<size_t>(m.WParam, 1), 0);
    const LRESULT r = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(items.data()));
    const size_t n = static_cast<size_t>(std::clamp<LRESULT>(r, 0, static_cast<LRESULT>(m.WParam)));
    const auto* bytes = reinterpret_cast<const uint8_t*>(items.data());
    m.Back.assign(bytes, bytes + n * sizeof(int));
    return r;
  };
}
void UnpackOutInts(WPARAM, LPARAM lParam, const Outgoing& sent, const std::vector<uint8_t>& back, LRESULT*) {
  CopyBack(reinterpret_cast<void*>(lParam), back.data(), back.size(), static_cast<size_t>(sent.WParam) * sizeof(int));
}

// ---- The rules ----

constexpr CrossingRule kRules[] = {
    {Crossing::Plain, "Plain", {}, st::NoPayload, PackPlain, NoData, PreparePlain, NothingBack},
    {Crossing::Refused, "Refused", kRefusedMessages, kNeverTravels, Refuse, Never, NoLayout, NothingBack},
    {Crossing::SetText, "SetText", kSetTextMessages, st::Text, PackSetText, OneMessage, PrepareSetText, NothingBack},
    {Crossing::GetText, "GetText", kGetTextMessages, st::GetText, PackGetText, NoData, PrepareGetText, UnpackGetText},
    {Crossing::CopyData, "CopyData", kCopyDataMessages, st::CopyData, PackCopyData, OneMessage, PrepareCopyData,
     NothingBack},
    {Crossing::InString, "InString", kInStringMessages, st::Marshalled, PackInString, FitsInString, PrepareInString,
     NothingBack},
    {Crossing::ItemText, "ItemText", kItemTextMessages, st::Marshalled, PackMarshalled, NoData, PrepareItemText,
     UnpackItemText},
    {Crossing::Line, "Line", kLineMessages, st::Marshalled, PackLine, FitsLine, PrepareLine, UnpackLine},
    {Crossing::Selection, "Selection", kSelectionMessages, st::Marshalled, PackSelection, NoData, PrepareSelection,
     UnpackSelection},
    {Crossing::OutRect, "OutRect", kOutRectMessages, st::Marshalled, PackMarshalled, NoData, PrepareOutRect,
     UnpackOutRect},
    {Crossing::InRect, "InRect", kInRectMessages, st::Marshalled, PackInRect, FitsInRect, LayOutData, NothingBack},
    {Crossing::InInts, "InInts", kInIntsMessages, st::Marshalled, PackInInts, FitsInInts, PrepareInInts, NothingBack},
    {Crossing::OutInts, "OutInts", kOutIntsMessages, st::Marshalled, PackOutInts, FitsOutInts, PrepareOutInts,
     UnpackOutInts},
};

// RuleOf finds each kind's rule at the kind's place.
constexpr bool InKindOrder() {
  for (size_t i = 0; i < std::size(kRules); ++i) {
    if (static_cast<size_t>(kRules[i].Kind) != i) return false;
  }
  return true;
}
static_assert(InKindOrder() && std::size(kRules) == static_cast<size_t>(Crossing::OutInts) + 1);

// The kind of every message below WM_USER, from the rules' lists.
const std::array<Crossing, WM_USER>& KindByMessage() {
  static const std::array<Crossing, WM_USER> kinds = [] {
    std::array<Crossing, WM_USER> k;
    k.fill(Crossing::Plain);
    for (const CrossingRule& rule : kRules) {
      for (UINT message : rule.Messages) k[message] = rule.Kind;
    }
    return k;
  }();
  return kinds;
}

}  // namespace

size_t MaxCrossingData() { return hostlink::wire::kMaxBody - sizeof(st::MessageBody); }

std::span<const CrossingRule> CrossingRules() { return kRules; }

const CrossingRule& RuleOf(Crossing kind) { return kRules[static_cast<size_t>(kind)]; }

Crossing CrossingOf(UINT message, WPARAM wParam) {
  if (message >= WM_USER) return Crossing::Plain;
  // The DBT_ events with a record point at it; the rest are numbers.
  if (message == WM_DEVICECHANGE) return (wParam & 0x8000) != 0 ? Crossing::Refused : Crossing::Plain;
  return KindByMessage()[message];
}

Packing PackCrossing(UINT message, WPARAM wParam, LPARAM lParam, Outgoing* out) {
  *out = Outgoing{};
  return RuleOf(CrossingOf(message, wParam)).Pack(wParam, lParam, out);
}

bool TakeCrossing(UINT message, uint32_t payloadKind, uint64_t wParam, int64_t lParam, const uint8_t* data,
                  size_t length, SentMessage& sent) {
  const CrossingRule& rule = RuleOf(CrossingOf(message, static_cast<WPARAM>(wParam)));
  const Incoming in{wParam, lParam, data, length};
  // Each kind of data goes with its own messages only.
  if (payloadKind != rule.Travels || !rule.Fits(in)) return false;
  sent.Message = message;
  sent.WParam = static_cast<WPARAM>(wParam);
  // Where lParam points at data, what came is never an address here: the
  // window gets the data laid out here, or null.
  sent.LParam = 0;
  rule.Prepare(sent, in);
  return true;
}

size_t AnswerLength(const SentMessage& sent) { return std::min<size_t>(sent.Back.size(), st::kMaxReplyData); }

void UnpackCrossing(UINT message, WPARAM wParam, LPARAM lParam, const Outgoing& sent, const std::vector<uint8_t>& back,
                    LRESULT* result) {
  RuleOf(CrossingOf(message, wParam)).Unpack(wParam, lParam, sent, back, result);
}

}  // namespace w32::user
