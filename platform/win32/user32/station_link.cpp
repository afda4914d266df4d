// The program's side of the window station: a socket to kestrel-host, a
// reader thread that puts messages other programs post or send into the
// owning thread's queue (and answers sends once they are served), and the
// requests this program makes, each waited for on the machine's clock.
#include "user32/station_link.h"

#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <ksim/clock.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <w32sim/machine.h>
#include <w32sim/user.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "user32/cross_program_calls.h"
#include "user32/cross_program_messages.h"
#include "user32/global_hooks.h"
#include "user32/host_time_limit.h"
#include "user32/message_queue.h"
#include "user32/window_station.h"

namespace w32::user {
namespace {

namespace st = hostlink::station;
namespace wire = hostlink::wire;

// One outstanding request. The reader thread fills Answer or Reply and Tail, then sets Done, and
// the waiter reads them only after that. When the host goes away, Done is set with the records
// still zeroed, which callers read as not found or not delivered.
struct Pending {
  // A notification event stays set, so a wait that begins after the reader has signalled still
  // returns.
  Pending() { KeInitializeEvent(&Done, NotificationEvent, FALSE); }
  KEVENT Done;
  st::QueryAnswerBody Answer{};
  std::vector<uint8_t> Tail;  // what follows the answer or reply record
  st::ReplyBody Reply{};
};

// One connection to the host, shared by the globals, the reader thread and callers. A caller
// holding it keeps it valid across LeaveWindowStation.
struct Link {
  int Socket = -1;
  std::string SocketPath;
  bool JoinedWithMachine = false;  // by UseHostMachine, which also leaves
  uint32_t Slot = 0;               // this program's, in its window handles
  // Keeps each message whole on the stream, because the reader thread sends replies while callers
  // send requests.
  std::mutex SendLock;
  std::thread Reader;
  std::mutex PendingLock;
  // Maps request id to waiter. An entry leaves when answered (TakeRequest), when abandoned
  // (DropRequest), or when the host goes away and all entries are flushed.
  std::map<uint32_t, std::shared_ptr<Pending>> Requests;
  // Records are built with RequestId 0 and receive their id from here.
  uint32_t NextRequest = 1;
};

std::mutex g_linkLock;  // guards g_link itself
std::shared_ptr<Link> g_link;
// True only while g_link holds a live connection. LeaveWindowStation clears it, and so does the
// reader when the host goes away.
std::atomic<bool> g_joined{false};
std::atomic<uint32_t> g_refusal{0};  // the status a host refused the last join with
// Set by EndProgramWithHost: losing the host then ends the process.
std::atomic<bool> g_endWithHost{false};
// How long a call on another program's window waits for that program, in
// host time: Windows counts a window whose thread has not read its messages
// for five seconds as hung.
constexpr unsigned kDefaultWindowCallLimit = 5000;
// Read at the start of each RemoteWindowCall. SetWindowCallLimit swaps it.
std::atomic<unsigned> g_windowCallLimit{kDefaultWindowCallLimit};

std::shared_ptr<Link> CurrentLink() {
  std::lock_guard<std::mutex> guard(g_linkLock);
  // Hands out a copy of the pointer, so the Link outlives a concurrent leave for as long as the
  // caller uses it.
  return g_joined.load() ? g_link : nullptr;
}

bool SendToHost(Link& link, uint32_t type, const std::vector<uint8_t>& body) {
  std::lock_guard<std::mutex> guard(link.SendLock);
  return wire::Send(link.Socket, type, body);
}

std::shared_ptr<Pending> NewRequest(Link& link, uint32_t* id) {
  auto pending = std::make_shared<Pending>();
  std::lock_guard<std::mutex> guard(link.PendingLock);
  *id = link.NextRequest++;
  link.Requests[*id] = pending;
  return pending;
}

void DropRequest(Link& link, uint32_t id) {
  std::lock_guard<std::mutex> guard(link.PendingLock);
  link.Requests.erase(id);
}

// Removes the entry as it is taken, so a late or repeated answer for the same id finds nothing and
// is ignored.
std::shared_ptr<Pending> TakeRequest(Link& link, uint32_t id) {
  std::lock_guard<std::mutex> guard(link.PendingLock);
  auto it = link.Requests.find(id);
  if (it == link.Requests.end()) return nullptr;
  auto pending = it->second;
  link.Requests.erase(it);
  return pending;
}

// The fixed record followed by two strings without terminators. Their lengths travel in the record
// itself.
std::vector<uint8_t> WithStrings(std::vector<uint8_t> body, const std::string& a, const std::string& b) {
  body.insert(body.end(), a.begin(), a.end());
  body.insert(body.end(), b.begin(), b.end());
  return body;
}

// A control's own message that points at data: no other program's reaches it.
bool RefusedForWindowLocked(const Window& w, UINT message) {
  // Only classes that check their own messages are filtered, and only for messages at or above
  // WM_USER. A number listed in NumbersOnly passes.
  if (w.Class == nullptr || !w.Class->ChecksOwnMessages || message < WM_USER) return false;
  const std::vector<UINT>& numbers = w.Class->NumbersOnly;
  return std::find(numbers.begin(), numbers.end(), message) == numbers.end();
}

bool RefusedForWindow(uint32_t handle, UINT message) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(handle);
  return w != nullptr && RefusedForWindowLocked(*w, message);
}

void PostLocally(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam) {
  // Nothing another program posts can point into this one.
  if (CarriesPointer(message, wParam)) return;
  std::vector<std::shared_ptr<ThreadQueue>> wake;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // A broadcast goes to each of this program's top-level windows.
    std::vector<uint32_t> targets = target == st::kBroadcast ? TopLevelWindowsLocked() : std::vector<uint32_t>{target};
    for (uint32_t handle : targets) {
      Window* w = FindWindowLocked(handle);
      // Windows being destroyed, or refusing the message, are skipped without error.
      if (w == nullptr || w->Destroying || RefusedForWindowLocked(*w, message)) continue;
      std::shared_ptr<ThreadQueue> queue = QueueOfLocked(w->ThreadId);
      // Only queues that took the message are woken, after StationLock has been released.
      if (queue != nullptr && PostToQueueLocked(*queue, MSG{ToHwnd(handle), message, wParam, lParam, GetTickCount(), {}})) {
        wake.push_back(queue);
      }
    }
  }
  for (auto& queue : wake) WakeQueue(*queue);
}

