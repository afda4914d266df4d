// The host's window station: one record per published top-level window, the
// atom table every program shares, the global hooks whose modules every other
// program loads, and the forwarding of posts, sends and replies between the
// programs' connections.
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <ksim/pnp_notices.h>
#include <ksim/unicode.h>
#include <malloc.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <sys/socket.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hostlink {
namespace {

using namespace station;

// What one program may hold and be sent.
constexpr size_t kMaxWindowsPerProgram = 1024;
constexpr size_t kMaxHooksPerProgram = 64;
constexpr size_t kMaxClassName = 256;
constexpr uint32_t kMaxStationBody = 4u << 20;
constexpr size_t kMaxQueuedMessages = 4096;
constexpr size_t kMaxQueuedBytes = 16u << 20;
// What the whole station holds queued, each body once however many programs
// it goes to. What programs pass on to each other may fill it but for a
// reserve kept for answers and notices; past the whole of it, a program with
// more than a little of its own answers unread is cut off.
constexpr size_t kMaxStationBytes = 64u << 20;
constexpr size_t kAnswerReserve = 16u << 20;
constexpr size_t kLittleUnread = 256u << 10;
// A program that leaves having freed this much gives the memory back.
constexpr size_t kGiveBackAfter = 1u << 20;

std::atomic<size_t> g_stationBytes{0};

// A message's body as queued, shared by all the programs it goes to and
// counted in the station's bytes while any of them holds it.
struct Body {
  explicit Body(std::vector<uint8_t>&& bytes) : Bytes(std::move(bytes)) {}
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { g_stationBytes.fetch_sub(Bytes.size()); }
  const std::vector<uint8_t> Bytes;
};
using SharedBody = std::shared_ptr<const Body>;

SharedBody Hold(std::vector<uint8_t>&& bytes) {
  g_stationBytes.fetch_add(bytes.size());
  return std::make_shared<const Body>(std::move(bytes));
}

// Null, nothing held, when the station would hold more than `bound`.
SharedBody HoldWithin(std::vector<uint8_t>&& bytes, size_t bound) {
  size_t held = g_stationBytes.load();
  do {
    if (held + bytes.size() > bound) return nullptr;
  } while (!g_stationBytes.compare_exchange_weak(held, held + bytes.size()));
  return std::make_shared<const Body>(std::move(bytes));
}

// A program's connection. What the station sends it waits in a bounded queue
// that a writer thread of its own empties, so a program that stops reading
// stalls nobody else; one whose queue overflows (with answers to its own
// requests and the machine's notices) is cut off. What other programs post
// (and notify) has half the queue, what they send a quarter: past its share
// a message is refused, never the program it was for. Sends have a share of
// their own, as a window's sent messages do not wait behind its posted ones.
struct Client {
  int Socket = -1;
  uint32_t ProcessId = 0;
  uint32_t Slot = 0;
  size_t Windows = 0;  // guarded by the hub's lock
  size_t Hooks = 0;

  ~Client() {
    {
      std::lock_guard<std::mutex> guard(QueueLock);
      Closed = true;
      QueueReady.notify_all();
    }
    if (Writer.joinable()) Writer.join();
  }

  void Start() { Writer = std::thread([this] { WriteLoop(); }); }
  // Queues a message; never blocks.
  void Send(uint32_t type, std::vector<uint8_t> body) { Send(type, Hold(std::move(body))); }
  void Send(uint32_t type, const SharedBody& body) {
    std::lock_guard<std::mutex> guard(QueueLock);
    if (Closed) return;
    const size_t unread = QueuedBytes - PassedBytes[0] - PassedBytes[1];
    if (Queue.size() >= kMaxQueuedMessages || QueuedBytes + body->Bytes.size() > kMaxQueuedBytes ||
        (g_stationBytes.load() > kMaxStationBytes && unread > kLittleUnread)) {
      CutOffLocked();  // it stopped reading: its reader sees the end and it leaves
      return;
    }
    QueuedBytes += body->Bytes.size();
    Queue.emplace_back(type, body);
    QueueReady.notify_one();
  }
  // Queues what another program posted, notified or sent; false (nothing
  // queued, the connection kept) when its kind has used up its share.
  bool PassOn(uint32_t type, const SharedBody& body) {
    std::lock_guard<std::mutex> guard(QueueLock);
    if (Closed) return false;
    const size_t size = body->Bytes.size();
    const int kind = type == station::Send ? 1 : 0;
    const size_t share = kind == 1 ? 4 : 2;  // a quarter, or half
    if (Passed[kind] >= kMaxQueuedMessages / share || PassedBytes[kind] + size > kMaxQueuedBytes / share) {
      return false;
    }
    ++Passed[kind];
    PassedBytes[kind] += size;
    QueuedBytes += size;
    Queue.emplace_back(type, body);
    QueueReady.notify_one();
    return true;
  }
  // The program left: ends the writer (what is still queued is dropped, a
  // send in progress fails) and waits for it. Only while the socket is open.
  void Close() {
    {
      std::lock_guard<std::mutex> guard(QueueLock);
      if (!Closed) CutOffLocked();
    }
    if (Writer.joinable()) Writer.join();
  }

