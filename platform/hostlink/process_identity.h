// Which program may speak as which process id. Programs of this machine name
// their own ids (GetCurrentProcessId is theirs to set). An id made from a
// pid (HostProgramId) is taken only by that process (the socket's peer
// credentials), so no program can claim another's before it starts; any
// other id is bound to the process that first used it: while that process
// lives, no other may claim the id. No two sessions hold one id at once.
#pragma once
#include <hostlink/peer_identity.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace hostlink {

class ProcessIdentities {
 public:
  // Ids one operating-system process may hold bound at a time (its ended
  // sessions' ids give way to new ones).
  static constexpr size_t kMaxIdsPerPeer = 64;

  // Claims `id` for a session of the peer `peer`; false when the id is
  // another process's, a live session holds it, another live process owns
  // it, or the peer holds too many.
  bool Claim(uint32_t id, const PeerIdentity& peer);
  // The session ends; the id stays bound to its process.
  void Release(uint32_t id);
  size_t LiveSessions() const;

 private:
  struct Binding {
    PeerIdentity Peer;
    bool Live;
  };
  void ForgetDeadPeersLocked();

  mutable std::mutex m_Lock;
  std::map<uint32_t, Binding> m_Ids;
};

// A number for each operating-system process the host serves, never given
// to another process: the id and the start time together tell processes
// apart, where the id alone comes back for a later process. What the host
// keeps for a process beyond its connections (its share of the registry) is
// charged to this number.
class ProcessSerials {
 public:
  // A connection of the process arrives: its number (the same for all its
  // connections while one lives).
  uint32_t Enter(const PeerIdentity& peer);
  // One of its connections ended; the number is forgotten with the last.
  void Leave(const PeerIdentity& peer);

 private:
  struct Entry {
    uint32_t Serial;
    size_t Connections;
  };
  std::mutex m_Lock;
  std::map<PeerIdentity, Entry> m_Live;
  uint32_t m_Last = 0;
};

// When the process started (clock ticks after boot, from /proc); none when
// that cannot be read: the process is gone, or the host is out of
// descriptors or memory. Never a guess: a start taken wrong would make the
// process another.
std::optional<uint64_t> ProcessStartTime(pid_t pid);

}  // namespace hostlink
