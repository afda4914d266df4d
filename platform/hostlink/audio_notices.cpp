// The host's side of the audio service's notices: every notice connection,
// each with its bounded queue and writer, and the passing on of a program's
// notice to all the others.
#include <hostlink/audio_notices.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "give_back.h"

namespace hostlink::audio {
namespace {

// What every queue holds, counted once however many programs a notice goes
// to: its body, and so much for each queue's place.
std::atomic<size_t> g_queuedBytes{0};
constexpr size_t kPlaceBytes = 64;

// A notice's body, shared by every queue it waits in.
class SharedNotice {
 public:
  explicit SharedNotice(const std::vector<uint8_t>& body) : Body(body) { g_queuedBytes += Body.size(); }
  ~SharedNotice() { g_queuedBytes -= Body.size(); }
  SharedNotice(const SharedNotice&) = delete;
  SharedNotice& operator=(const SharedNotice&) = delete;
  const std::vector<uint8_t> Body;
};

struct Queued {
  uint32_t Type = 0;
  std::shared_ptr<const SharedNotice> Notice;
};

class Client {
 public:
  explicit Client(int socket) : m_Socket(socket) {}
  ~Client() { Close(); }

  void Start() { m_Writer = std::thread([this] { WriteLoop(); }); }

  // Queues a message; never blocks. A notice for an endpoint already waiting
  // replaces it once the queue is long; a full queue, or the host's total
  // reached, drops the notice (the program reads no more; it keeps what it
  // was told last).
  void Queue(uint32_t type, const std::shared_ptr<const SharedNotice>& notice) {
    const bool welcome = type == NoticeWelcome;  // never dropped: a program waits for it
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Closed) return;
    const std::vector<uint8_t>& body = notice->Body;
    if (type == EndpointVolume && m_Queue.size() >= kMergeAtQueued) {
      auto same = std::find_if(m_Queue.begin(), m_Queue.end(), [&](const Queued& queued) {
        const std::vector<uint8_t>& other = queued.Notice->Body;
        return queued.Type == EndpointVolume && other.size() == body.size() &&
               std::equal(other.begin() + 16, other.end(), body.begin() + 16);
      });
      if (same != m_Queue.end()) {
        m_Queue.erase(same);
        g_queuedBytes -= kPlaceBytes;
      }
    }
    if (!welcome &&
        (m_Queue.size() >= kMaxQueuedNotices || g_queuedBytes.load() + kPlaceBytes > kMaxQueuedNoticeBytes)) {
      return;
    }
    m_Queue.push_back(Queued{type, notice});
    g_queuedBytes += kPlaceBytes;
    m_Ready.notify_one();
  }

  // A program that reads no more while the host's total is reached.
  bool Behind() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return !m_Closed && m_Queue.size() >= kMergeAtQueued;
  }

  // Ends the writer (a send in progress fails) and waits for it; what was
  // queued goes with it.
  void Close() {
    std::lock_guard<std::mutex> closing(m_Closing);  // the program's own thread, or another's cut-off
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_Closed = true;
      m_Ready.notify_all();
    }
    shutdown(m_Socket, SHUT_RDWR);
    if (m_Writer.joinable()) m_Writer.join();
    std::deque<Queued> left;
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      left.swap(m_Queue);
    }
    g_queuedBytes -= left.size() * kPlaceBytes;
  }

 private:
  void WriteLoop() {
    for (;;) {
      Queued next;
      {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Ready.wait(lock, [this] { return m_Closed || !m_Queue.empty(); });
        if (m_Closed) return;
        next = std::move(m_Queue.front());
        m_Queue.pop_front();
        g_queuedBytes -= kPlaceBytes;
      }
      if (!wire::Send(m_Socket, next.Type, next.Notice->Body)) {
        shutdown(m_Socket, SHUT_RDWR);  // the reader sees the end and the program leaves
        return;
      }
    }
  }

  int m_Socket;
  std::mutex m_Closing;
  std::mutex m_Lock;
  std::condition_variable m_Ready;
  std::deque<Queued> m_Queue;
  bool m_Closed = false;
  std::thread m_Writer;
};

std::mutex g_lock;
std::vector<std::shared_ptr<Client>>& Clients() {
  static auto* clients = new std::vector<std::shared_ptr<Client>>;
  return *clients;
}

// What a program's leave or cut-off freed goes back to the system.
void GiveBack(size_t heldBefore) {
  const size_t held = g_queuedBytes.load();
  GiveMemoryBackAfter(heldBefore > held ? heldBefore - held : 0);
}

// A notice names an endpoint: a context, then 1 to kMaxEndpointIdUnits UTF-16 units.
bool WellFormed(const wire::Message& message) {
  const size_t size = message.Body.size();
  return message.Type == EndpointVolume && size > 16 && size <= kMaxNoticeBody && (size - 16) % 2 == 0;
}

}  // namespace

void ServeNoticeClient(int socket, wire::BodyMeter* bodies) {
  auto self = std::make_shared<Client>(socket);
  self->Start();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Clients().push_back(self);
  }
  // Welcomed once listed: every notice from now on reaches it.
  self->Queue(NoticeWelcome, std::make_shared<const SharedNotice>(std::vector<uint8_t>{}));
  wire::Message message;
  while (wire::Receive(socket, &message, kMaxNoticeBody, bodies)) {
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
    auto notice = std::make_shared<const SharedNotice>(message.Body);
    // The host's total reached: the programs that read no more are cut off
    // (their queues freed), so those that read still hear every notice.
    if (g_queuedBytes.load() + others.size() * kPlaceBytes > kMaxQueuedNoticeBytes) {
      const size_t held = g_queuedBytes.load();
      for (const auto& c : others) {
        if (c->Behind()) c->Close();
      }
      GiveBack(held);
    }
    for (const auto& c : others) c->Queue(EndpointVolume, notice);
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& clients = Clients();
    clients.erase(std::remove(clients.begin(), clients.end(), self), clients.end());
  }
  const size_t held = g_queuedBytes.load();
  self->Close();
  GiveBack(held);
}

size_t QueuedNoticeBytes() { return g_queuedBytes.load(); }

size_t NoticeClientCount() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Clients().size();
}

}  // namespace hostlink::audio
