// What the host grants each operating-system process that connects to it
// (known by its socket's peer credentials) and all of them together: the
// connections it holds, the events of its links (each keeps one of the
// host's descriptors) and the steps of message bodies still arriving. Past its share a process is refused with
// STATUS_QUOTA_EXCEEDED, anyone once the host's total is reached with
// STATUS_INSUFFICIENT_RESOURCES, and so is a process that holds a few
// already once only the total's reserve is left; a refusal changes nothing
// else.
#pragma once
#include <hostlink/hostlink.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>

namespace hostlink {

enum class PeerResource : size_t { Connection = 0, Event = 1, BodyStep = 2 };

class PeerQuotas {
 public:
  explicit PeerQuotas(const HostLimits& limits);
  PeerQuotas(const PeerQuotas&) = delete;
  PeerQuotas& operator=(const PeerQuotas&) = delete;

  // One more of `resource` for `peer`: 0, or the refusal's status.
  Status Take(PeerResource resource, pid_t peer);
  // Gives back `count` that Take granted.
  void Give(PeerResource resource, pid_t peer, size_t count = 1);
  size_t Held(PeerResource resource, pid_t peer) const;
  size_t InUse(PeerResource resource) const;
  // Waits until exactly `count` of `resource` are in use; false if that did
  // not happen within `bound`.
  bool WaitUntilInUse(PeerResource resource, size_t count, std::chrono::milliseconds bound) const;

 private:
  static constexpr size_t kResources = 3;
  using Counts = std::array<size_t, kResources>;
  Counts m_PerPeer{};
  Counts m_Total{};
  Counts m_Reserve{};
  Counts m_ReserveBelow{};
  mutable std::mutex m_Lock;
  mutable std::condition_variable m_Changed;  // signalled as anything is taken or given back
  Counts m_InUse{};
  std::map<pid_t, Counts> m_Peers;  // a peer holding nothing has no entry
};

}  // namespace hostlink
