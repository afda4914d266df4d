// The machine's side of the socket: accepts programs, gives each one a
// machine session served on its own thread, and lets the kernel map memory
// into a program (while that program waits for its request) by asking it to.
// One thread accepts, watches every connection for its hang-up (which cancels
// the session's waits), drops connections that say no Hello in time and joins
// sessions as they end.
#include <hostlink/audio_notices.h>
#include <hostlink/hostlink.h>
#include <hostlink/peer_quotas.h>
#include <hostlink/mixer_notices.h>
#include <hostlink/render_streams.h>
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <ksim/process.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <system_error>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "machine_session.h"
#include "give_back.h"
#include "named_objects.h"
#include "process_identity.h"

namespace hostlink {
namespace {

constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000D);
// What a program hears when the host has no room for it (as past a total).
constexpr Status kStatusInsufficientResources = static_cast<Status>(0xC000009A);

// A program's address space as the machine reaches it over the program's socket.
constexpr Status kStatusAccessDenied = static_cast<Status>(0xC0000022);
// The first message is a Hello or a StationHello, both a few bytes long.
constexpr uint32_t kMaxHelloBody = 64;
// Requests a program sends while the host waits for its map answer are kept
// for after the answer, up to this many; more end the connection.
constexpr size_t kMaxEarlyRequests = 8;

// A descriptor a program may pass as an event's signal: a connected stream
// socket whose other end is not one of the host's own connections (they all
// carry the listener's name). Held as an event, such an end would keep its
// connection open with nobody left at it, and all the connection holds with
// it; an unconnected socket could be connected to the host once passed.
bool IsProgramSignalSocket(int fd, const std::string& hostPath) {
  if (!ksim::IsSignalSocket(fd)) return false;
  sockaddr_un peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  const size_t pathOffset = offsetof(sockaddr_un, sun_path);
  const size_t named = length > pathOffset ? std::min<size_t>(length - pathOffset, sizeof peer.sun_path) : 0;
  return strnlen(peer.sun_path, named) != hostPath.size() ||
         std::memcmp(peer.sun_path, hostPath.data(), hostPath.size()) != 0;
}

class RemoteAddressSpace : public ksim::UserAddressSpace {
 public:
  RemoteAddressSpace(int socket, std::mutex* sendMutex, std::deque<wire::Message>* early, wire::BodyMeter* bodies)
      : m_Socket(socket),
        m_SendMutex(sendMutex),
        m_Early(early),
        m_Bodies(bodies),
        m_Owner(std::this_thread::get_id()) {}

  uint64_t Map(int fd, uint64_t offset, uint64_t length, bool below4GB) override {
    // Only while the program waits for its own request can it answer.
    if (std::this_thread::get_id() != m_Owner) return 0;
    {
      std::lock_guard<std::mutex> lock(*m_SendMutex);
      const wire::MapRequestBody body{offset, length, below4GB ? 1u : 0u, 0};
      if (!wire::Send(m_Socket, wire::MapRequest, wire::Bytes(body), fd)) return 0;
    }
    for (;;) {
      wire::Message answer;
      if (!wire::Receive(m_Socket, &answer, wire::kMaxBody, m_Bodies)) return 0;
      if (answer.Type != wire::MapAnswer) {
        // Not the answer: served after it, so it is neither lost nor taken for one.
        if (m_Early->size() >= kMaxEarlyRequests) {
          if (answer.Fd >= 0) close(answer.Fd);
          shutdown(m_Socket, SHUT_RDWR);
          return 0;
        }
        m_Early->push_back(std::move(answer));
        continue;
      }
      if (answer.Fd >= 0) close(answer.Fd);
      wire::MapAnswerBody result{};
      return wire::Read(answer.Body, &result) ? result.Address : 0;
    }
  }

  void Unmap(uint64_t address, uint64_t length) override {
    std::lock_guard<std::mutex> lock(*m_SendMutex);
    wire::Send(m_Socket, wire::Unmap, wire::Bytes(wire::UnmapBody{address, length}));
  }

