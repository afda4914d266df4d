// What kestrel-host holds while many programs hold much of it, and what it
// gives back once they have left: its resident memory with twenty programs'
// reads pending on the 9112's HID collection (256 reads of 128 KiB each, as
// many as the host grants) and after they left; then with twenty programs of
// 1,024 published windows with 4 KiB titles each, and after they left.
// The programs are processes of their own (the host's shares are per
// process), forked before anything starts a thread, each told by a pipe what
// to hold and when to leave; a leave counts as done once the host closed the
// program's connection, which it does once the session is gone.
#include <benchmark/benchmark.h>
#include <hostlink/hostlink.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <ksim/hid_collections.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_link.h"
#include "tests/support/child_program.h"
#include "tests/support/host_program.h"
#include "tests/support/resident_memory.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"

namespace {

namespace wire = hostlink::wire;
namespace st = hostlink::station;

constexpr int kPrograms = 20;
constexpr uint32_t kReads = 256, kReadBytes = 128u << 10;
constexpr uint32_t kWindows = 1024, kTitleBytes = 4096;
constexpr int32_t kPending = 0x103;

// Starts the reads; how many the host left pending.
uint32_t HoldReads(int s, uint32_t id, const std::u16string& collection) {
  wire::Message m;
  wire::StatusBody status{};
  if (!wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{id, 0})) ||
      !ktest::NextOfType(s, wire::HelloAnswer, &m) ||
      !wire::Read(m.Body, &status) || status.Status != 0) {
    return 0;
  }
  wire::Send(s, wire::Open,
             wire::Bytes(wire::OpenBody{0x80000000u}, collection.data(), collection.size() * sizeof(char16_t)));
  wire::OpenAnswerBody opened{};
  if (!ktest::NextOfType(s, wire::OpenAnswer, &m) || !wire::Read(m.Body, &opened) || opened.Status != 0) return 0;
  for (uint32_t i = 0; i < kReads; ++i) {
    const wire::IoStartBody read{i + 1, opened.File, 0, static_cast<uint32_t>(hostlink::IoKind::Read), 0, 0, kReadBytes, 0, 0};
    wire::Send(s, wire::IoStart, wire::Bytes(read));
  }
  uint32_t pending = 0;
  for (uint32_t i = 0; i < kReads; ++i) {
    wire::IoAnswerBody answer{};
    if (!ktest::NextOfType(s, wire::IoStartAnswer, &m) || !wire::Read(m.Body, &answer)) break;
    pending += answer.Status == kPending ? 1 : 0;
  }
  return pending;
}

// Publishes the windows; how many the station took.
uint32_t HoldWindows(int s, uint32_t id) {
  wire::Message m;
  st::WelcomeBody welcome{};
  if (!wire::Send(s, st::StationHello, wire::Bytes(st::HelloBody{id})) || !ktest::NextOfType(s, st::Welcome, &m) ||
      !wire::Read(m.Body, &welcome)) {
    return 0;
  }
  const std::string className = "LeaveBenchWindow";
  std::string title(kTitleBytes, 't');
  for (uint32_t i = 0; i < kWindows; ++i) {
    const std::string number = std::to_string(id) + "-" + std::to_string(i);
    title.replace(0, number.size(), number);  // every title its own
    const st::WindowRecord record{i + 1, welcome.HandleBase + 0x10020 + 4 * i, 1, 0x10000000u, 0,
                                  static_cast<uint32_t>(className.size()), static_cast<uint32_t>(title.size()), 0};
    std::vector<uint8_t> body = wire::Bytes(record, className.data(), className.size());
    body.insert(body.end(), title.begin(), title.end());
    wire::Send(s, st::Publish, body);
  }
  uint32_t taken = 0;
  for (uint32_t i = 0; i < kWindows; ++i) {
    st::QueryAnswerBody answer{};
    if (!ktest::NextOfType(s, st::QueryAnswer, &m) || !wire::Read(m.Body, &answer)) break;
    taken += answer.Found != 0 ? 1 : 0;
  }
  return taken;
}

// One program: reads its orders ("reads SOCKET PATH" or "windows SOCKET"),
// holds what it was told, writes how much the host granted, and on "leave"
// hangs up and waits until the host has closed its connection.
[[noreturn]] void Program(int orders, int report, uint32_t id) {
  FILE* in = fdopen(orders, "r");
  char line[1024];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == "end") break;
    const size_t space = text.find(' ');
    const std::string what = text.substr(0, space);
    std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    const size_t second = rest.find(' ');
    const std::string socketPath = rest.substr(0, second);
    const std::string path = second == std::string::npos ? "" : rest.substr(second + 1);
    const int s = ktest::ConnectRaw(socketPath);
    uint32_t granted = 0;
    if (s >= 0) {
      granted = what == "reads" ? HoldReads(s, id, std::u16string(path.begin(), path.end())) : HoldWindows(s, id);
    }
    const std::string held = std::to_string(granted) + "\n";
    (void)!write(report, held.data(), held.size());
    if (std::fgets(line, sizeof line, in) == nullptr) _exit(1);  // "leave"
    if (s >= 0) {
      shutdown(s, SHUT_WR);
      char buffer[4096];
      while (read(s, buffer, sizeof buffer) > 0) {
      }
      close(s);
    }
    (void)!write(report, "left\n", 5);
    id += 1000;  // a later session's id, the last one's never claimed again
  }
  _exit(0);
}

