// Outside programs without a shell (see run_program.h).
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace ktest {

int RunProgram(const std::vector<std::string>& argv, const std::string& stdoutPath, const std::string& stderrPath,
               const std::string& stdinPath, const std::vector<std::string>& environment) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(), flags, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(), flags, 0644);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);  // ours first: they win
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProgramBesideTests(const std::string& relativePath) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path() / relativePath).lexically_normal().string();
}

namespace {

// A file of /proc, read with the system's calls: a stream's buffer throws
// when a read fails, and a read of a process that is ending fails (ESRCH).
// What was read until then is returned.
std::string ProcFile(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(got));
  ::close(fd);
  return bytes;
}

}  // namespace

std::vector<int> ProcessesNaming(const std::string& text, const std::string& also) {
  std::vector<int> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
    for (const char* part : {"/cmdline", "/environ"}) {
      const std::string bytes = ProcFile(it->path().string() + part);
      if (bytes.find(text) != std::string::npos && bytes.find(also) != std::string::npos) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

bool AwaitProcessesEnd(const std::vector<int>& pids, std::chrono::milliseconds hostLimit) {
  std::vector<pollfd> running;
  for (int pid : pids) {
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) running.push_back({descriptor, POLLIN, 0});
  }
  // poll's own bound is the host limit: each return is a process's end.
  const auto deadline = std::chrono::steady_clock::now() + hostLimit;
  bool ended = true;
  while (!running.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(running.data(), running.size(), static_cast<int>(left.count())) <= 0) {
      ended = false;
      break;
    }
    for (auto it = running.begin(); it != running.end();) {
      if (it->revents != 0) {
        close(it->fd);
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const pollfd& p : running) close(p.fd);
  return ended;
}

namespace {

// A process's command line (or one entry of its environment) as text.
std::string ProcText(const std::string& bytes) {
  std::string text = bytes;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Host milliseconds since a file was made (its birth where the file system
// keeps one, else its last change).
long long AgeMs(const std::string& path) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) return -1;
  const statx_timestamp made = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_mtime;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (now.tv_sec - made.tv_sec) * 1000LL + (now.tv_nsec - static_cast<long>(made.tv_nsec)) / 1000000;
}

}  // namespace

std::string WhatIsLeftIn(const std::string& folder) {
  std::ostringstream said;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().string();
    std::error_code kindError;
    const auto kind = it->symlink_status(kindError).type();
    said << path << ": ";
    if (kind == std::filesystem::file_type::directory) {
      said << "folder";
    } else if (kind == std::filesystem::file_type::regular) {
      const uintmax_t size = std::filesystem::file_size(it->path(), kindError);
      said << "file of " << size << " bytes";
      if (size > 0 && size <= 120) said << " \"" << ProcText(ProcFile(path)) << "\"";
    } else {
      said << "other (" << static_cast<int>(kind) << ")";
    }
    said << ", made " << AgeMs(path) << " ms ago\n";
  }
  if (error && error != std::errc::no_such_file_or_directory) said << folder << ": " << error.message() << "\n";
  for (int pid : ProcessesNaming(folder)) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = ProcFile(proc + "/stat");
    const size_t close = stat.rfind(") ");
    char state = '?';
    int parent = 0, group = 0;
    if (close != std::string::npos) std::sscanf(stat.c_str() + close + 2, "%c %d %d", &state, &parent, &group);
    said << "process " << pid << " (" << state << ", parent " << parent << ", group " << group
         << "): " << ProcText(ProcFile(proc + "/cmdline"));
    // Which copy of a program of the machine it is.
    const std::string environment = '\0' + ProcFile(proc + "/environ");
    const size_t line = environment.find(std::string("\0KESTREL_START_COMMAND_LINE=", 28));
    if (line != std::string::npos) said << " [" << environment.c_str() + line + 1 << "]";
    said << "\n";
  }
  return said.str();
}

}  // namespace ktest
