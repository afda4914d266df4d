// The rig of the pipe and stream tests: the test family with streaming
// (pipe_family.h) on the simulated bus, profiles for the class variants,
// paced feeding and draining of the streams on the stepped clock, and a trace
// that joins the pipes' worker states with the bus requests in order.
#pragma once
#include <ksim/usb_descriptors.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/driver/usb/pipe_family.h"
#include "tests/driver/usb/usb_driver_rig.h"
#include "tests/support/counter_pattern.h"
#include "tests/support/pcm_format.h"

namespace pipetest {

// A high-speed USB Audio Class 2.0 stereo device: render on interface 1
// (endpoint 0x01, left out without `renderEndpoint`), capture on interface 2
// (endpoint 0x82), both on clock source `clock`.
inline ksim::usb::DeviceProfile HighSpeedUac2Profile(uint8_t clock = 0x29, bool renderEndpoint = true) {
  using ksim::usb::ConfigurationBuilder;
  ksim::usb::DeviceProfile p;
  p.name = "high-speed UAC2 stereo";
  p.speed = ksim::usb::Speed::High;
  p.audioClass2 = true;
  p.device = ksim::usb::DeviceDescriptor(0x7A11, 0x7E58, 0x0200, true);
  auto asGeneral = [](uint8_t terminal, uint8_t channels) {
    return std::vector<uint8_t>{16, 0x24, 0x01, terminal, 0, 1, 1, 0, 0, 0, channels, 3, 0, 0, 0, 0};
  };
  ConfigurationBuilder render;
  render.Interface(0, 0, 0, 1, 1, 0x20)
      .Raw({9, 0x24, 0x01, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00})
      .Raw({8, 0x24, USB_AUDIO2_AC_CLOCK_SOURCE, clock, 0x01, 0x07, 0x00, 0x00})
      .Interface(1, 0, 0, 1, 2, 0x20)
      .Interface(1, 1, renderEndpoint ? 1 : 0, 1, 2, 0x20)
      .Raw(asGeneral(1, 2))
      .Raw({6, 0x24, 0x02, 0x01, 2, 16});
  if (renderEndpoint) render.IsoEndpoint(0x01, 64, 1).Raw({8, 0x25, 0x01, 0, 0, 0, 0, 0});
  p.configuration = render.Interface(2, 0, 0, 1, 2, 0x20)
                        .Interface(2, 1, 1, 1, 2, 0x20)
                        .Raw(asGeneral(6, 2))
                        .Raw({6, 0x24, 0x02, 0x01, 2, 16})
                        .IsoEndpoint(0x82, 64, 1)
                        .Raw({8, 0x25, 0x01, 0, 0, 0, 0, 0})
                        .Build();
  p.strings = {{1, u"Kestrel Labs"}, {2, u"High Speed Device"}, {50, u"7352"}};
  p.clockOfEndpoint = {{0x01, clock}, {0x82, clock}};
  return p;
}

class PipeTest : public usbdrv::UsbDriverTest {
 protected:
  void TearDown() override {
    ReleasePipes();
    usbdrv::UsbDriverTest::TearDown();
  }

  NTSTATUS StartPipes(ModelOptions options = {}, ksim::usb::DeviceProfile profile = usbdrv::TestFamily(),
                      ksim::usb::BusOptions busOptions = {}) {
    ReleasePipes();
    Plug(std::move(profile), busOptions);
    return StartAdapter(options);
  }