// Another program's notify message: served as a sent one, answered to nobody.
void ServeIncomingNotify(const wire::Message& m) {
  st::MessageBody body{};
  if (!wire::Read(m.Body, &body) || CarriesPointer(body.Message, static_cast<WPARAM>(body.WParam))) return;
  std::vector<uint32_t> targets;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // Targets are gathered under the lock, which is released before delivery because
    // RefusedForWindow takes it again for each target.
    targets = body.Target == st::kBroadcast ? TopLevelWindowsLocked() : std::vector<uint32_t>{body.Target};
  }
  for (uint32_t handle : targets) {
    if (RefusedForWindow(handle, body.Message)) continue;
    auto sent = std::make_shared<SentMessage>();
    sent->Window = ToHwnd(handle);
    sent->Message = body.Message;
    sent->WParam = static_cast<WPARAM>(body.WParam);
    sent->LParam = static_cast<LPARAM>(body.LParam);
    // No answer goes to the host; the result is dropped into ignored.
    sent->WantsReply = false;
    const DWORD thread = WindowThread(sent->Window);
    LRESULT ignored;
    // A window with no thread (thread 0) is skipped. Otherwise the message goes to its thread with
    // a timeout of 0.
    if (thread != 0) SendToOtherThread(sent->Window, thread, sent, 0, &ignored);
  }
}

// FindWindowEx under one of this program's windows, for another program;
// answered here, without the window's thread.
void ServeFindChild(Link& link, const st::MessageBody& body, const uint8_t* names, size_t length) {
  // The two string lengths are packed in LParam: class in the low 32 bits, title in the high 32.
  // 0xFFFFFFFF marks a null pointer that carries no bytes. E.g. class "Edit" with a null title
  // gives LParam 0xFFFFFFFF00000004, so a=4 and b=0.
  const uint32_t classLength = static_cast<uint32_t>(body.LParam);
  const uint32_t titleLength = static_cast<uint32_t>(body.LParam >> 32);
  const uint64_t a = classLength == 0xFFFFFFFF ? 0 : classLength, b = titleLength == 0xFFFFFFFF ? 0 : titleLength;
  st::ReplyBody reply{body.RequestId, 0, 0};
  bool mine;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    mine = FindWindowLocked(body.Target) != nullptr;
  }
  // Unless the parent is this program's and the bytes are exactly the two strings, the reply says
  // not delivered. It is still sent, so the asker's wait ends.
  if (mine && a + b == length) {
    const char* text = reinterpret_cast<const char*>(names);
    const std::string className(text, a), title(text + a, b);
    HWND child = FindWindowExA(ToHwnd(body.Target), ToHwnd(static_cast<uint32_t>(body.WParam)),
                               classLength == 0xFFFFFFFF ? nullptr : className.c_str(),
                               titleLength == 0xFFFFFFFF ? nullptr : title.c_str());
    // Delivered, with the child's handle as the result; a null child gives 0.
    reply = {body.RequestId, 1, static_cast<int64_t>(ToHandle(child))};
  }
  SendToHost(link, st::Reply, wire::Bytes(reply));
}

