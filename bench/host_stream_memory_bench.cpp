// What kestrel-host keeps of the streams a program opens and closes: its
// resident memory over a thousand streams that came and went, after a first
// thousand brought its allocator to the size this traffic keeps it at.
// A host that kept the device's record of every stream grew 3.4 KB a stream;
// a sound one shows the record of the last second's play and the allocator's
// slack, well under a kilobyte.
#include <benchmark/benchmark.h>
#include <hostlink/hostlink.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_program.h"
#include "tests/support/host_program.h"
#include "tests/support/resident_memory.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"

namespace {

void BM_HostMemoryPerStreamThatCameAndWent(benchmark::State& state) {
  const ktest::TemporaryFolder folder("/tmp/kestrel-host-bench-XXXXXX");
  const std::string socketPath = folder.Path() + "/machine";
  ktest::ChildProgram host;
  std::string said, wave;
  if (!host.Start({ktest::ProgramBesideTests(KESTREL_HOST_PATH), "--socket", socketPath, "--stdin-stop"}) ||
      !ktest::WaitUntilHostReady(host, &said, &wave) || wave.empty()) {
    state.SkipWithError(("kestrel-host did not start: " + said).c_str());
    return;
  }
  const std::u16string wave16(wave.begin(), wave.end());
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(socketPath, hostlink::ProcessInfo{11, false}, &status);
  if (link == nullptr) {
    state.SkipWithError("no link to kestrel-host");
    return;
  }
  auto streams = [&](int count) {
    for (int i = 0; i < count; ++i) {
      hostlink::RenderStreamInfo info;
      if (link->OpenRenderStream(wave16, 2, 2, &info) != 0) return false;
      close(info.RingFd);
      if (link->CloseRenderStream(info.Stream) != 0) return false;
    }
    return true;
  };
  constexpr int kStreams = 1000;
  double perStream = 0;
  for (auto _ : state) {
    if (!streams(50) || !streams(kStreams)) {
      state.SkipWithError("a stream was refused");
      break;
    }
    const double before = static_cast<double>(ktest::ResidentBytes(host.Pid()));
    if (!streams(kStreams)) {
      state.SkipWithError("a stream was refused");
      break;
    }
    perStream = (static_cast<double>(ktest::ResidentBytes(host.Pid())) - before) / kStreams;
  }
  state.counters["host_bytes_per_stream"] = perStream;
  link.reset();
  host.CloseInput();
  host.Wait();
}
BENCHMARK(BM_HostMemoryPerStreamThatCameAndWent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