 private:
  int m_Socket;
  std::mutex* m_SendMutex;
  std::deque<wire::Message>* m_Early;  // the serving thread's own
  wire::BodyMeter* m_Bodies;
  std::thread::id m_Owner;
};

// The steps of bodies a connection receives, charged to its program and the
// host's total; a message begun that stalls past the limit ends it.
class ConnectionBodies : public wire::BodyMeter {
 public:
  ConnectionBodies(PeerQuotas* quotas, const PeerIdentity& peer, int stallMilliseconds)
      : m_Quotas(quotas), m_Peer(peer), m_Stall(stallMilliseconds) {}
  bool Take() override {
    if (m_Quotas->Take(PeerResource::BodyBytes, m_Peer, wire::kBodyStep) != 0) return false;
    m_Largest = std::max(m_Largest, ++m_Held);
    return true;
  }
  void Give(size_t steps) override {
    m_Quotas->Give(PeerResource::BodyBytes, m_Peer, steps * wire::kBodyStep);
    m_Held -= std::min(steps, m_Held);
  }
  int StallMilliseconds() const override { return m_Stall; }
  size_t LargestBytes() const { return m_Largest * wire::kBodyStep; }

 private:
  PeerQuotas* m_Quotas;
  PeerIdentity m_Peer;
  int m_Stall;
  size_t m_Held = 0;
  size_t m_Largest = 0;
};

// A pending request's charges, given back once the request is gone: the
// buffers it holds as allocated (its input, its output, and the system's
// copy of either that a buffered device makes), down to its completion's
// copy of the output, held until that is sent.
struct PendingIoCharges {
  Charge Request;
  Charge Bytes;
};

// A request that ended, waiting to be told, with what it still holds.
struct Completion {
  std::vector<uint8_t> Body;
  std::shared_ptr<PendingIoCharges> Charges;
};

class Connection {
 public:
  Connection(int socket, const PeerIdentity& peer, uint32_t serial, ProcessIdentities* identities,
             PeerQuotas* quotas, int stallMilliseconds, const std::string* hostPath)
      : m_Socket(socket),
        m_HostPath(hostPath),
        m_Peer(peer),
        m_Stall(stallMilliseconds),
        m_Serial(serial),
        m_Identities(identities),
        m_Quotas(quotas),
        m_CompletionWake(eventfd(0, EFD_CLOEXEC)) {
    KeInitializeEvent(&m_Cancel, NotificationEvent, FALSE);
  }
  ~Connection() {
    close(m_Socket);
    if (m_CompletionWake >= 0) close(m_CompletionWake);
  }

  void Serve() {
    ConnectionBodies bodies(m_Quotas, m_Peer, m_Stall);
    m_Bodies = &bodies;
    ServeMetered();
    m_Bodies = nullptr;
    // What it held at most, of bodies and pending requests, went back to the allocator's arenas.
    GiveMemoryBackAfter(bodies.LargestBytes() + m_PendingPeak);
  }

 private:
  void ServeMetered() {
    wire::Message message;
    wire::HelloBody hello{};
    station::HelloBody stationHello{};
    const bool received = wire::Receive(m_Socket, &message, kMaxHelloBody, m_Bodies);
    if (message.Fd >= 0) close(message.Fd);  // nothing travels beside a hello
    message.Fd = -1;
    if (received && message.Type == station::StationHello && wire::Read(message.Body, &stationHello)) {
      m_Greeted.store(true);
      ServeStationClient(m_Socket, stationHello.ProcessId, m_Peer, m_Bodies);  // the window station's own connection
    } else if (received && message.Type == audio::NoticeHello && message.Body.empty()) {
      m_Greeted.store(true);
      audio::ServeNoticeClient(m_Socket, m_Bodies);  // the audio service's notices
    } else if (received && message.Type == wire::Hello && wire::Read(message.Body, &hello) && hello.ProcessId != 0) {
      m_Greeted.store(true);
      if (m_Identities->Claim(hello.ProcessId, m_Peer)) {
        ServeSession(ProcessInfo{hello.ProcessId, hello.Is32Bit != 0});
        m_Identities->Release(hello.ProcessId);
      } else {
        Answer(wire::HelloAnswer, wire::Bytes(wire::StatusBody{kStatusAccessDenied}));
      }
    }
    // The program hears the end only once its session is gone and its id free.
    shutdown(m_Socket, SHUT_RDWR);
  }

 public:
  int Socket() const { return m_Socket; }
  bool Greeted() const { return m_Greeted.load(); }
  // The program hung up: the session's waits and pending requests end.
  void Cancel() { KeSetEvent(&m_Cancel, IO_NO_INCREMENT, FALSE); }
  void Hangup() {
    shutdown(m_Socket, SHUT_RDWR);
    Cancel();
  }