void ServeIncomingSend(const std::shared_ptr<Link>& link, const wire::Message& m) {
  st::MessageBody body{};
  if (!wire::Read(m.Body, &body)) return;
  const uint8_t* data = m.Body.data() + sizeof body;
  const size_t length = m.Body.size() - sizeof body;
  // FindChild is answered on the reader thread and never queued.
  if (body.PayloadKind == st::FindChild) return ServeFindChild(*link, body, data, length);
  auto refuse = [&](st::Refusal why) {
    SendToHost(*link, st::Reply, wire::Bytes(st::ReplyBody{body.RequestId, 0, why}));
  };
  auto sent = std::make_shared<SentMessage>();
  sent->Window = ToHwnd(body.Target);
  if (body.PayloadKind == st::WindowCall) {
    // A call whose kind or values this program would not take is refused.
    if (!TakeWindowCall(body.Message, body.WParam, body.LParam, data, length, *sent)) {
      return refuse(st::BadCall);
    }
  } else if (!TakeCrossing(body.Message, body.PayloadKind, body.WParam, body.LParam, data, length, *sent) ||
             RefusedForWindow(body.Target, body.Message)) {
    // A pointer into another program, or data the message's rule does not
    // take, is refused.
    return refuse(st::PointerRefused);
  }
  const uint32_t request = body.RequestId;
  // Held weakly, so a reply finishing after the link was left or replaced is dropped rather than
  // written to an old socket.
  std::weak_ptr<Link> weak = link;
  // A raw pointer, because capturing the shared_ptr in its own OnReply would form a cycle that
  // keeps it alive.
  const SentMessage* self = sent.get();  // lives while it is answered
  sent->OnReply = [weak, request, self](LRESULT result, bool delivered) {
    if (auto l = weak.lock()) {
      SendToHost(*l, st::Reply,
                 wire::Bytes(st::ReplyBody{request, delivered ? 1u : 0u, result}, self->Back.data(),
                             delivered ? AnswerLength(*self) : 0));
    }
  };
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(body.Target);
    if (w != nullptr) queue = QueueOfLocked(w->ThreadId);
    // Lookup and queueing happen under one hold of StationLock.
    if (queue != nullptr) queue->Sent.push_back(sent);
  }
  if (queue == nullptr) {
    // With no window or no queue, the send is answered at once as not delivered, so the sender
    // does not wait for it.
    sent->OnReply(0, false);
    return;
  }
  // Woken outside the lock. The owning thread serves the message, and OnReply then sends the
  // answer.
  WakeQueue(*queue);
}

