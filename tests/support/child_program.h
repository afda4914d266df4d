// Another program a test starts, talking to it over its standard input and
// output; a test that fails midway leaves no program behind. The program
// runs on the host's time, so its lines and its end are awaited with a bound
// in host time that only a hung program reaches; the test then fails with
// what it awaited instead of hanging.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/machine_wait.h"

extern char** environ;

namespace ktest {

class ChildProgram {
 public:
  ChildProgram() = default;
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram() {
    if (pid_ != 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ != nullptr) fclose(in_);
    if (out_ >= 0) close(out_);
  }

  // Starts argv[0] with the rest as its arguments, in this program's
  // environment with `environment` ("NAME=value") in place of any same name;
  // false (with a failure) when it cannot be started. With `errorsTo`, its
  // standard error goes to that file (a chatty program's lines would bury
  // the test's own), else to the test's.
  bool Start(std::vector<std::string> argv, const std::vector<std::string>& environment = {},
             const std::string& errorsTo = {}) {
    // Close-on-exec: a second program started later must not hold this one's
    // pipes, or this one would never see its input end.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe";
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!errorsTo.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<std::string> names = environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* equals = std::strchr(*e, '=');
      const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - *e) + 1 : std::strlen(*e);
      const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& v) {
        return v.compare(0, nameLength, *e, nameLength) == 0;
      });
      if (!replaced) names.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : names) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
      pid_ = 0;
      close(in[1]);
      close(out[0]);
      ADD_FAILURE() << argv[0] << " did not start";
      return false;
    }
    in_ = fdopen(in[1], "w");
    out_ = out[0];
    return true;
  }

  // A line to the program.
  void Tell(const char* command) {
    if (in_ == nullptr) return;
    std::fprintf(in_, "%s\n", command);
    std::fflush(in_);
  }
  // Ends the program's input, as a program reading to its end expects.
  void CloseInput() {
    if (in_ != nullptr) fclose(in_);
    in_ = nullptr;
  }
  // The program's next line without its newline; once its output has
  // ended, "<ended CODE>" with its exit code (negative: the signal that ended
  // it); "<no line within N ms>" when the program wrote nothing for `limit`
  // of host time (hung: a working program writes, or ends, long before).
  std::string Line(std::chrono::milliseconds limit = kOtherProgramLimit) {
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string text = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return text;
      }
      if (out_ < 0) {
        if (!pending_.empty()) return std::exchange(pending_, std::string());
        return "<ended " + std::to_string(Wait()) + ">";
      }
      pollfd readable{out_, POLLIN, 0};
      const int ready = poll(&readable, 1, static_cast<int>(limit.count()));
      if (ready == 0) return "<no line within " + std::to_string(limit.count()) + " ms>";
      if (ready < 0) continue;  // a signal: look again
      char chunk[1024];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got > 0) {
        pending_.append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(out_);
        out_ = -1;
      }
    }
  }
  // The next lines, in whatever order they came.
  std::vector<std::string> Lines(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) lines.push_back(Line());
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // The program's process id; 0 once it has ended and been waited for.
  pid_t Pid() const { return pid_; }
  // Ends the program at once, as a crash or `kill -9` would; Wait then gives -9.
  void Kill() {
    if (pid_ != 0) kill(pid_, SIGKILL);
  }
  // Waits for the program to end: its exit code, the negated signal that
  // ended it, or -1000 when it was never started. A program still running
  // after `limit` of host time is hung: a failure, and it is killed.
  int Wait(std::chrono::milliseconds limit = kOtherProgramLimit) {
    if (pid_ == 0) return exit_;
    // The program's end is awaited as an event: its process descriptor
    // becomes readable when it exits.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    EXPECT_GE(process, 0) << "no process descriptor for the program";
    int ready = 0;
    do {
      pollfd ended{process, POLLIN, 0};
      ready = process >= 0 ? poll(&ended, 1, static_cast<int>(limit.count())) : 0;
    } while (ready < 0 && errno == EINTR);
    if (process >= 0) close(process);
    if (ready == 0) {
      ADD_FAILURE() << "the program did not end within " << limit.count() << " ms";
      kill(pid_, SIGKILL);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(ended, pid_);
    pid_ = 0;
    exit_ = ended <= 0 ? -1000 : WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return exit_;
  }

 private:
  pid_t pid_ = 0;
  int exit_ = -1000;
  FILE* in_ = nullptr;
  int out_ = -1;
  std::string pending_;
};

}  // namespace ktest
