// The hook loader: one thread that loads and frees the modules of other
// programs' global hooks, one notice after the other.
#include "user32/global_hooks.h"

#include <windows.h>
#include <w32sim/user.h>

#include "base/module_table.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace w32::user {
namespace {

struct Notice {
  enum Kind { Load, Unload, UnloadAll, Stop } kind;
  uint32_t hookId;
  std::string path;
  std::string procedure;
};

struct Loaded {
  HMODULE module;  // null: could not load
  HOOKPROC procedure;
  std::string path;
};

struct Loader {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Notice> queue;
  bool busy = false;
  std::thread thread;
  // Changed by the loader thread only, under `lock`.
  std::map<uint32_t, Loaded> loaded;  // by hook id
};

Loader& L() {
  static auto* loader = new Loader;
  return *loader;
}

void Run() {
  for (;;) {
    Notice notice;
    {
      std::unique_lock<std::mutex> guard(L().lock);
      L().changed.wait(guard, [] { return !L().queue.empty(); });
      notice = std::move(L().queue.front());
      L().queue.pop_front();
      L().busy = true;
    }
    std::vector<HMODULE> toFree;
    Loaded loaded{nullptr, nullptr, notice.path};
    if (notice.kind == Notice::Load) {
      loaded.module = LoadLibraryA(notice.path.c_str());
      if (loaded.module != nullptr) {
        loaded.procedure = reinterpret_cast<HOOKPROC>(w32::detail::ModuleProcedure(loaded.module, notice.procedure));
      }
    }
    {
      // A hook's procedure stops being called before its module goes.
      std::lock_guard<std::mutex> guard(L().lock);
      if (notice.kind == Notice::Load) {
        L().loaded[notice.hookId] = loaded;
      } else if (notice.kind == Notice::Unload) {
        auto it = L().loaded.find(notice.hookId);
        if (it != L().loaded.end()) {
          toFree.push_back(it->second.module);
          L().loaded.erase(it);
        }
      } else {
        // Newest first, as a program's modules go at its end.
        for (auto it = L().loaded.rbegin(); it != L().loaded.rend(); ++it) toFree.push_back(it->second.module);
        L().loaded.clear();
      }
    }
    for (HMODULE m : toFree) {
      if (m != nullptr) FreeLibrary(m);
    }
    {
      std::lock_guard<std::mutex> guard(L().lock);
      L().busy = false;
    }
    L().changed.notify_all();
    if (notice.kind == Notice::Stop) return;
  }
}

void Queue(Notice notice) {
  std::lock_guard<std::mutex> guard(L().lock);
  if (!L().thread.joinable()) L().thread = std::thread(Run);
  L().queue.push_back(std::move(notice));
  L().changed.notify_all();
}

}  // namespace

void QueueHookLoad(uint32_t hookId, const std::string& modulePath, const std::string& procedure) {
  Queue({Notice::Load, hookId, modulePath, procedure});
}

void QueueHookUnload(uint32_t hookId) { Queue({Notice::Unload, hookId, {}, {}}); }

void QueueHookUnloadAll() {
  std::lock_guard<std::mutex> guard(L().lock);
  if (!L().thread.joinable()) return;
  L().queue.push_back({Notice::UnloadAll, 0, {}, {}});
  L().changed.notify_all();
}

void UnloadAllHookModules() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    if (!L().thread.joinable()) return;
    // Called from the loader itself (a DllMain leaving the station) it could
    // not wait for itself: the stop is queued and the thread left to finish.
    if (L().thread.get_id() == std::this_thread::get_id()) {
      L().queue.push_back({Notice::UnloadAll, 0, {}, {}});
      L().queue.push_back({Notice::Stop, 0, {}, {}});
      L().thread.detach();
      L().changed.notify_all();
      return;
    }
    L().queue.push_back({Notice::UnloadAll, 0, {}, {}});
    L().queue.push_back({Notice::Stop, 0, {}, {}});
    L().changed.notify_all();
    thread = std::move(L().thread);
  }
  thread.join();
}

std::vector<HOOKPROC> OtherProgramsHookProcedures() {
  std::vector<HOOKPROC> procedures;
  std::lock_guard<std::mutex> guard(L().lock);
  for (auto it = L().loaded.rbegin(); it != L().loaded.rend(); ++it) {
    if (it->second.procedure != nullptr) procedures.push_back(it->second.procedure);
  }
  return procedures;
}

}  // namespace w32::user

std::vector<std::string> w32sim::HookLoadedModules() {
  using namespace w32::user;
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> guard(L().lock);
  for (auto& [id, loaded] : L().loaded) {
    if (loaded.module != nullptr) paths.push_back(loaded.path);
  }
  return paths;
}

bool w32sim::WaitForHookModules(size_t count, int hostMilliseconds) {
  using namespace w32::user;
  auto enough = [count] {
    size_t n = 0;
    for (auto& [id, loaded] : L().loaded) n += loaded.module != nullptr;
    return n >= count;
  };
  std::unique_lock<std::mutex> guard(L().lock);
  return L().changed.wait_for(guard, std::chrono::milliseconds(hostMilliseconds), enough);
}

bool w32sim::WaitForHookLoader(int hostMilliseconds) {
  using namespace w32::user;
  std::unique_lock<std::mutex> guard(L().lock);
  return L().changed.wait_for(guard, std::chrono::milliseconds(hostMilliseconds),
                              [] { return L().queue.empty() && !L().busy; });
}