void ReadLoop(std::shared_ptr<Link> link) {
  wire::Message m;
  while (wire::Receive(link->Socket, &m)) {
    // Descriptors passed with a message are not used here, so they are closed at once.
    if (m.Fd >= 0) close(m.Fd);
    switch (m.Type) {
      case st::Post: {
        st::MessageBody body{};
        if (wire::Read(m.Body, &body)) {
          PostLocally(body.Target, body.Message, static_cast<WPARAM>(body.WParam), static_cast<LPARAM>(body.LParam));
        }
        break;
      }
      case st::Send:
        ServeIncomingSend(link, m);
        break;
      case st::Notify:
        ServeIncomingNotify(m);
        break;
      case st::QueryAnswer: {
        st::QueryAnswerBody answer{};
        if (!wire::Read(m.Body, &answer)) break;
        // An answer whose id nobody waits for any more, e.g. after a timeout dropped it, is
        // discarded.
        if (auto pending = TakeRequest(*link, answer.RequestId)) {
          pending->Answer = answer;
          // Tail keeps what followed the fixed record, such as a title or a list of handles, for
          // the waiter.
          pending->Tail.assign(m.Body.begin() + sizeof answer, m.Body.end());
          KeSetEvent(&pending->Done, IO_NO_INCREMENT, FALSE);
        }
        break;
      }
      case st::Reply: {
        st::ReplyBody reply{};
        if (!wire::Read(m.Body, &reply)) break;
        if (auto pending = TakeRequest(*link, reply.RequestId)) {
          pending->Reply = reply;
          pending->Tail.assign(m.Body.begin() + sizeof reply, m.Body.end());
          KeSetEvent(&pending->Done, IO_NO_INCREMENT, FALSE);
        }
        break;
      }
      case st::HookLoad: {
        st::HookLoadBody notice{};
        if (!wire::Read(m.Body, &notice) || notice.PathLength == 0 ||
            m.Body.size() - sizeof notice != static_cast<size_t>(notice.PathLength) + notice.ProcedureLength) {
          break;
        }
        const char* text = reinterpret_cast<const char*>(m.Body.data() + sizeof notice);
        QueueHookLoad(notice.HookId, std::string(text, notice.PathLength),
                      std::string(text + notice.PathLength, notice.ProcedureLength));
        break;
      }
      case st::HookUnload: {
        st::HookNoticeBody notice{};
        if (wire::Read(m.Body, &notice)) QueueHookUnload(notice.HookId);
        break;
      }
      case st::DeviceNotice: {
        st::DeviceNoticeBody notice{};
        // Notices whose origin is this process are ignored.
        if (!wire::Read(m.Body, &notice) || notice.OriginPid == static_cast<uint32_t>(getpid())) break;
        GUID category;
        std::memcpy(&category, notice.Category, sizeof category);
        const std::string link(reinterpret_cast<const char*>(m.Body.data() + sizeof notice), m.Body.size() - sizeof notice);
        if (notice.Kind == st::InterfaceArrival) w32sim::BroadcastInterfaceArrival(category, link);
        if (notice.Kind == st::InterfaceRemoval) w32sim::BroadcastInterfaceRemoval(category, link);
        if (notice.Kind == st::DeviceTreeChanged) w32sim::BroadcastDeviceTreeChanged();
        break;
      }
      default:
        break;
    }
  }
  // The host is gone: whoever waits gets "not found" / "not delivered", and
  // the modules of other programs' hooks go with their programs. A program
  // that asked to end with its host ends here, unless it left on purpose.
  bool lost = false;
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    // Only the link that is still current counts as lost. The reader of a link already left or
    // replaced does not end the program.
    lost = g_link == link;
  }
  if (lost && g_endWithHost.load()) {
    static const char kGone[] = "kestrel-host went away: the program ends\n";
    // Ends with write and _exit, so no locks, atexit handlers or static destructors run from the
    // reader thread.
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, kGone, sizeof kGone - 1);
    _exit(1);
  }
  g_joined = false;
  std::map<uint32_t, std::shared_ptr<Pending>> left;
  {
    std::lock_guard<std::mutex> guard(link->PendingLock);
    // Swapped out under the lock and signalled outside it. Each waiter wakes to zeroed records.
    left.swap(link->Requests);
  }
  for (auto& [id, pending] : left) KeSetEvent(&pending->Done, IO_NO_INCREMENT, FALSE);
  QueueHookUnloadAll();
}

// A request whose record starts with its id, and its answer; false when not
// joined, the host went away, or the answer says not found.
template <typename Record>
bool Ask(uint32_t type, Record record, const std::string& first, const std::string& second,
         st::QueryAnswerBody* answer, std::vector<uint8_t>* tail = nullptr) {
  std::shared_ptr<Link> link = CurrentLink();
  // When not joined, false comes back without any request being made.
  if (link == nullptr) return false;
  // The record's RequestId is overwritten with a fresh id before the record is serialised.
  std::shared_ptr<Pending> pending = NewRequest(*link, &record.RequestId);
  if (!SendToHost(*link, type, WithStrings(wire::Bytes(record), first, second))) {
    DropRequest(*link, record.RequestId);
    return false;
  }
  // Waits without a timeout. Only the reader's answer, or its flush when the host goes away, ends
  // the wait.
  KeWaitForSingleObject(&pending->Done, UserRequest, UserMode, FALSE, nullptr);
  *answer = pending->Answer;
  if (tail != nullptr) *tail = pending->Tail;
  return answer->Found != 0;
}

}  // namespace