 private:
  void CutOffLocked() {
    Closed = true;
    shutdown(Socket, SHUT_RDWR);
    Queue.clear();  // nobody will read it
    QueuedBytes = 0;
    Passed[0] = Passed[1] = 0;
    PassedBytes[0] = PassedBytes[1] = 0;
    QueueReady.notify_all();
  }
  void WriteLoop() {
    for (;;) {
      std::pair<uint32_t, SharedBody> next;
      {
        std::unique_lock<std::mutex> lock(QueueLock);
        QueueReady.wait(lock, [this] { return Closed || !Queue.empty(); });
        if (Closed) return;
        next = std::move(Queue.front());
        Queue.pop_front();
        const size_t size = next.second->Bytes.size();
        QueuedBytes -= size;
        if (next.first == Post || next.first == Notify || next.first == station::Send) {
          const int kind = next.first == station::Send ? 1 : 0;
          --Passed[kind];
          PassedBytes[kind] -= size;
        }
      }
      if (!wire::Send(Socket, next.first, next.second->Bytes)) {
        std::lock_guard<std::mutex> guard(QueueLock);
        if (!Closed) CutOffLocked();
        return;
      }
    }
  }

  std::mutex QueueLock;
  std::condition_variable QueueReady;
  std::deque<std::pair<uint32_t, SharedBody>> Queue;
  size_t QueuedBytes = 0;
  // Of those, what other programs posted or notified [0] and sent [1].
  size_t Passed[2] = {0, 0};
  size_t PassedBytes[2] = {0, 0};
  bool Closed = false;
  std::thread Writer;
};

struct WindowEntry {
  std::shared_ptr<Client> Owner;
  uint32_t ThreadId;
  uint32_t Style;
  uint32_t ExStyle;
  std::string ClassName;
  std::string Title;
};

struct GlobalHook {
  std::shared_ptr<Client> Owner;
  std::string ModulePath;
  std::string Procedure;
};

std::vector<uint8_t> HookLoadNotice(uint32_t id, const GlobalHook& hook) {
  std::vector<uint8_t> notice = wire::Bytes(HookLoadBody{id, static_cast<uint32_t>(hook.ModulePath.size()),
                                                     static_cast<uint32_t>(hook.Procedure.size())},
                                            hook.ModulePath.data(), hook.ModulePath.size());
  notice.insert(notice.end(), hook.Procedure.begin(), hook.Procedure.end());
  return notice;
}

struct PendingSend {
  std::shared_ptr<Client> Sender;
  uint32_t SenderRequest;
  std::shared_ptr<Client> Target;  // the only program whose reply counts
};

struct Hub {
  std::mutex Lock;
  std::condition_variable Left;
  std::vector<std::shared_ptr<Client>> Clients;
  std::map<uint32_t, WindowEntry> Windows;
  std::vector<uint32_t> ZOrder;  // newest first
  std::map<std::string, uint32_t> Atoms;  // by upper-case name
  uint32_t NextAtom = 0xC000;
  // Slots no program holds, the longest free first, so that a handle of a
  // program that left names a newcomer as late as can be. Slot 0 (handle
  // base 0) is nobody's.
  std::deque<uint32_t> FreeSlots;
  Hub() {
    for (uint32_t slot = 1; slot <= (0xFFFFFFFFu >> kHandleSlotShift); ++slot) FreeSlots.push_back(slot);
  }
  uint32_t NextRequest = 1;
  std::map<uint32_t, PendingSend> Sends;
  std::map<uint32_t, GlobalHook> Hooks;
  uint32_t NextHook = 1;
};

Hub& H() {
  static auto* hub = new Hub;
  return *hub;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// The strings after a record: `a` then `b` bytes; false when the body is short.
bool Strings(const wire::Message& m, size_t offset, uint32_t a, uint32_t b, std::string* first, std::string* second) {
  const uint64_t lengthA = a == 0xFFFFFFFF ? 0 : a, lengthB = b == 0xFFFFFFFF ? 0 : b;
  if (m.Body.size() < offset + lengthA + lengthB) return false;
  first->assign(reinterpret_cast<const char*>(m.Body.data() + offset), lengthA);
  second->assign(reinterpret_cast<const char*>(m.Body.data() + offset + lengthA), lengthB);
  return true;
}

void Answer(Client& client, const QueryAnswerBody& answer) { client.Send(QueryAnswer, wire::Bytes(answer)); }

void HandleQuery(const std::shared_ptr<Client>& client, const wire::Message& m) {
  QueryBody q{};
  if (!wire::Read(m.Body, &q)) return;
  QueryAnswerBody a{q.RequestId, 0, 0, 0, 0, 0, 0};
  std::string first, second;
  if (!Strings(m, sizeof q, q.ClassLength, q.TitleLength, &first, &second)) {
    Answer(*client, a);
    return;
  }
  std::lock_guard<std::mutex> guard(H().Lock);
  if (q.Kind == ListWindows) {
    std::vector<uint32_t> handles;
    for (uint32_t handle : H().ZOrder) {
      if (H().Windows.at(handle).Owner->ProcessId != q.ExcludeProcess) handles.push_back(handle);
    }
    a = {q.RequestId, 1, static_cast<uint32_t>(handles.size()), 0, 0, 0, 0};
    client->Send(QueryAnswer, wire::Bytes(a, handles.data(), handles.size() * sizeof(uint32_t)));
    return;
  }
  switch (q.Kind) {
    case FindWindow: {
      // After a given window only when the station still holds it.
      bool started = q.Handle == 0;
      if (!started && H().Windows.count(q.Handle) == 0) break;
      for (uint32_t handle : H().ZOrder) {
        if (!started) {
          started = handle == q.Handle;
          continue;
        }
        const WindowEntry& w = H().Windows.at(handle);
        if (w.Owner->ProcessId == q.ExcludeProcess) continue;
        if (q.ClassLength != 0xFFFFFFFF && strcasecmp(w.ClassName.c_str(), first.c_str()) != 0) continue;
        if (q.TitleLength != 0xFFFFFFFF && w.Title != second) continue;
        a = {q.RequestId, 1, handle, w.ThreadId, w.Owner->ProcessId, 0, 0};
        break;
      }
      break;
    }
    case WindowInfo: {
      auto it = H().Windows.find(q.Handle);
      if (it == H().Windows.end()) break;
      const WindowEntry& w = it->second;
      a = {q.RequestId, 1, q.Handle, w.ThreadId, w.Owner->ProcessId, w.Style, w.ExStyle};
      client->Send(QueryAnswer, wire::Bytes(a, w.Title.data(), w.Title.size()));
      return;
    }
    case AddAtom: {
      if (first.empty() || first.size() > 255) break;
      auto [it, added] = H().Atoms.emplace(Upper(first), H().NextAtom);
      if (added) {
        if (H().NextAtom > 0xFFFF) {
          H().Atoms.erase(it);
          break;
        }
        ++H().NextAtom;
      }
      a = {q.RequestId, 1, it->second, 0, 0, 0, 0};
      break;
    }
    default:
      break;
  }
  Answer(*client, a);
}

// The program a window belongs to: the owner of a top-level window the
// station holds, else the program whose slot the handle carries (a child
// window; that program checks it has it).
std::shared_ptr<Client> OwnerLocked(uint32_t handle) {
  auto it = H().Windows.find(handle);
  if (it != H().Windows.end()) return it->second.Owner;
  const uint32_t slot = handle >> kHandleSlotShift;
  for (auto& c : H().Clients) {
    if (c->Slot == slot && slot != 0) return c;
  }
  return nullptr;
}

void Forward(const std::shared_ptr<Client>& from, wire::Message& m) {
  MessageBody body{};
  if (!wire::Read(m.Body, &body)) return;
  std::vector<std::shared_ptr<Client>> targets;
  std::vector<uint8_t> out = std::move(m.Body);
  const bool answeredPost = m.Type == Post && body.Target != kBroadcast && body.RequestId != 0;
  uint32_t passedId = 0;
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    if (body.Target == kBroadcast && m.Type != Send) {
      for (auto& c : H().Clients) {
        if (c != from) targets.push_back(c);
      }
    } else if (std::shared_ptr<Client> owner = OwnerLocked(body.Target)) {
      targets.push_back(owner);
    }
    if (m.Type == Send) {
      if (targets.empty()) {
        from->Send(Reply, wire::Bytes(ReplyBody{body.RequestId, 0, NoSuchWindow}));
        return;
      }
      if (body.PayloadKind == GetText && body.WParam > kMaxReplyData) {
        // The text that comes back is bounded; so is the buffer asked for.
        body.WParam = kMaxReplyData;
        std::memcpy(out.data(), &body, sizeof body);
      }
      uint32_t id = H().NextRequest++;
      while (id == 0 || H().Sends.count(id) != 0) id = H().NextRequest++;
      H().Sends[id] = {from, body.RequestId, targets.front()};
      MessageBody passed = body;
      passed.RequestId = id;
      std::memcpy(out.data(), &passed, sizeof passed);
      passedId = id;
    }
  }
  // One body for every receiver, while the station has room for it; each
  // takes what fits its share. The sender hears of a refusal.
  bool queued = false;
  if (SharedBody shared = HoldWithin(std::move(out), kMaxStationBytes - kAnswerReserve)) {
    for (auto& target : targets) queued = target->PassOn(m.Type, shared) || queued;
  }
  if (m.Type == Send && !queued) {
    bool refused;  // unless the target left meanwhile and its leaving answered
    {
      std::lock_guard<std::mutex> guard(H().Lock);
      refused = H().Sends.erase(passedId) != 0;
    }
    if (refused) from->Send(Reply, wire::Bytes(ReplyBody{body.RequestId, 0, QueueFull}));
  }
  if (answeredPost) {
    from->Send(QueryAnswer, wire::Bytes(QueryAnswerBody{body.RequestId, queued ? 1u : 0u,
                                                        targets.empty() ? NoSuchWindow : QueueFull, 0, 0, 0, 0}));
  }
}

void PassReply(const std::shared_ptr<Client>& from, const wire::Message& m) {
  ReplyBody reply{};
  if (!wire::Read(m.Body, &reply) || m.Body.size() - sizeof reply > kMaxReplyData) return;
  PendingSend pending;
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    auto it = H().Sends.find(reply.RequestId);
    // Only the program the message went to answers it.
    if (it == H().Sends.end() || it->second.Target != from) return;
    pending = it->second;
    H().Sends.erase(it);
  }
  reply.RequestId = pending.SenderRequest;
  pending.Sender->Send(Reply, wire::Bytes(reply, m.Body.data() + sizeof reply, m.Body.size() - sizeof reply));
}

