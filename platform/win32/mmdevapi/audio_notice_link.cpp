// The program's notice connection and the thread that reads it.
#include "mmdevapi/audio_notice_link.h"

#include <hostlink/audio_notices.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/ks_filter.h"

namespace w32::audio {
namespace {

namespace wire = hostlink::wire;
namespace notices = hostlink::audio;

struct Connection {
  int socket = -1;
  std::string host;
  std::mutex sendLock;
  std::atomic<bool> open{true};
  std::thread reader;
  ~Connection() {
    shutdown(socket, SHUT_RDWR);
    // Let go from a handler on its own thread (a callback that changed the volume
    // after the program joined another host), the reader ends by itself.
    if (reader.joinable() && reader.get_id() == std::this_thread::get_id()) {
      reader.detach();
      return;  // the socket stays open for the reader; it is one descriptor
    }
    if (reader.joinable()) reader.join();
    close(socket);
  }
};

struct Notices {
  std::mutex lock;
  std::shared_ptr<Connection> connection;
  std::atomic<EndpointNoticeHandler> handler{nullptr};
};

Notices& N() {
  static auto* notices = new Notices;  // lives as long as the process: its thread may outlast main
  return *notices;
}

void ReadLoop(Connection* c) {
  wire::Message message;
  while (wire::Receive(c->socket, &message, notices::kMaxNoticeBody)) {
    if (message.Fd >= 0) close(message.Fd);
    const size_t size = message.Body.size();
    if (message.Type != notices::EndpointVolume || size <= 16 || (size - 16) % 2 != 0) continue;
    GUID context;
    std::memcpy(&context, message.Body.data(), sizeof context);
    std::u16string id((size - 16) / 2, u'\0');
    std::memcpy(id.data(), message.Body.data() + 16, size - 16);
    if (EndpointNoticeHandler handler = N().handler.load()) handler(id, context);
  }
  c->open = false;
}

// Connects and waits for the host's welcome; null when either fails.
std::shared_ptr<Connection> Connect(const std::string& host) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (host.size() >= sizeof(address.sun_path)) return nullptr;
  std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  wire::Message welcome;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      !wire::Send(s, notices::NoticeHello, nullptr, 0) || !wire::Receive(s, &welcome, 0) ||
      welcome.Type != notices::NoticeWelcome) {
    if (welcome.Fd >= 0) close(welcome.Fd);
    close(s);
    return nullptr;
  }
  auto c = std::make_shared<Connection>();
  c->socket = s;
  c->host = host;
  c->reader = std::thread(ReadLoop, c.get());
  return c;
}

// The connection to the host this program uses now, made or made again as needed.
std::shared_ptr<Connection> Current() {
  const std::string host = HostSocketPath();
  if (host.empty()) return nullptr;
  std::shared_ptr<Connection> old;  // closed after the lock: its reader may be in a handler
  std::lock_guard<std::mutex> guard(N().lock);
  if (N().connection && N().connection->host == host && N().connection->open) return N().connection;
  old = std::move(N().connection);
  N().connection = Connect(host);
  return N().connection;
}

}  // namespace

bool JoinAudioNotices(EndpointNoticeHandler handler) {
  N().handler.store(handler);
  return Current() != nullptr;
}

void AnnounceEndpointVolume(const std::u16string& endpointId, const GUID& context) {
  if (endpointId.empty() || endpointId.size() > notices::kMaxEndpointIdUnits) return;
  std::shared_ptr<Connection> c = Current();
  if (c == nullptr) return;
  std::vector<uint8_t> body = wire::Bytes(context, endpointId.data(), endpointId.size() * sizeof(char16_t));
  std::lock_guard<std::mutex> guard(c->sendLock);
  wire::Send(c->socket, notices::EndpointVolume, body);
}

}  // namespace w32::audio