bool StationJoined() { return g_joined.load(); }

void PublishWindow(HWND window) {
  if (!StationJoined()) return;
  st::WindowRecord record{};
  std::string className, title;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    // Only top-level windows are published. Child windows are found through their program with
    // FindChild.
    if (w == nullptr || w->Parent != DesktopHandle()) return;
    className = w->Class->Name;
    title = w->Text;
    record = {0, w->Handle, w->ThreadId, w->Style, w->Owner, static_cast<uint32_t>(className.size()),
              static_cast<uint32_t>(title.size()), w->ExStyle};
  }
  st::QueryAnswerBody answer{};
  // The answer is not used; the call only blocks until the host acknowledges.
  Ask(st::Publish, record, className, title, &answer);
}

void WithdrawWindow(uint32_t handle) {
  st::QueryAnswerBody answer{};
  if (StationJoined()) Ask(st::Withdraw, st::WithdrawBody{0, handle}, "", "", &answer);
}

bool RemoteFind(LPCSTR className, LPCSTR title, uint32_t* handle, uint32_t after) {
  // Atom class names are not sent; only string names are looked up remotely.
  if (!StationJoined() || (className != nullptr && IsAtomName(className))) return false;
  st::QueryBody query{0, st::FindWindow, after, GetCurrentProcessId(),
                      className != nullptr ? static_cast<uint32_t>(std::strlen(className)) : 0xFFFFFFFF,
                      title != nullptr ? static_cast<uint32_t>(std::strlen(title)) : 0xFFFFFFFF};
  st::QueryAnswerBody answer{};
  if (!Ask(st::Query, query, className != nullptr ? className : "", title != nullptr ? title : "", &answer)) {
    return false;
  }
  *handle = answer.Value;
  return true;
}

bool RemoteWindowInfo(uint32_t handle, DWORD* threadId, DWORD* processId, DWORD* style, std::string* title,
                      DWORD* exStyle) {
  if (!StationJoined()) return false;
  st::QueryAnswerBody answer{};
  std::vector<uint8_t> tail;
  if (!Ask(st::Query, st::QueryBody{0, st::WindowInfo, handle, 0, 0, 0}, "", "", &answer, &tail)) return false;
  if (threadId != nullptr) *threadId = answer.ThreadId;
  if (processId != nullptr) *processId = answer.ProcessId;
  if (style != nullptr) *style = answer.Style;
  if (exStyle != nullptr) *exStyle = answer.ExStyle;
  if (title != nullptr) title->assign(tail.begin(), tail.end());
  return true;
}

std::vector<uint32_t> RemoteTopLevelWindows() {
  st::QueryAnswerBody answer{};
  std::vector<uint8_t> tail;
  if (!StationJoined() ||
      !Ask(st::Query, st::QueryBody{0, st::ListWindows, 0, GetCurrentProcessId(), 0, 0}, "", "", &answer, &tail)) {
    return {};
  }
  // The count is bounded by both the answer's Value and the bytes received. E.g. Value 5 with 12
  // tail bytes gives 3 handles.
  std::vector<uint32_t> handles(std::min<size_t>(answer.Value, tail.size() / sizeof(uint32_t)));
  if (!handles.empty()) std::memcpy(handles.data(), tail.data(), handles.size() * sizeof(uint32_t));
  return handles;
}

bool RemoteSetHook(const std::string& modulePath, const std::string& procedure, uint32_t* id) {
  st::QueryAnswerBody answer{};
  // The path must be non-empty, and both strings within the station's limits, before anything is
  // sent.
  if (modulePath.empty() || modulePath.size() > st::kMaxHookPath || procedure.size() > st::kMaxHookProcedure ||
      !Ask(st::HookSet,
           st::HookSetBody{0, static_cast<uint32_t>(modulePath.size()), static_cast<uint32_t>(procedure.size())},
           modulePath, procedure, &answer)) {
    return false;
  }
  *id = answer.Value;
  return true;
}

void RemoteRemoveHook(uint32_t id) {
  st::QueryAnswerBody answer{};
  if (StationJoined()) Ask(st::HookRemove, st::HookRemoveBody{0, id}, "", "", &answer);
}

