// The program's side of the window station: a socket to kestrel-host, a
// reader thread that puts messages other programs post or send into the
// owning thread's queue (and answers sends once they are served), and the
// requests this program makes, each waited for on the machine's clock.
#include "user32/station_link.h"

#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <w32sim/machine.h>
#include <w32sim/user.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "user32/cross_program_messages.h"
#include "user32/global_hooks.h"
#include "user32/message_queue.h"
#include "user32/window_station.h"

namespace w32::user {
namespace {

namespace st = hostlink::station;
namespace wire = hostlink::wire;

struct Pending {
  Pending() { KeInitializeEvent(&Done, NotificationEvent, FALSE); }
  KEVENT Done;
  st::QueryAnswerBody Answer{};
  std::vector<uint8_t> Tail;  // what follows the answer or reply record
  st::ReplyBody Reply{};
};

struct Link {
  int Socket = -1;
  std::string SocketPath;
  bool JoinedWithMachine = false;  // by UseHostMachine, which also leaves
  uint32_t Slot = 0;               // this program's, in its window handles
  std::mutex SendLock;
  std::thread Reader;
  std::mutex PendingLock;
  std::map<uint32_t, std::shared_ptr<Pending>> Requests;
  uint32_t NextRequest = 1;
};

std::mutex g_linkLock;  // guards g_link itself
std::shared_ptr<Link> g_link;
std::atomic<bool> g_joined{false};
std::atomic<bool> g_endWithHost{false};

std::shared_ptr<Link> CurrentLink() {
  std::lock_guard<std::mutex> guard(g_linkLock);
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

std::shared_ptr<Pending> TakeRequest(Link& link, uint32_t id) {
  std::lock_guard<std::mutex> guard(link.PendingLock);
  auto it = link.Requests.find(id);
  if (it == link.Requests.end()) return nullptr;
  auto pending = it->second;
  link.Requests.erase(it);
  return pending;
}

std::vector<uint8_t> WithStrings(std::vector<uint8_t> body, const std::string& a, const std::string& b) {
  body.insert(body.end(), a.begin(), a.end());
  body.insert(body.end(), b.begin(), b.end());
  return body;
}

// A control's own message that points at data: no other program's reaches it.
bool RefusedForWindowLocked(const Window& w, UINT message) {
  return w.Class != nullptr && RefusedForClass(w.Class->Name, message);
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
    std::vector<uint32_t> targets = target == st::kBroadcast ? TopLevelWindowsLocked() : std::vector<uint32_t>{target};
    for (uint32_t handle : targets) {
      Window* w = FindWindowLocked(handle);
      if (w == nullptr || w->Destroying || RefusedForWindowLocked(*w, message)) continue;
      std::shared_ptr<ThreadQueue> queue = QueueOfLocked(w->ThreadId);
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
    targets = body.Target == st::kBroadcast ? TopLevelWindowsLocked() : std::vector<uint32_t>{body.Target};
  }
  for (uint32_t handle : targets) {
    if (RefusedForWindow(handle, body.Message)) continue;
    auto sent = std::make_shared<SentMessage>();
    sent->Window = ToHwnd(handle);
    sent->Message = body.Message;
    sent->WParam = static_cast<WPARAM>(body.WParam);
    sent->LParam = static_cast<LPARAM>(body.LParam);
    sent->WantsReply = false;
    const DWORD thread = WindowThread(sent->Window);
    LRESULT ignored;
    if (thread != 0) SendToOtherThread(sent->Window, thread, sent, 0, &ignored);
  }
}

// FindWindowEx under one of this program's windows, for another program;
// answered here, without the window's thread.
void ServeFindChild(Link& link, const st::MessageBody& body, const uint8_t* names, size_t length) {
  const uint32_t classLength = static_cast<uint32_t>(body.LParam);
  const uint32_t titleLength = static_cast<uint32_t>(body.LParam >> 32);
  const uint64_t a = classLength == 0xFFFFFFFF ? 0 : classLength, b = titleLength == 0xFFFFFFFF ? 0 : titleLength;
  st::ReplyBody reply{body.RequestId, 0, 0};
  bool mine;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    mine = FindWindowLocked(body.Target) != nullptr;
  }
  if (mine && a + b == length) {
    const char* text = reinterpret_cast<const char*>(names);
    const std::string className(text, a), title(text + a, b);
    HWND child = FindWindowExA(ToHwnd(body.Target), ToHwnd(static_cast<uint32_t>(body.WParam)),
                               classLength == 0xFFFFFFFF ? nullptr : className.c_str(),
                               titleLength == 0xFFFFFFFF ? nullptr : title.c_str());
    reply = {body.RequestId, 1, static_cast<int64_t>(ToHandle(child))};
  }
  SendToHost(link, st::Reply, wire::Bytes(reply));
}

// How a message whose data travelled is served here: its data laid out as the
// window reads it, and what the window writes kept for the answer. False
// when the data do not fit the message. `pointer`: the sender's was not null.
bool PrepareMarshalled(SentMessage& sent, Crossing crossing, bool pointer, const uint8_t* data, size_t length) {
  switch (crossing) {
    case Crossing::InString:
      if (length > kMaxCrossingText || (!pointer && length != 0)) return false;
      sent.Payload.assign(data, data + length);
      sent.Payload.push_back(0);
      sent.LParamIsPayload = pointer;
      return true;
    case Crossing::InRect:
      if (length != (pointer ? sizeof(RECT) : 0)) return false;
      sent.Payload.assign(data, data + length);
      sent.LParamIsPayload = pointer;
      return true;
    case Crossing::InInts:
      if (sent.WParam > kMaxCrossingInts || length != sent.WParam * sizeof(int) || (!pointer && length != 0)) {
        return false;
      }
      sent.Payload.assign(data, data + length);
      sent.Payload.resize(std::max<size_t>(length, sizeof(int)));
      sent.LParamIsPayload = pointer;
      return true;
    case Crossing::ItemText:
      if (length != 0) return false;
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
      return true;
    case Crossing::Line: {
      WORD size = 0;
      if (length != sizeof size) return false;
      std::memcpy(&size, data, sizeof size);
      if (size > kMaxCrossingText) return false;
      sent.Serve = [size](SentMessage& m) -> LRESULT {
        std::vector<char> line(std::max<size_t>(size, sizeof(WORD)), 0);
        std::memcpy(line.data(), &size, sizeof size);
        const LRESULT copied = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(line.data()));
        const size_t n = static_cast<size_t>(std::clamp<LRESULT>(copied, 0, size));
        m.Back.assign(line.begin(), line.begin() + static_cast<ptrdiff_t>(n));
        return static_cast<LRESULT>(n);
      };
      return true;
    }
    case Crossing::Selection:
      if (length != 0) return false;
      sent.Serve = [](SentMessage& m) -> LRESULT {
        DWORD ends[2] = {0, 0};
        const LRESULT r = Deliver(m.Window, m.Message, reinterpret_cast<WPARAM>(&ends[0]),
                                  reinterpret_cast<LPARAM>(&ends[1]));
        m.Back.assign(reinterpret_cast<const uint8_t*>(ends), reinterpret_cast<const uint8_t*>(ends) + sizeof ends);
        return r;
      };
      return true;
    case Crossing::OutRect:
      if (length != 0) return false;
      sent.Serve = [](SentMessage& m) -> LRESULT {
        RECT rect{0, 0, 0, 0};
        const LRESULT r = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(&rect));
        m.Back.assign(reinterpret_cast<const uint8_t*>(&rect), reinterpret_cast<const uint8_t*>(&rect) + sizeof rect);
        return r;
      };
      return true;
    case Crossing::OutInts:
      if (length != 0 || sent.WParam > st::kMaxReplyData / sizeof(int)) return false;
      sent.Serve = [](SentMessage& m) -> LRESULT {
        std::vector<int> items(std::max<size_t>(m.WParam, 1), 0);
        const LRESULT r = Deliver(m.Window, m.Message, m.WParam, reinterpret_cast<LPARAM>(items.data()));
        const size_t n = static_cast<size_t>(std::clamp<LRESULT>(r, 0, static_cast<LRESULT>(m.WParam)));
        const auto* bytes = reinterpret_cast<const uint8_t*>(items.data());
        m.Back.assign(bytes, bytes + n * sizeof(int));
        return r;
      };
      return true;
    default:
      return false;
  }
}