// Hook notices are queued under the hub's lock, so every program sees loads
// and unloads in the order the station made them, a newcomer's list included.
void NotifyHookLocked(const std::shared_ptr<Client>& except, uint32_t type, std::vector<uint8_t> notice) {
  const SharedBody shared = Hold(std::move(notice));
  for (auto& c : H().Clients) {
    if (c != except) c->Send(type, shared);
  }
}

void SetHook(const std::shared_ptr<Client>& client, const wire::Message& m) {
  HookSetBody body{};
  if (!wire::Read(m.Body, &body)) return;
  QueryAnswerBody answer{body.RequestId, 0, 0, 0, 0, 0, 0};
  if (body.PathLength != 0 && body.PathLength <= kMaxHookPath && body.ProcedureLength <= kMaxHookProcedure &&
      m.Body.size() - sizeof body == static_cast<size_t>(body.PathLength) + body.ProcedureLength) {
    const char* text = reinterpret_cast<const char*>(m.Body.data() + sizeof body);
    GlobalHook hook{client, std::string(text, body.PathLength), std::string(text + body.PathLength, body.ProcedureLength)};
    std::lock_guard<std::mutex> guard(H().Lock);
    if (hook.ModulePath.find('\0') == std::string::npos && hook.Procedure.find('\0') == std::string::npos &&
        client->Hooks < kMaxHooksPerProgram) {
      ++client->Hooks;
      const uint32_t id = H().NextHook++;
      NotifyHookLocked(client, HookLoad, HookLoadNotice(id, hook));
      H().Hooks[id] = std::move(hook);
      answer.Found = 1;
      answer.Value = id;
    }
  }
  Answer(*client, answer);
}

