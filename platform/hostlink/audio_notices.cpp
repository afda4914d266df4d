// The host's side of the audio service's notices: every notice connection,
// each with its bounded queue and writer, and the passing on of a program's
// notice to all the others.
#include <hostlink/audio_notices.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hostlink::audio {
namespace {

class Client {
 public:
  explicit Client(int socket) : m_Socket(socket) {}
  ~Client() { Close(); }

  void Start() { m_Writer = std::thread([this] { WriteLoop(); }); }

  // Queues a message; never blocks. A notice for an endpoint already waiting
  // replaces it once the queue is long; a full queue drops the notice (the
  // program reads no more; it keeps what it was told last).
  void Queue(uint32_t type, const std::vector<uint8_t>& body) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Closed) return;
    if (type == EndpointVolume && m_Queue.size() >= kMergeAtQueued) {
      auto same = std::find_if(m_Queue.begin(), m_Queue.end(), [&](const auto& queued) {
        return queued.first == EndpointVolume && queued.second.size() == body.size() &&
               std::equal(queued.second.begin() + 16, queued.second.end(), body.begin() + 16);
      });
      if (same != m_Queue.end()) m_Queue.erase(same);
    }
    if (m_Queue.size() >= kMaxQueuedNotices) return;
    m_Queue.emplace_back(type, body);
    m_Ready.notify_one();
  }

  // Ends the writer (a send in progress fails) and waits for it.
  void Close() {
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_Closed = true;
      m_Ready.notify_all();
    }
    shutdown(m_Socket, SHUT_RDWR);
    if (m_Writer.joinable()) m_Writer.join();
  }

 private:
  void WriteLoop() {
    for (;;) {
      std::pair<uint32_t, std::vector<uint8_t>> next;
      {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Ready.wait(lock, [this] { return m_Closed || !m_Queue.empty(); });
        if (m_Closed) return;
        next = std::move(m_Queue.front());
        m_Queue.pop_front();
      }
      if (!wire::Send(m_Socket, next.first, next.second)) {
        shutdown(m_Socket, SHUT_RDWR);  // the reader sees the end and the program leaves
        return;
      }
    }
  }

  int m_Socket;
  std::mutex m_Lock;
  std::condition_variable m_Ready;
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> m_Queue;
  bool m_Closed = false;
  std::thread m_Writer;
};

std::mutex g_lock;
std::vector<std::shared_ptr<Client>>& Clients() {
  static auto* clients = new std::vector<std::shared_ptr<Client>>;
  return *clients;
}

// A notice names an endpoint: a context, then 1 to kMaxEndpointIdUnits UTF-16 units.
bool WellFormed(const wire::Message& message) {
  const size_t size = message.Body.size();
  return message.Type == EndpointVolume && size > 16 && size <= kMaxNoticeBody && (size - 16) % 2 == 0;
}

}  // namespace

void ServeNoticeClient(int socket) {
  auto self = std::make_shared<Client>(socket);
  self->Start();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Clients().push_back(self);
  }
  // Welcomed once listed: every notice from now on reaches it.
  self->Queue(NoticeWelcome, {});
  wire::Message message;
  while (wire::Receive(socket, &message, kMaxNoticeBody)) {
    if (message.Fd >= 0) close(message.Fd);  // nothing travels beside a notice
    message.Fd = -1;
    if (!WellFormed(message)) break;  // a program that speaks otherwise is let go
    std::vector<std::shared_ptr<Client>> others;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      for (const auto& c : Clients()) {
        if (c != self) others.push_back(c);
      }
    }
    for (const auto& c : others) c->Queue(EndpointVolume, message.Body);
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& clients = Clients();
    clients.erase(std::remove(clients.begin(), clients.end(), self), clients.end());
  }
  self->Close();
}

size_t NoticeClientCount() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Clients().size();
}

}  // namespace hostlink::audio