  // Creates the adapter on the plugged device, as start-device does.
  NTSTATUS StartAdapter(ModelOptions options) {
    ReleasePipes();
    pipes_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CPipeTestAdapter(nullptr, options);
    if (pipes_ == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    static_cast<IAdapterCommonUsb*>(pipes_)->AddRef();
    const NTSTATUS status = pipes_->Init(nullptr, fdo_, &ids_);
    if (NT_SUCCESS(status)) Listen();
    return status;
  }

  void ReleasePipes() {
    if (pipes_ == nullptr) return;
    for (ULONG i = 0; i < USB_STREAM_COUNT; ++i) {
      CUsbStream* s = pipes_->Model() ? pipes_->Model()->Stream(i) : nullptr;
      if (s != nullptr && s->IsOpen()) s->Close();
    }
    EXPECT_EQ(static_cast<IAdapterCommonUsb*>(pipes_)->Release(), 0u) << "the adapter outlived its last reference";
    pipes_ = nullptr;
  }

  CPipeTestModel* PipeModel() { return pipes_->Model(); }
  // IDeviceModel::RunPipes, as the miniport's power notices call it.
  void RunPipes(LONG value) { static_cast<IDeviceModel*>(PipeModel())->RunPipes(value); }
  CRenderPipe* RenderPipe() { return PipeModel()->Render(); }
  CCapturePipe* CapturePipe() { return PipeModel()->Capture(); }
  CUsbStream* Stream(ULONG index) { return PipeModel()->Stream(index); }

  // Opens a stream through the adapter, as a miniport stream does.
  NTSTATUS OpenStream(ULONG index, WAVEFORMATEX format, IUsbStream** stream = nullptr) {
    UsbStreamRequest request = {};
    request.Capture = index == USB_STREAM_CAPTURE;
    request.SecondRender = index == USB_STREAM_SECOND_RENDER;
    request.Format = &format;
    IUsbStream* opened = nullptr;
    const NTSTATUS status = static_cast<IAdapterCommonUsb*>(pipes_)->OpenStream(&request, &opened);
    if (stream != nullptr) *stream = opened;
    return status;
  }

  static void RunMs(int ms) { ksim::Advance(ktest::milliseconds(ms)); }

  // ---- The joined trace ----
  struct StateChange {
    LONG from;
    LONG to;
    size_t busEntries;  // bus requests seen before it
    const char* pipe;
  };

  void Listen() {
    if (RenderPipe() != nullptr) RenderPipe()->SetStateListener(OnState, &renderTag_);
    if (CapturePipe() != nullptr) CapturePipe()->SetStateListener(OnState, &captureTag_);
  }

  static void OnState(PVOID context, LONG from, LONG to) {
    auto* tag = static_cast<PipeTag*>(context);
    std::lock_guard<std::mutex> lock(tag->test->stateMutex_);
    tag->test->states_.push_back({from, to, tag->test->bus_->Trace(tag->test->pdo_).size(), tag->name});
  }

  // The bus requests from entry `first` on (isochronous transfers included,
  // marked with how they ended), with the pipes' state changes in between.
  std::vector<std::string> Joined(size_t first = 0, bool withIsochronous = true) {
    const std::vector<ksim::usb::TraceEntry> trace = bus_->Trace(pdo_);
    std::vector<StateChange> states;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      states = states_;
    }
    std::vector<std::string> out;
    size_t s = 0;
    for (size_t i = 0; i <= trace.size(); ++i) {
      for (; s < states.size() && states[s].busEntries <= i; ++s) {
        if (i >= first) {
          out.push_back(std::string(states[s].pipe) + " " + std::to_string(states[s].from) + "->" +
                        std::to_string(states[s].to));
        }
      }
      if (i == trace.size() || i < first) continue;
      const bool isochronous =
          trace[i].urbFunction == URB_FUNCTION_ISOCH_TRANSFER && trace[i].kind == ksim::usb::TraceKind::Urb;
      if (isochronous && !withIsochronous) continue;
      std::string line = trace[i].Describe();
      if (isochronous) {
        if (!trace[i].completed) {
          line += " pending";
        } else if (trace[i].status == STATUS_CANCELLED) {
          line += " cancelled";
        } else if (!NT_SUCCESS(trace[i].status)) {
          line += " failed";
        }
      }
      out.push_back(line);
    }
    return out;
  }
  size_t TraceSize() { return bus_->Trace(pdo_).size(); }
  void ClearTrace() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    bus_->ClearTrace();
    states_.clear();
  }

