// Twenty well-behaved programs beside twenty hostile ones, all separate
// processes on the machine this test serves. Each good program plays a tone
// of its own; at the device every tone holds its level and its phase through
// every 10 ms block (a lost or repeated frame turns the phase), and every
// good program's waits and station sends complete each step. The hostile
// programs do, drawn at random from a seeded generator, the faults the host
// must survive (and a program with real windows beside them, the messages
// aimed at its controls). Once everyone has left, the host holds no more
// pool blocks, threads or descriptors than before, no more memory than what
// it kept after its warm-up give or take a little, and the station no window
// or send.
//
// The run is a minute on the machine's clock (KESTREL_HOSTILE_SECONDS sets
// another length, KESTREL_HOSTILE_SEED other draws): the test steps the clock
// only once every good program has topped its ring up, so no result depends
// on the host's speed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <hostlink/hostlink.h>
#include <hostlink/station_hub.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksim/pool.h>
#include <ksim/usb_trace_limit.h>
#include <pcsim/portcls.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <w32sim/machine.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/support/audio_device_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizer_build.h"

extern char** environ;

namespace {

size_t Entries(const char* folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator{}));
}

// The bytes the host's allocations hold now (not what the allocator keeps
// free for later, nor thread stacks it caches).
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::string PoolText(const std::vector<ksim::PoolTagUsage>& usage) {
  std::string text;
  for (const ksim::PoolTagUsage& u : usage) {
    text += ksim::PoolTagName(u.tag) + " " + std::to_string(u.blocks) + " blocks\n";
  }
  return text;
}