 private:
  void ServeSession(ProcessInfo process) {
    MachineSession session(process, std::make_shared<RemoteAddressSpace>(m_Socket, &m_SendMutex, &m_Early, m_Bodies),
                           &m_Cancel);
    std::shared_ptr<SharedNamedObject> processObject = StartSessionProcess(process.Id);
    Answer(wire::HelloAnswer, wire::Bytes(wire::StatusBody{0}));
    {
      const ProgramAccount account{m_Quotas, m_Peer};
      m_Renders.ChargeTo(account);
      SessionNamedObjects named(&m_Cancel, account);
      SessionMixerNotices mixers;
      wire::Message message;
      while (NextRequest(&message)) {
        if (message.Type >= wire::FirstNamedObjectType) {
          uint32_t type = 0;
          std::vector<uint8_t> answer;
          int fd = -1;
          named.Handle(message, &type, &answer, &fd);
          Send(type, answer, fd);
        } else if (SessionRenderStreams::IsRenderRequest(message.Type)) {
          uint32_t type = 0;
          std::vector<uint8_t> answer;
          int fd = -1;
          m_Renders.Handle(message, &type, &answer, &fd);
          Send(type, answer, fd);
        } else if (IsRegistryRequest(message.Type)) {
          uint32_t type = 0;
          std::vector<uint8_t> answer;
          // Charged to the OS process, however many ids its connections claim;
          // a later process given the same pid has a share of its own.
          ServeRegistryMessage(message.Type, message.Body, m_Serial, &type, &answer);
          Send(type, answer, -1);
        } else if (SessionMixerNotices::IsMixerRequest(message.Type)) {
          uint32_t type = 0;
          std::vector<uint8_t> answer;
          mixers.Handle(session, message, &type, &answer);
          Send(type, answer, -1);
        } else {
          Handle(session, message);
        }
        if (message.Fd >= 0) close(message.Fd);
      }
      m_Renders.CloseAll();
    }  // mutexes the program still owns are abandoned here, on the thread that owns them
    session.Exit();
    {
      // Requests that ended as the session did are never told: their charges go back with it.
      std::lock_guard<std::mutex> lock(m_CompletionMutex);
      m_Completions.clear();
    }
    m_Quotas->Give(PeerResource::Descriptor, m_Peer, m_Events.size());  // the process's handles closed with it
    m_Events.clear();
    EndSessionProcess(processObject);  // those waiting for the program hear it ended
  }