bool RemoteClipboard(uint32_t operation, DWORD threadId, uint32_t sequence, uint32_t window,
                     const std::vector<uint8_t>& data, uint32_t* value, std::vector<uint8_t>* record) {
  st::QueryAnswerBody answer{};
  // The clipboard data travels as the first string after the record.
  const std::string carried(data.begin(), data.end());
  if (!Ask(st::Clipboard, st::ClipboardBody{0, operation, threadId, sequence, window, 0}, carried, "", &answer,
           record)) {
    return false;
  }
  if (value != nullptr) *value = answer.Value;
  return true;
}

ATOM RemoteAtom(const std::string& name) {
  st::QueryAnswerBody answer{};
  if (!Ask(st::Query, st::QueryBody{0, st::AddAtom, 0, 0, static_cast<uint32_t>(name.size()), 0}, name, "", &answer)) {
    return 0;
  }
  return static_cast<ATOM>(answer.Value);
}

bool RemotePost(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const st::MessageBody body{0, target, message, st::NoPayload, wParam, static_cast<int64_t>(lParam)};
  // A broadcast waits for no answer and succeeds as soon as it is written.
  if (target == st::kBroadcast) return SendToHost(*link, st::Post, wire::Bytes(body));
  // The station says whether the window's program took it or its queue is full.
  st::QueryAnswerBody answer{};
  if (Ask(st::Post, body, "", "", &answer)) return true;
  // A full queue maps to ERROR_NOT_ENOUGH_QUOTA. Every other failure maps to
  // ERROR_INVALID_WINDOW_HANDLE.
  SetLastError(answer.Value == st::QueueFull ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

bool RemoteNotify(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr) return false;
  // A notify gets nothing back, so the target's existence is checked first. Without the check, a
  // missing window would look delivered.
  if (target != st::kBroadcast && !RemoteWindowInfo(target, nullptr, nullptr)) return false;
  return SendToHost(*link, st::Notify,
                    wire::Bytes(st::MessageBody{0, target, message, st::NoPayload, wParam, static_cast<int64_t>(lParam)}));
}

namespace {

// A reply's answer and what it carried back; false, with the error Windows
// gives, when it was not delivered.
bool Delivered(Pending& pending, LRESULT* result, std::vector<uint8_t>* back) {
  // A not-delivered reply's Result holds the refusal reason, which selects the error: a full
  // queue, a refused payload or call, or otherwise a missing window.
  if (pending.Reply.Delivered == 0) {
    SetLastError(pending.Reply.Result == st::QueueFull ? ERROR_NOT_ENOUGH_QUOTA
                 : pending.Reply.Result == st::PointerRefused || pending.Reply.Result == st::BadCall
                     ? ERROR_INVALID_PARAMETER
                     : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *result = static_cast<LRESULT>(pending.Reply.Result);
  if (back != nullptr) *back = std::move(pending.Tail);
  return true;
}

// A send through the station and its reply (with what it carried back); false
// when it was not delivered or the time ran out.
bool SendThroughStation(Link& link, st::MessageBody body, const std::string& payload, DWORD timeout, LRESULT* result,
                        std::vector<uint8_t>* back) {
  std::shared_ptr<Pending> pending = NewRequest(link, &body.RequestId);
  if (!SendToHost(link, st::Send, WithStrings(wire::Bytes(body), payload, ""))) {
    DropRequest(link, body.RequestId);
    return false;
  }
  // Wait for the answer, serving what is sent to this thread meanwhile.
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  // The deadline is in the 100-ns units the relative wait below uses, e.g. 250 ms gives
  // InterruptNow plus 2,500,000. With INFINITE it stays 0 and is not used.
  const int64_t deadline = timeout == INFINITE ? 0 : InterruptNow() + static_cast<int64_t>(timeout) * 10000;
  for (;;) {
    // Sends to this thread are served before each wait, so two programs sending to each other can
    // both make progress.
    ServeSentMessages(*self);
    PVOID objects[2] = {&self->Wake, &pending->Done};
    LARGE_INTEGER wait;
    // A negative value is a relative wait. Clamping at 0 makes a passed deadline poll once and
    // then time out.
    wait.QuadPart = -std::max<int64_t>(deadline - InterruptNow(), 0);
    const NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode, FALSE,
                                                     timeout == INFINITE ? nullptr : &wait, nullptr);
    // Done is checked before the status, so an answer that lands together with the timeout still
    // counts.
    if (KeReadStateEvent(&pending->Done) != 0) break;
    if (status == STATUS_TIMEOUT) {
      // Dropping the id makes the reader discard a reply that comes later.
      DropRequest(link, body.RequestId);
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  return Delivered(*pending, result, back);
}

}  // namespace

bool RemoteWindowCall(uint32_t target, uint32_t kind, const std::string& record, LRESULT* result) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  // The limit counts host time and shares this thread's Wake event, which lets it end the untimed
  // wait below.
  HostTimeLimit limit(&self->Wake, std::chrono::milliseconds(g_windowCallLimit.load()));
  if (!limit.Keeping()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The call's kind travels in the Message field, with WindowCall as the payload kind and the
  // record as the payload.
  st::MessageBody body{0, target, kind, st::WindowCall, 0, 0};
  std::shared_ptr<Pending> pending = NewRequest(*link, &body.RequestId);
  if (!SendToHost(*link, st::Send, WithStrings(wire::Bytes(body), record, ""))) {
    DropRequest(*link, body.RequestId);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // What is sent to this thread is served while it waits, as in any send.
  for (;;) {
    ServeSentMessages(*self);
    if (KeReadStateEvent(&pending->Done) != 0) break;
    if (limit.Passed()) {
      DropRequest(*link, body.RequestId);
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    // Only the other program, the host going away or the limit end the
    // wait: it must not run this program's stepped clock meanwhile.
    ksim::ScopedWaitWithoutDriving passive;
    PVOID objects[2] = {&self->Wake, &pending->Done};
    KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode, FALSE, nullptr, nullptr);
  }
  return Delivered(*pending, result, nullptr);
}

bool RemoteFindChild(uint32_t parent, uint32_t childAfter, LPCSTR className, LPCSTR title, uint32_t* child) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr || (className != nullptr && IsAtomName(className))) return false;
  const std::string a = className != nullptr ? className : "", b = title != nullptr ? title : "";
  // The same packing that ServeFindChild unpacks: class length low, title length high, and
  // 0xFFFFFFFF for a null pointer.
  const uint64_t lengths = (className != nullptr ? a.size() : 0xFFFFFFFFu) |
                           (static_cast<uint64_t>(title != nullptr ? b.size() : 0xFFFFFFFFu) << 32);
  st::MessageBody body{0, parent, 0, st::FindChild, childAfter, static_cast<int64_t>(lengths)};
  LRESULT found = 0;
  // No timeout: only a reply or the host going away ends the wait.
  if (!SendThroughStation(*link, body, a + b, INFINITE, &found, nullptr)) return false;
  *child = static_cast<uint32_t>(found);
  return true;
}

bool RemoteWindowExists(uint32_t handle) {
  std::shared_ptr<Link> link = CurrentLink();
  // A handle's slot bits name the program that made it. A slot of 0, or this program's own slot,
  // is never asked about remotely.
  const uint32_t slot = handle >> st::kHandleSlotShift;
  if (link == nullptr || slot == 0 || slot == link->Slot) return false;  // none, or one of ours
  // Top-level windows are known to the host. Otherwise the program owning the slot is asked about
  // the handle. It replies delivered only when the window is its own, whatever child it finds.
  if (RemoteWindowInfo(handle, nullptr, nullptr)) return true;
  uint32_t child = 0;  // a child window: its program answers for it
  return RemoteFindChild(handle, 0, nullptr, nullptr, &child);
}

bool RemoteSend(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, LRESULT* result) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr) return false;
  // The message's data packed by its rule, and what comes back unpacked by it.
  Outgoing out;
  switch (PackCrossing(message, wParam, lParam, &out)) {
    case Packing::Refused:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    case Packing::Answered:
      // Settled without the station, and nothing is sent.
      return true;
    case Packing::Send:
      break;
  }
  const st::MessageBody body{0, target, message, out.PayloadKind, out.WParam, out.LParam};
  std::vector<uint8_t> back;
  if (!SendThroughStation(*link, body, out.Data, timeout, result, &back)) return false;
  // What came back is unpacked, by the same rule that packed it, against the caller's original
  // parameters.
  UnpackCrossing(message, wParam, lParam, out, back, result);
  return true;
}

namespace {

// Declared ahead because FollowHostMachine, registered at static initialisation, calls it.
bool Join(const std::string& socketPath, bool withMachine);

// A program that uses the machine in kestrel-host is on its window station too.
void FollowHostMachine(const std::string& socketPath) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    link = g_link;
  }
  if (socketPath.empty()) {
    // An empty path means the machine was left. Only a station joined along with the machine is
    // left too; one joined through JoinWindowStation stays.
    if (link != nullptr && link->JoinedWithMachine) w32sim::LeaveWindowStation();
    return;
  }
  if (link != nullptr && StationJoined() && link->SocketPath == socketPath) return;
  Join(socketPath, true);
}

