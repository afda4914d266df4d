// The window station's messages between programs and kestrel-host, on a
// connection of their own (it opens with StationHello instead of Hello).
// Programs publish their top-level windows; the host answers lookups, hands
// out registered message numbers and passes posted, sent and notify messages
// to the program that owns the target window (a top-level window, or any
// window by the program slot in its handle), and replies back to the sender.
#pragma once
#include <cstdint>

namespace hostlink::station {

enum MessageType : uint32_t {
  StationHello = 0x200,   // {ProcessId}                                   -> Welcome {HandleBase}
  Welcome = 0x201,
  Publish = 0x202,        // {WindowRecord} + class name + title           -> QueryAnswer
  Withdraw = 0x203,       // {WithdrawBody}                                -> QueryAnswer
  Query = 0x204,          // {QueryBody} + class name + title (or atom name) -> QueryAnswer
  QueryAnswer = 0x205,
  Post = 0x206,           // {MessageBody}; the host passes it on as is; with a RequestId -> QueryAnswer
  Send = 0x207,           // {MessageBody} + payload; passed on with the host's request id -> Reply
  Reply = 0x208,          // {ReplyBody}; passed back with the sender's request id
  DeviceNotice = 0x209,   // host: {DeviceNoticeBody} + symbolic link (UTF-8), to every program
  HookSet = 0x20A,        // {HookSetBody} + module path + procedure name  -> QueryAnswer {Value: hook id}
  HookRemove = 0x20B,     // {HookRemoveBody}                              -> QueryAnswer
  HookLoad = 0x20C,       // host: {HookLoadBody} + path + name, to every other program
  HookUnload = 0x20D,     // host: {HookNoticeBody}, to every other program
  Notify = 0x20E,         // {MessageBody}; passed on as is, served as a sent message nobody waits for
  Clipboard = 0x20F,      // {ClipboardBody} (+ ClipboardData for a write) -> QueryAnswer (+ ClipboardData for a read)
};

constexpr uint32_t kBroadcast = 0xFFFF;
// A window's text (and so the title the station holds) is at most this long.
constexpr uint32_t kMaxTitle = 4096;
// Each program's window handles carry its slot in the upper bits.
constexpr uint32_t kHandleSlotShift = 20;

struct HelloBody { uint32_t ProcessId; };
struct WelcomeBody { uint32_t HandleBase; };
// Publishing and withdrawing are answered, so that once the call returns
// every other program sees the change.
struct WindowRecord {
  uint32_t RequestId;
  uint32_t Handle;
  uint32_t ThreadId;
  uint32_t Style;
  uint32_t Owner;
  uint32_t ClassLength;
  uint32_t TitleLength;
  uint32_t ExStyle;
};
struct WithdrawBody {
  uint32_t RequestId;
  uint32_t Handle;
};
// ListWindows answers with Value handles (uint32 each) after the answer
// record; WindowInfo with the window's title.
enum QueryKind : uint32_t { FindWindow = 1, WindowInfo = 2, AddAtom = 3, ListWindows = 4 };
struct QueryBody {
  uint32_t RequestId;
  uint32_t Kind;
  uint32_t Handle;       // WindowInfo; FindWindow: the top-level window to look after (0: from the top)
  uint32_t ExcludeProcess;
  uint32_t ClassLength;  // FindWindow: 0xFFFFFFFF for any class; AddAtom: the name's length
  uint32_t TitleLength;  // FindWindow: 0xFFFFFFFF for any title
};
struct QueryAnswerBody {
  uint32_t RequestId;
  uint32_t Found;
  uint32_t Value;  // the window's handle, or the atom
  uint32_t ThreadId;
  uint32_t ProcessId;
  uint32_t Style;  // WindowInfo
  uint32_t ExStyle;
};
// A post to one window with a RequestId is answered: Found 1 when it was
// queued for the window's program, else 0 with Value saying why. A program's
// queue for what others post and send is bounded: past its share they are
// refused (a Send's Reply says so in Result, Delivered 0), and the program
// keeps its connection.
// PointerRefused: the window's program would not take a message that points
// at data from another program (see PayloadKind). BadCall: a window call
// (see WindowCall) that is none of the calls, or whose record or values the
// station or the window's program would not take.
enum Refusal : uint32_t { NoSuchWindow = 0, QueueFull = 1, PointerRefused = 2, BadCall = 3 };
// What follows a Send's record: WM_SETTEXT's text, WM_COPYDATA's data; for
// GetText (WM_GETTEXT, WParam the buffer's size) nothing, and the Reply
// carries the text back; for FindChild (FindWindowEx under the target, WParam
// the child to look after or 0, LParam the class name's length in the low
// half and the title's in the high half, 0xFFFFFFFF for any) the names, and
// the Reply's Result is the child found (0: none), answered by the target's
// program without its window's thread.
// Marshalled: a system or control message whose data travel as its program
// and the window's program both lay them out for that message (user32's
// cross-program table): the payload is what it points at on the way there,
// the Reply's tail what it points at on the way back.
// WindowCall: not a message but a call on the target window, which its
// program runs on the window's own thread as its own call (see WindowCallKind).
enum PayloadKind : uint32_t {
  NoPayload = 0, Text = 1, CopyData = 2, GetText = 3, FindChild = 4, Marshalled = 5, WindowCall = 6
};
// Text copied back with a Reply, at most.
constexpr uint32_t kMaxReplyData = 64u << 10;
struct MessageBody {
  uint32_t RequestId;
  uint32_t Target;
  uint32_t Message;
  uint32_t PayloadKind;
  uint64_t WParam;
  int64_t LParam;  // for CopyData: the COPYDATASTRUCT's dwData
};
// Followed by up to kMaxReplyData bytes copied back (GetText's text).
struct ReplyBody {
  uint32_t RequestId;
  uint32_t Delivered;
  int64_t Result;
};

// A WindowCall send: Message says which call, WParam and LParam are 0, and
// the call's record follows (nothing for SetForegroundWindow). The Reply's
// Result is 0 once the call succeeded there, else the error it failed with.
// BringWindowToTop travels as SetWindowPos with HWND_TOP, as it is one.
enum WindowCallKind : uint32_t { ForegroundCall = 1, PositionCall = 2 };
struct WindowPositionRecord {
  // HWND_TOP 0, HWND_BOTTOM 1, HWND_TOPMOST ~0, HWND_NOTOPMOST ~1, or a
  // window of the target's program beside it.
  uint64_t InsertAfter;
  int32_t X;
  int32_t Y;
  int32_t Width;
  int32_t Height;
  uint32_t Flags;  // SWP_
  uint32_t Reserved;
};
static_assert(sizeof(WindowPositionRecord) == 32);
// The length of a call's record; kNoSuchCall for no call of that kind.
constexpr uint32_t kNoSuchCall = 0xFFFFFFFF;
constexpr uint32_t WindowCallLength(uint32_t kind) {
  return kind == ForegroundCall ? 0 : kind == PositionCall ? sizeof(WindowPositionRecord) : kNoSuchCall;
}

// Global hooks: a program that sets one names the module its procedure lives
// in and the procedure's name in that module (empty when it has none); every
// other program, those there now and those that join later, loads that module
// and calls that procedure until the hook is removed or its program leaves.
constexpr uint32_t kMaxHookPath = 260;
constexpr uint32_t kMaxHookProcedure = 256;
struct HookSetBody {
  uint32_t RequestId;
  uint32_t PathLength;       // 1..kMaxHookPath bytes of the module's Windows path follow,
  uint32_t ProcedureLength;  // then 0..kMaxHookProcedure bytes of the procedure's name
};
struct HookLoadBody {
  uint32_t HookId;
  uint32_t PathLength;  // as in HookSetBody
  uint32_t ProcedureLength;
};
struct HookRemoveBody {
  uint32_t RequestId;
  uint32_t HookId;
};
struct HookNoticeBody {
  uint32_t HookId;
};

// The machine's one clipboard: open to one thread of one program at a time
// (a program that leaves lets go of it), and what it holds, which outlives
// the program that put it there. Open and Close answer Found 1 when the
// thread has it (had it); Write only from the thread that has it open, with
// the data and nothing else, answering Value the new sequence; Claim records
// the screen's selection window for the data of Sequence, if still current.
enum ClipboardOperation : uint32_t {
  ClipboardOpen = 1, ClipboardClose = 2, ClipboardRead = 3, ClipboardWrite = 4, ClipboardClaim = 5
};
struct ClipboardBody {
  uint32_t RequestId;
  uint32_t Operation;
  uint32_t ThreadId;
  uint32_t Sequence;  // Claim
  uint32_t Window;    // Claim: the screen's window
  uint32_t Pad;
};
static_assert(sizeof(ClipboardBody) == 24);

// What the machine's PnP manager reported, for the programs' WM_DEVICECHANGE.
enum DeviceNoticeKind : uint32_t { InterfaceArrival = 1, InterfaceRemoval = 2, DeviceTreeChanged = 3 };
struct DeviceNoticeBody {
  uint32_t Kind;
  uint32_t OriginPid;  // the host's OS process: a program in it hears the notice directly
  uint8_t Category[16];
};

}  // namespace hostlink::station