void ServeIncomingSend(const std::shared_ptr<Link>& link, const wire::Message& m) {
  st::MessageBody body{};
  if (!wire::Read(m.Body, &body)) return;
  const uint8_t* data = m.Body.data() + sizeof body;
  const size_t length = m.Body.size() - sizeof body;
  if (body.PayloadKind == st::FindChild) return ServeFindChild(*link, body, data, length);
  auto refuse = [&] {
    SendToHost(*link, st::Reply, wire::Bytes(st::ReplyBody{body.RequestId, 0, st::PointerRefused}));
  };
  // Each kind of data goes with its own message only; a pointer into another
  // program, or data for a message that takes none, is refused.
  const Crossing crossing = body.Message < WM_USER ? CrossingOf(body.Message, static_cast<WPARAM>(body.WParam))
                                                   : Crossing::Plain;
  const bool fits = crossing == Crossing::Plain      ? body.PayloadKind == st::NoPayload
                    : crossing == Crossing::SetText  ? body.PayloadKind == st::Text
                    : crossing == Crossing::CopyData ? body.PayloadKind == st::CopyData
                    : crossing == Crossing::GetText  ? body.PayloadKind == st::GetText
                    : crossing == Crossing::Refused  ? false
                                                     : body.PayloadKind == st::Marshalled;
  if (!fits || RefusedForWindow(body.Target, body.Message)) return refuse();
  auto sent = std::make_shared<SentMessage>();
  sent->Window = ToHwnd(body.Target);
  sent->Message = body.Message;
  sent->WParam = static_cast<WPARAM>(body.WParam);
  // Where lParam points at data, what came is the sender's flag (or its
  // COPYDATASTRUCT's dwData), never an address here: the window gets the
  // data laid out here, or null.
  sent->LParam = crossing == Crossing::Plain ? static_cast<LPARAM>(body.LParam) : 0;
  if (body.PayloadKind == st::Text) {
    // A window's text is bounded; so is what is kept of one on its way.
    sent->Payload.assign(data, data + std::min<size_t>(length, st::kMaxTitle));
    sent->Payload.push_back(0);
    sent->LParamIsPayload = true;
  } else if (body.PayloadKind == st::CopyData) {
    sent->Payload.assign(sizeof(COPYDATASTRUCT) + length, 0);
    COPYDATASTRUCT copy{static_cast<ULONG_PTR>(body.LParam), static_cast<DWORD>(length),
                        sent->Payload.data() + sizeof(COPYDATASTRUCT)};
    std::memcpy(sent->Payload.data(), &copy, sizeof copy);
    if (length != 0) std::memcpy(copy.lpData, data, length);
    sent->LParamIsPayload = true;
  } else if (body.PayloadKind == st::GetText) {
    // The window writes into a buffer here; its text goes back with the reply.
    const size_t size = std::min<uint64_t>(body.WParam, st::kMaxReplyData);
    sent->Payload.assign(std::max<size_t>(size, 1), 0);
    sent->WParam = size;
    sent->LParamIsPayload = true;
  } else if (body.PayloadKind == st::Marshalled &&
             !PrepareMarshalled(*sent, crossing, body.LParam != 0, data, length)) {
    return refuse();
  }
  const uint32_t request = body.RequestId;
  std::weak_ptr<Link> weak = link;
  const SentMessage* self = sent.get();  // lives while it is answered
  const bool textBack = body.PayloadKind == st::GetText;
  sent->OnReply = [weak, request, self, textBack](LRESULT result, bool delivered) {
    if (auto l = weak.lock()) {
      const auto* text = reinterpret_cast<const char*>(self->Payload.data());
      const size_t n = !delivered ? 0 : textBack ? strnlen(text, self->Payload.size())
                                                 : std::min<size_t>(self->Back.size(), st::kMaxReplyData);
      SendToHost(*l, st::Reply,
                 wire::Bytes(st::ReplyBody{request, delivered ? 1u : 0u, result},
                             textBack ? static_cast<const void*>(text) : self->Back.data(), n));
    }
  };
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(body.Target);
    if (w != nullptr) queue = QueueOfLocked(w->ThreadId);
    if (queue != nullptr) queue->Sent.push_back(sent);
  }
  if (queue == nullptr) {
    sent->OnReply(0, false);
    return;
  }
  WakeQueue(*queue);
}