// Registered during static initialisation, so every later change of host machine reaches the
// station.
const bool g_followingHostMachine = (w32sim::SetHostMachineObserver(FollowHostMachine), true);

bool Join(const std::string& socketPath, bool withMachine) {
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    // Already joined on this path: success, without a second connection.
    if (g_joined.load() && g_link->SocketPath == socketPath) return true;  // already there
  }
  // A station left behind (another socket, or a host that went away) is left first.
  w32sim::LeaveWindowStation();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminator, so a path of sizeof(sun_path) bytes or more is
  // rejected.
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  wire::Message welcome;
  st::WelcomeBody body{};
  // Cleared so WindowStationRefusal reports only this attempt's refusal.
  g_refusal = 0;
  // A host past its bounds answers the connection with its reason and closes
  // it, maybe before the hello is sent: what it said is read all the same.
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // A failed send is ignored here; the Receive below decides the outcome.
  if (connected) (void)wire::Send(s, st::StationHello, wire::Bytes(st::HelloBody{GetCurrentProcessId()}));
  if (!connected || !wire::Receive(s, &welcome) || welcome.Type != st::Welcome || !wire::Read(welcome.Body, &body)) {
    wire::StatusBody refused{};
    // A HelloAnswer arriving instead of Welcome carries the host's refusal status.
    if (welcome.Type == wire::HelloAnswer && wire::Read(welcome.Body, &refused)) {
      g_refusal = static_cast<uint32_t>(refused.Status);
    }
    close(s);
    return false;
  }
  // Handles made from now on start at the base the host assigned. Their slot bits mark them as
  // this program's.
  SetHandleBase(body.HandleBase);
  auto link = std::make_shared<Link>();
  link->Socket = s;
  link->SocketPath = socketPath;
  link->JoinedWithMachine = withMachine;
  link->Slot = body.HandleBase >> st::kHandleSlotShift;
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    // Published before the reader starts, so the reader's later comparison of g_link with its own
    // link holds.
    g_link = link;
    g_joined = true;
  }
  link->Reader = std::thread(ReadLoop, link);
  // A program that ends without leaving leaves all the same.
  static std::once_flag atExit;
  // Registered once per process, however many joins follow.
  std::call_once(atExit, [] { std::atexit(w32sim::LeaveWindowStation); });
  // Windows made before joining become known to the others too.
  std::vector<uint32_t> existing;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    existing = TopLevelWindowsLocked();
  }
  // Each publish waits for the host's answer, which the reader thread, already running, delivers.
  for (uint32_t handle : existing) PublishWindow(ToHwnd(handle));
  return true;
}

}  // namespace
}  // namespace w32::user