  bool NextRequest(wire::Message* message) {
    if (!m_Early.empty()) {
      *message = std::move(m_Early.front());
      m_Early.pop_front();
      return true;
    }
    // The last request's body is not kept while the program is idle.
    if (message->Body.capacity() > wire::kBodyStep) std::vector<uint8_t>().swap(message->Body);
    // Requests that ended meanwhile are told between requests, by this thread alone.
    for (;;) {
      SendCompletions();
      pollfd fds[2] = {{m_Socket, POLLIN, 0}, {m_CompletionWake, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!read(m_CompletionWake, &count, sizeof count);
        continue;
      }
      if (fds[0].revents != 0) return wire::Receive(m_Socket, message, wire::kMaxBody, m_Bodies);
    }
  }

  // A pending request ended (in a driver's thread, maybe under its locks):
  // queued for the serving thread to send, never sent from here.
  void QueueCompletion(uint64_t tag, Status status, uint32_t returned, std::vector<uint8_t>&& data,
                       std::shared_ptr<PendingIoCharges> charges) {
    Completion completion{wire::Bytes(wire::IoAnswerBody{status, returned, tag}, data.data(), data.size()),
                          std::move(charges)};
    std::vector<uint8_t>().swap(data);  // the copy is all that is held now
    {
      std::lock_guard<std::mutex> lock(m_CompletionMutex);
      m_Completions.push_back(std::move(completion));
    }
    const uint64_t one = 1;
    (void)!write(m_CompletionWake, &one, sizeof one);
  }

  // Each completion's charges go back as it is sent.
  void SendCompletions() {
    std::deque<Completion> ready;
    {
      std::lock_guard<std::mutex> lock(m_CompletionMutex);
      ready.swap(m_Completions);
    }
    while (!ready.empty()) {
      Answer(wire::IoComplete, ready.front().Body);
      ready.pop_front();
    }
  }

  void Send(uint32_t type, const std::vector<uint8_t>& answer, int fd) {
    {
      std::lock_guard<std::mutex> lock(m_SendMutex);
      wire::Send(m_Socket, type, answer, fd);
    }
    if (fd >= 0) close(fd);
  }

 private:
  void Answer(uint32_t type, const std::vector<uint8_t>& body) {
    std::lock_guard<std::mutex> lock(m_SendMutex);
    wire::Send(m_Socket, type, body);
  }

  static std::vector<uint8_t> WithStatus(const std::vector<uint8_t>& listing) {
    std::vector<uint8_t> body = wire::Bytes(wire::StatusBody{0});
    body.insert(body.end(), listing.begin(), listing.end());
    return body;
  }

  void Handle(MachineSession& session, const wire::Message& message) {
    switch (message.Type) {
      case wire::Open: {
        wire::OpenBody body{};
        wire::OpenAnswerBody answer{kStatusInvalidParameter, 0, 0};
        if (wire::Read(message.Body, &body) && (message.Body.size() - sizeof(body)) % sizeof(char16_t) == 0) {
          std::u16string path((message.Body.size() - sizeof(body)) / sizeof(char16_t), u'\0');
          std::memcpy(path.data(), message.Body.data() + sizeof(body), path.size() * sizeof(char16_t));
          answer.Status = session.Open(path, body.DesiredAccess, &answer.File);
        }
        Answer(wire::OpenAnswer, wire::Bytes(answer));
        break;
      }
      case wire::DeviceControl: {
        wire::DeviceControlBody body{};
        wire::DeviceControlAnswerBody answer{kStatusInvalidParameter, 0};
        std::vector<uint8_t> out;
        if (wire::Read(message.Body, &body) && body.OutLength <= wire::kMaxBody / 2 &&
            message.Body.size() - sizeof(body) == size_t{body.InLength} + (body.OutCarried ? body.OutLength : 0)) {
          out.resize(body.OutLength);
          if (body.OutCarried && body.OutLength != 0) {
            std::memcpy(out.data(), message.Body.data() + sizeof(body) + body.InLength, body.OutLength);
          }
          answer.Status = session.DeviceControl(body.File, body.Code, message.Body.data() + sizeof(body),
                                                body.InLength, body.OutLength ? out.data() : nullptr, body.OutLength,
                                                &answer.Returned);
        }
        Answer(wire::DeviceControlAnswer, wire::Bytes(answer, out.data(), answer.Returned));
        break;
      }
      case wire::IoStart: {
        wire::IoStartBody body{};
        wire::IoAnswerBody answer{kStatusInvalidParameter, 0, 0};
        std::vector<uint8_t> data;
        if (wire::Read(message.Body, &body)) {
          answer.Tag = body.Tag;
          const size_t carried = body.OutCarried ? size_t{body.OutLength} : 0;
          const auto kind = static_cast<IoKind>(body.Kind);
          const bool valid = (kind == IoKind::Read || kind == IoKind::Write || kind == IoKind::DeviceControl) &&
                             body.OutCarried <= 1 && body.InLength <= wire::kMaxBody / 2 &&
                             body.OutLength <= wire::kMaxBody / 2 &&
                             !(kind == IoKind::Write && body.OutLength != 0) &&
                             !(kind != IoKind::DeviceControl && body.OutCarried != 0) &&
                             message.Body.size() - sizeof(body) == size_t{body.InLength} + carried;
          // Charged before anything is allocated for it, given back with the
          // request's last trace (the copy its completion holds).
          const ProgramAccount account{m_Quotas, m_Peer};
          auto charges = std::make_shared<PendingIoCharges>();
          if (valid) charges->Request = account.Take(PeerResource::PendingIo, 1, &answer.Status);
          if (valid && answer.Status == 0) {
            const size_t held = 2 * (size_t{body.InLength} + body.OutLength);
            charges->Bytes = account.Take(PeerResource::PendingIoBytes, held, &answer.Status);
            if (answer.Status == 0) {
              m_PendingPeak = std::max(m_PendingPeak, m_Quotas->Held(PeerResource::PendingIoBytes, m_Peer));
            }
          }
          if (valid && answer.Status == 0) {
            const uint8_t* in = message.Body.data() + sizeof(body);
            const uint64_t tag = body.Tag;
            answer.Status = session.StartIo(
                tag, kind, body.File, body.Code, std::vector<uint8_t>(in, in + body.InLength), body.OutLength,
                body.OutCarried ? in + body.InLength : nullptr, body.Offset, &data, &answer.Returned,
                [this, tag, charges](Status status, uint32_t returned, std::vector<uint8_t>&& bytes) {
                  QueueCompletion(tag, status, returned, std::move(bytes), charges);
                });
          }
        }
        Answer(wire::IoStartAnswer, wire::Bytes(answer, data.data(), data.size()));
        break;
      }
      case wire::IoCancel: {
        wire::HandleBody body{};
        const Status status = wire::Read(message.Body, &body) ? session.CancelIo(body.Handle) : kStatusInvalidParameter;
        Answer(wire::IoCancelAnswer, wire::Bytes(wire::StatusBody{status}));
        break;
      }
      case wire::Close: {
        wire::FileBody body{};
        const Status status = wire::Read(message.Body, &body) ? session.Close(body.File) : kStatusInvalidParameter;
        // The file's requests have ended: the program hears of each before the close returns.
        SendCompletions();
        Answer(wire::CloseAnswer, wire::Bytes(wire::StatusBody{status}));
        break;
      }
      case wire::CreateEvent: {
        wire::CreateEventBody body{};
        wire::CreateEventFlagsBody withFlags{};
        const uint32_t flags = wire::Read(message.Body, &withFlags) ? withFlags.Flags : 0;
        wire::HandleAnswerBody answer{kStatusInvalidParameter, 0, 0};
        // Only a socket: the host writes it without waiting, whatever the program does with its end.
        if (wire::Read(message.Body, &body) && IsProgramSignalSocket(message.Fd, *m_HostPath) &&
            (flags & ~kEventRecordsResets) == 0) {
          answer.Status = m_Quotas->Take(PeerResource::Descriptor, m_Peer);
          if (answer.Status == 0) {
            answer.Status = session.CreateEvent(body.ManualReset != 0, body.InitialState != 0, message.Fd,
                                                &answer.Handle, flags);
            if (answer.Status >= 0) {
              m_Events.insert(answer.Handle);
            } else {
              m_Quotas->Give(PeerResource::Descriptor, m_Peer);
            }
          }
        }
        Answer(wire::CreateEventAnswer, wire::Bytes(answer));
        break;
      }
      case wire::CloseHandle: {
        wire::HandleBody body{};
        const Status status =
            wire::Read(message.Body, &body) ? session.CloseHandle(body.Handle) : kStatusInvalidParameter;
        if (status >= 0 && m_Events.erase(body.Handle) != 0) m_Quotas->Give(PeerResource::Descriptor, m_Peer);
        Answer(wire::CloseHandleAnswer, wire::Bytes(wire::StatusBody{status}));
        break;
      }
      case wire::SystemTime: {
        wire::SystemTimeAnswerBody answer{0, 0, 0};
        answer.Status = session.QuerySystemTime(&answer.Time);
        Answer(wire::SystemTimeAnswer, wire::Bytes(answer));
        break;
      }
      case wire::DeviceNodes:
        Answer(wire::DeviceNodesAnswer, WithStatus(EncodeNodes(MachineDeviceNodes())));
        break;
      case wire::DeviceInterfaces: {
        if (message.Body.size() != 16) {
          Answer(wire::DeviceInterfacesAnswer, wire::Bytes(wire::StatusBody{kStatusInvalidParameter}));
          break;
        }
        Answer(wire::DeviceInterfacesAnswer, WithStatus(EncodeInterfaces(MachineDeviceInterfaces(message.Body.data()))));
        break;
      }
      default:
        // Unknown requests get an answer of their type + 1 so the program does not wait forever.
        Answer(message.Type + 1, wire::Bytes(wire::StatusBody{kStatusInvalidParameter}));
        break;
    }
  }

  int m_Socket;
  const std::string* m_HostPath;  // the listener's, which every connection of the host carries
  PeerIdentity m_Peer;
  int m_Stall;                          // how long a message begun may stall
  wire::BodyMeter* m_Bodies = nullptr;  // while it is served
  uint32_t m_Serial;  // the process's number, never another's (ProcessSerials)
  ProcessIdentities* m_Identities;
  PeerQuotas* m_Quotas;
  std::set<uint64_t> m_Events;  // the session's event handles, each counted in m_Quotas
  KEVENT m_Cancel;  // set on hang-up and at stop
  std::atomic<bool> m_Greeted{false};
  std::mutex m_SendMutex;
  std::deque<wire::Message> m_Early;  // requests that came while a map answer was awaited
  int m_CompletionWake;                // set when m_Completions has something to send
  std::mutex m_CompletionMutex;
  std::deque<Completion> m_Completions;  // bounded by the pending limits, each charged until sent
  size_t m_PendingPeak = 0;  // the most its program held pending at once, as it started requests
  SessionRenderStreams m_Renders;     // the program's streams into the engine
};

class SocketHostServer : public HostServer {
 public:
  SocketHostServer(int listener, std::string path, const HostLimits& limits)
      : m_Listener(listener),
        m_Path(std::move(path)),
        m_Limits(limits),
        m_Quotas(limits),
        m_Wake(eventfd(0, EFD_CLOEXEC)) {
    m_Acceptor = std::thread([this] { AcceptLoop(); });
  }
  ~SocketHostServer() override {
    Stop();
    if (m_Wake >= 0) close(m_Wake);
  }