// A program of the machine: its pid, its input and its output.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    Kill();
    Reap(true);
    CloseInput();
    if (out_ != nullptr) fclose(out_);
  }
  bool Start(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
      pid_ = 0;
      close(in[1]);
      close(out[0]);
      return false;
    }
    in_ = in[1];
    out_ = fdopen(out[0], "r");
    return true;
  }
  void Tell(const char* line) {
    if (in_ >= 0) (void)!write(in_, line, std::strlen(line));
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  std::string Line() {
    char line[256] = {};
    if (out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr) return "<ended>";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void Kill() {
    if (pid_ != 0 && !ended_) kill(pid_, SIGKILL);
  }
  // True once the program has ended (blocking: waits for it); its exit code
  // in *code, or -1 when a signal ended it.
  bool Reap(bool block, int* code = nullptr) {
    if (pid_ == 0) return true;
    if (!ended_) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, block ? 0 : WNOHANG);
      if (ended != pid_) return false;
      ended_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (code != nullptr) *code = code_;
    return true;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  FILE* out_ = nullptr;
  bool ended_ = false;
  int code_ = -1;
};

const char* const kFaultNames[] = {"dies holding the mutex", "resizes its ring", "claims a live id",
                                   "announces a huge body",  "says no Hello",    "floods descriptors",
                                   "stops reading the station", "forges replies", "writes a read-only mapping",
                                   "renders on pin 0",       "floods connections", "holds connections",
                                   "floods events",          "sends pointer messages", "floods posts"};
constexpr int kFaults = 15;
constexpr size_t kDefaultTraceLimit = 200000;
// What a sound host may hold more at the end than after its warm-up: caches
// that grew to their high-water mark.
constexpr double kHeapToleranceMiB = 2.0;
enum { kDieHoldingMutex = 0, kNoHello = 4, kStopReading = 6, kConnectionFlood = 10, kHoldConnections = 11 };

// Each good program's tone, measured block by block: level and phase of its
// frequency (a whole number of periods per block, so the tones do not leak
// into one another).
struct ToneTrack {
  double frequency = 0;
  double firstPhase = 0, firstLevel = 0;
  bool started = false;
  size_t blocks = 0, badLevel = 0, badPhase = 0;
  double worstLevelDb = 0, worstPhase = 0;
};

// The host's limits with `helloMilliseconds` to say Hello.
hostlink::HostLimits HelloWithin(uint32_t helloMilliseconds) {
  hostlink::HostLimits limits;
  limits.HelloMilliseconds = helloMilliseconds;
  return limits;
}

class HostileProgramsTest : public ktest::AudioDeviceTest {
 protected:
  void SetUp() override {
    // Nobody reads the bus's trace here: kept whole, it would count in the
    // host's memory as it grows with every request.
    ksim::usb::SetTraceLimit(64);
    ktest::AudioDeviceTest::SetUp();
    w32sim::ServeProgramAudio();
    ASSERT_NE(mkdtemp(folder_), nullptr);
    socket_ = std::string(folder_) + "/machine";
  }
  void TearDown() override {
    if (server_ != nullptr) server_->Stop();
    server_.reset();
    std::filesystem::remove_all(folder_);
    ktest::AudioDeviceTest::TearDown();
    ksim::usb::SetTraceLimit(kDefaultTraceLimit);
  }
  // Measures the device's output since the last call into the tracks.
  void Measure(std::vector<ToneTrack>* tracks) {
    const ktest::WavAudio out = DeviceOutput();
    if (out.Frames() == 0) return;
    const size_t block = out.sampleRate / 100;
    for (size_t f = 0; f < out.Frames(); ++f) pending_.push_back(out.samples[f * out.channels]);
    size_t at = 0;
    for (; at + block <= pending_.size(); at += block) {
      if (skipBlocks_ > 0) {
        --skipBlocks_;
        continue;
      }
      for (ToneTrack& t : *tracks) {
        std::complex<double> sum = 0;
        for (size_t n = 0; n < block; ++n) {
          sum += pending_[at + n] * std::polar(1.0, -2 * std::numbers::pi * t.frequency * n / out.sampleRate);
        }
        const double level = 2 * std::abs(sum) / block, phase = std::arg(sum);
        if (!t.started) {
          t.started = true;
          t.firstLevel = level;
          t.firstPhase = phase;
        }
        ++t.blocks;
        const double levelDb = 20 * std::log10(std::max(level, 1e-9) / t.firstLevel);
        const double turn = std::abs(std::remainder(phase - t.firstPhase, 2 * std::numbers::pi));
        if (std::abs(levelDb) > 0.1) ++t.badLevel;
        if (turn > 0.01) ++t.badPhase;
        if (std::abs(levelDb) > std::abs(t.worstLevelDb)) t.worstLevelDb = levelDb;
        t.worstPhase = std::max(t.worstPhase, turn);
      }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(at));
  }

  char folder_[40] = "/tmp/kestrel-hostile-XXXXXX";
  std::string socket_;
  std::unique_ptr<hostlink::HostServer> server_;
  std::vector<double> pending_;
  size_t skipBlocks_ = 10;  // the pin's start
};

TEST_F(HostileProgramsTest, WellBehavedProgramsPlayWaitAndSendUnharmedBesideHostileOnes) {
  constexpr int kGood = 20, kHostile = 20;
  constexpr auto kStep = std::chrono::milliseconds(200);
  const char* seconds = std::getenv("KESTREL_HOSTILE_SECONDS");
  // A minute of the machine's time; a third of it under the sanitizers, which
  // run the host about three times slower.
#ifdef KESTREL_SANITIZED
  constexpr int kSeconds = 20;
#else
  constexpr int kSeconds = 60;
#endif
  const int steps = (seconds != nullptr ? std::atoi(seconds) : kSeconds) * 1000 / static_cast<int>(kStep.count());
  const char* seedText = std::getenv("KESTREL_HOSTILE_SEED");
  const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::atoi(seedText)) : 61u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string program = ktest::ProgramBesideTests(HOST_PEER_PROGRAM);

  hostlink::Status status = 0;
  std::string wave;
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(KSCATEGORY_AUDIO)) {
    std::string path(i.SymbolicLink.begin(), i.SymbolicLink.end()), lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\\aa_wave") != std::string::npos) wave = path;
  }
  ASSERT_FALSE(wave.empty());

  // The starting counts: the machine is up and has played a program's stream
  // once (the driver keeps what its first stream set up); nobody has joined.
  {
    server_ = hostlink::HostServer::Listen(socket_, &status, HelloWithin(2000));
    ASSERT_NE(server_, nullptr);
    Peer first;
    ASSERT_TRUE(first.Start({program, "good", socket_, wave, "99", "0", "1", "1000"}));
    ASSERT_EQ(first.Line().rfind("ready ", 0), 0u);
    first.Tell("t\n");
    ASSERT_EQ(first.Line(), "k");
    ksim::Advance(kStep);
    first.CloseInput();
    int code = -1;
    first.Reap(true, &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(server_->WaitUntilNoSessions(std::chrono::seconds(60)));
    server_->Stop();
    server_.reset();
    ksim::Advance(std::chrono::milliseconds(100));
    DeviceOutput();
  }
  const size_t descriptors = Entries("/proc/self/fd"), threads = Entries("/proc/self/task") + 1;  // and the acceptor
  const std::vector<ksim::PoolTagUsage> pool = ksim::LivePoolByTag();
  const size_t heap = HeapInUse();
  server_ = hostlink::HostServer::Listen(socket_, &status, HelloWithin(2000));
  ASSERT_NE(server_, nullptr);

  // A program with real windows and controls, for the faults that aim messages at them.
  auto windowed = std::make_unique<Peer>();
  ASSERT_TRUE(windowed->Start({ktest::ProgramBesideTests(USER32_STATION_PROGRAM), socket_, "controls"}));
  ASSERT_EQ(windowed->Line(), "ready");

  std::vector<ToneTrack> tracks(kGood);
  std::vector<std::unique_ptr<Peer>> good;
  for (int i = 0; i < kGood; ++i) {
    tracks[i].frequency = 1000.0 + 200.0 * i;
    good.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(good.back()->Start({program, "good", socket_, wave, std::to_string(100 + i), std::to_string(i),
                                    std::to_string(kGood), std::to_string(tracks[i].frequency)}));
    const std::string ready = good.back()->Line();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "good program " << i << ": " << ready;
  }
  DeviceOutput();  // nothing has played yet: the clock stands

  struct Slot {
    std::unique_ptr<Peer> peer;
    int fault = 0;
    int killAt = 0;  // the step it is killed at (held faults)
  };
  std::vector<Slot> slots(kHostile);
  std::mt19937 random(seed);
  std::vector<int> faultsRun(kFaults, 0);
  uint32_t nextHostileId = 5000;
  auto endHostile = [&](Slot& s, bool block) {
    if (!s.peer) return;
    int code = 0;
    if (!s.peer->Reap(block, &code)) return;
    EXPECT_TRUE(code == 0 || (code == -1 && s.killAt != 0)) << "a hostile program that " << kFaultNames[s.fault]
                                                             << " got through at its step " << code;
    s.peer.reset();
  };

  const ksim::Interval started = ksim::Now();
  for (int step = 1; step <= steps; ++step) {
    for (auto& g : good) g->Tell("t\n");
    for (Slot& s : slots) {
      if (s.peer && s.killAt != 0 && step >= s.killAt) {
        s.peer->Kill();
        s.peer->CloseInput();
      }
      endHostile(s, s.peer && s.killAt != 0 && step >= s.killAt);
      if (s.peer || std::uniform_int_distribution<int>(0, 4)(random) != 0) continue;
      s.fault = std::uniform_int_distribution<int>(0, kFaults - 1)(random);
      // One program at a time holds its share of connections: a few together
      // would fill the host's total, which is no program's share.
      const bool holding = std::any_of(slots.begin(), slots.end(),
                                       [](const Slot& o) { return o.peer && o.fault == kHoldConnections; });
      if (s.fault == kHoldConnections && holding) s.fault = kConnectionFlood;
      const int victim = 100 + std::uniform_int_distribution<int>(0, kGood - 1)(random);
      s.killAt = 0;
      s.peer = std::make_unique<Peer>();
      ASSERT_TRUE(s.peer->Start({program, "hostile", socket_, wave, std::to_string(nextHostileId++),
                                 std::to_string(victim), std::to_string(s.fault)}));
      ++faultsRun[s.fault];
      if (s.fault == kDieHoldingMutex || s.fault == kNoHello || s.fault == kStopReading ||
          s.fault == kHoldConnections) {
        // It holds what it took until it is killed, a few steps on.
        ASSERT_EQ(s.peer->Line(), "h") << kFaultNames[s.fault];
        s.killAt = step + (s.fault == kDieHoldingMutex ? 0 : std::uniform_int_distribution<int>(1, 40)(random));
        if (s.fault == kDieHoldingMutex) {
          s.peer->Kill();
          endHostile(s, true);
        }
      }
    }
    for (int i = 0; i < kGood; ++i) {
      const std::string answer = good[i]->Line();
      ASSERT_EQ(answer, "k") << "good program " << i << " at step " << step;
    }
    for (int n = 0; n < 20; ++n) ksim::Advance(kStep / 20);
    if (step % 5 == 0) Measure(&tracks);
  }
  Measure(&tracks);
  EXPECT_EQ((ksim::Now() - started).count(), ksim::Interval(kStep * steps).count())
      << "only the test moves the machine's time: no program's wait ran its clock";

  for (Slot& s : slots) {
    if (s.peer && s.killAt != 0) {
      s.peer->Kill();
      s.peer->CloseInput();
    }
    endHostile(s, true);
  }
#ifndef KESTREL_SANITIZED
  // The host runs out of descriptors while a program floods it with
  // connections; once they are back, the good programs are served as before.
  {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = Entries("/proc/self/fd") + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> hoard;
    for (int fd; (fd = eventfd(0, EFD_CLOEXEC)) >= 0;) hoard.push_back(fd);
    for (int n = 0; n < 4 && !hoard.empty(); ++n) {  // the flooding program's pipes
      close(hoard.back());
      hoard.pop_back();
    }
    Peer flood;
    const bool started =
        flood.Start({program, "hostile", socket_, wave, "4999", "100", std::to_string(kConnectionFlood)});
    int code = -1;
    if (started) flood.Reap(true, &code);
    for (int fd : hoard) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(started);
    EXPECT_EQ(code, 0) << "the flood's connections reached the host";
    for (auto& g : good) g->Tell("t\n");
    for (int i = 0; i < kGood; ++i) EXPECT_EQ(good[i]->Line(), "k") << "good program " << i << " after the flood";
  }
#endif
  EXPECT_FALSE(windowed->Reap(false)) << "the windowed program lived through every message aimed at it";
  windowed.reset();  // killed, and its pipes closed
  for (auto& g : good) g->CloseInput();
  for (int i = 0; i < kGood; ++i) {
    int code = -1;
    good[i]->Reap(true, &code);
    EXPECT_EQ(code, 0) << "good program " << i;
  }
  good.clear();

  for (int f = 0; f < kFaults; ++f) EXPECT_GT(faultsRun[f], 0) << kFaultNames[f] << " never ran";
  for (int i = 0; i < kGood; ++i) {
    const ToneTrack& t = tracks[i];
    EXPECT_GT(t.blocks, static_cast<size_t>(steps) * 4) << "program " << i << ": its tone was measured throughout";
    EXPECT_NEAR(20 * std::log10(t.firstLevel), -34.0, 1.0) << "program " << i;
    EXPECT_EQ(t.badLevel, 0u) << "program " << i << " (" << t.frequency << " Hz): worst " << t.worstLevelDb << " dB";
    EXPECT_EQ(t.badPhase, 0u) << "program " << i << " (" << t.frequency << " Hz): worst turn " << t.worstPhase;
  }

  // Everyone has left: the host is back where it started.
  ASSERT_TRUE(server_->WaitUntilNoSessions(std::chrono::seconds(60))) << server_->Sessions() << " sessions left";
  server_->Stop();
  server_.reset();
  // The engine stops the pin in its next pass once its last stream has left.
  ksim::Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(hostlink::StationWindowCount(), 0u);
  EXPECT_EQ(hostlink::StationHookCount(), 0u);
  EXPECT_EQ(hostlink::StationPendingSends(), 0u);
  EXPECT_EQ(Entries("/proc/self/task") + 1, threads) << "a session's thread outlived it";
  EXPECT_EQ(Entries("/proc/self/fd"), descriptors) << "a descriptor outlived its connection";
#ifndef KESTREL_SANITIZED
  // Well over a thousand programs came and went: a kilobyte or two kept for
  // each would add up to megabytes. Measured with the C library's allocator,
  // the one a host runs with (the sanitizers bring their own).
  const double grownMiB = (static_cast<double>(HeapInUse()) - static_cast<double>(heap)) / (1 << 20);
  EXPECT_LT(grownMiB, kHeapToleranceMiB) << "the host kept memory of programs that left";
#else
  (void)heap;
#endif
  // Counted by tag: the device's buffers are replaced by the first stream, not added to.
  EXPECT_EQ(PoolText(ksim::LivePoolByTag()), PoolText(pool)) << "pool blocks outlived the programs";
}

}  // namespace