  // The most isochronous transfers of one endpoint that were on the bus at once, from the trace.
  size_t MostInFlight(uint8_t endpoint) {
    const std::vector<ksim::usb::TraceEntry> trace = bus_->Trace(pdo_);
    size_t most = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
      const auto& e = trace[i];
      if (e.urbFunction != URB_FUNCTION_ISOCH_TRANSFER || e.endpoint != endpoint) continue;
      size_t open = 0;
      for (size_t j = 0; j <= i; ++j) {
        const auto& o = trace[j];
        if (o.urbFunction != URB_FUNCTION_ISOCH_TRANSFER || o.endpoint != endpoint) continue;
        // Still out when e was sent: not completed, or completed at a later time.
        if (!o.completed || o.completionFrame > e.frame || (j == i)) ++open;
      }
      most = std::max(most, open);
    }
    return most;
  }

  struct PipeTag {
    PipeTest* test;
    const char* name;
  };
  PipeTag renderTag_{this, "render"};
  PipeTag captureTag_{this, "capture"};
  std::mutex stateMutex_;
  std::vector<StateChange> states_;
  CPipeTestAdapter* pipes_ = nullptr;
};

// Writes a counter pattern into a render stream the way the render host's
// 2 ms tick does: at DISPATCH_LEVEL, into the stream's cyclic buffer, as many
// frames as the host clock says are due. `hostPpm` makes the host run fast
// (positive) or slow against the bus frame clock.
class RenderFeeder {
 public:
  RenderFeeder(CUsbStream* stream, const WAVEFORMATEX& format, double hostPpm = 0)
      : stream_(stream), format_(format), hostPpm_(hostPpm), start_(ksim::Now()) {
    pattern_.channels = format.nChannels;
    pattern_.bits = 16;
  }

  // Writes `frames` frames at once (a prefill ahead of the clock).
  void Write(uint64_t frames) {
    const uint32_t frameBytes = format_.nBlockAlign;
    std::vector<int16_t> data = ktest::MakeCounterFrames16(
        {pattern_.channels, 16, static_cast<uint32_t>(written_)}, frames);
    auto* buffer = static_cast<uint8_t*>(stream_->SystemAddress());
    const uint32_t size = stream_->AllocatedBufferSize();
    const uint8_t* src = reinterpret_cast<const uint8_t*>(data.data());
    uint64_t bytes = frames * frameBytes;
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    while (bytes > 0) {
      const uint32_t room = size - offset_;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, room - room % frameBytes));
      stream_->CopyTo(buffer + offset_, const_cast<uint8_t*>(src), n);
      offset_ = (offset_ + n) % (size - size % frameBytes);
      src += n;
      bytes -= n;
    }
    written_ += frames;
  }

  // Writes what the host clock says is due now.
  void Feed() {
    const double seconds = std::chrono::duration<double>(ksim::Now() - start_).count();
    const auto due = static_cast<uint64_t>(seconds * format_.nSamplesPerSec * (1.0 + hostPpm_ * 1e-6)) + prefill_;
    if (due > written_) Write(due - written_);
  }

  // Runs the clock for `ms` milliseconds in 2 ms ticks, feeding at each.
  void Run(int ms, int tickMs = 2) {
    for (int t = 0; t < ms; t += tickMs) {
      ksim::Advance(ktest::milliseconds(tickMs));
      Feed();
    }
  }

  void Prefill(uint64_t frames) {
    prefill_ += frames;
    Write(frames);
  }
  uint64_t Written() const { return written_; }
  const ktest::CounterPattern& Pattern() const { return pattern_; }

 private:
  CUsbStream* stream_;
  WAVEFORMATEX format_;
  double hostPpm_;
  ksim::Interval start_;
  ktest::CounterPattern pattern_;
  uint64_t written_ = 0;
  uint64_t prefill_ = 0;
  uint32_t offset_ = 0;
};

// Interleaved 16-bit frames of what an OUT endpoint received.
inline std::vector<int16_t> Received16(const ksim::usb::OutRecord& r) {
  std::vector<int16_t> out;
  if (r.slots.empty()) return out;
  const size_t frames = r.slots[0].size();
  out.reserve(frames * r.slots.size());
  for (size_t f = 0; f < frames; ++f) {
    for (const auto& slot : r.slots) out.push_back(static_cast<int16_t>(slot[f]));
  }
  return out;
}

}  // namespace pipetest
