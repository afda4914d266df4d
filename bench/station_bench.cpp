// The window station of kestrel-host (served in this process, as the host
// serves it) under two careless programs, with a third calling all along:
// - a leave of many windows: a program leaves (its connections all at once)
//   while other programs hold 16 Ki windows; the leave's length and the
//   longest call the calling program waited meanwhile. Arg 0: one process
//   with 64 connections, each publishing what the station takes; arg 1: 64
//   processes of one connection, 1 Ki windows each.
// - pending sends: one process with two connections sends to a window whose
//   program reads and never answers; the sends the station holds, the
//   longest call waited while the sender leaves, and the memory at the peak
//   and after.
// - many programs at their shares: 250 programs (one process each) publish
//   windows of one class until the station refuses them; the windows held,
//   the memory at the peak, and the longest FindWindow of another class a
//   bystander waited meanwhile (each looks past every window it cannot use).
// Memory is this process's resident peak (reset at each run's start) and its
// resident set after.
#include <benchmark/benchmark.h>
#include <hostlink/station_hub.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/resident_memory.h"
#include "tests/support/station_client.h"

namespace {

namespace st = hostlink::station;
namespace wire = hostlink::wire;
using Clock = std::chrono::steady_clock;

// A station connection whose Drain reads and drops all that comes.
class Connection : public ktest::StationClient {
 public:
  using StationClient::StationClient;
  ~Connection() {
    Hangup();
    Join();
  }
  void Join() {
    AwaitStationEnd();
    if (m_Drain.joinable()) {
      shutdown(Socket(), SHUT_RDWR);
      m_Drain.join();
    }
  }
  bool Publish(uint32_t n, const std::string& className = "") {
    const std::string title = "window";
    const st::WindowRecord record{1, Window(n), 0, 0, 0, static_cast<uint32_t>(className.size()),
                                  static_cast<uint32_t>(title.size()), 0};
    std::vector<uint8_t> body = wire::Bytes(record, className.data(), className.size());
    body.insert(body.end(), title.begin(), title.end());
    return Ask(st::Publish, body).Found != 0;
  }
  // FindWindow by class from the top: whether one was found.
  bool Find(const std::string& className) {
    const st::QueryBody query{1, st::FindWindow, 0, 0, static_cast<uint32_t>(className.size()), 0xFFFFFFFF};
    return Ask(st::Query, wire::Bytes(query, className.data(), className.size())).Found != 0;
  }
  // Reads and drops everything from now on, counting the answers.
  void Drain() {
    m_Drain = std::thread([this] {
      wire::Message m;
      while (wire::Receive(Socket(), &m)) m_Answers += m.Type == st::QueryAnswer;
      m_Ended.store(true);
    });
  }
  // False when the station cut the connection off first.
  bool AwaitAnswers(int count) {
    while (m_Answers.load() < count && !m_Ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !m_Ended.load();
  }
  uint32_t Window(uint32_t n) const { return HandleBase() + 0x20 + 4 * n; }

 private:
  std::thread m_Drain;
  std::atomic<int> m_Answers{0};
  std::atomic<bool> m_Ended{false};
};

// A program that asks the station about a window over and over, keeping its
// longest wait.
class Caller {
 public:
  Caller() : m_Connection(0x6F00, 0x6F00) {
    m_Thread = std::thread([this] {
      const std::vector<uint8_t> body = wire::Bytes(st::QueryBody{1, st::WindowInfo, 0, 0, 0, 0});
      while (!m_Stop.load()) {
        const auto start = Clock::now();
        m_Connection.Ask(st::Query, body);
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (m_Measuring.load()) m_Longest = std::max(m_Longest.load(), waited);
        ++m_Calls;
      }
    });
  }
  ~Caller() {
    m_Stop.store(true);
    m_Thread.join();
  }
  void Measure() {
    m_Longest.store(0);
    m_Measuring.store(true);
  }
  // Counts every call that overlapped the measured span: up to one that
  // started after it.
  double Longest() {
    const int calls = m_Calls.load();
    while (m_Calls.load() < calls + 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
    m_Measuring.store(false);
    return m_Longest.load();
  }

 private:
  Connection m_Connection;
  std::atomic<bool> m_Stop{false}, m_Measuring{false};
  std::atomic<double> m_Longest{0};
  std::atomic<int> m_Calls{0};
  std::thread m_Thread;
};

void BM_StationLeaveOfManyWindows(benchmark::State& state) {
  const bool oneProcess = state.range(0) == 0;
  double leaveMs = 0, longestMs = 0, peakMiB = 0, windows = 0;
  for (auto _ : state) {
    ktest::ResetPeakResident();
    std::vector<std::unique_ptr<Connection>> others;
    for (uint32_t i = 0; i < 16; ++i) {
      others.push_back(std::make_unique<Connection>(0x6000 + i, 0x6000 + i));
      for (uint32_t n = 0; n < 1024; ++n) others.back()->Publish(n);
    }
    std::vector<std::unique_ptr<Connection>> leaving;
    for (uint32_t i = 0; i < 64; ++i) {
      leaving.push_back(std::make_unique<Connection>(0x6100 + i, oneProcess ? 0x6100 : 0x6100 + i));
      for (uint32_t n = 0; n < 1024 && leaving.back()->Publish(n); ++n) {
      }
    }
    windows = static_cast<double>(hostlink::StationWindowCount() - 16 * 1024);
    Caller caller;
    caller.Measure();
    const auto start = Clock::now();
    for (auto& c : leaving) c->Hangup();
    for (auto& c : leaving) c->Join();
    leaveMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    longestMs = caller.Longest();
    peakMiB = ktest::Mebibytes(ktest::PeakResidentBytes());
    leaving.clear();
    others.clear();
  }
  state.counters["windows_leaving"] = windows;
  state.counters["leave_ms"] = leaveMs;
  state.counters["longest_call_ms"] = longestMs;
  state.counters["peak_MiB"] = peakMiB;
}
BENCHMARK(BM_StationLeaveOfManyWindows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StationPendingSends(benchmark::State& state) {
  constexpr uint32_t kSends = 500000;  // from each of the two connections
  double pending = 0, peakMiB = 0, afterMiB = 0, dropMs = 0, longestMs = 0, sendersCutOff = 0;
  for (auto _ : state) {
    ktest::ResetPeakResident();
    const double before = ktest::Mebibytes(ktest::ResidentBytes());
    auto silent = std::make_unique<Connection>(0x6200, 0x6200);
    silent->Publish(0);
    silent->Drain();
    std::vector<std::unique_ptr<Connection>> senders;
    for (uint32_t i = 0; i < 2; ++i) senders.push_back(std::make_unique<Connection>(0x6201 + i, 0x6201));
    const std::vector<uint8_t> send = wire::Bytes(st::MessageBody{7, silent->Window(0), 0x400, st::NoPayload, 0, 0});
    std::vector<std::thread> sending;
    std::atomic<int> cutOff{0};
    for (auto& s : senders) {
      s->Drain();
      sending.emplace_back([&send, &s, &cutOff] {
        // A batch at a time, each taken (or refused) once a call after it is
        // answered: the sender reads what the station tells it.
        const std::vector<uint8_t> call = wire::Bytes(st::QueryBody{1, st::WindowInfo, 0, 0, 0, 0});
        int batches = 0;
        for (uint32_t i = 0; i < kSends; ++i) {
          s->Send(st::Send, send);
          if ((i + 1) % 1000 == 0) {
            s->Send(st::Query, call);
            if (!s->AwaitAnswers(++batches)) break;
          }
        }
        cutOff += s->AwaitAnswers(batches) ? 0 : 1;
      });
    }
    for (auto& t : sending) t.join();
    Caller caller;
    pending = static_cast<double>(hostlink::StationPendingSends());
    sendersCutOff = cutOff.load();
    caller.Measure();
    const auto start = Clock::now();
    senders.clear();
    dropMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    longestMs = caller.Longest();
    peakMiB = ktest::Mebibytes(ktest::PeakResidentBytes()) - before;
    afterMiB = ktest::Mebibytes(ktest::ResidentBytes()) - before;
    silent.reset();
  }
  state.counters["pending_sends"] = pending;
  state.counters["senders_cut_off"] = sendersCutOff;
  state.counters["drop_ms"] = dropMs;
  state.counters["longest_call_ms"] = longestMs;
  state.counters["peak_MiB_over_start"] = peakMiB;
  state.counters["after_MiB_over_start"] = afterMiB;
}
BENCHMARK(BM_StationPendingSends)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

void BM_StationProgramsAtTheirShares(benchmark::State& state) {
  constexpr uint32_t kPrograms = 250;
  constexpr int kFinds = 20;
  double windows = 0, peakMiB = 0, longestMs = 0, afterMiB = 0;
  for (auto _ : state) {
    ktest::ResetPeakResident();
    const double before = ktest::Mebibytes(ktest::ResidentBytes());
    Connection bystander(0x6F10, 0x6F10);
    bystander.Publish(0, "Bystander");
    std::vector<std::unique_ptr<Connection>> crowd;
    for (uint32_t i = 0; i < kPrograms; ++i) {
      crowd.push_back(std::make_unique<Connection>(0x7000 + i, 0x7000 + i));
      for (uint32_t n = 0; n < 2048 && crowd.back()->Publish(n, "Crowd"); ++n) {
      }
    }
    windows = static_cast<double>(hostlink::StationWindowCount() - 1);
    // The bystander's own window is the oldest: a walk of the z-order passes every other first.
    double longest = 0;
    for (int i = 0; i < kFinds; ++i) {
      const auto start = Clock::now();
      bystander.Find("Bystander");
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    longestMs = longest;
    peakMiB = ktest::Mebibytes(ktest::PeakResidentBytes()) - before;
    crowd.clear();
    afterMiB = ktest::Mebibytes(ktest::ResidentBytes()) - before;
  }
  state.counters["windows_held"] = windows;
  state.counters["longest_find_ms"] = longestMs;
  state.counters["peak_MiB_over_start"] = peakMiB;
  state.counters["after_MiB_over_start"] = afterMiB;
}
BENCHMARK(BM_StationProgramsAtTheirShares)->Iterations(1)->Unit(benchmark::kMillisecond);
