// Shares of the host by operating-system process, and the host's totals.
#include "peer_quotas.h"

#include <hostlink/wire.h>

#include <algorithm>

namespace hostlink {
namespace {

constexpr Status kStatusQuotaExceeded = static_cast<Status>(0xC0000044);
constexpr Status kStatusInsufficientResources = static_cast<Status>(0xC000009A);

}  // namespace

PeerQuotas::PeerQuotas(const HostLimits& limits)
    : m_PerPeer{limits.MaxConnectionsPerProcess, limits.MaxEventsPerProcess,
                limits.MaxBodyBytesPerProcess / wire::kBodyStep},
      m_Total{limits.MaxConnections, limits.MaxEvents, limits.MaxBodyBytes / wire::kBodyStep},
      m_Reserve{std::min(limits.ConnectionReserve, limits.MaxConnections), std::min(limits.EventReserve, limits.MaxEvents),
                std::min(limits.BodyBytesReserve, limits.MaxBodyBytes) / wire::kBodyStep},
      m_ReserveBelow{limits.ConnectionReserveBelow, limits.EventReserveBelow,
                     limits.BodyBytesReserveBelow / wire::kBodyStep} {}

Status PeerQuotas::Take(PeerResource resource, pid_t peer) {
  const auto r = static_cast<size_t>(resource);
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_InUse[r] >= m_Total[r]) return kStatusInsufficientResources;
  auto it = m_Peers.find(peer);
  const size_t held = it != m_Peers.end() ? it->second[r] : 0;
  if (held >= m_PerPeer[r]) return kStatusQuotaExceeded;
  // The reserve is for newcomers, not for those that hold their few already.
  if (m_InUse[r] >= m_Total[r] - m_Reserve[r] && held >= m_ReserveBelow[r]) return kStatusInsufficientResources;
  if (it == m_Peers.end()) it = m_Peers.emplace(peer, Counts{}).first;
  ++it->second[r];
  ++m_InUse[r];
  m_Changed.notify_all();
  return 0;
}

void PeerQuotas::Give(PeerResource resource, pid_t peer, size_t count) {
  const auto r = static_cast<size_t>(resource);
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Peers.find(peer);
  if (it == m_Peers.end()) return;
  const size_t given = std::min(count, it->second[r]);
  it->second[r] -= given;
  m_InUse[r] -= given;
  if (given != 0) m_Changed.notify_all();
  if (std::all_of(it->second.begin(), it->second.end(), [](size_t n) { return n == 0; })) m_Peers.erase(it);
}

size_t PeerQuotas::Held(PeerResource resource, pid_t peer) const {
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
  return m_Changed.wait_for(lock, bound, [&] { return m_InUse[static_cast<size_t>(resource)] == count; });
}

}  // namespace hostlink