struct Programs {
  struct One {
    pid_t Pid = 0;
    FILE* Orders = nullptr;
    FILE* Reports = nullptr;
  };
  std::vector<One> All;

  // Forked while this process has no thread but its own.
  bool Start() {
    for (int i = 0; i < kPrograms; ++i) {
      int orders[2], reports[2];
      if (pipe(orders) != 0 || pipe(reports) != 0) return false;
      const pid_t pid = fork();
      if (pid < 0) return false;
      if (pid == 0) {
        close(orders[1]);
        close(reports[0]);
        for (const One& other : All) {
          fclose(other.Orders);
          fclose(other.Reports);
        }
        Program(orders[0], reports[1], 9000 + static_cast<uint32_t>(i));
      }
      close(orders[0]);
      close(reports[1]);
      All.push_back({pid, fdopen(orders[1], "w"), fdopen(reports[0], "r")});
    }
    return true;
  }
  void Tell(const std::string& order) {
    for (One& p : All) {
      std::fputs((order + "\n").c_str(), p.Orders);
      std::fflush(p.Orders);
    }
  }
  // Every program's next report, added up (a "left" counts 0).
  size_t Reports() {
    size_t sum = 0;
    char line[64];
    for (One& p : All) {
      if (std::fgets(line, sizeof line, p.Reports) != nullptr) sum += std::strtoul(line, nullptr, 10);
    }
    return sum;
  }
  ~Programs() {
    Tell("end");
    for (One& p : All) {
      fclose(p.Orders);
      fclose(p.Reports);
      waitpid(p.Pid, nullptr, 0);
    }
  }
};

// The host's resident memory once it stopped changing after a leave: the
// sessions are gone, the last of their threads may still be giving memory
// back (read every 100 ms, at most 5 s).
double SettledMebibytes(pid_t host) {
  size_t last = ktest::ResidentBytes(host);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t now = ktest::ResidentBytes(host);
    if (now == last) break;
    last = now;
  }
  return ktest::Mebibytes(last);
}

std::u16string HidCollection(const std::string& socketPath) {
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{8999, false}, &status);
  std::vector<hostlink::ListedInterface> interfaces;
  uint8_t category[16];
  std::memcpy(category, &ksim::kHidInterfaceClass, sizeof category);
  if (link == nullptr || link->ListDeviceInterfaces(category, &interfaces) != 0 || interfaces.empty()) return {};
  return interfaces.front().SymbolicLink;
}

void BM_HostMemoryHeldAndGivenBackAfterALeave(benchmark::State& state) {
  Programs programs;
  if (!programs.Start()) {
    state.SkipWithError("the programs did not start");
    return;
  }
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-bench-XXXXXX");
  const std::string socketPath = folder.Path() + "/machine";
  ktest::ChildProgram host;
  std::string said;
  if (!host.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--family", "9112",
                   "--state", folder.Path() + "/state", "--stdin-stop"}) ||
      !ktest::WaitUntilHostReady(host, &said)) {
    state.SkipWithError(("kestrel-host did not start: " + said).c_str());
    return;
  }
  const std::u16string collection = HidCollection(socketPath);
  if (collection.empty()) {
    state.SkipWithError("no HID collection");
    return;
  }
  const std::string path(collection.begin(), collection.end());
  for (auto _ : state) {
    state.counters["host_mib_at_start"] = ktest::Mebibytes(ktest::ResidentBytes(host.Pid()));
    programs.Tell("reads " + socketPath + " " + path);
    state.counters["reads_pending"] = static_cast<double>(programs.Reports());
    state.counters["host_mib_reads_pending"] = ktest::Mebibytes(ktest::ResidentBytes(host.Pid()));
    programs.Tell("leave");
    programs.Reports();
    state.counters["host_mib_after_reads_left"] = SettledMebibytes(host.Pid());
    programs.Tell("windows " + socketPath);
    state.counters["windows_published"] = static_cast<double>(programs.Reports());
    state.counters["host_mib_windows_held"] = ktest::Mebibytes(ktest::ResidentBytes(host.Pid()));
    programs.Tell("leave");
    programs.Reports();
    state.counters["host_mib_after_windows_left"] = SettledMebibytes(host.Pid());
  }
  host.CloseInput();
  host.Wait();
}
BENCHMARK(BM_HostMemoryHeldAndGivenBackAfterALeave)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