void ReadLoop(std::shared_ptr<Link> link) {
  wire::Message m;
  while (wire::Receive(link->Socket, &m)) {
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
        if (auto pending = TakeRequest(*link, answer.RequestId)) {
          pending->Answer = answer;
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
    lost = g_link == link;
  }
  if (lost && g_endWithHost.load()) {
    static const char kGone[] = "kestrel-host went away: the program ends\n";
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, kGone, sizeof kGone - 1);
    _exit(1);
  }
  g_joined = false;
  std::map<uint32_t, std::shared_ptr<Pending>> left;
  {
    std::lock_guard<std::mutex> guard(link->PendingLock);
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
  if (link == nullptr) return false;
  std::shared_ptr<Pending> pending = NewRequest(*link, &record.RequestId);
  if (!SendToHost(*link, type, WithStrings(wire::Bytes(record), first, second))) {
    DropRequest(*link, record.RequestId);
    return false;
  }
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
    if (w == nullptr || w->Parent != DesktopHandle()) return;
    className = w->Class->Name;
    title = w->Text;
    record = {0, w->Handle, w->ThreadId, w->Style, w->Owner, static_cast<uint32_t>(className.size()),
              static_cast<uint32_t>(title.size()), w->ExStyle};
  }
  st::QueryAnswerBody answer{};
  Ask(st::Publish, record, className, title, &answer);
}

