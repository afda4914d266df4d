// Mixer notices from other programs, through kestrel-host.
#include "audio/mixer_watch.h"

#include <hostlink/hostlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/device_io.h"

// The link's member, not the ANSI/wide macro.
#undef CreateEvent

namespace w32::audio {
namespace {

struct Watch {
  std::u16string link;
  std::shared_ptr<hostlink::Link> host;
  MixerNoticeSink sink = nullptr;
  size_t holders = 0;
  int signal = -1;  // the event the machine sets
  int stop = -1;
  uint64_t event = 0;  // its handle in the machine
  uint64_t watch = 0;
  std::thread thread;

  ~Watch() {
    if (watch != 0) host->UnwatchMixer(watch);
    if (event != 0) host->CloseHandle(event);
    if (signal >= 0) close(signal);
    if (stop >= 0) close(stop);
  }

  void Run() {
    pollfd fds[2] = {{signal, POLLIN, 0}, {stop, POLLIN, 0}};
    std::vector<hostlink::MixerNotice> notices;
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      uint64_t records[64];
      ssize_t n;
      while ((n = read(signal, records, sizeof records)) > 0) {
      }
      if (n == 0) return;  // the machine let the event go
      if (host->TakeMixerNotices(watch, &notices) != 0) continue;
      for (const hostlink::MixerNotice& n : notices) sink(link, n.Message, n.Value);
    }
  }
};

std::mutex g_lock;
std::map<std::u16string, std::shared_ptr<Watch>>& Watches() {
  static auto* watches = new std::map<std::u16string, std::shared_ptr<Watch>>;
  return *watches;
}

// Stops the watch's thread and lets it go (joined, or left to end by itself
// when this is that thread).
void End(std::shared_ptr<Watch> watch) {
  const uint64_t one = 1;
  (void)!write(watch->stop, &one, sizeof one);
  if (!watch->thread.joinable()) return;
  if (watch->thread.get_id() == std::this_thread::get_id()) {
    watch->thread.detach();  // its own shared reference keeps the watch until it returns
  } else {
    watch->thread.join();
  }
}

}  // namespace

bool HoldMixerWatch(const std::u16string& topologyLink, MixerNoticeSink sink) {
  std::shared_ptr<hostlink::Link> host = w32::detail::SharedNamespaceLink();
  if (host == nullptr || sink == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Watches().find(topologyLink);
    if (it != Watches().end()) {
      ++it->second->holders;
      return true;
    }
  }
  // Set up without the lock: these are requests to the machine.
  auto watch = std::make_shared<Watch>();
  watch->link = topologyLink;
  watch->host = host;
  watch->sink = sink;
  watch->holders = 1;
  int ends[2];
  if (!hostlink::OpenEventSignal(ends)) return false;
  watch->signal = ends[0];
  watch->stop = eventfd(0, EFD_CLOEXEC);
  const bool made = watch->stop >= 0 && host->CreateEvent(false, false, ends[1], &watch->event) == 0;
  close(ends[1]);  // the machine holds its own
  if (!made || host->WatchMixer(topologyLink, watch->event, &watch->watch) != 0) return false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto [it, added] = Watches().emplace(topologyLink, watch);
    if (!added) {
      ++it->second->holders;  // another opener's set-up came first; this one is let go on return
    } else {
      watch->thread = std::thread([watch] { watch->Run(); });
    }
  }
  return true;
}

void ReleaseMixerWatch(const std::u16string& topologyLink) {
  std::shared_ptr<Watch> ended;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Watches().find(topologyLink);
    if (it == Watches().end() || --it->second->holders != 0) return;
    ended = std::move(it->second);
    Watches().erase(it);
  }
  End(std::move(ended));
}

void PublishMixerChange(const std::u16string& topologyLink, UINT message, DWORD value) {
  if (std::shared_ptr<hostlink::Link> host = w32::detail::SharedNamespaceLink()) {
    host->PublishMixerChange(topologyLink, message, value);
  }
}

}  // namespace w32::audio
