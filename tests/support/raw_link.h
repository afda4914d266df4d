// A raw connection to kestrel-host's link, for the programs of the tests and
// benchmarks that speak its wire themselves instead of through the platform.
#pragma once
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace ktest {

// A connected socket to the host's link at `path`; -1 when it cannot be had.
inline int ConnectRaw(const std::string& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (s < 0 || path.size() >= sizeof address.sun_path) {
    if (s >= 0) close(s);
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The next message of `type`, others skipped (their descriptors closed);
// false when the host closed.
inline bool NextOfType(int s, uint32_t type, hostlink::wire::Message* m) {
  while (hostlink::wire::Receive(s, m)) {
    if (m->Fd >= 0) {
      close(m->Fd);
      m->Fd = -1;
    }
    if (m->Type == type) return true;
  }
  return false;
}

}  // namespace ktest
