// A device-control request's round trip over the kestrel-host link beside a
// bare unix-socket round trip of the same size, in one run. The link's side
// is a real request: the driver's DIVO identify on the device's wave filter,
// sent by a program's link to the host server serving this process's
// machine. The bare side writes the request's bytes on a socket pair and an
// echo thread answers with the answer's bytes. Each iteration runs one of
// each, alternating, and times each on the wall clock (a round trip is mostly
// waiting for the other thread); the counters give each side's median round
// trip and their ratio (medians, so a busy machine's stalls, which hit either
// side, do not tip it), and the means beside them.
//
// Unfinished bodies: one process opens 64 link connections, each announcing
// a 16 MiB body and sending all of it but its last byte; the counters give
// the host's resident memory at the peak and once the program has left,
// each above what the host held before (this process is the host).
#include <benchmark/benchmark.h>
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>
#include <ks.h>
#include <ksmedia.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tests/support/resident_memory.h"

namespace {

bool WriteBytes(int s, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(s, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadBytes(int s, uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = read(s, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A new folder for the host's socket under /tmp; empty, with the benchmark
// skipped, when none can be made.
std::string SocketFolder(benchmark::State& state, const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no folder for the socket");
    return {};
  }
  return pattern;
}

void BM_DeviceControlOverLinkBesideBareSocket(benchmark::State& state) {
  using namespace kestrel::sim;
  SimMachine machine;
  std::string error;
  if (!machine.Boot(&error) || !machine.PlugAndStart(*FindFamily("r307"), &error)) {
    state.SkipWithError(("the machine did not start: " + error).c_str());
    return;
  }
  const std::string folder = SocketFolder(state, "kestrel-link-bench");
  if (folder.empty()) return;
  const std::string socketPath = folder + "/machine";
  hostlink::Status status = 0;
  auto server = hostlink::HostServer::Listen(socketPath, &status);
  auto link = server ? hostlink::ConnectToHost(socketPath, {0x7100, false}, &status) : nullptr;
  std::u16string wave;
  if (link != nullptr) {
    uint8_t category[16];
    std::memcpy(category, &KSCATEGORY_AUDIO, sizeof category);
    std::vector<hostlink::ListedInterface> interfaces;
    link->ListDeviceInterfaces(category, &interfaces);
    for (const hostlink::ListedInterface& i : interfaces) {
      std::string lower(i.SymbolicLink.begin(), i.SymbolicLink.end());
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("\\aa_wave") != std::string::npos) wave = i.SymbolicLink;
    }
  }
  uint64_t file = 0;
  if (wave.empty() || link->Open(wave, 0x80000000u, &file) != 0) {
    state.SkipWithError("no wave filter over the link");
    return;
  }

  // The request: a DIVO identify through the driver's request dispatcher.
  PrivateRequestHeader header{DIVO_PLACE_SYSTEM, 0, 0, 2, DIVO_FRAME_BYTES + DIVO_IDENTIFY_BODY};
  DivoRequestFrame frame{DIVO_SYS_IDENTIFY, DIVO_GET, DIVO_IDENTIFY_BODY};
  std::vector<uint8_t> request(sizeof(header) + sizeof(frame) + DIVO_IDENTIFY_BODY);
  std::memcpy(request.data(), &header, sizeof(header));
  std::memcpy(request.data() + sizeof(header), &frame, sizeof(frame));
  std::memcpy(request.data() + sizeof(header) + sizeof(frame), DIVO_IDENTIFY_TAG, 4);
  const auto length = static_cast<uint32_t>(request.size());
  std::vector<uint8_t> buffer = request;
  uint32_t returned = 0;
  if (link->DeviceControl(file, IOCTL_KESTREL_DIVO_REQUEST, buffer.data(), length, buffer.data(), length,
                          &returned) != 0 ||
      returned != length) {
    state.SkipWithError("the driver refused the identify request");
    return;
  }

  // The same bytes on a bare socket: the link's request (header, body, input)
  // and its answer (header, status and count, output).
  const size_t requestBytes = sizeof(hostlink::wire::Header) + sizeof(hostlink::wire::DeviceControlBody) + length;
  const size_t answerBytes = sizeof(hostlink::wire::Header) + sizeof(hostlink::wire::DeviceControlAnswerBody) + length;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread echo([&] {
    std::vector<uint8_t> in(requestBytes), out(answerBytes, 0x5A);
    while (ReadBytes(pair[1], in.data(), in.size()) && WriteBytes(pair[1], out.data(), out.size())) {
    }
  });
  std::vector<uint8_t> bareRequest(requestBytes, 0xA5), bareAnswer(answerBytes);

  double overLink = 0, bare = 0;
  std::vector<double> linkRounds, bareRounds;
  bool failed = false;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    buffer = request;
    failed |= link->DeviceControl(file, IOCTL_KESTREL_DIVO_REQUEST, buffer.data(), length, buffer.data(), length,
                                  &returned) != 0;
    const auto t1 = std::chrono::steady_clock::now();
    failed |= !WriteBytes(pair[0], bareRequest.data(), bareRequest.size()) ||
              !ReadBytes(pair[0], bareAnswer.data(), bareAnswer.size());
    const auto t2 = std::chrono::steady_clock::now();
    overLink += Seconds(t0, t1);
    bare += Seconds(t1, t2);
    linkRounds.push_back(Seconds(t0, t1));
    bareRounds.push_back(Seconds(t1, t2));
    state.SetIterationTime(Seconds(t0, t1));
  }
  shutdown(pair[0], SHUT_RDWR);
  echo.join();
  close(pair[0]);
  close(pair[1]);
  link->Close(file);
  link.reset();
  server->Stop();
  machine.Shutdown();
  std::filesystem::remove_all(folder);
  if (failed) {
    state.SkipWithError("a round trip failed");
    return;
  }
  const double rounds = static_cast<double>(state.iterations());
  auto median = [](std::vector<double>& x) {
    std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end());
    return x[x.size() / 2];
  };
  const double linkMedian = median(linkRounds), bareMedian = median(bareRounds);
  state.counters["link_us"] = 1e6 * linkMedian;
  state.counters["bare_us"] = 1e6 * bareMedian;
  state.counters["ratio"] = bareMedian > 0 ? linkMedian / bareMedian : 0;
  state.counters["link_mean_us"] = 1e6 * overLink / rounds;
  state.counters["bare_mean_us"] = 1e6 * bare / rounds;
  state.counters["request_bytes"] = static_cast<double>(requestBytes);
}
BENCHMARK(BM_DeviceControlOverLinkBesideBareSocket)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_UnfinishedBodiesOfOneProcess(benchmark::State& state) {
  namespace wire = hostlink::wire;
  using namespace kestrel::sim;
  SimMachine machine;
  std::string error;
  if (!machine.Boot(&error)) {
    state.SkipWithError(("the machine did not start: " + error).c_str());
    return;
  }
  const std::string folder = SocketFolder(state, "kestrel-bodies-bench");
  if (folder.empty()) return;
  const std::string socketPath = folder + "/machine";
  hostlink::Status status = 0;
  auto server = hostlink::HostServer::Listen(socketPath, &status);
  if (server == nullptr) {
    state.SkipWithError("no host");
    return;
  }
  constexpr int kConnections = 64;
  const std::vector<uint8_t> chunk(1u << 20, 0x41);
  double peak = 0, after = 0, before = 0, ended = 0;
  for (auto _ : state) {
    before = ktest::Mebibytes(ktest::ResidentBytes());
    peak = before;
    std::vector<int> sockets;
    for (int i = 0; i < kConnections; ++i) {
      const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
      if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
      sockets.push_back(s);
      wire::Message answer;
      if (!wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{static_cast<uint32_t>(0x7200 + i), 0})) ||
          !wire::Receive(s, &answer)) {
        continue;
      }
      const wire::Header header{wire::DeviceControl, wire::kMaxBody};
      bool sent = send(s, &header, sizeof header, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof header);
      for (size_t done = 0; sent && done < wire::kMaxBody - 1;) {
        const ssize_t n = send(s, chunk.data(), std::min<size_t>(chunk.size(), wire::kMaxBody - 1 - done), MSG_NOSIGNAL);
        sent = n > 0;
        if (sent) done += static_cast<size_t>(n);
      }
      // Until the host has read what it will of it.
      for (int queued = 1; sent && ioctl(s, SIOCOUTQ, &queued) == 0 && queued > 0;) {
        pollfd closed{s, POLLIN, 0};
        if (poll(&closed, 1, 1) > 0) break;
      }
      peak = std::max(peak, ktest::Mebibytes(ktest::ResidentBytes()));
    }
    ended = 0;
    for (int s : sockets) {
      pollfd closed{s, POLLIN, 0};
      if (poll(&closed, 1, 0) > 0) ++ended;
      close(s);
    }
    server->WaitUntilNoSessions(std::chrono::seconds(120));
    after = ktest::Mebibytes(ktest::ResidentBytes());
  }
  server->Stop();
  machine.Shutdown();
  std::filesystem::remove_all(folder);
  state.counters["host_peak_mb"] = peak - before;
  state.counters["host_after_left_mb"] = after - before;
  state.counters["connections_ended"] = ended;
}
BENCHMARK(BM_UnfinishedBodiesOfOneProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
