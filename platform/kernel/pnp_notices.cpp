// The PnP manager's notices to user mode, handed to every listener in the
// order they were reported.
#include <ksim/pnp_notices.h>

#include <map>
#include <mutex>

namespace ksim {
namespace {

struct Listeners {
  std::mutex Lock;
  std::map<int, PnpListener> All;
  int Next = 1;
};

Listeners& L() {
  static auto* listeners = new Listeners;
  return *listeners;
}

}  // namespace

int AddPnpListener(PnpListener listener) {
  std::lock_guard<std::mutex> guard(L().Lock);
  const int cookie = L().Next++;
  L().All.emplace(cookie, std::move(listener));
  return cookie;
}

void RemovePnpListener(int cookie) {
  std::lock_guard<std::mutex> guard(L().Lock);
  L().All.erase(cookie);
}

void ReportPnpNotice(const PnpNotice& notice) {
  std::map<int, PnpListener> listeners;
  {
    std::lock_guard<std::mutex> guard(L().Lock);
    listeners = L().All;
  }
  for (auto& [cookie, listener] : listeners) listener(notice);
}

}  // namespace ksim