void RemoveHook(const std::shared_ptr<Client>& client, const wire::Message& m) {
  HookRemoveBody body{};
  if (!wire::Read(m.Body, &body)) return;
  QueryAnswerBody answer{body.RequestId, 0, body.HookId, 0, 0, 0, 0};
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    auto it = H().Hooks.find(body.HookId);
    // Only the program that set a hook removes it.
    if (it != H().Hooks.end() && it->second.Owner == client) {
      H().Hooks.erase(it);
      --client->Hooks;
      NotifyHookLocked(client, HookUnload, wire::Bytes(HookNoticeBody{body.HookId}));
      answer.Found = 1;
    }
  }
  Answer(*client, answer);
}

void Leave(const std::shared_ptr<Client>& client) {
  std::vector<std::pair<std::shared_ptr<Client>, uint32_t>> unanswered;
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    std::erase(H().Clients, client);
    H().FreeSlots.push_back(client->Slot);
    // A program's hooks end with it.
    for (auto it = H().Hooks.begin(); it != H().Hooks.end();) {
      if (it->second.Owner == client) {
        NotifyHookLocked(client, HookUnload, wire::Bytes(HookNoticeBody{it->first}));
        it = H().Hooks.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = H().Windows.begin(); it != H().Windows.end();) {
      if (it->second.Owner == client) {
        std::erase(H().ZOrder, it->first);
        it = H().Windows.erase(it);
      } else {
        ++it;
      }
    }
    // Sends to the program that left end with nothing delivered; its own are forgotten.
    for (auto it = H().Sends.begin(); it != H().Sends.end();) {
      if (it->second.Target == client && it->second.Sender != client) {
        it->second.Sender->Send(Reply, wire::Bytes(ReplyBody{it->second.SenderRequest, 0, 0}));
      }
      if (it->second.Sender == client || it->second.Target == client) {
        it = H().Sends.erase(it);
      } else {
        ++it;
      }
    }
  }
  const size_t held = g_stationBytes.load();
  client->Close();
  // What its queue held is freed now; the allocator keeps freed memory of
  // many threads' arenas unless told to give it back.
  if (held > g_stationBytes.load() + kGiveBackAfter) malloc_trim(0);
  H().Left.notify_all();
}

