// Process ids bound to the operating-system processes that use them.
#include "process_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <signal.h>

#include <cerrno>

namespace hostlink {
namespace {

// The process still runs, not a later one given its pid. One whose start
// cannot be read (the host out of descriptors or memory) counts as running:
// what it holds bound stays its own.
bool Alive(const PeerIdentity& peer) {
  if (peer.Pid <= 0 || (kill(peer.Pid, 0) != 0 && errno != EPERM)) return false;
  const std::optional<uint64_t> start = ProcessStartTime(peer.Pid);
  return !start || *start == peer.Start;
}

constexpr uint32_t kFirstHostProgramId = 0x01000000u;
constexpr uint32_t kPidMask = 0x3FFFFFu;

}  // namespace

void ProcessIdentities::ForgetDeadPeersLocked() {
  for (auto it = m_Ids.begin(); it != m_Ids.end();) {
    it = !it->second.Live && !Alive(it->second.Peer) ? m_Ids.erase(it) : std::next(it);
  }
}

std::optional<PeerIdentity> IdentityOf(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<uint64_t> start = ProcessStartTime(pid);
  if (!start) return std::nullopt;
  return PeerIdentity{pid, *start};
}

uint32_t HostProgramId(pid_t pid) { return kFirstHostProgramId + (static_cast<uint32_t>(pid) & kPidMask) * 4u; }

bool IsHostProgramId(uint32_t id) {
  return id >= kFirstHostProgramId && id - kFirstHostProgramId <= kPidMask * 4u && id % 4 == 0;
}

bool ProcessIdentities::Claim(uint32_t id, const PeerIdentity& peer) {
  // An id made from a pid is that process's alone, before it ever says Hello.
  if (IsHostProgramId(id) && id != HostProgramId(peer.Pid)) return false;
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

uint32_t ProcessSerials::Enter(const PeerIdentity& peer) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto [it, added] = m_Live.try_emplace(peer, Entry{0, 0});
  if (added) {
    if (++m_Last == 0) ++m_Last;  // 0 is no program
    it->second.Serial = m_Last;
  }
  ++it->second.Connections;
  return it->second.Serial;
}

void ProcessSerials::Leave(const PeerIdentity& peer) {
  std::lock_guard<std::mutex> lock(m_Lock);
  auto it = m_Live.find(peer);
  if (it != m_Live.end() && --it->second.Connections == 0) m_Live.erase(it);
}

std::optional<uint64_t> ProcessStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return std::nullopt;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = '\0';
  // The name in parentheses may hold anything: the fields follow its last ')'.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return std::nullopt;
  // Fields 3 onward; the start time is field 22.
  int field = 2;
  for (const char* p = at + 1; *p != '\0'; ++p) {
    if (*p != ' ' || ++field != 22) continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long long start = std::strtoull(p + 1, &end, 10);
    if (end == p + 1 || errno != 0) return std::nullopt;
    return start;
  }
  return std::nullopt;  // cut short
}

}  // namespace hostlink