  void Stop() override {
    if (m_Stopped.exchange(true)) return;
    Wake();
    m_Acceptor.join();
    close(m_Listener);
    unlink(m_Path.c_str());
    std::list<Client> clients;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      for (Client& c : m_Clients) c.Link->Hangup();  // ends every wait, every read
      clients.swap(m_Clients);
    }
    for (Client& c : clients) c.Thread.join();
    for (auto& [peer, watch] : m_Watches) {
      if (watch.Fd >= 0) close(watch.Fd);
    }
    m_Watches.clear();
  }

  size_t Sessions() const override { return m_Active.load(); }
  size_t BodyBytesInFlight() const override { return m_Quotas.InUse(PeerResource::BodyBytes); }
  bool WaitUntilBodyBytesInFlight(size_t bytes, std::chrono::milliseconds bound) const override {
    return m_Quotas.WaitUntilInUse(PeerResource::BodyBytes, bytes, bound);
  }
  const PeerQuotas& Quotas() const override { return m_Quotas; }

  bool WaitUntilNoSessions(std::chrono::milliseconds bound) override {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_AllJoined.wait_for(lock, bound, [this] { return m_Clients.empty() && m_Joining == 0; });
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Client {
    std::unique_ptr<Connection> Link;
    PeerIdentity Peer;
    std::thread Thread;
    Clock::time_point HelloDeadline;
    bool Done = false;      // its thread has finished (guarded by m_Mutex)
    bool HungUp = false;    // its hang-up was seen and its waits cancelled
    bool TimedOut = false;  // dropped for saying no Hello in time
  };

  // Each process served is watched for its end (one descriptor however many
  // connections it has): its sessions end with it, whatever still holds the
  // other end of their sockets. Touched by the acceptor's thread alone.
  struct ProcessWatch {
    int Fd = -1;  // the process's pidfd; -1 only when it was gone before it could be had
    size_t Connections = 0;
    bool Ended = false;  // the process is gone: its connections were hung up
  };

  // The watch of `peer` for one more connection: Watched, Gone (the process
  // is gone already), or Unwatchable (its pidfd or its start cannot be had
  // now: the host is out of descriptors or memory), which takes nothing. A
  // process the host cannot watch is never served: a session whose socket
  // outlives it would live on.
  enum class Watching { Watched, Gone, Unwatchable };
  Watching Watch(const PeerIdentity& peer) {
    auto [it, added] = m_Watches.try_emplace(peer);
    ProcessWatch& watch = it->second;
    if (added) {
      watch.Fd = static_cast<int>(syscall(SYS_pidfd_open, peer.Pid, 0));
      const bool gone = watch.Fd < 0 && errno == ESRCH;
      // Read again once held: the pidfd is of this process, not a later one given its pid.
      const std::optional<uint64_t> start = watch.Fd >= 0 ? ProcessStartTime(peer.Pid) : std::nullopt;
      if (gone || (start && *start != peer.Start)) {
        watch.Ended = true;
      } else if (!start) {
        if (watch.Fd >= 0) close(watch.Fd);
        m_Watches.erase(it);
        return Watching::Unwatchable;
      }
    }
    ++watch.Connections;
    return watch.Ended ? Watching::Gone : Watching::Watched;
  }
  void Unwatch(const PeerIdentity& peer) {
    auto it = m_Watches.find(peer);
    if (it == m_Watches.end() || --it->second.Connections != 0) return;
    if (it->second.Fd >= 0) close(it->second.Fd);
    m_Watches.erase(it);
  }
  // The process is gone: every connection of it ends.
  void ProcessEnded(const PeerIdentity& peer) {
    auto it = m_Watches.find(peer);
    if (it != m_Watches.end()) it->second.Ended = true;
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (Client& c : m_Clients) {
      if (c.Peer == peer && !c.Done) {
        c.HungUp = true;
        c.Link->Hangup();
      }
    }
  }

  void Wake() {
    const uint64_t one = 1;
    if (m_Wake >= 0) (void)!write(m_Wake, &one, sizeof one);
  }

  // Joins the sessions that ended, so a long-running host keeps no dead connections.
  void Reap() {
    std::list<Client> ended;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      for (auto it = m_Clients.begin(); it != m_Clients.end();) {
        auto next = std::next(it);
        if (it->Done) ended.splice(ended.end(), m_Clients, it);
        it = next;
      }
      m_Joining += ended.size();
    }
    if (ended.empty()) return;
    for (Client& c : ended) {
      c.Thread.join();
      m_Quotas.Give(PeerResource::Connection, c.Peer);
      m_Serials.Leave(c.Peer);
      Unwatch(c.Peer);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Joining -= ended.size();
    m_AllJoined.notify_all();
  }

  // A connection refused at once, with the reason, before anything is made for it.
  static void Refuse(int s, Status refused) {
    wire::Send(s, wire::HelloAnswer, wire::Bytes(wire::StatusBody{refused}));
    // A Hello that came already is read first: closed unread, it would
    // reset the connection before the program reads why.
    uint8_t unread[wire::kBodyStep / 16];
    (void)!recv(s, unread, sizeof unread, MSG_DONTWAIT);
    close(s);
  }

  void Accept() {
    const int s = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
      // Out of descriptors or memory: try again a little later, never give up.
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        m_BackOffUntil = Clock::now() + std::chrono::milliseconds(50);
      }
      return;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) credentials.pid = 0;
    // Who the program is, for everything it holds: its process, as started.
    // Unknown (the host out of descriptors or memory to read it, or the
    // process gone), it is nobody's: refused as the host is full, never
    // taken for another process.
    const std::optional<PeerIdentity> known = IdentityOf(credentials.pid);
    if (!known) {
      Refuse(s, kStatusInsufficientResources);
      return;
    }
    const PeerIdentity peer = *known;
    // Over a cap: refused at once, with the reason, before anything is made for it.
    if (const Status refused = m_Quotas.Take(PeerResource::Connection, peer); refused != 0) {
      Refuse(s, refused);
      return;
    }
    const Watching watching = Watch(peer);
    if (watching == Watching::Unwatchable) {
      m_Quotas.Give(PeerResource::Connection, peer);
      Refuse(s, kStatusInsufficientResources);
      return;
    }
    const uint32_t serial = m_Serials.Enter(peer);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clients.push_back(Client{std::make_unique<Connection>(s, peer, serial, &m_Identities, &m_Quotas,
                                                            static_cast<int>(m_Limits.StallMilliseconds), &m_Path),
                               peer, std::thread(),
                               Clock::now() + std::chrono::milliseconds(m_Limits.HelloMilliseconds)});
    Client* client = &m_Clients.back();
    if (watching == Watching::Gone) {
      client->HungUp = true;
      client->Link->Hangup();  // its process is gone already
    }
    ++m_Active;
    try {
      client->Thread = std::thread([this, client] {
        client->Link->Serve();
        --m_Active;
        {
          std::lock_guard<std::mutex> guard(m_Mutex);
          client->Done = true;
        }
        Wake();
      });
    } catch (const std::system_error&) {
      --m_Active;  // no thread to serve it: the connection is refused
      m_Clients.pop_back();
      m_Quotas.Give(PeerResource::Connection, peer);
      m_Serials.Leave(peer);
      Unwatch(peer);
    }
  }

