// The host's window station: one record per published top-level window, the
// atom table every program shares, the global hooks whose modules every other
// program loads, and the forwarding of posts, sends and replies between the
// programs' connections. What a program may hold is counted per program (one
// OS process, known by its socket's peer credentials), however many station
// connections it opens.
#include <hostlink/bound.h>
#include <hostlink/clipboard_data.h>
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <ksim/pnp_notices.h>
#include <ksim/unicode.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "give_back.h"
#include "outbox.h"

namespace hostlink {
namespace {

using namespace station;

// What one program may hold, and all of them (hostlink/bound.h).
// Published top-level windows: every program's FindWindow and window lists
// look among them.
constexpr Bound kWindows{1024, 32768, 2048, 64};
// Every program loads every other's global hooks, a newcomer all of them
// right after its welcome; the total keeps that list small beside any queue.
constexpr Bound kHooks{64, 256, 64, 8};
// Names a program registered (RegisterWindowMessage, the station's atoms);
// the total is every number the table has (0xC000 to 0xFFFF).
constexpr Bound kAtoms{1024, 0x4000, 1024, 64};
constexpr uint32_t kFirstAtom = 0xC000;
// Sends waiting for their answer, charged to the program that sent them.
constexpr Bound kPendingSends{1024, 16384, 1024, 64};
constexpr size_t kMaxClassName = 256;
constexpr uint32_t kMaxStationBody = 4u << 20;
constexpr size_t kMaxQueuedMessages = 4096;
constexpr size_t kMaxQueuedBytes = 16u << 20;
// What the whole station holds queued, each body once however many programs
// it goes to. What programs pass on to each other may fill it but for a
// reserve kept for answers and notices; past the whole of it a program whose
// unread answers would pass a little is cut off.
constexpr size_t kMaxStationBytes = 64u << 20;
constexpr size_t kAnswerReserve = 16u << 20;
constexpr size_t kLittleUnread = 256u << 10;
// A newcomer's welcome and every hook's notice fit any program's queue.
constexpr size_t kLargestHookNotice = sizeof(HookLoadBody) + kMaxHookPath + kMaxHookProcedure;
static_assert(kHooks.Total + 1 < kMaxQueuedMessages / 4 &&
              sizeof(WelcomeBody) + kHooks.Total * kLargestHookNotice < kLittleUnread);
// A leave takes its records off the station's tables this many at a time,
// letting other programs' calls in between.
constexpr size_t kLeaveStep = 256;
// A pending send's and a window's records as the station holds them, give
// or take the allocator's own (for giving memory back); a window's names
// count besides, twice (its record's and its index's copies).
constexpr size_t kPendingRecordBytes = 160;
constexpr size_t kWindowRecordBytes = 512;

std::atomic<size_t> g_stationBytes{0};

// A message's body as queued, shared by all the programs it goes to and
// counted in the station's bytes while any of them holds it.
using Body = std::shared_ptr<const SharedBody>;

Body Hold(std::vector<uint8_t>&& bytes) { return std::make_shared<const SharedBody>(std::move(bytes), &g_stationBytes); }

// Null, nothing held, when the station would hold more than `bound`.
Body HoldWithin(std::vector<uint8_t>&& bytes, size_t bound) {
  const size_t size = bytes.size();
  size_t held = g_stationBytes.load();
  do {
    if (held + size > bound) return nullptr;
  } while (!g_stationBytes.compare_exchange_weak(held, held + size));
  Body body = Hold(std::move(bytes));
  g_stationBytes.fetch_sub(size);  // the body counts itself from now on
  return body;
}

// Whose part of a program's queue a message takes: the program's own (its
// answers and the machine's notices: all of the queue), or what other
// programs posted or notified (half of it), or what they sent (a quarter:
// sends have a share of their own, as a window's sent messages do not wait
// behind its posted ones).
enum Share : size_t { Own = 0, Posted = 1, Sent = 2 };
constexpr size_t kShares = 3;
constexpr size_t kShareDivisor[kShares] = {1, 2, 4};

Share PassedShare(uint32_t type) { return type == station::Send ? Sent : Posted; }

// One program (OS process) on the station, over all its connections.
struct Program {
  explicit Program(const PeerIdentity& peer) : Peer(peer) {}
  const PeerIdentity Peer;
  // Guarded by the hub's lock.
  size_t Connections = 0;
  size_t Windows = 0;
  size_t Hooks = 0;
  size_t PendingSends = 0;
  std::set<std::string> Atoms;  // the names it registered, upper case

