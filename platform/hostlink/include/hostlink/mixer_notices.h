// The machine's side of the mixer change notices: every program's watches on
// topology filters, one list for the machine. A change a program publishes is
// queued for every other program's watch on the same filter and that watch's
// event signalled (outside the list's lock); a program takes its queue when
// it wakes. A queue that fills keeps one notice per control.
#pragma once
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace hostlink {

class MachineSession;
struct MixerWatchRecord;

class SessionMixerNotices {
 public:
  static constexpr size_t kMaxWatches = 16;
  static constexpr size_t kMaxPathCharacters = 1024;
  static constexpr size_t kMaxQueued = 64;

  SessionMixerNotices() = default;
  ~SessionMixerNotices() { CloseAll(); }
  SessionMixerNotices(const SessionMixerNotices&) = delete;
  SessionMixerNotices& operator=(const SessionMixerNotices&) = delete;

  static bool IsMixerRequest(uint32_t type);
  // Serves one request of the program `session` serves.
  void Handle(MachineSession& session, const wire::Message& request, uint32_t* answerType,
              std::vector<uint8_t>* answer);
  void CloseAll();
  size_t Count() const { return m_Watches.size(); }

 private:
  std::map<uint64_t, std::shared_ptr<MixerWatchRecord>> m_Watches;
  uint64_t m_Next = 1;
};

// Watches held by every program now, for tests.
size_t MachineMixerWatchCount();

}  // namespace hostlink