  void AcceptLoop() {
    std::vector<pollfd> fds;
    std::vector<Client*> watched;
    std::vector<PeerIdentity> processes;  // those whose watches are polled, after the connections
    while (!m_Stopped.load()) {
      Reap();
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      fds.assign(1, pollfd{m_Wake, POLLIN, 0});
      watched.assign(1, nullptr);
      const bool backingOff = now < m_BackOffUntil;
      if (backingOff) {
        next = m_BackOffUntil;
      } else {
        fds.push_back({m_Listener, POLLIN, 0});
        watched.push_back(nullptr);
      }
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (Client& c : m_Clients) {
          if (c.Done) continue;
          if (!c.TimedOut && !c.Link->Greeted()) {
            if (now >= c.HelloDeadline) {
              c.TimedOut = true;
              c.Link->Hangup();  // no Hello in time
              continue;
            }
            next = std::min(next, c.HelloDeadline);
          }
          if (!c.HungUp) {
            fds.push_back({c.Link->Socket(), POLLRDHUP, 0});
            watched.push_back(&c);
          }
        }
      }
      const size_t firstProcess = fds.size();
      processes.clear();
      for (const auto& [peer, watch] : m_Watches) {
        if (watch.Fd < 0 || watch.Ended) continue;
        fds.push_back({watch.Fd, POLLIN, 0});
        processes.push_back(peer);
      }
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
        timeout = std::max(timeout, 0);
      }
      const int n = poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) m_BackOffUntil = Clock::now() + std::chrono::milliseconds(50);
      if (n <= 0) continue;
      if (fds[0].revents != 0) {
        uint64_t count = 0;
        (void)!read(m_Wake, &count, sizeof count);
      }
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (size_t i = 1; i < firstProcess; ++i) {
          if (watched[i] == nullptr || watched[i]->Done) continue;
          if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            watched[i]->HungUp = true;
            watched[i]->Link->Cancel();  // the program is gone: its session's waits end
          }
        }
      }
      for (size_t i = firstProcess; i < fds.size(); ++i) {
        if (fds[i].revents != 0) ProcessEnded(processes[i - firstProcess]);
      }
      if (!backingOff && firstProcess > 1 && fds[1].revents != 0 && !m_Stopped.load()) Accept();
    }
  }

  int m_Listener;
  std::string m_Path;
  HostLimits m_Limits;
  PeerQuotas m_Quotas;
  int m_Wake;
  ProcessIdentities m_Identities;
  ProcessSerials m_Serials;
  std::atomic<bool> m_Stopped{false};
  std::atomic<size_t> m_Active{0};
  Clock::time_point m_BackOffUntil{};
  mutable std::mutex m_Mutex;
  std::condition_variable m_AllJoined;  // signalled as ended sessions are joined
  size_t m_Joining = 0;                 // ended sessions being joined (guarded by m_Mutex)
  std::list<Client> m_Clients;
  std::map<PeerIdentity, ProcessWatch> m_Watches;
  std::thread m_Acceptor;
};

