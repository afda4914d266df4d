// The render pipe path for one second of 8-channel 16-bit 48 kHz audio: the
// render host's 500 copies of 2 ms into the USB stream (DMA buffer copy and
// ring write under the ring lock) and the 100 OUT transfers of 10 ms built
// from the ring. The pipe streams on the simulated bus with the clock held,
// so the bus costs nothing here.
#include <benchmark/benchmark.h>
#include <ksim/io.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_descriptors.h>

#include <memory>
#include <vector>

#include "tests/driver/usb/pipe_family.h"

namespace {

constexpr USHORT kChannels = 8;
constexpr ULONG kRate = 48000;
constexpr ULONG kFrameBytes = kChannels * 2;
constexpr ULONG kTickFrames = kRate / 500;  // 2 ms

ksim::usb::DeviceProfile EightChannelDevice() {
  ksim::usb::DeviceProfile p;
  p.name = "8-channel render";
  p.device = ksim::usb::DeviceDescriptor(0x7A11, 0x0008, 0x0100, false);
  p.configuration = ksim::usb::ConfigurationBuilder()
                        .Interface(0, 0, 0, 1, 1)
                        .AcHeader({1})
                        .InputTerminal(1, 0x0101, kChannels, 0x063F)
                        .OutputTerminal(3, 0x0301, 1)
                        .Interface(1, 0, 0, 1, 2)
                        .Interface(1, 1, 1, 1, 2)
                        .AsGeneral(1)
                        .FormatTypeI(kChannels, 2, 16, {kRate})
                        .IsoEndpoint(0x01, 800, 2)
                        .AudioEndpoint(true)
                        .Build();
  // A family signature, so the adapter's family choice goes no further.
  p.strings = {{50, u"7341"}};
  return p;
}

// The simulated machine with the device plugged and the test family started on it.
struct Rig {
  Rig() {
    bus = std::make_unique<ksim::usb::Bus>();
    pdo = bus->Plug(std::make_shared<ksim::usb::SimDevice>(EightChannelDevice()));
    driver = ksim::CreateDriverObject(u"\\Driver\\KestrelPipeBench");
    IoCreateDevice(driver, ADAPTER_DEVICE_EXTENSION_SIZE, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    AdapterExtension* ext = GetAdapterExtension(fdo);
    ext->LowerDevice = IoAttachDeviceToDeviceStack(fdo, pdo);
    ext->PhysicalDevice = pdo;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    pipetest::ModelOptions options;
    options.capture = false;
    options.functionWord0 = FUNCTION_FLAG_RENDER;
    options.renderPacketBytes = kRate / 1000 * kFrameBytes;
    options.renderUrbBytes = kRate / 100 * kFrameBytes;
    adapter = new (NonPagedPool, USB_ADAPTER_POOL_TAG) pipetest::CPipeTestAdapter(nullptr, options);
    static_cast<IAdapterCommonUsb*>(adapter)->AddRef();
    HardwareIds ids = {0x7A11, 0x0008, 0};
    ok = NT_SUCCESS(adapter->Init(nullptr, fdo, &ids));
    if (!ok) return;
    stream = adapter->Model()->Stream(USB_STREAM_RENDER);
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = kChannels;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = kFrameBytes;
    f.nAvgBytesPerSec = kRate * kFrameBytes;
    ok = NT_SUCCESS(stream->Open(&f, FALSE, FALSE, nullptr)) && NT_SUCCESS(stream->Start());
  }
  ~Rig() {
    if (stream != nullptr) stream->Close();
    static_cast<IAdapterCommonUsb*>(adapter)->Release();
    IoDetachDevice(pdo);
    IoDeleteDevice(fdo);
    ksim::DeleteDriverObject(driver);
    bus.reset();
  }
  std::unique_ptr<ksim::usb::Bus> bus;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  pipetest::CPipeTestAdapter* adapter = nullptr;
  CUsbStream* stream = nullptr;
  bool ok = false;
};

void BM_RenderPipeOneSecond8ch48k(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError("the pipe did not start");
    return;
  }
  CIsochPipe* pipe = rig.adapter->Model()->Render();
  // A transfer record of the bench's own: the pipe's three are on the bus.
  const ULONG urbBytes = kRate / 100 * kFrameBytes;
  std::vector<UCHAR> urb(152 + 12 * 10);
  std::vector<UCHAR> buffer(2 * urbBytes);
  IsochIrpRecord record = {};
  record.Urb = reinterpret_cast<PURB>(urb.data());
  record.Buffer = buffer.data();
  std::vector<int16_t> tick(kTickFrames * kChannels);
  for (size_t i = 0; i < tick.size(); ++i) tick[i] = static_cast<int16_t>(i * 37);
  auto* dma = static_cast<PUCHAR>(rig.stream->SystemAddress());
  const ULONG dmaBytes = rig.stream->AllocatedBufferSize() / (kTickFrames * kFrameBytes) * (kTickFrames * kFrameBytes);
  ULONG offset = 0;
  for (auto _ : state) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (int ms = 0; ms < 1000; ms += 2) {
      rig.stream->CopyTo(dma + offset, tick.data(), kTickFrames * kFrameBytes);
      offset = (offset + kTickFrames * kFrameBytes) % dmaBytes;
      if (ms % 10 == 8) pipe->BuildUrb(&record);
    }
    KeLowerIrql(old);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRate * kFrameBytes);
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderPipeOneSecond8ch48k)->Unit(benchmark::kMicrosecond);

}  // namespace
