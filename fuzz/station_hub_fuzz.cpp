// Feeds the window station in kestrel-host whatever a program might write on
// its station connection: the input goes down the socket as is (message
// headers, lengths and bodies all fuzzed), with one well-formed window
// published first so lookups, posts and sends have a target. The hub must
// answer or ignore each message, never read past one, and forget the
// program's windows and global hooks when it disconnects, and let go of the
// machine's clipboard if it had it open.
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace st = hostlink::station;
namespace wire = hostlink::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  std::thread server([&] { hostlink::ServeStationClient(pair[0], 0x77, hostlink::PeerIdentity{0x77, 0}); });
  wire::Message welcome;
  st::WelcomeBody base{};
  if (!wire::Receive(pair[1], &welcome) || !wire::Read(welcome.Body, &base)) std::abort();
  const std::string name = "PMP";
  const st::WindowRecord record{1, base.HandleBase + 0x20, 0, 0x100, 0, 0, static_cast<uint32_t>(name.size()), 0};
  wire::Send(pair[1], st::Publish, wire::Bytes(record, name.data(), name.size()));
  // Drain every answer so the hub never blocks on a full socket.
  std::thread drain([&] {
    char buffer[4096];
    while (read(pair[1], buffer, sizeof buffer) > 0) {
    }
  });
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(pair[1], data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  server.join();
  shutdown(pair[1], SHUT_RDWR);
  drain.join();
  close(pair[0]);
  close(pair[1]);
  if (hostlink::StationWindowCount() != 0) std::abort();  // the program's windows outlived it
  if (hostlink::StationHookCount() != 0) std::abort();    // and its hooks
  if (hostlink::StationClipboardOpen()) std::abort();     // and its open of the clipboard
  return 0;
}