  // Its connections' queues and what they hold, share by share.
  std::mutex QueueLock;
  size_t Queued[kShares] = {0, 0, 0};
  size_t QueuedBytes[kShares] = {0, 0, 0};

  // A message left one of its connections' outboxes (written or dropped).
  void LeftLocked(const Outbox::Entry& entry) {
    --Queued[entry.Kind];
    QueuedBytes[entry.Kind] -= entry.Body->Bytes.size();
  }

  // Whether `size` more bytes fit `share`: a passed share within its part,
  // the program's own within the whole queue.
  bool FitsLocked(Share share, size_t size) const {
    if (share != Own) {
      return Queued[share] < kMaxQueuedMessages / kShareDivisor[share] &&
             QueuedBytes[share] + size <= kMaxQueuedBytes / kShareDivisor[share];
    }
    size_t messages = 0, bytes = 0;
    for (size_t s = 0; s < kShares; ++s) messages += Queued[s], bytes += QueuedBytes[s];
    return messages < kMaxQueuedMessages && bytes + size <= kMaxQueuedBytes;
  }
};

// A program's connection. What the station sends it waits in a queue that a
// writer thread of its own empties, so a program that stops reading stalls
// nobody else. The queues of all of a program's connections count together:
// one whose program's queue overflows with its own answers and notices is cut
// off; what other programs pass on past its share is refused, never the
// program it was for.
struct Client {
  int Socket = -1;
  uint32_t ProcessId = 0;  // as the program names itself to others
  uint32_t Slot = 0;
  std::shared_ptr<Program> Of;
  // Guarded by the hub's lock.
  bool Leaving = false;                  // its records are being taken off
  std::set<uint32_t> Windows;            // top-level windows it published
  std::set<uint32_t> Hooks;              // global hooks it set
  std::set<uint32_t> SendsMade;          // pending sends it made
  std::set<uint32_t> SendsToAnswer;      // pending sends that wait for its answer

  std::unique_ptr<Outbox> Out;  // made as it joins, guarded by its program's queue lock

  ~Client() { Out.reset(); }  // what waits is dropped and the writer ends

  // False when its writer cannot start: the connection is not served.
  bool Start() {
    Out = std::make_unique<Outbox>(Socket, &Of->QueueLock,
                                   [program = Of.get()](const Outbox::Entry& entry) { program->LeftLocked(entry); });
    return Out->Start();
  }
  // Queues a message of the station's own (an answer, a notice); never blocks.
  void Send(uint32_t type, std::vector<uint8_t> body) { Send(type, Hold(std::move(body))); }
  void Send(uint32_t type, const Body& body) {
    std::lock_guard<std::mutex> guard(Of->QueueLock);
    if (Out->ClosedLocked()) return;
    const size_t size = body->Bytes.size();
    if (!Of->FitsLocked(Own, size) ||
        (g_stationBytes.load() > kMaxStationBytes && Of->QueuedBytes[Own] + size > kLittleUnread)) {
      Out->CloseLocked(true);  // it stopped reading: its reader sees the end and it leaves
      return;
    }
    QueueLocked(type, body, Own);
  }
  // Queues what another program posted, notified or sent; false (nothing
  // queued, the connection kept) when its kind has used up its share.
  bool PassOn(uint32_t type, const Body& body) {
    std::lock_guard<std::mutex> guard(Of->QueueLock);
    const Share share = PassedShare(type);
    if (Out->ClosedLocked() || !Of->FitsLocked(share, body->Bytes.size())) return false;
    QueueLocked(type, body, share);
    return true;
  }
  // The program left: ends the writer (what is still queued is dropped, a
  // send in progress fails) and waits for it. Only while the socket is open.
  void Close() {
    {
      std::lock_guard<std::mutex> guard(Of->QueueLock);
      if (!Out->ClosedLocked()) Out->CloseLocked(true);
    }
    Out->Join();
  }

