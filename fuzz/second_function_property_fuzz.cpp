// Sends arbitrary audio property requests to function B's filters on a
// started two-function device: its topology filter's volume, mute, monitor,
// selector and CPU-resource items, its wave filter's DAC speaker items, and
// the same on an open render pin, with any verb, node, instance and value
// size. Buffers are exactly as long as the request says.
//   byte 0: bits 0-1 the target (topology, wave filter, render pin)   byte 1: id (0..63)
//   byte 2: verb   byte 3: node id   byte 4: instance length (0..31)
//   bytes 5-6: value length (0..1023)   then instance bytes, then value bytes
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <ks.h>
#include <ksmedia.h>
#include <ksim/clock.h>
#include <ksim/io.h>
#include <ksim/registry.h>
#include <ksim/usb_bus.h>
#include <pcsim/ks_client.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include "driver/core/adapter.h"
#include "driver/core/driver_components.h"
#include "driver/core/registry_settings.h"
#include "driver/core/second_wave_miniport.h"
#include "driver/core/wave_miniport.h"
#include "fuzz/fuzz_machine.h"
#include "tests/support/two_function_device.h"

namespace {

const ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT, 0};

struct Target {
  std::unique_ptr<ksim::usb::Bus> bus;
  std::shared_ptr<ksim::usb::SimDevice> device;
  std::unique_ptr<pcsim::KsHandle> handles[2];
  std::unique_ptr<pcsim::WaveClient> client;
};

Target& Machine() {
  static Target* target = [] {
    kfuzz::UseFuzzMachine();
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    pcsim::ResetPortCls();
    OsLevelResetCache();
    g_DriverComponents = {ktest::CreateTwoFunctionAdapter, CreateWaveMiniport, CreateSecondWaveMiniport};
    auto* t = new Target;
    t->bus = std::make_unique<ksim::usb::Bus>();
    t->device = std::make_shared<ksim::usb::SimDevice>(ktest::TwoFunctionDevice());
    PDEVICE_OBJECT pdo = t->bus->Plug(t->device);
    PDRIVER_OBJECT driver = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
    if (!NT_SUCCESS(DriverEntry(driver, &path)) || !NT_SUCCESS(pcsim::PnpAddDevice(driver, pdo))) std::abort();
    PDEVICE_OBJECT fdo = IoGetAttachedDevice(pdo);
    if (!NT_SUCCESS(pcsim::PnpStartDevice(pdo))) std::abort();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    t->handles[0] = pcsim::KsHandle::OpenFilterOnDevice(fdo, u"AB_Topology", &status);
    t->handles[1] = pcsim::KsHandle::OpenFilterOnDevice(fdo, u"AB_Wave", &status);
    const std::vector<uint8_t> format = pcsim::PcmDataFormat(2, 48000, 16);
    t->client = pcsim::WaveClient::OpenOnDevice(fdo, u"AB_Wave", SecondPinRender,
                                                reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
    if (!t->handles[0] || !t->handles[1] || !t->client) std::abort();
    return t;
  }();
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = Machine();
  if (size < 7) return 0;
  const ULONG which = data[0] & 3;
  pcsim::KsHandle& handle = which == 2 ? t.client->Pin() : *t.handles[which == 1 ? 1 : 0];
  const ULONG id = data[1] & 0x3F;
  ULONG verb = kVerbs[data[2] & 3];
  if (verb == 0) verb = data[2];
  const ULONG nodeId = data[3] == 0xFF ? KSFILTER_NODE : data[3];
  const size_t instanceLength = data[4] & 31;
  const size_t valueLength = static_cast<size_t>(data[5] | (data[6] << 8)) & 1023;
  data += 7;
  size -= 7;

  const size_t head = sizeof(KSNODEPROPERTY);
  std::unique_ptr<UCHAR[]> property(new UCHAR[head + instanceLength]);
  std::memset(property.get(), 0, head + instanceLength);
  auto* ks = reinterpret_cast<KSNODEPROPERTY*>(property.get());
  ks->Property.Set = KSPROPSETID_Audio;
  ks->Property.Id = id;
  ks->Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
  ks->NodeId = nodeId;
  const size_t instanceBytes = instanceLength < size ? instanceLength : size;
  std::memcpy(property.get() + head, data, instanceBytes);
  data += instanceBytes;
  size -= instanceBytes;

  std::unique_ptr<UCHAR[]> value(valueLength != 0 ? new UCHAR[valueLength] : nullptr);
  if (valueLength != 0) {
    std::memset(value.get(), 0, valueLength);
    std::memcpy(value.get(), data, valueLength < size ? valueLength : size);
  }
  ULONG returned = 0;
  const NTSTATUS status = handle.Property(property.get(), static_cast<ULONG>(head + instanceLength), value.get(),
                                          static_cast<ULONG>(valueLength), &returned);
  if (NT_SUCCESS(status) && returned > valueLength) std::abort();
  return 0;
}
