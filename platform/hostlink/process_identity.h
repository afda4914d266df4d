// Which program may speak as which process id. Programs of this machine name
// their own ids (GetCurrentProcessId is theirs to set), so the host binds each
// id to the operating-system process that first used it (the socket's peer
// credentials): while that process lives, no other may claim the id, and no
// two sessions hold one id at once.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace hostlink {

class ProcessIdentities {
 public:
  // Ids one operating-system process may hold bound at a time (its ended
  // sessions' ids give way to new ones).
  static constexpr size_t kMaxIdsPerPeer = 64;

  // Claims `id` for a session of the peer `peer`; false when a live session
  // holds it, another live process owns it, or the peer holds too many.
  bool Claim(uint32_t id, pid_t peer);
  // The session ends; the id stays bound to its process.
  void Release(uint32_t id);
  size_t LiveSessions() const;

 private:
  struct Binding {
    pid_t Peer;
    bool Live;
  };
  void ForgetDeadPeersLocked();

  mutable std::mutex m_Lock;
  std::map<uint32_t, Binding> m_Ids;
};

}  // namespace hostlink