// Every PnP notice of the machine goes to every program.
void ForwardPnpNotices() {
  static const int cookie = ksim::AddPnpListener([](const ksim::PnpNotice& notice) {
    if (notice.Kind == ksim::PnpNoticeKind::FiltersConnected) return;  // no program's windows hear it
    DeviceNoticeBody body{};
    body.Kind = notice.Kind == ksim::PnpNoticeKind::InterfaceArrival   ? InterfaceArrival
                : notice.Kind == ksim::PnpNoticeKind::InterfaceRemoval ? InterfaceRemoval
                                                                        : DeviceTreeChanged;
    body.OriginPid = static_cast<uint32_t>(getpid());
    std::memcpy(body.Category, &notice.Category, sizeof body.Category);
    const std::string link = ksim::Utf16ToUtf8(notice.SymbolicLink);
    const SharedBody message = Hold(wire::Bytes(body, link.data(), link.size()));
    std::vector<std::shared_ptr<Client>> clients;
    {
      std::lock_guard<std::mutex> guard(H().Lock);
      clients = H().Clients;
    }
    for (auto& c : clients) c->Send(DeviceNotice, message);
  });
  (void)cookie;
}

}  // namespace

void ServeStationClient(int socket, uint32_t processId) {
  ForwardPnpNotices();
  auto client = std::make_shared<Client>();
  client->Socket = socket;
  client->ProcessId = processId;
  {
    // The newcomer loads the hooks set so far, right after its welcome. With
    // every slot held it is refused: its connection ends unwelcomed.
    std::lock_guard<std::mutex> guard(H().Lock);
    if (H().FreeSlots.empty()) return;
    client->Slot = H().FreeSlots.front();
    H().FreeSlots.pop_front();
    client->Start();
    H().Clients.push_back(client);
    client->Send(Welcome, wire::Bytes(WelcomeBody{client->Slot << kHandleSlotShift}));
    for (auto& [id, hook] : H().Hooks) client->Send(HookLoad, HookLoadNotice(id, hook));
  }
  wire::Message m;
  while (wire::Receive(socket, &m, kMaxStationBody)) {
    switch (m.Type) {
      case Publish: {
        WindowRecord record{};
        std::string className, title;
        if (!wire::Read(m.Body, &record)) break;
        QueryAnswerBody answer{record.RequestId, 0, record.Handle, 0, 0, 0, 0};
        // A program publishes only its own windows.
        if (record.ClassLength <= kMaxClassName && record.TitleLength <= kMaxTitle &&
            Strings(m, sizeof record, record.ClassLength, record.TitleLength, &className, &title) &&
            (record.Handle >> kHandleSlotShift) == client->Slot) {
          std::lock_guard<std::mutex> guard(H().Lock);
          auto it = H().Windows.find(record.Handle);
          if (it != H().Windows.end()) {
            it->second = WindowEntry{client, record.ThreadId, record.Style, record.ExStyle, className, title};
            answer.Found = 1;
          } else if (client->Windows < kMaxWindowsPerProgram) {
            H().Windows.emplace(record.Handle,
                                WindowEntry{client, record.ThreadId, record.Style, record.ExStyle, className, title});
            H().ZOrder.insert(H().ZOrder.begin(), record.Handle);
            ++client->Windows;
            answer.Found = 1;
          }
        }
        Answer(*client, answer);
        break;
      }
      case Withdraw: {
        WithdrawBody body{};
        if (!wire::Read(m.Body, &body)) break;
        QueryAnswerBody answer{body.RequestId, 0, body.Handle, 0, 0, 0, 0};
        {
          std::lock_guard<std::mutex> guard(H().Lock);
          auto it = H().Windows.find(body.Handle);
          if (it != H().Windows.end() && it->second.Owner == client) {
            H().Windows.erase(it);
            --client->Windows;
            std::erase(H().ZOrder, body.Handle);
            answer.Found = 1;
          }
        }
        Answer(*client, answer);
        break;
      }
      case Query:
        HandleQuery(client, m);
        break;
      case Post:
      case Notify:
      case Send:
        Forward(client, m);
        break;
      case Reply:
        PassReply(client, m);
        break;
      case HookSet:
        SetHook(client, m);
        break;
      case HookRemove:
        RemoveHook(client, m);
        break;
      default:
        break;
    }
    if (m.Fd >= 0) close(m.Fd);
  }
  Leave(client);
}

size_t StationWindowCount() {
  std::lock_guard<std::mutex> guard(H().Lock);
  return H().Windows.size();
}

size_t StationHookCount() {
  std::lock_guard<std::mutex> guard(H().Lock);
  return H().Hooks.size();
}

size_t StationQueuedBytes() { return g_stationBytes.load(); }

size_t StationPendingSends() {
  std::lock_guard<std::mutex> guard(H().Lock);
  return H().Sends.size();
}

bool WaitForStationProcessToLeave(uint32_t processId, int hostMilliseconds) {
  std::unique_lock<std::mutex> lock(H().Lock);
  return H().Left.wait_for(lock, std::chrono::milliseconds(hostMilliseconds), [processId] {
    return std::none_of(H().Clients.begin(), H().Clients.end(),
                        [processId](const auto& c) { return c->ProcessId == processId; });
  });
}

}  // namespace hostlink
