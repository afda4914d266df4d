// Three programs on one window station, each writing what the input gives it:
// the input is cut into pieces {program, length} and each piece goes down
// that program's connection as it is. Before that, the first program sends a
// well-formed message to a window of the second, which never replies. The
// programs read everything the station sends them, then leave, the second
// first. The station must answer the first program's send, and once all have left hold no window, no hook and
// no send still waiting for its reply.
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace st = hostlink::station;
namespace wire = hostlink::wire;

namespace {

constexpr uint32_t kProbeRequest = 0xF00D;

struct Program {
  int pair[2] = {-1, -1};
  std::thread server, reader;
  uint32_t handleBase = 0;
  std::atomic<bool> probeAnswered{false};

  void Join(uint32_t processId) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    server = std::thread([this, processId] { hostlink::ServeStationClient(pair[0], processId, hostlink::PeerIdentity{static_cast<pid_t>(processId), 0}); });
    wire::Message welcome;
    st::WelcomeBody base{};
    if (!wire::Receive(pair[1], &welcome) || !wire::Read(welcome.Body, &base)) std::abort();
    handleBase = base.HandleBase;
  }
  void Read() {
    reader = std::thread([this] {
      wire::Message m;
      while (wire::Receive(pair[1], &m)) {
        st::ReplyBody reply{};
        if (m.Type == st::Reply && wire::Read(m.Body, &reply) && reply.RequestId == kProbeRequest) {
          probeAnswered.store(true);
        }
      }
    });
  }
  void Leave() {
    shutdown(pair[1], SHUT_WR);
    server.join();
    shutdown(pair[1], SHUT_RDWR);
    reader.join();
    close(pair[0]);
    close(pair[1]);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program programs[3];
  for (uint32_t i = 0; i < 3; ++i) programs[i].Join(0x700 + i);
  const std::string title = "target";
  const st::WindowRecord record{1, programs[1].handleBase + 0x10, 0, 0, 0, 0, static_cast<uint32_t>(title.size()), 0};
  wire::Send(programs[1].pair[1], st::Publish, wire::Bytes(record, title.data(), title.size()));
  wire::Message published;
  if (!wire::Receive(programs[1].pair[1], &published)) std::abort();
  for (Program& p : programs) p.Read();
  const st::MessageBody probe{kProbeRequest, programs[1].handleBase + 0x10, 0x4A, st::NoPayload, 0, 0};
  wire::Send(programs[0].pair[1], st::Send, wire::Bytes(probe));

  size_t at = 0;
  while (at + 3 <= size) {
    Program& p = programs[data[at] % 3];
    const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    at += 3;
    size_t written = 0;
    while (written < length) {
      const ssize_t n = send(p.pair[1], data + at + written, length - written, MSG_NOSIGNAL);
      if (n <= 0) break;  // the station cut this program off
      written += static_cast<size_t>(n);
    }
    at += length;
  }
  programs[1].Leave();
  programs[2].Leave();
  // The first program's send to the second is answered before the first leaves.
  // (Unless the station cut it off, or its own input ended it: then nobody waits.)
  for (int i = 0; i < 5000 && !programs[0].probeAnswered.load() && !hostlink::WaitForStationProcessToLeave(0x700, 0);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool cutOff = hostlink::WaitForStationProcessToLeave(0x700, 0);
  if (!programs[0].probeAnswered.load() && !cutOff) std::abort();  // a send left unanswered
  programs[0].Leave();
  if (hostlink::StationWindowCount() != 0) std::abort();
  if (hostlink::StationHookCount() != 0) std::abort();
  if (hostlink::StationPendingSends() != 0) std::abort();
  return 0;
}
