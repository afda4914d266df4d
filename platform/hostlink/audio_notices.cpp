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
#include "outbox.h"

namespace hostlink::audio {
namespace {

// What every queue holds, counted once however many programs a notice goes
// to: its body, and so much for each queue's place.
std::atomic<size_t> g_queuedBytes{0};
constexpr size_t kPlaceBytes = 64;

using SharedNotice = SharedBody;

std::shared_ptr<const SharedNotice> Notice(std::vector<uint8_t> body) {
  return std::make_shared<const SharedNotice>(std::move(body), &g_queuedBytes);
}

class Client {
 public:
  explicit Client(int socket)
      : m_Out(socket, &m_Lock, [](const Outbox::Entry&) { g_queuedBytes -= kPlaceBytes; }) {}
  ~Client() { Close(); }

  // False when its writer cannot start.
  bool Start() { return m_Out.Start(); }

  // Queues a message; never blocks. A notice for an endpoint already waiting
  // replaces it once the queue is long; a full queue, or the host's total
  // reached, drops the notice (the program reads no more; it keeps what it
  // was told last).
  void Queue(uint32_t type, const std::shared_ptr<const SharedNotice>& notice) {
    const bool welcome = type == NoticeWelcome;  // never dropped: a program waits for it
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Out.ClosedLocked()) return;
    const std::vector<uint8_t>& body = notice->Bytes;
    if (type == EndpointVolume && m_Out.SizeLocked() >= kMergeAtQueued) {
      m_Out.DropFirstLocked([&](const Outbox::Entry& queued) {
        const std::vector<uint8_t>& other = queued.Body->Bytes;
        return queued.Type == EndpointVolume && other.size() == body.size() &&
               std::equal(other.begin() + 16, other.end(), body.begin() + 16);
      });
    }
    if (!welcome &&
        (m_Out.SizeLocked() >= kMaxQueuedNotices || g_queuedBytes.load() + kPlaceBytes > kMaxQueuedNoticeBytes)) {
      return;
    }
    g_queuedBytes += kPlaceBytes;
    m_Out.PushLocked({type, notice, 0});
  }

  // A program that reads no more while the host's total is reached.
  bool Behind() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return !m_Out.ClosedLocked() && m_Out.SizeLocked() >= kMergeAtQueued;
  }

  // Ends the writer (a send in progress fails) and waits for it; what was
  // queued goes with it.
  void Close() {
    std::lock_guard<std::mutex> closing(m_Closing);  // the program's own thread, or another's cut-off
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      if (!m_Out.ClosedLocked()) m_Out.CloseLocked(true);
    }
    m_Out.Join();
  }

 private:
  std::mutex m_Closing;
  std::mutex m_Lock;  // guards the outbox
  Outbox m_Out;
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
  if (!self->Start()) return;  // no thread for its writer: refused unwelcomed
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Clients().push_back(self);
  }
  // Welcomed once listed: every notice from now on reaches it.
  self->Queue(NoticeWelcome, Notice({}));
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
    auto notice = Notice(message.Body);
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