void w32sim::EndProgramWithHost() { w32::user::g_endWithHost = true; }

unsigned w32sim::SetWindowCallLimit(unsigned hostMilliseconds) {
  // Returns the previous limit. The new one applies from the next window call.
  return w32::user::g_windowCallLimit.exchange(hostMilliseconds);
}

bool w32sim::JoinWindowStation(const std::string& socketPath) { return w32::user::Join(socketPath, false); }

uint32_t w32sim::WindowStationRefusal() { return w32::user::g_refusal.load(); }

void w32sim::LeaveWindowStation() {
  std::shared_ptr<w32::user::Link> link;
  {
    std::lock_guard<std::mutex> guard(w32::user::g_linkLock);
    // The globals are cleared first, so CurrentLink gives null to new callers while the old link
    // shuts down. ReadLoop then finds g_link is not its link and does not end the program.
    link = std::move(w32::user::g_link);
    w32::user::g_joined = false;
  }
  if (link == nullptr) return;
  // shutdown makes the reader's Receive fail, which ends ReadLoop and releases all waiters.
  // Joining the reader before close keeps the descriptor from being reused while the reader still
  // holds it.
  shutdown(link->Socket, SHUT_RDWR);
  link->Reader.join();
  close(link->Socket);
  // Leaving the machine ends this program there: other programs' hook
  // modules are detached from it.
  w32::user::UnloadAllHookModules();
}