 private:
  void QueueLocked(uint32_t type, const Body& body, Share share) {
    ++Of->Queued[share];
    Of->QueuedBytes[share] += body->Bytes.size();
    Out->PushLocked({type, body, share});
  }
};

// Windows by their place in the z-order: the newest, highest number first.
using ByZOrder = std::map<uint64_t, uint32_t, std::greater<uint64_t>>;

struct WindowEntry {
  std::shared_ptr<Client> Owner;
  uint32_t ThreadId;
  uint32_t Style;
  uint32_t ExStyle;
  std::string ClassName;
  std::string Title;
  uint64_t Z = 0;  // its place in the z-order, kept when it is published again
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

struct Atom {
  uint32_t Number;
  size_t Holders;  // programs that registered its name
};

struct Hub {
  // Lock order: the hub's lock, then a program's queue lock (Program::QueueLock),
  // never the other way round; a queue lock is held only to queue or take.
  std::mutex Lock;
  std::condition_variable Left;
  std::vector<std::shared_ptr<Client>> Clients;
  std::map<PeerIdentity, std::shared_ptr<Program>> Programs;
  std::map<uint32_t, WindowEntry> Windows;
  ByZOrder ZOrder;
  uint64_t NextZ = 1;
  // FindWindow's ways in: by class (upper case) and by title, each in z-order.
  std::map<std::string, ByZOrder> ByClass;
  std::map<std::string, ByZOrder> ByTitle;
  std::map<std::string, Atom> Atoms;  // by upper-case name
  uint32_t NextAtom = kFirstAtom;
  std::deque<uint32_t> FreeAtoms;  // numbers of atoms that went, the longest free first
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
  StationLeaveWork LatestLeave;
  // The clipboard: the connection and thread that have it open, and what it holds.
  Client* ClipboardHolder = nullptr;
  uint32_t ClipboardThread = 0;
  ClipboardData Clipboard;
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

// A window the station holds for other programs: none of a program that is leaving.
const WindowEntry* ShownWindowLocked(uint32_t handle) {
  auto it = H().Windows.find(handle);
  return it == H().Windows.end() || it->second.Owner->Leaving ? nullptr : &it->second;
}

// The program registers `name` (upper case): the atom's number, 0 when its
// share or the table is used up. A name it registered before costs nothing.
uint32_t RegisterAtomLocked(Program& program, const std::string& name) {
  auto it = H().Atoms.find(name);
  if (program.Atoms.count(name) != 0) return it->second.Number;
  if (program.Atoms.size() >= kAtoms.PerProgram) return 0;
  if (it == H().Atoms.end()) {
    if (!kAtoms.Allows(program.Atoms.size(), H().Atoms.size())) return 0;
    uint32_t number;
    if (H().NextAtom < kFirstAtom + kAtoms.Total) {
      number = H().NextAtom++;
    } else {
      number = H().FreeAtoms.front();
      H().FreeAtoms.pop_front();
    }
    it = H().Atoms.emplace(name, Atom{number, 0}).first;
  }
  ++it->second.Holders;
  program.Atoms.insert(name);
  return it->second.Number;
}

// A program that left gives up a name; the atom goes with its last holder.
void ReleaseAtomLocked(const std::string& name) {
  auto it = H().Atoms.find(name);
  if (it == H().Atoms.end() || --it->second.Holders != 0) return;
  H().FreeAtoms.push_back(it->second.Number);
  H().Atoms.erase(it);
}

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
    for (const auto& [z, handle] : H().ZOrder) {
      const WindowEntry* w = ShownWindowLocked(handle);
      if (w != nullptr && w->Owner->ProcessId != q.ExcludeProcess) handles.push_back(handle);
    }
    a = {q.RequestId, 1, static_cast<uint32_t>(handles.size()), 0, 0, 0, 0};
    client->Send(QueryAnswer, wire::Bytes(a, handles.data(), handles.size() * sizeof(uint32_t)));
    return;
  }
  switch (q.Kind) {
    case FindWindow: {
      // After a given window only when the station still holds it.
      if (q.Handle != 0 && ShownWindowLocked(q.Handle) == nullptr) break;
      // Only the windows of the class or the title asked for are looked at.
      const ByZOrder* among = &H().ZOrder;
      if (q.ClassLength != 0xFFFFFFFF || q.TitleLength != 0xFFFFFFFF) {
        const auto& index = q.ClassLength != 0xFFFFFFFF ? H().ByClass : H().ByTitle;
        auto it = index.find(q.ClassLength != 0xFFFFFFFF ? Upper(first) : second);
        if (it == index.end()) break;
        among = &it->second;
      }
      auto from = q.Handle == 0 ? among->begin() : among->upper_bound(H().Windows.at(q.Handle).Z);
      for (auto at = from; at != among->end(); ++at) {
        const WindowEntry* w = ShownWindowLocked(at->second);
        if (w == nullptr || w->Owner->ProcessId == q.ExcludeProcess) continue;
        if (q.ClassLength != 0xFFFFFFFF && strcasecmp(w->ClassName.c_str(), first.c_str()) != 0) continue;
        if (q.TitleLength != 0xFFFFFFFF && w->Title != second) continue;
        a = {q.RequestId, 1, at->second, w->ThreadId, w->Owner->ProcessId, 0, 0};
        break;
      }
      break;
    }
    case WindowInfo: {
      const WindowEntry* w = ShownWindowLocked(q.Handle);
      if (w == nullptr) break;
      a = {q.RequestId, 1, q.Handle, w->ThreadId, w->Owner->ProcessId, w->Style, w->ExStyle};
      client->Send(QueryAnswer, wire::Bytes(a, w->Title.data(), w->Title.size()));
      return;
    }
    case AddAtom: {
      if (first.empty() || first.size() > 255) break;
      if (const uint32_t number = RegisterAtomLocked(*client->Of, Upper(first))) {
        a = {q.RequestId, 1, number, 0, 0, 0, 0};
      }
      break;
    }
    default:
      break;
  }
  Answer(*client, a);
}

// The program a window belongs to: the owner of a top-level window the
// station holds, else the program whose slot the handle carries (a child
// window; that program checks it has it). None that is leaving.
std::shared_ptr<Client> OwnerLocked(uint32_t handle) {
  auto it = H().Windows.find(handle);
  if (it != H().Windows.end()) return it->second.Owner->Leaving ? nullptr : it->second.Owner;
  const uint32_t slot = handle >> kHandleSlotShift;
  for (auto& c : H().Clients) {
    if (c->Slot == slot && slot != 0 && !c->Leaving) return c;
  }
  return nullptr;
}

void ForgetSendLocked(std::map<uint32_t, PendingSend>::iterator it) {
  --it->second.Sender->Of->PendingSends;
  it->second.Sender->SendsMade.erase(it->first);
  it->second.Target->SendsToAnswer.erase(it->first);
  H().Sends.erase(it);
}

// A window call is one of the calls, with its record and nothing else; its
// values are the window's program's to check.
bool WellFormedCall(const MessageBody& body, size_t recordLength) {
  const uint32_t length = WindowCallLength(body.Message);
  return length != kNoSuchCall && recordLength == length && body.WParam == 0 && body.LParam == 0;
}

void Forward(const std::shared_ptr<Client>& from, wire::Message& m) {
  MessageBody body{};
  if (!wire::Read(m.Body, &body)) return;
  if (m.Type == Send && body.PayloadKind == WindowCall && !WellFormedCall(body, m.Body.size() - sizeof body)) {
    from->Send(Reply, wire::Bytes(ReplyBody{body.RequestId, 0, BadCall}));
    return;
  }
  std::vector<std::shared_ptr<Client>> targets;
  std::vector<uint8_t> out = std::move(m.Body);
  const bool answeredPost = m.Type == Post && body.Target != kBroadcast && body.RequestId != 0;
  uint32_t passedId = 0;
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    if (body.Target == kBroadcast && m.Type != Send) {
      for (auto& c : H().Clients) {
        if (c != from && !c->Leaving) targets.push_back(c);
      }
    } else if (std::shared_ptr<Client> owner = OwnerLocked(body.Target)) {
      targets.push_back(owner);
    }
    if (m.Type == Send) {
      if (targets.empty()) {
        from->Send(Reply, wire::Bytes(ReplyBody{body.RequestId, 0, NoSuchWindow}));
        return;
      }
      // Its sends waiting for an answer are bounded as a queue is.
      if (!kPendingSends.Allows(from->Of->PendingSends, H().Sends.size())) {
        from->Send(Reply, wire::Bytes(ReplyBody{body.RequestId, 0, QueueFull}));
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
      ++from->Of->PendingSends;
      from->SendsMade.insert(id);
      targets.front()->SendsToAnswer.insert(id);
      MessageBody passed = body;
      passed.RequestId = id;
      std::memcpy(out.data(), &passed, sizeof passed);
      passedId = id;
    }
  }
  // One body for every receiver, while the station has room for it; each
  // takes what fits its share. The sender hears of a refusal.
  bool queued = false;
  if (Body shared = HoldWithin(std::move(out), kMaxStationBytes - kAnswerReserve)) {
    for (auto& target : targets) queued = target->PassOn(m.Type, shared) || queued;
  }
  if (m.Type == Send && !queued) {
    bool refused = false;  // unless the target left meanwhile and its leaving answered
    {
      std::lock_guard<std::mutex> guard(H().Lock);
      auto it = H().Sends.find(passedId);
      if (it != H().Sends.end()) {
        ForgetSendLocked(it);
        refused = true;
      }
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
    ForgetSendLocked(it);
  }
  reply.RequestId = pending.SenderRequest;
  pending.Sender->Send(Reply, wire::Bytes(reply, m.Body.data() + sizeof reply, m.Body.size() - sizeof reply));
}

// Hook notices are queued under the hub's lock, so every program sees loads
// and unloads in the order the station made them, a newcomer's list included.
void NotifyHookLocked(const std::shared_ptr<Client>& except, uint32_t type, std::vector<uint8_t> notice) {
  const Body shared = Hold(std::move(notice));
  for (auto& c : H().Clients) {
    if (c != except && !c->Leaving) c->Send(type, shared);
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
        kHooks.Allows(client->Of->Hooks, H().Hooks.size())) {
      ++client->Of->Hooks;
      const uint32_t id = H().NextHook++;
      client->Hooks.insert(id);
      NotifyHookLocked(client, HookLoad, HookLoadNotice(id, hook));
      H().Hooks[id] = std::move(hook);
      answer.Found = 1;
      answer.Value = id;
    }
  }
  Answer(*client, answer);
}

void DropHookLocked(const std::shared_ptr<Client>& client, uint32_t id) {
  H().Hooks.erase(id);
  client->Hooks.erase(id);
  --client->Of->Hooks;
  NotifyHookLocked(client, HookUnload, wire::Bytes(HookNoticeBody{id}));
}

void RemoveHook(const std::shared_ptr<Client>& client, const wire::Message& m) {
  HookRemoveBody body{};
  if (!wire::Read(m.Body, &body)) return;
  QueryAnswerBody answer{body.RequestId, 0, body.HookId, 0, 0, 0, 0};
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    // Only the program that set a hook removes it.
    if (client->Hooks.count(body.HookId) != 0) {
      DropHookLocked(client, body.HookId);
      answer.Found = 1;
    }
  }
  Answer(*client, answer);
}

// The clipboard's calls. A read's answer is made after the lock is let go:
// the copy is taken under it, the record built outside.
void HandleClipboard(const std::shared_ptr<Client>& client, const wire::Message& m) {
  ClipboardBody body{};
  if (!wire::Read(m.Body, &body)) return;
  QueryAnswerBody answer{body.RequestId, 0, 0, 0, 0, 0, 0};
  ClipboardData data;
  const bool carriesData = body.Operation == ClipboardWrite;
  if (!carriesData && m.Body.size() != sizeof body) {
    Answer(*client, answer);
    return;
  }
  if (carriesData &&
      !ReadClipboardData(m.Body.data() + sizeof body, m.Body.size() - sizeof body, &data)) {
    Answer(*client, answer);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    const bool holds = H().ClipboardHolder == client.get() && H().ClipboardThread == body.ThreadId;
    switch (body.Operation) {
      case ClipboardOpen:
        if (H().ClipboardHolder == nullptr || holds) {
          H().ClipboardHolder = client.get();
          H().ClipboardThread = body.ThreadId;
          answer.Found = 1;
        }
        break;
      case ClipboardClose:
        if (holds) {
          H().ClipboardHolder = nullptr;
          H().ClipboardThread = 0;
          answer.Found = 1;
        }
        break;
      case ClipboardRead:
        data = H().Clipboard;
        answer.Found = 1;
        break;
      case ClipboardWrite:
        if (holds) {
          data.Sequence = H().Clipboard.Sequence + 1;
          data.ScreenClaim = 0;
          H().Clipboard = std::move(data);
          answer.Found = 1;
          answer.Value = H().Clipboard.Sequence;
        }
        break;
      case ClipboardClaim:
        if (H().Clipboard.Sequence == body.Sequence) H().Clipboard.ScreenClaim = body.Window;
        answer.Found = 1;
        break;
      default:
        break;
    }
  }
  if (body.Operation == ClipboardRead) {
    const std::vector<uint8_t> record = ClipboardDataBytes(data);
    client->Send(QueryAnswer, wire::Bytes(answer, record.data(), record.size()));
    return;
  }
  Answer(*client, answer);
}

// A window's entries in FindWindow's indexes.
void IndexWindowLocked(uint32_t handle, const WindowEntry& w) {
  H().ByClass[Upper(w.ClassName)].emplace(w.Z, handle);
  H().ByTitle[w.Title].emplace(w.Z, handle);
}

void UnindexWindowLocked(const WindowEntry& w) {
  const auto drop = [&w](std::map<std::string, ByZOrder>& index, const std::string& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    it->second.erase(w.Z);
    if (it->second.empty()) index.erase(it);
  };
  drop(H().ByClass, Upper(w.ClassName));
  drop(H().ByTitle, w.Title);
}

// The bytes its records held.
size_t DropWindowLocked(const std::shared_ptr<Client>& client, uint32_t handle) {
  auto it = H().Windows.find(handle);
  const size_t bytes = kWindowRecordBytes + 2 * (it->second.ClassName.size() + it->second.Title.size());
  UnindexWindowLocked(it->second);
  H().ZOrder.erase(it->second.Z);
  H().Windows.erase(it);
  client->Windows.erase(handle);
  --client->Of->Windows;
  return bytes;
}

// A program leaves: at once none of its windows is found and nothing more
// reaches it; then its records come off the station's tables a step at a
// time, so that the leave costs what the program held, and other programs'
// calls go on between the steps.
void Leave(const std::shared_ptr<Client>& client) {
  StationLeaveWork work;
  std::set<std::string> atoms;  // of its program, when this was the program's last connection
  size_t sends = 0, windowBytes = 0;
  const size_t held = g_stationBytes.load();
  for (bool first = true, done = false; !done; first = false) {
    std::lock_guard<std::mutex> guard(H().Lock);
    size_t step = 0;
    if (first) {
      client->Leaving = true;
      // The clipboard's data stays; its open does not.
      if (H().ClipboardHolder == client.get()) {
        H().ClipboardHolder = nullptr;
        H().ClipboardThread = 0;
      }
      if (--client->Of->Connections == 0) {
        H().Programs.erase(client->Of->Peer);
        atoms.swap(client->Of->Atoms);
      }
    }
    // Its hooks end with it, then its windows; sends that wait for its answer
    // end with nothing delivered; its own are forgotten.
    while (step < kLeaveStep && !client->Hooks.empty()) {
      DropHookLocked(client, *client->Hooks.begin());
      ++step;
    }
    while (step < kLeaveStep && !client->Windows.empty()) {
      windowBytes += DropWindowLocked(client, *client->Windows.begin());
      ++step;
    }
    while (step < kLeaveStep && !client->SendsToAnswer.empty()) {
      auto it = H().Sends.find(*client->SendsToAnswer.begin());
      if (it->second.Sender != client) {
        it->second.Sender->Send(Reply, wire::Bytes(ReplyBody{it->second.SenderRequest, 0, 0}));
      }
      ForgetSendLocked(it);
      ++sends, ++step;
    }
    while (step < kLeaveStep && !client->SendsMade.empty()) {
      ForgetSendLocked(H().Sends.find(*client->SendsMade.begin()));
      ++sends, ++step;
    }
    while (step < kLeaveStep && !atoms.empty()) {
      ReleaseAtomLocked(*atoms.begin());
      atoms.erase(atoms.begin());
      ++step;
    }
    done = client->Hooks.empty() && client->Windows.empty() && client->SendsToAnswer.empty() &&
           client->SendsMade.empty() && atoms.empty();
    if (done) {
      // Its slot is free once nothing of it is left.
      std::erase(H().Clients, client);
      H().FreeSlots.push_back(client->Slot);
    }
    work.Records += step;
    work.Holds += 1;
    work.MostInOneHold = std::max(work.MostInOneHold, step);
    if (done) H().LatestLeave = work;
  }
  client->Close();
  // What its queue and records held is freed now.
  const size_t queued = g_stationBytes.load();
  GiveMemoryBackAfter((held > queued ? held - queued : 0) + sends * kPendingRecordBytes + windowBytes);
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
    const Body message = Hold(wire::Bytes(body, link.data(), link.size()));
    std::vector<std::shared_ptr<Client>> clients;
    {
      std::lock_guard<std::mutex> guard(H().Lock);
      clients = H().Clients;
    }
    for (auto& c : clients) c->Send(DeviceNotice, message);
  });
  (void)cookie;
}

