// What the host grants each program (one operating-system process, known by
// its socket's peer credentials and start time) and all of them together,
// resource by resource, each by its Bound (hostlink/bound.h). Past its share
// a program is refused with STATUS_QUOTA_EXCEEDED, past the total (or the
// part of its reserve a program holding that much may not take) with
// STATUS_INSUFFICIENT_RESOURCES; a refusal changes nothing else.
#pragma once
#include <hostlink/bound.h>
#include <hostlink/hostlink.h>
#include <hostlink/peer_identity.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>

namespace hostlink {

enum class PeerResource : size_t {
  Connection = 0,
  Descriptor,      // a descriptor the host keeps for the program: an event, a mapping, a stream's ring
  BodyBytes,       // message bodies still arriving, charged a step at a time
  PendingIo,       // requests left pending in drivers
  PendingIoBytes,  // the buffers those requests hold, as allocated
  RingBytes,       // the memory of its streams' rings
  NamedObject,     // handles of named objects (events, mutexes, mappings, ...)
  Count
};

class PeerQuotas {
 public:
  explicit PeerQuotas(const HostLimits& limits);
  PeerQuotas(const PeerQuotas&) = delete;
  PeerQuotas& operator=(const PeerQuotas&) = delete;

  // `amount` more of `resource` for `peer`: 0, or the refusal's status.
  Status Take(PeerResource resource, const PeerIdentity& peer, size_t amount = 1);
  // Gives back `amount` that Take granted.
  void Give(PeerResource resource, const PeerIdentity& peer, size_t amount = 1);
  size_t Held(PeerResource resource, const PeerIdentity& peer) const;
  size_t InUse(PeerResource resource) const;
  const Bound& BoundOf(PeerResource resource) const { return m_Bounds[static_cast<size_t>(resource)]; }
  // Waits until exactly `count` of `resource` are in use; false if that did
  // not happen within `bound`.
  bool WaitUntilInUse(PeerResource resource, size_t count, std::chrono::milliseconds bound) const;

 private:
  static constexpr size_t kResources = static_cast<size_t>(PeerResource::Count);
  using Counts = std::array<size_t, kResources>;
  std::array<Bound, kResources> m_Bounds;
  mutable std::mutex m_Lock;
  mutable std::condition_variable m_Changed;  // signalled as anything is taken or given back
  Counts m_InUse{};
  std::map<PeerIdentity, Counts> m_Peers;  // a peer holding nothing has no entry
};

// One charge of a resource to a program, given back when it goes: what a
// program's object holds of the host for as long as it lives.
class Charge {
 public:
  Charge() = default;
  Charge(PeerQuotas* quotas, PeerResource resource, const PeerIdentity& peer, size_t amount)
      : m_Quotas(quotas), m_Resource(resource), m_Peer(peer), m_Amount(amount) {}
  // Takes `amount`: a held charge, or none with *status the refusal.
  static Charge Take(PeerQuotas* quotas, PeerResource resource, const PeerIdentity& peer, size_t amount,
                     Status* status);
  Charge(Charge&& other) noexcept { *this = std::move(other); }
  Charge& operator=(Charge&& other) noexcept;
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  ~Charge() { Release(); }
  void Release();

 private:
  PeerQuotas* m_Quotas = nullptr;
  PeerResource m_Resource = PeerResource::Connection;
  PeerIdentity m_Peer;
  size_t m_Amount = 0;
};

// The program a session serves, as what it holds is charged: no charges
// at all without quotas (a session of the program's own process).
struct ProgramAccount {
  PeerQuotas* Quotas = nullptr;
  PeerIdentity Peer;
  Charge Take(PeerResource resource, size_t amount, Status* status) const {
    return Charge::Take(Quotas, resource, Peer, amount, status);
  }
};

}  // namespace hostlink
