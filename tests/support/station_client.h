// A program's window-station connection for tests and benchmarks: its
// socket, the host's side served on a thread of this process. Connections
// of one OS process share a peer.
#pragma once
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace ktest {

class StationClient {
 public:
  // The identity stands in for the peer credentials a socket of the host would give.
  StationClient(uint32_t processId, pid_t peer) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Pair);
    m_Server = std::thread([this, processId, peer] {
      hostlink::ServeStationClient(m_Pair[0], processId, hostlink::PeerIdentity{peer, 0});
    });
    hostlink::wire::Message welcome;
    hostlink::station::WelcomeBody body{};
    if (Next(hostlink::station::Welcome, &welcome) && hostlink::wire::Read(welcome.Body, &body)) {
      m_HandleBase = body.HandleBase;
    }
  }
  StationClient(const StationClient&) = delete;
  StationClient& operator=(const StationClient&) = delete;
  ~StationClient() { Leave(); }

  // Ends the program's side of the connection; the station finishes its own.
  void Hangup() { shutdown(m_Pair[1], SHUT_WR); }
  // Waits until the station has ended the connection (after Hangup or Leave).
  void AwaitStationEnd() {
    if (m_Server.joinable()) m_Server.join();
  }
  // Leaves at once: neither side reads or writes any more.
  void Leave() {
    if (m_Pair[1] < 0) return;
    shutdown(m_Pair[1], SHUT_RDWR);
    AwaitStationEnd();
    close(m_Pair[0]);
    close(m_Pair[1]);
    m_Pair[0] = m_Pair[1] = -1;
  }

  bool Send(uint32_t type, const std::vector<uint8_t>& body) { return hostlink::wire::Send(m_Pair[1], type, body); }
  // The next message of `type`, others skipped; false at the end of the connection.
  bool Next(uint32_t type, hostlink::wire::Message* m) {
    while (hostlink::wire::Receive(m_Pair[1], m)) {
      if (m->Type == type) return true;
    }
    return false;
  }
  hostlink::station::QueryAnswerBody Ask(uint32_t type, const std::vector<uint8_t>& body) {
    Send(type, body);
    hostlink::wire::Message m;
    hostlink::station::QueryAnswerBody answer{};
    if (Next(hostlink::station::QueryAnswer, &m)) hostlink::wire::Read(m.Body, &answer);
    return answer;
  }
  uint32_t HandleBase() const { return m_HandleBase; }
  int Socket() const { return m_Pair[1]; }

 private:
  int m_Pair[2] = {-1, -1};
  std::thread m_Server;
  uint32_t m_HandleBase = 0;
};

}  // namespace ktest