void PublishWindow(const std::shared_ptr<Client>& client, const wire::Message& m) {
  WindowRecord record{};
  std::string className, title;
  if (!wire::Read(m.Body, &record)) return;
  QueryAnswerBody answer{record.RequestId, 0, record.Handle, 0, 0, 0, 0};
  // A program publishes only its own windows.
  if (record.ClassLength <= kMaxClassName && record.TitleLength <= kMaxTitle &&
      Strings(m, sizeof record, record.ClassLength, record.TitleLength, &className, &title) &&
      (record.Handle >> kHandleSlotShift) == client->Slot) {
    std::lock_guard<std::mutex> guard(H().Lock);
    WindowEntry entry{client, record.ThreadId, record.Style, record.ExStyle, className, title, 0};
    auto it = H().Windows.find(record.Handle);
    if (it != H().Windows.end()) {
      entry.Z = it->second.Z;
      UnindexWindowLocked(it->second);
      IndexWindowLocked(record.Handle, entry);
      it->second = std::move(entry);
      answer.Found = 1;
    } else if (kWindows.Allows(client->Of->Windows, H().Windows.size())) {
      entry.Z = H().NextZ++;
      H().ZOrder.emplace(entry.Z, record.Handle);
      IndexWindowLocked(record.Handle, entry);
      H().Windows.emplace(record.Handle, std::move(entry));
      client->Windows.insert(record.Handle);
      ++client->Of->Windows;
      answer.Found = 1;
    }
  }
  Answer(*client, answer);
}

