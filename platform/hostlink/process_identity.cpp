// Process ids bound to the operating-system processes that use them.
#include "process_identity.h"

#include <signal.h>

#include <cerrno>

namespace hostlink {
namespace {

bool Alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

void ProcessIdentities::ForgetDeadPeersLocked() {
  for (auto it = m_Ids.begin(); it != m_Ids.end();) {
    it = !it->second.Live && !Alive(it->second.Peer) ? m_Ids.erase(it) : std::next(it);
  }
}

bool ProcessIdentities::Claim(uint32_t id, pid_t peer) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Ids.find(id);
  if (it != m_Ids.end()) {
    if (it->second.Live) return false;
    if (it->second.Peer != peer && Alive(it->second.Peer)) return false;
    it->second = {peer, true};
    return true;
  }
  ForgetDeadPeersLocked();
  size_t held = 0;
  for (const auto& [other, binding] : m_Ids) held += binding.Peer == peer ? 1 : 0;
  if (held >= kMaxIdsPerPeer) {
    // The peer's own ids of ended sessions make room first.
    for (auto at = m_Ids.begin(); at != m_Ids.end();) {
      at = at->second.Peer == peer && !at->second.Live ? m_Ids.erase(at) : std::next(at);
    }
    held = 0;
    for (const auto& [other, binding] : m_Ids) held += binding.Peer == peer ? 1 : 0;
    if (held >= kMaxIdsPerPeer) return false;
  }
  m_Ids[id] = {peer, true};
  return true;
}

void ProcessIdentities::Release(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Ids.find(id);
  if (it != m_Ids.end()) it->second.Live = false;
}

size_t ProcessIdentities::LiveSessions() const {
  std::lock_guard<std::mutex> lock(m_Lock);
  size_t live = 0;
  for (const auto& [id, binding] : m_Ids) live += binding.Live ? 1 : 0;
  return live;
}

}  // namespace hostlink
