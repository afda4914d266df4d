// Who a program is to the host: the operating-system process at the other
// end of its socket (its peer credentials), told apart from a later process
// given the same pid by its start time. The registry, the window station and
// the host's shares all know a program by this.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <tuple>

namespace hostlink {

struct PeerIdentity {
  pid_t Pid = 0;
  uint64_t Start = 0;  // clock ticks after boot
  friend bool operator<(const PeerIdentity& a, const PeerIdentity& b) {
    return std::tie(a.Pid, a.Start) < std::tie(b.Pid, b.Start);
  }
  friend bool operator==(const PeerIdentity& a, const PeerIdentity& b) { return a.Pid == b.Pid && a.Start == b.Start; }
};

// The identity of a live process `pid`, read from the system; none when it
// cannot be read (the process gone, the host out of descriptors or memory).
std::optional<PeerIdentity> IdentityOf(pid_t pid);

// The process id a program of kestrel-host names itself by: made from its
// operating-system pid, so that it belongs to that process alone.
uint32_t HostProgramId(pid_t pid);
// Whether `id` is of that form (and so belongs to one process only).
bool IsHostProgramId(uint32_t id);

}  // namespace hostlink
