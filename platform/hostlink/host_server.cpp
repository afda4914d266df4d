// The machine's side of the socket: accepts programs, gives each one a
// machine session served on its own thread, and lets the kernel map memory
// into a program (while that program waits for its request) by asking it to.
#include <hostlink/hostlink.h>
#include <hostlink/render_streams.h>
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "machine_session.h"
#include "named_objects.h"

namespace hostlink {
namespace {

constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000D);

// A program's address space as the machine reaches it over the program's socket.
class RemoteAddressSpace : public ksim::UserAddressSpace {
 public:
  RemoteAddressSpace(int socket, std::mutex* sendMutex)
      : m_Socket(socket), m_SendMutex(sendMutex), m_Owner(std::this_thread::get_id()) {}

  uint64_t Map(int fd, uint64_t offset, uint64_t length, bool below4GB) override {
    // Only while the program waits for its own request can it answer.
    if (std::this_thread::get_id() != m_Owner) return 0;
    {
      std::lock_guard<std::mutex> lock(*m_SendMutex);
      const wire::MapRequestBody body{offset, length, below4GB ? 1u : 0u, 0};
      if (!wire::Send(m_Socket, wire::MapRequest, wire::Bytes(body), fd)) return 0;
    }
    wire::Message answer;
    if (!wire::Receive(m_Socket, &answer)) return 0;
    if (answer.Fd >= 0) close(answer.Fd);
    wire::MapAnswerBody result{};
    if (answer.Type != wire::MapAnswer || !wire::Read(answer.Body, &result)) return 0;
    return result.Address;
  }

  void Unmap(uint64_t address, uint64_t length) override {
    std::lock_guard<std::mutex> lock(*m_SendMutex);
    wire::Send(m_Socket, wire::Unmap, wire::Bytes(wire::UnmapBody{address, length}));
  }

 private:
  int m_Socket;
  std::mutex* m_SendMutex;
  std::thread::id m_Owner;
};

class Connection {
 public:
  explicit Connection(int socket) : m_Socket(socket) {}
  ~Connection() { close(m_Socket); }

  void Serve() {
    wire::Message message;
    wire::HelloBody hello{};
    station::HelloBody stationHello{};
    if (wire::Receive(m_Socket, &message) && message.Type == station::StationHello &&
        wire::Read(message.Body, &stationHello)) {
      ServeStationClient(m_Socket, stationHello.ProcessId);  // the window station's own connection
      return;
    }
    if (message.Type != wire::Hello || !wire::Read(message.Body, &hello) ||
        hello.ProcessId == 0) {
      if (message.Fd >= 0) close(message.Fd);
      return;
    }
    MachineSession session(ProcessInfo{hello.ProcessId, hello.Is32Bit != 0},
                           std::make_shared<RemoteAddressSpace>(m_Socket, &m_SendMutex));
    Answer(wire::HelloAnswer, wire::Bytes(wire::StatusBody{0}));
    SessionNamedObjects named;
    while (wire::Receive(m_Socket, &message)) {
      if (message.Type >= wire::FirstNamedObjectType) {
        uint32_t type = 0;
        std::vector<uint8_t> answer;
        int fd = -1;
        named.Handle(message, &type, &answer, &fd);
        {
          std::lock_guard<std::mutex> lock(m_SendMutex);
          wire::Send(m_Socket, type, answer, fd);
        }
        if (fd >= 0) close(fd);
        if (message.Fd >= 0) close(message.Fd);
        continue;
      }
      if (SessionRenderStreams::IsRenderRequest(message.Type)) {
        uint32_t type = 0;
        std::vector<uint8_t> answer;
        int fd = -1;
        m_Renders.Handle(message, &type, &answer, &fd);
        {
          std::lock_guard<std::mutex> lock(m_SendMutex);
          wire::Send(m_Socket, type, answer, fd);
        }
        if (fd >= 0) close(fd);
        if (message.Fd >= 0) close(message.Fd);
        continue;
      }
      Handle(session, message);
      if (message.Fd >= 0) close(message.Fd);
    }
    m_Renders.CloseAll();
    session.Exit();
  }

  void Hangup() { shutdown(m_Socket, SHUT_RDWR); }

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
      case wire::Close: {
        wire::FileBody body{};
        const Status status = wire::Read(message.Body, &body) ? session.Close(body.File) : kStatusInvalidParameter;
        Answer(wire::CloseAnswer, wire::Bytes(wire::StatusBody{status}));
        break;
      }
      case wire::CreateEvent: {
        wire::CreateEventBody body{};
        wire::HandleAnswerBody answer{kStatusInvalidParameter, 0, 0};
        if (wire::Read(message.Body, &body) && message.Fd >= 0) {
          answer.Status = session.CreateEvent(body.ManualReset != 0, body.InitialState != 0, message.Fd, &answer.Handle);
        }
        Answer(wire::CreateEventAnswer, wire::Bytes(answer));
        break;
      }
      case wire::CloseHandle: {
        wire::HandleBody body{};
        const Status status =
            wire::Read(message.Body, &body) ? session.CloseHandle(body.Handle) : kStatusInvalidParameter;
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
  std::mutex m_SendMutex;
  SessionRenderStreams m_Renders;  // the program's streams into the engine
};

class SocketHostServer : public HostServer {
 public:
  SocketHostServer(int listener, std::string path) : m_Listener(listener), m_Path(std::move(path)) {
    m_Acceptor = std::thread([this] { AcceptLoop(); });
  }
  ~SocketHostServer() override { Stop(); }

  void Stop() override {
    if (m_Stopped.exchange(true)) return;
    shutdown(m_Listener, SHUT_RDWR);
    m_Acceptor.join();
    close(m_Listener);
    unlink(m_Path.c_str());
    std::list<Client> clients;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      for (Client& c : m_Clients) c.Link->Hangup();
      clients.swap(m_Clients);
    }
    for (Client& c : clients) c.Thread.join();
  }

  size_t Sessions() const override { return m_Active.load(); }

 private:
  struct Client {
    std::unique_ptr<Connection> Link;
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };

  // Joins the sessions that ended, so a long-running host keeps no dead connections.
  void ReapLocked() {
    for (auto it = m_Clients.begin(); it != m_Clients.end();) {
      if (it->Done->load()) {
        it->Thread.join();
        it = m_Clients.erase(it);
      } else {
        ++it;
      }
    }
  }

  void AcceptLoop() {
    for (;;) {
      const int s = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) {
        if (m_Stopped.load()) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (m_Stopped.load()) {
        close(s);
        return;
      }
      ReapLocked();
      auto done = std::make_shared<std::atomic<bool>>(false);
      m_Clients.push_back(Client{std::make_unique<Connection>(s), std::thread(), done});
      Connection* connection = m_Clients.back().Link.get();
      ++m_Active;
      m_Clients.back().Thread = std::thread([this, connection, done] {
        connection->Serve();
        --m_Active;
        done->store(true);
      });
    }
  }

  int m_Listener;
  std::string m_Path;
  std::atomic<bool> m_Stopped{false};
  std::atomic<size_t> m_Active{0};
  mutable std::mutex m_Mutex;
  std::list<Client> m_Clients;
  std::thread m_Acceptor;
};

}  // namespace

std::unique_ptr<HostServer> HostServer::Listen(const std::string& socketPath, Status* status) {
  *status = kStatusInvalidParameter;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) return nullptr;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s, 16) != 0) {
    close(s);
    *status = static_cast<Status>(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
    return nullptr;
  }
  *status = 0;
  return std::make_unique<SocketHostServer>(s, socketPath);
}

}  // namespace hostlink
