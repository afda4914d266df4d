// Feeds the chip families' capture copies completed IN transfers whose packet
// descriptors (status, offset, length) and data come from the input, as a
// faulty or hostile device would send them: the 9112 copy in its software
// echo mode (data one 10 ms span ahead, the shadow ring at the write
// position), the 9145 mono doubling, the 9126 copy, R584's 16-bit and
// 24-in-32 copies, R326's mono widening with drift correction and the echo
// reference's mode 3, and R307B's copy with the echo reference read in
// place. Each family runs on its simulated device, started once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <ksim/io.h>
#include <ksim/registry.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <pcsim/pnp.h>

#include "driver/core/adapter_extension.h"
#include "driver/usb/families/device_model_9112.h"
#include "driver/usb/families/device_model_9126.h"
#include "driver/usb/families/device_model_9145.h"
#include "driver/usb/families/device_model_r307b.h"
#include "driver/usb/families/device_model_r326.h"
#include "driver/usb/families/device_model_r584.h"
#include "driver/usb/usb_audio_adapter.h"
#include "fuzz/fuzz_machine.h"

#include "tests/support/pcm_format.h"

namespace {

// One family's device, adapter and opened capture stream.
struct Family {
  std::unique_ptr<ksim::usb::Bus> bus;
  PDEVICE_OBJECT fdo = nullptr;
  CUsbAudioAdapter* adapter = nullptr;
  IIsochPipe* capture = nullptr;
  ULONG packets = 0;  // per transfer

  bool Start(ksim::usb::DeviceProfile profile, const WAVEFORMATEX& format) {
    bus = std::make_unique<ksim::usb::Bus>();
    const HardwareIds ids = {profile.VendorId(), profile.ProductId(), 0};
    PDEVICE_OBJECT pdo = bus->Plug(std::make_shared<ksim::usb::SimDevice>(std::move(profile)));
    PDRIVER_OBJECT driver = ksim::CreateDriverObject(u"\\Driver\\KestrelCaptureFuzz");
    if (IoCreateDevice(driver, ADAPTER_DEVICE_EXTENSION_SIZE, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo) !=
        STATUS_SUCCESS) {
      return false;
    }
    AdapterExtension* ext = GetAdapterExtension(fdo);
    ext->LowerDevice = IoAttachDeviceToDeviceStack(fdo, pdo);
    ext->PhysicalDevice = pdo;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    adapter = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
    static_cast<IAdapterCommonUsb*>(adapter)->AddRef();
    HardwareIds parsed = ids;
    if (!NT_SUCCESS(adapter->Init(nullptr, fdo, &parsed))) return false;
    WAVEFORMATEX f = format;
    UsbStreamRequest request = {};
    request.Capture = TRUE;
    request.Format = &f;
    IUsbStream* stream = nullptr;
    if (!NT_SUCCESS(static_cast<IAdapterCommonUsb*>(adapter)->OpenStream(&request, &stream))) return false;
    return true;
  }
};

template <typename Model>
Model* ModelOf(CUsbAudioAdapter* adapter) {
  return static_cast<Model*>(static_cast<CUsbDeviceModel*>(static_cast<IUsbAccess*>(adapter)->GetDeviceModel()));
}

// A 4-byte setting under the driver's "Settings" key, read when a family starts.
void SetSetting(const char16_t* name, ULONG value) {
  const std::u16string key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" +
                             std::u16string(pcsim::kDefaultDriverKeyName) + u"\\Settings";
  ksim::SetRegistryValue(key, name, REG_BINARY, &value, sizeof value);
}

// The machines stay up until the process ends (the bus refuses to go while a driver holds its device).
std::vector<Family>& Families() {
  static std::vector<Family>* families = [] {
    auto* all = new std::vector<Family>(7);
    std::vector<Family>& f = *all;
    ksim::usb::Chip9112Options echo;
    echo.variant = 0x07;  // model 4851: software echo cancelling, the channel fix
    if (f[0].Start(ksim::usb::Chip9112Profile(echo), ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16})) {
      f[0].capture = ModelOf<CDeviceModel9112>(f[0].adapter)->Capture();
    }
    if (f[1].Start(ksim::usb::Chip9145Profile(0x04), ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16})) {
      f[1].capture = ModelOf<CDeviceModel9145>(f[1].adapter)->Capture();
    }
    if (f[2].Start(ksim::usb::Chip9126Profile(), ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16})) {
      f[2].capture = ModelOf<CDeviceModel9126>(f[2].adapter)->Capture();
    }
    if (f[3].Start(ksim::usb::R584Profile(), ktest::PcmFormat{.channels = 2, .rate = 192000, .bits = 16})) {
      f[3].capture = ModelOf<CDeviceModelR584>(f[3].adapter)->Capture();
    }
    if (f[4].Start(ksim::usb::R584Profile(), ktest::PcmFormat{.channels = 2, .rate = 192000, .bits = 32})) {
      f[4].capture = ModelOf<CDeviceModelR584>(f[4].adapter)->Capture();
    }
    // R326 with its echo canceller: drift correction and read mode 3 into the shadow ring.
    SetSetting(u"AecSupport", 1);
    if (f[5].Start(ksim::usb::R326Profile(0x18), ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16})) {
      CCapturePipeR326* pipe = ModelOf<CDeviceModelR326>(f[5].adapter)->Capture();
      if (pipe->HasStreamProcessor()) f[5].capture = pipe;  // else the echo path is not what is fuzzed
    }
    SetSetting(u"AecSupport", 0);
    // R307B's basic variant: the echo reference read into each packet (mode 1 on input 4).
    if (f[6].Start(ksim::usb::R307BProfile(0x62, 0x80), ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16})) {
      CCapturePipeR307B* pipe = ModelOf<CDeviceModelR307B>(f[6].adapter)->Capture();
      if (pipe->HasStreamProcessor()) f[6].capture = pipe;
    }
    for (Family& family : f) {
      if (family.capture == nullptr) continue;
      family.capture->Resync(USB_STREAM_CAPTURE);
      family.packets = family.capture->GetPacketsPerUrb();
    }
    return all;
  }();
  return *families;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  if (size < 2) return 0;
  Family& family = Families()[data[0] % Families().size()];
  if (family.capture == nullptr) __builtin_trap();  // every family must start on its device
  const ULONG packets = data[1] % (family.packets + 4);  // a few past what the pipe builds
  data += 2;
  size -= 2;
  // Per packet: status (1 byte: odd is an error), offset (2), length (2); the rest is the transfer's data.
  std::vector<uint8_t> urb(GET_ISO_URB_SIZE(84), 0);
  auto* u = reinterpret_cast<PURB>(urb.data());
  auto& iso = u->UrbIsochronousTransfer;
  iso.NumberOfPackets = packets;
  for (ULONG i = 0; i < packets && i < 84 && size >= 5; ++i, data += 5, size -= 5) {
    iso.IsoPacket[i].Status = (data[0] & 1) ? USBD_STATUS_ISO_NOT_ACCESSED_BY_HW : USBD_STATUS_SUCCESS;
    iso.IsoPacket[i].Offset = data[1] | (data[2] << 8);
    iso.IsoPacket[i].Length = data[3] | (data[4] << 8);
  }
  std::vector<uint8_t> buffer(data, data + size);
  iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
  IsochIrpRecord record = {};
  record.Urb = u;
  record.Buffer = buffer.empty() ? nullptr : buffer.data();
  iso.TransferBuffer = record.Buffer;
  (void)family.capture->ProcessCompletion(&record);
  return 0;
}
