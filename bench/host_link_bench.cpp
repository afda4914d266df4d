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
#include <benchmark/benchmark.h>
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>
#include <ks.h>
#include <ksmedia.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_machine.h"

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

void BM_DeviceControlOverLinkBesideBareSocket(benchmark::State& state) {
  using namespace kestrel::sim;
  SimMachine machine;
  std::string error;
  if (!machine.Boot(&error) || !machine.PlugAndStart(*FindFamily("r307"), &error)) {
    state.SkipWithError(("the machine did not start: " + error).c_str());
    return;
  }
  char folder[] = "/tmp/kestrel-link-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no folder for the socket");
    return;
  }
  const std::string socketPath = std::string(folder) + "/machine";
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

}  // namespace