// A socket left by a host that was killed (nobody listens at it any more) is
// removed so a new host can take its path; one a host still listens at, and
// any other kind of file, stay.
bool RemoveStaleSocket(const sockaddr_un& address) {
  struct stat info {};
  if (lstat(address.sun_path, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  // A live host with a full backlog answers EAGAIN, never a refusal.
  const bool stale = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
                     errno == ECONNREFUSED;
  close(probe);
  return stale && unlink(address.sun_path) == 0;
}

// Descriptors the host keeps for itself (the machine's files, a registry
// save, a connection being accepted), and what one connection takes beside
// what is charged as events (its socket, its wake-up, its process's watch,
// one in passing).
constexpr size_t kHostOwnDescriptors = 256;
constexpr size_t kDescriptorsPerConnection = 4;

}  // namespace

size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

HostLimits FitToDescriptors(HostLimits limits, size_t descriptors) {
  size_t room = descriptors > kHostOwnDescriptors ? descriptors - kHostOwnDescriptors : 0;
  // Connections take at most half of the room, the descriptors kept for
  // programs what is left.
  limits.Connections = limits.Connections.Within(room / 2 / kDescriptorsPerConnection);
  room -= std::min(room, limits.Connections.Total * kDescriptorsPerConnection);
  limits.Descriptors = limits.Descriptors.Within(room);
  return limits;
}

std::unique_ptr<HostServer> HostServer::Listen(const std::string& socketPath, Status* status,
                                               const HostLimits& limits) {
  *status = kStatusInvalidParameter;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) return nullptr;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  auto bound = [&] { return bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0; };
  if (!(bound() || (errno == EADDRINUSE && RemoveStaleSocket(address) && bound())) || listen(s, 64) != 0) {
    close(s);
    *status = static_cast<Status>(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
    return nullptr;
  }
  *status = 0;
  return std::make_unique<SocketHostServer>(s, socketPath, limits);
}

}  // namespace hostlink
