// Shares of the host by program, and the host's totals.
#include <hostlink/peer_quotas.h>

#include <algorithm>

namespace hostlink {
namespace {

constexpr Status kStatusQuotaExceeded = static_cast<Status>(0xC0000044);
constexpr Status kStatusInsufficientResources = static_cast<Status>(0xC000009A);

// Each resource's bound, by name: a resource added without one is a
// warning here (no default), never another's bound by position.
const Bound& LimitOf(const HostLimits& limits, PeerResource resource) {
  // There is no default, so a resource added to the enum without a case here draws the compiler's
  // switch warning.
  switch (resource) {
    case PeerResource::Connection:
      return limits.Connections;
    case PeerResource::Descriptor:
      return limits.Descriptors;
    case PeerResource::BodyBytes:
      return limits.BodyBytes;
    case PeerResource::PendingIo:
      return limits.PendingIo;
    case PeerResource::PendingIoBytes:
      return limits.PendingIoBytes;
    case PeerResource::RingBytes:
      return limits.RingBytes;
    case PeerResource::NamedObject:
      return limits.NamedObjects;
    case PeerResource::Count:
      break;
  }
  return limits.Connections;  // not a resource: never asked
}

}  // namespace

PeerQuotas::PeerQuotas(const HostLimits& limits) {
  // Each index r gets, through LimitOf, the bound of the resource whose value is r.
  for (size_t r = 0; r < kResources; ++r) m_Bounds[r] = LimitOf(limits, static_cast<PeerResource>(r));
}

Status PeerQuotas::Take(PeerResource resource, const PeerIdentity& peer, size_t amount) {
  const auto r = static_cast<size_t>(resource);
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Peers.find(peer);
  // A peer with no entry holds nothing.
  const size_t held = it != m_Peers.end() ? it->second[r] : 0;
  // Check weighs the peer's holding, the host's total and the amount. Every refusal returns before
  // any count is touched.
  switch (m_Bounds[r].Check(held, m_InUse[r], amount)) {
    case Bound::Verdict::OverShare:
      return kStatusQuotaExceeded;
    case Bound::Verdict::OverTotal:
      return kStatusInsufficientResources;
    case Bound::Verdict::Granted:
      break;
  }
  // The entry is made only after a grant, so refused peers leave no empty entries behind.
  if (it == m_Peers.end()) it = m_Peers.emplace(peer, Counts{}).first;
  it->second[r] += amount;
  m_InUse[r] += amount;
  // Wakes WaitUntilInUse callers so they recheck their count.
  m_Changed.notify_all();
  return 0;
}

void PeerQuotas::Give(PeerResource resource, const PeerIdentity& peer, size_t amount) {
  const auto r = static_cast<size_t>(resource);
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Peers.find(peer);
  if (it == m_Peers.end()) return;
  // Clamped to what the peer holds. A peer holding 2 that gives 5 takes 2 off both its own count
  // and the total, so neither wraps.
  const size_t given = std::min(amount, it->second[r]);
  it->second[r] -= given;
  m_InUse[r] -= given;
  if (given != 0) m_Changed.notify_all();
  // Keeps the map free of peers holding nothing. A later Take makes the entry again.
  if (std::all_of(it->second.begin(), it->second.end(), [](size_t n) { return n == 0; })) m_Peers.erase(it);
}

size_t PeerQuotas::Held(PeerResource resource, const PeerIdentity& peer) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Peers.find(peer);
  return it != m_Peers.end() ? it->second[static_cast<size_t>(resource)] : 0;
}

size_t PeerQuotas::InUse(PeerResource resource) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_InUse[static_cast<size_t>(resource)];
}

bool PeerQuotas::WaitUntilInUse(PeerResource resource, size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(m_Lock);
  // The test is exact equality. A count that reaches `count` and leaves it before this thread
  // rechecks is not seen.
  return m_Changed.wait_for(lock, bound, [&] { return m_InUse[static_cast<size_t>(resource)] == count; });
}

Charge Charge::Take(PeerQuotas* quotas, PeerResource resource, const PeerIdentity& peer, size_t amount,
                    Status* status) {
  *status = quotas == nullptr ? 0 : quotas->Take(resource, peer, amount);
  return *status == 0 && quotas != nullptr ? Charge(quotas, resource, peer, amount) : Charge();
}

Charge& Charge::operator=(Charge&& other) noexcept {
  if (this != &other) {
    // The charge held here is given back before `other`'s is taken over.
    Release();
    m_Quotas = other.m_Quotas;
    m_Resource = other.m_Resource;
    m_Peer = other.m_Peer;
    m_Amount = other.m_Amount;
    // `other` is left empty, so releasing it gives nothing back a second time.
    other.m_Quotas = nullptr;
    other.m_Amount = 0;
  }
  return *this;
}

void Charge::Release() {
  // Both fields are cleared afterwards, so a second Release gives nothing back.
  if (m_Quotas != nullptr && m_Amount != 0) m_Quotas->Give(m_Resource, m_Peer, m_Amount);
  m_Quotas = nullptr;
  m_Amount = 0;
}

}  // namespace hostlink
