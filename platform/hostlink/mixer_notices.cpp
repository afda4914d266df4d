// Mixer change notices between programs of kestrel-host.
#include <hostlink/mixer_notices.h>

#include <wdm.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "machine_session.h"

namespace hostlink {

struct MixerWatchRecord {
  const SessionMixerNotices* Owner = nullptr;
  std::u16string Path;
  PKEVENT Event = nullptr;  // referenced
  std::deque<MixerNotice> Queue;  // under the list's lock
  ~MixerWatchRecord() {
    if (Event != nullptr) ObDereferenceObject(Event);
  }
};

namespace {

constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000D);
constexpr Status kStatusInvalidHandle = static_cast<Status>(0xC0000008);
constexpr Status kStatusInsufficientResources = static_cast<Status>(0xC000009A);

std::mutex g_lock;
std::vector<std::shared_ptr<MixerWatchRecord>>& Watches() {
  static auto* watches = new std::vector<std::shared_ptr<MixerWatchRecord>>;
  return *watches;
}

// The UTF-16 path after a record of `skip` bytes; false when it is empty, odd or too long.
bool PathAfter(const std::vector<uint8_t>& body, size_t skip, std::u16string* path) {
  if (body.size() <= skip) return false;
  const size_t bytes = body.size() - skip;
  if (bytes % sizeof(char16_t) != 0 || bytes / sizeof(char16_t) > SessionMixerNotices::kMaxPathCharacters) {
    return false;
  }
  path->resize(bytes / sizeof(char16_t));
  std::memcpy(path->data(), body.data() + skip, bytes);
  return true;
}

void Queue(MixerWatchRecord& watch, const MixerNotice& notice) {
  for (const MixerNotice& queued : watch.Queue) {
    if (queued.Message == notice.Message && queued.Value == notice.Value) return;  // already to be heard
  }
  if (watch.Queue.size() >= SessionMixerNotices::kMaxQueued) watch.Queue.pop_front();
  watch.Queue.push_back(notice);
}

}  // namespace

bool SessionMixerNotices::IsMixerRequest(uint32_t type) {
  return type == wire::MixerWatch || type == wire::MixerChange || type == wire::MixerNotices ||
         type == wire::MixerUnwatch;
}

void SessionMixerNotices::Handle(MachineSession& session, const wire::Message& request, uint32_t* answerType,
                                 std::vector<uint8_t>* answer) {
  *answerType = request.Type + 1;
  switch (request.Type) {
    case wire::MixerWatch: {
      wire::HandleAnswerBody result{kStatusInvalidParameter, 0, 0};
      wire::MixerWatchBody body{};
      std::u16string path;
      if (!wire::Read(request.Body, &body) || !PathAfter(request.Body, sizeof(body), &path)) {
        // refused as invalid
      } else if (m_Watches.size() >= kMaxWatches) {
        result.Status = kStatusInsufficientResources;
      } else if (void* event = session.ReferenceEvent(body.Event); event == nullptr) {
        result.Status = kStatusInvalidHandle;  // not an event of this program
      } else {
        auto watch = std::make_shared<MixerWatchRecord>();
        watch->Owner = this;
        watch->Path = std::move(path);
        watch->Event = static_cast<PKEVENT>(event);
        {
          std::lock_guard<std::mutex> guard(g_lock);
          Watches().push_back(watch);
        }
        m_Watches[m_Next] = watch;
        result = {0, 0, m_Next++};
      }
      *answer = wire::Bytes(result);
      return;
    }
    case wire::MixerChange: {
      wire::MixerChangeBody body{};
      std::u16string path;
      if (!wire::Read(request.Body, &body) || !PathAfter(request.Body, sizeof(body), &path)) {
        *answer = wire::Bytes(wire::StatusBody{kStatusInvalidParameter});
        return;
      }
      // Signalled after the lock: setting an event reaches into the program's descriptor.
      std::vector<std::shared_ptr<MixerWatchRecord>> woken;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const std::shared_ptr<MixerWatchRecord>& watch : Watches()) {
          if (watch->Owner == this || watch->Path != path) continue;
          Queue(*watch, {body.Message, body.Value});
          woken.push_back(watch);
        }
      }
      for (const auto& watch : woken) KeSetEvent(watch->Event, IO_NO_INCREMENT, FALSE);
      *answer = wire::Bytes(wire::StatusBody{0});
      return;
    }
    case wire::MixerNotices:
    case wire::MixerUnwatch: {
      wire::HandleBody body{};
      auto refuse = [&](Status status) {
        *answer = request.Type == wire::MixerNotices ? wire::Bytes(wire::MixerNoticesAnswerBody{status, 0})
                                                     : wire::Bytes(wire::StatusBody{status});
      };
      if (!wire::Read(request.Body, &body) || request.Body.size() != sizeof(body)) {
        refuse(kStatusInvalidParameter);
        return;
      }
      auto it = m_Watches.find(body.Handle);
      if (it == m_Watches.end()) {
        refuse(kStatusInvalidHandle);
        return;
      }
      if (request.Type == wire::MixerUnwatch) {
        {
          std::lock_guard<std::mutex> guard(g_lock);
          auto& all = Watches();
          all.erase(std::remove(all.begin(), all.end(), it->second), all.end());
        }
        m_Watches.erase(it);
        *answer = wire::Bytes(wire::StatusBody{0});
        return;
      }
      std::deque<MixerNotice> taken;
      {
        std::lock_guard<std::mutex> guard(g_lock);
        taken.swap(it->second->Queue);
      }
      *answer = wire::Bytes(wire::MixerNoticesAnswerBody{0, static_cast<uint32_t>(taken.size())});
      for (const MixerNotice& n : taken) {
        const wire::MixerNoticeRecord record{n.Message, n.Value};
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        answer->insert(answer->end(), bytes, bytes + sizeof(record));
      }
      return;
    }
    default:
      *answer = wire::Bytes(wire::StatusBody{kStatusInvalidParameter});
      return;
  }
}

void SessionMixerNotices::CloseAll() {
  if (m_Watches.empty()) return;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& all = Watches();
    all.erase(std::remove_if(all.begin(), all.end(), [this](const auto& w) { return w->Owner == this; }), all.end());
  }
  m_Watches.clear();  // the events are let go outside the lock
}

size_t MachineMixerWatchCount() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Watches().size();
}

}  // namespace hostlink