void WithdrawWindow(const std::shared_ptr<Client>& client, const wire::Message& m) {
  WithdrawBody body{};
  if (!wire::Read(m.Body, &body)) return;
  QueryAnswerBody answer{body.RequestId, 0, body.Handle, 0, 0, 0, 0};
  {
    std::lock_guard<std::mutex> guard(H().Lock);
    if (client->Windows.count(body.Handle) != 0) {
      DropWindowLocked(client, body.Handle);
      answer.Found = 1;
    }
  }
  Answer(*client, answer);
}

}  // namespace

void ServeStationClient(int socket, uint32_t processId, const PeerIdentity& peer, wire::BodyMeter* bodies) {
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
    std::shared_ptr<Program>& program = H().Programs[peer];
    if (program == nullptr) program = std::make_shared<Program>(peer);
    ++program->Connections;
    client->Of = program;
    if (!client->Start()) {
      // No thread for its writer: refused as with no slot, and nothing of it is kept.
      H().FreeSlots.push_front(client->Slot);
      if (--program->Connections == 0) H().Programs.erase(peer);
      return;
    }
    H().Clients.push_back(client);
    client->Send(Welcome, wire::Bytes(WelcomeBody{client->Slot << kHandleSlotShift}));
    for (auto& [id, hook] : H().Hooks) client->Send(HookLoad, HookLoadNotice(id, hook));
  }
  wire::Message m;
  while (wire::Receive(socket, &m, kMaxStationBody, bodies)) {
    switch (m.Type) {
      case Publish:
        PublishWindow(client, m);
        break;
      case Withdraw:
        WithdrawWindow(client, m);
        break;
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
      case Clipboard:
        HandleClipboard(client, m);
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

bool StationClipboardOpen() {
  std::lock_guard<std::mutex> guard(H().Lock);
  return H().ClipboardHolder != nullptr;
}

size_t StationAtomCount() {
  std::lock_guard<std::mutex> guard(H().Lock);
  return H().Atoms.size();
}

size_t StationQueuedBytes() { return g_stationBytes.load(); }

size_t StationPendingSends() {
  std::lock_guard<std::mutex> guard(H().Lock);
  return H().Sends.size();
}

StationLeaveWork LatestStationLeave() {
  std::lock_guard<std::mutex> guard(H().Lock);
  return H().LatestLeave;
}

bool WaitForStationProcessToLeave(uint32_t processId, int hostMilliseconds) {
  std::unique_lock<std::mutex> lock(H().Lock);
  return H().Left.wait_for(lock, std::chrono::milliseconds(hostMilliseconds), [processId] {
    return std::none_of(H().Clients.begin(), H().Clients.end(),
                        [processId](const auto& c) { return c->ProcessId == processId; });
  });
}

}  // namespace hostlink