void WithdrawWindow(uint32_t handle) {
  st::QueryAnswerBody answer{};
  if (StationJoined()) Ask(st::Withdraw, st::WithdrawBody{0, handle}, "", "", &answer);
}

bool RemoteFind(LPCSTR className, LPCSTR title, uint32_t* handle, uint32_t after) {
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
  std::vector<uint32_t> handles(std::min<size_t>(answer.Value, tail.size() / sizeof(uint32_t)));
  if (!handles.empty()) std::memcpy(handles.data(), tail.data(), handles.size() * sizeof(uint32_t));
  return handles;
}

bool RemoteSetHook(const std::string& modulePath, const std::string& procedure, uint32_t* id) {
  st::QueryAnswerBody answer{};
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
  if (target == st::kBroadcast) return SendToHost(*link, st::Post, wire::Bytes(body));
  // The station says whether the window's program took it or its queue is full.
  st::QueryAnswerBody answer{};
  if (Ask(st::Post, body, "", "", &answer)) return true;
  SetLastError(answer.Value == st::QueueFull ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

bool RemoteNotify(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr) return false;
  if (target != st::kBroadcast && !RemoteWindowInfo(target, nullptr, nullptr)) return false;
  return SendToHost(*link, st::Notify,
                    wire::Bytes(st::MessageBody{0, target, message, st::NoPayload, wParam, static_cast<int64_t>(lParam)}));
}

namespace {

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
  const int64_t deadline = timeout == INFINITE ? 0 : InterruptNow() + static_cast<int64_t>(timeout) * 10000;
  for (;;) {
    ServeSentMessages(*self);
    PVOID objects[2] = {&self->Wake, &pending->Done};
    LARGE_INTEGER wait;
    wait.QuadPart = -std::max<int64_t>(deadline - InterruptNow(), 0);
    const NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode, FALSE,
                                                     timeout == INFINITE ? nullptr : &wait, nullptr);
    if (KeReadStateEvent(&pending->Done) != 0) break;
    if (status == STATUS_TIMEOUT) {
      DropRequest(link, body.RequestId);
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  if (pending->Reply.Delivered == 0) {
    SetLastError(pending->Reply.Result == st::QueueFull        ? ERROR_NOT_ENOUGH_QUOTA
                 : pending->Reply.Result == st::PointerRefused ? ERROR_INVALID_PARAMETER
                                                               : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  *result = static_cast<LRESULT>(pending->Reply.Result);
  if (back != nullptr) *back = std::move(pending->Tail);
  return true;
}

}  // namespace

bool RemoteFindChild(uint32_t parent, uint32_t childAfter, LPCSTR className, LPCSTR title, uint32_t* child) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr || (className != nullptr && IsAtomName(className))) return false;
  const std::string a = className != nullptr ? className : "", b = title != nullptr ? title : "";
  const uint64_t lengths = (className != nullptr ? a.size() : 0xFFFFFFFFu) |
                           (static_cast<uint64_t>(title != nullptr ? b.size() : 0xFFFFFFFFu) << 32);
  st::MessageBody body{0, parent, 0, st::FindChild, childAfter, static_cast<int64_t>(lengths)};
  LRESULT found = 0;
  if (!SendThroughStation(*link, body, a + b, INFINITE, &found, nullptr)) return false;
  *child = static_cast<uint32_t>(found);
  return true;
}

bool RemoteWindowExists(uint32_t handle) {
  std::shared_ptr<Link> link = CurrentLink();
  const uint32_t slot = handle >> st::kHandleSlotShift;
  if (link == nullptr || slot == 0 || slot == link->Slot) return false;  // none, or one of ours
  if (RemoteWindowInfo(handle, nullptr, nullptr)) return true;
  uint32_t child = 0;  // a child window: its program answers for it
  return RemoteFindChild(handle, 0, nullptr, nullptr, &child);
}

namespace {

// Copies what came back into the sender's own memory, no more than it came
// with nor than the sender's buffer holds.
void CopyBack(void* to, const std::vector<uint8_t>& back, size_t room) {
  if (to != nullptr) std::memcpy(to, back.data(), std::min(back.size(), room));
}

}  // namespace

bool RemoteSend(uint32_t target, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, LRESULT* result) {
  std::shared_ptr<Link> link = CurrentLink();
  if (link == nullptr) return false;
  st::MessageBody body{0, target, message, st::NoPayload, wParam, static_cast<int64_t>(lParam)};
  std::string payload;
  std::vector<uint8_t> back;
  auto refused = [] {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  };
  const Crossing crossing = message < WM_USER ? CrossingOf(message, wParam) : Crossing::Plain;
  switch (crossing) {
    case Crossing::Plain:
      return SendThroughStation(*link, body, payload, timeout, result, nullptr);
    case Crossing::Refused:
      return refused();
    case Crossing::GetText: {
      if (wParam == 0 || lParam == 0) return true;  // no room: nothing to copy
      body.PayloadKind = st::GetText;
      body.WParam = std::min<WPARAM>(wParam, st::kMaxReplyData);
      body.LParam = 0;
      if (!SendThroughStation(*link, body, payload, timeout, result, &back)) return false;
      // The text up to the buffer's end, and a length no larger than what came.
      const size_t n = std::min(back.size(), static_cast<size_t>(wParam - 1));
      std::memcpy(reinterpret_cast<char*>(lParam), back.data(), n);
      reinterpret_cast<char*>(lParam)[n] = '\0';
      *result = std::clamp<LRESULT>(*result, 0, static_cast<LRESULT>(n));
      return true;
    }
    case Crossing::SetText:
      // No window keeps more of a text than the station keeps of a title.
      body.PayloadKind = st::Text;
      if (lParam != 0) {
        const char* text = reinterpret_cast<const char*>(lParam);
        payload.assign(text, strnlen(text, st::kMaxTitle));
      }
      return SendThroughStation(*link, body, payload, timeout, result, nullptr);
    case Crossing::CopyData: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      body.PayloadKind = st::CopyData;
      body.LParam = data != nullptr ? static_cast<int64_t>(data->dwData) : 0;
      if (data != nullptr && data->cbData != 0) payload.assign(static_cast<const char*>(data->lpData), data->cbData);
      return SendThroughStation(*link, body, payload, timeout, result, nullptr);
    }
    default:
      break;
  }
  // The data a control message points at, laid out as the window's program reads it.
  body.PayloadKind = st::Marshalled;
  body.LParam = lParam != 0 ? 1 : 0;
  switch (crossing) {
    case Crossing::InString:
      if (lParam != 0) {
        const char* text = reinterpret_cast<const char*>(lParam);
        const size_t n = strnlen(text, kMaxCrossingText + 1);
        if (n > kMaxCrossingText) return refused();
        payload.assign(text, n);
      }
      break;
    case Crossing::InRect:
      if (lParam != 0) payload.assign(reinterpret_cast<const char*>(lParam), sizeof(RECT));
      break;
    case Crossing::InInts:
      if (wParam > kMaxCrossingInts || (lParam == 0 && wParam != 0)) return refused();
      if (lParam != 0) payload.assign(reinterpret_cast<const char*>(lParam), wParam * sizeof(int));
      break;
    case Crossing::Line: {
      if (lParam == 0) return refused();
      WORD size = 0;
      std::memcpy(&size, reinterpret_cast<const void*>(lParam), sizeof size);
      payload.assign(reinterpret_cast<const char*>(&size), sizeof size);
      if (!SendThroughStation(*link, body, payload, timeout, result, &back)) return false;
      *result = std::clamp<LRESULT>(*result, 0, static_cast<LRESULT>(std::min<size_t>(back.size(), size)));
      CopyBack(reinterpret_cast<void*>(lParam), back, static_cast<size_t>(*result));
      return true;
    }
    case Crossing::OutInts:
      if (lParam == 0) return refused();
      body.WParam = std::min<WPARAM>(wParam, st::kMaxReplyData / sizeof(int));
      break;
    default:
      break;
  }
  if (!SendThroughStation(*link, body, payload, timeout, result, &back)) return false;
  switch (crossing) {
    case Crossing::ItemText:
      // The buffer holds the item's text as its length message said (the caller's promise).
      if (lParam != 0 && *result >= 0) {
        const size_t n = std::min(back.size(), kMaxCrossingText - 1);
        CopyBack(reinterpret_cast<void*>(lParam), back, n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        *result = std::min<LRESULT>(*result, static_cast<LRESULT>(n));
      }
      break;
    case Crossing::Selection:
      if (back.size() == 2 * sizeof(DWORD)) {
        CopyBack(reinterpret_cast<void*>(wParam), back, sizeof(DWORD));
        CopyBack(reinterpret_cast<void*>(lParam), {back.begin() + sizeof(DWORD), back.end()}, sizeof(DWORD));
      }
      break;
    case Crossing::OutRect:
      if (back.size() == sizeof(RECT)) CopyBack(reinterpret_cast<void*>(lParam), back, sizeof(RECT));
      break;
    case Crossing::OutInts:
      CopyBack(reinterpret_cast<void*>(lParam), back, static_cast<size_t>(body.WParam) * sizeof(int));
      break;
    default:
      break;
  }
  return true;
}

namespace {

bool Join(const std::string& socketPath, bool withMachine);

// A program that uses the machine in kestrel-host is on its window station too.
void FollowHostMachine(const std::string& socketPath) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    link = g_link;
  }
  if (socketPath.empty()) {
    if (link != nullptr && link->JoinedWithMachine) w32sim::LeaveWindowStation();
    return;
  }
  if (link != nullptr && StationJoined() && link->SocketPath == socketPath) return;
  Join(socketPath, true);
}

