// The registry kept in a file of the machine's state folder: loaded at boot,
// written whole once changes settle and a last time at shutdown, by a thread
// of the host (the machine's clock plays no part). The file is read and
// written here; its text is registry_text.cpp's.
#include <ksim/registry.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "registry_store.h"

namespace ksim::registry {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kLongest = std::chrono::seconds(5);

struct Keeper {
  std::mutex mutex;  // taken after StoreMutex, never before it
  std::condition_variable changed;
  std::condition_variable saved;
  std::string path;
  std::thread thread;
  bool running = false;
  bool stopping = false;
  uint64_t latest = 0;     // the store's change count last heard
  uint64_t written = 0;    // the change count the file holds
  bool lastWriteOk = true;
};

Keeper& TheKeeper() {
  static auto* keeper = new Keeper;
  return *keeper;
}

// Writes `text` to a file beside `hostPath`, flushes it to the disk and
// renames it over `hostPath`: the old file or the new one, whole.
bool WriteWholeFile(const std::string& hostPath, const std::string& text, std::string* error) {
  const std::string temporary = hostPath + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // On the disk before it takes the old file's name, so a crash leaves one whole file.
  written = written && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!written) {
    std::remove(temporary.c_str());
    if (error) *error = "cannot write " + temporary;
    return false;
  }
  if (std::rename(temporary.c_str(), hostPath.c_str()) != 0) {
    std::remove(temporary.c_str());
    if (error) *error = "cannot replace " + hostPath;
    return false;
  }
  const size_t slash = hostPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The store as it is now to the file; the change count it holds. Only
// taking the snapshot holds the store: formatting and writing leave every
// program's registry calls free.
bool WriteStore(const std::string& path, uint64_t* count) {
  const std::string text = ToText(count);
  std::string error;
  if (WriteWholeFile(path, text, &error)) return true;
  std::fprintf(stderr, "registry: %s\n", error.c_str());
  return false;
}

void Run(Keeper& k) {
  std::unique_lock<std::mutex> lock(k.mutex);
  for (;;) {
    k.changed.wait(lock, [&] { return k.stopping || k.latest != k.written; });
    if (k.stopping) return;
    // Settles: a quiet second, or five since the first unsaved change.
    const Clock::time_point first = Clock::now();
    while (!k.stopping) {
      const uint64_t seen = k.latest;
      const Clock::time_point until = std::min(Clock::now() + kQuiet, first + kLongest);
      if (!k.changed.wait_until(lock, until, [&] { return k.stopping || k.latest != seen; })) break;
      if (Clock::now() >= first + kLongest) break;
    }
    if (k.stopping) return;
    const std::string path = k.path;
    lock.unlock();
    uint64_t count = 0;
    const bool ok = WriteStore(path, &count);
    lock.lock();
    // A failed write is tried again at the next change, and at shutdown.
    k.written = count;
    k.lastWriteOk = ok;
    k.saved.notify_all();
  }
}

// FILE.damaged, or FILE.damaged.N for the first N free: an older copy set
// aside is never replaced.
void SetAside(const std::string& hostPath, std::string* why) {
  for (unsigned n = 0; n < 100000; ++n) {
    const std::string aside = hostPath + ".damaged" + (n == 0 ? "" : "." + std::to_string(n));
    int done = ::renameat2(AT_FDCWD, hostPath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without it: a new name fails the same way where one is taken.
      done = ::link(hostPath.c_str(), aside.c_str());
      if (done == 0) ::unlink(hostPath.c_str());
    }
    if (done == 0) {
      *why += "; kept as " + aside;
      return;
    }
    if (errno != EEXIST) break;
  }
  *why += "; it could not be set aside";
}

}  // namespace

void NotifyRegistryKeeper() {
  Keeper& k = TheKeeper();
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    if (!k.running) return;
    k.latest = ChangeCountLocked();
  }
  k.changed.notify_one();
}

}  // namespace ksim::registry

namespace ksim {

bool LoadRegistry(const std::string& hostPath, std::string* error) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + hostPath;
    return false;
  }
  std::string text;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    in.read(text.data(), size);
    text.resize(static_cast<size_t>(in.gcount()));
  }
  return registry::FromText(text, error);
}

bool SaveRegistry(const std::string& hostPath, std::string* error) {
  return registry::WriteWholeFile(hostPath, registry::ToText(), error);
}

bool KeepRegistryIn(const std::string& hostPath, std::string* error) {
  StopKeepingRegistry();
  std::string why;
  bool loaded = false;
  if (std::FILE* file = std::fopen(hostPath.c_str(), "rb")) {
    std::fclose(file);
    loaded = LoadRegistry(hostPath, &why);
    if (!loaded) {
      // Never half a hive: the machine's defaults, and the file kept for a person to look at.
      ResetRegistry();
      registry::SetAside(hostPath, &why);
    }
  } else {
    ResetRegistry();
    why = "no registry file yet at " + hostPath;
  }
  if (error != nullptr) *error = why;

  registry::Keeper& k = registry::TheKeeper();
  uint64_t now = 0;
  {
    std::lock_guard<registry::StoreLock> store(registry::StoreMutex());
    now = registry::ChangeCountLocked();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.path = hostPath;
    k.running = true;
    k.stopping = false;
    k.latest = now;
    k.written = now;
    k.lastWriteOk = true;
  }
  k.thread = std::thread([&k] { registry::Run(k); });
  return loaded;
}

bool StopKeepingRegistry() {
  registry::Keeper& k = registry::TheKeeper();
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    if (!k.running) return false;
    k.stopping = true;
  }
  k.changed.notify_all();
  k.thread.join();
  uint64_t count = 0;
  const bool ok = registry::WriteStore(k.path, &count);
  std::lock_guard<std::mutex> lock(k.mutex);
  k.running = false;
  k.written = count;
  k.lastWriteOk = ok;
  k.saved.notify_all();
  return ok;
}

bool WaitForRegistrySaved(double seconds) {
  registry::Keeper& k = registry::TheKeeper();
  std::unique_lock<std::mutex> lock(k.mutex);
  if (!k.running) return false;
  return k.saved.wait_for(lock, std::chrono::duration<double>(seconds),
                          [&] { return k.written >= k.latest && k.lastWriteOk; });
}

}  // namespace ksim