const bool g_followingHostMachine = (w32sim::SetHostMachineObserver(FollowHostMachine), true);

bool Join(const std::string& socketPath, bool withMachine) {
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    if (g_joined.load() && g_link->SocketPath == socketPath) return true;  // already there
  }
  // A station left behind (another socket, or a host that went away) is left first.
  w32sim::LeaveWindowStation();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  wire::Message welcome;
  st::WelcomeBody body{};
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      !wire::Send(s, st::StationHello, wire::Bytes(st::HelloBody{GetCurrentProcessId()})) ||
      !wire::Receive(s, &welcome) || welcome.Type != st::Welcome || !wire::Read(welcome.Body, &body)) {
    close(s);
    return false;
  }
  SetHandleBase(body.HandleBase);
  auto link = std::make_shared<Link>();
  link->Socket = s;
  link->SocketPath = socketPath;
  link->JoinedWithMachine = withMachine;
  link->Slot = body.HandleBase >> st::kHandleSlotShift;
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    g_link = link;
    g_joined = true;
  }
  link->Reader = std::thread(ReadLoop, link);
  // A program that ends without leaving leaves all the same.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(w32sim::LeaveWindowStation); });
  // Windows made before joining become known to the others too.
  std::vector<uint32_t> existing;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    existing = TopLevelWindowsLocked();
  }
  for (uint32_t handle : existing) PublishWindow(ToHwnd(handle));
  return true;
}

}  // namespace
}  // namespace w32::user

void w32sim::EndProgramWithHost() { w32::user::g_endWithHost = true; }

bool w32sim::JoinWindowStation(const std::string& socketPath) { return w32::user::Join(socketPath, false); }

void w32sim::LeaveWindowStation() {
  std::shared_ptr<w32::user::Link> link;
  {
    std::lock_guard<std::mutex> guard(w32::user::g_linkLock);
    link = std::move(w32::user::g_link);
    w32::user::g_joined = false;
  }
  if (link == nullptr) return;
  shutdown(link->Socket, SHUT_RDWR);
  link->Reader.join();
  close(link->Socket);
  // Leaving the machine ends this program there: other programs' hook
  // modules are detached from it.
  w32::user::UnloadAllHookModules();
}
