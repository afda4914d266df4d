// Sends arbitrary audio property requests to function B's filters on a
// started two-function device: its topology filter's volume, mute, monitor,
// selector and CPU-resource items, its wave filter's DAC speaker items, and
// the same on an open render pin, with any verb, node, instance and value
// size. Buffers are exactly as long as the request says. Target 3 sends
// event requests instead: enable (then a volume SET on that node and the
// disable) or disable, on the topology filter or the render pin.
//   byte 0: bits 0-1 the target (topology, wave filter, render pin, events)   byte 1: id (0..63)
//   byte 2: verb   byte 3: node id   byte 4: instance length (0..31)
//   bytes 5-6: value length (0..1023)   then instance bytes, then value bytes
// Events: byte 1 bit 0 disable, bit 1 on the pin, bit 2 name the machine's
// own event in the notification record; byte 2 the event verb; byte 4 the
// event record's length (0..47); bytes 5-6 the notification record's length
// (0..63); then the bytes laid over the event record and the notification record.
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
#include "platform/kernel/object_manager.h"
#include "tests/support/two_function_device.h"

namespace {

const ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT, 0};
const ULONG kEventVerbs[] = {KSEVENT_TYPE_ENABLE, KSEVENT_TYPE_BASICSUPPORT, KSEVENT_TYPE_ONESHOT, 0};

struct Target {
  std::unique_ptr<ksim::usb::Bus> bus;
  std::shared_ptr<ksim::usb::SimDevice> device;
  std::unique_ptr<pcsim::KsHandle> handles[2];
  std::unique_ptr<pcsim::WaveClient> client;
  PKEVENT event = nullptr;  // a client's event and its handle
  HANDLE eventHandle = nullptr;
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
    t->event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
    KeInitializeEvent(t->event, NotificationEvent, FALSE);
    KiInsertHandle(t->event, EVENT_ALL_ACCESS, 0, &t->eventHandle);
    return t;
  }();
  return *target;
}

}  // namespace

// Event records of any length over a KSE_NODE, a notification record of any
// length; an enabled event meets a volume change and is disabled again.
void EventRequest(Target& t, const uint8_t* data, size_t size) {
  const uint8_t options = data[0];
  pcsim::KsHandle& handle = (data[1] & 2) ? t.client->Pin() : *t.handles[0];
  const bool disable = (data[1] & 1) != 0;
  ULONG verb = kEventVerbs[data[2] & 3];
  if (verb == 0) verb = data[2];
  const size_t eventLength = data[4] % 48;
  const size_t dataLength = static_cast<size_t>(data[5] | (data[6] << 8)) % 64;
  KSE_NODE record = {};
  record.Event.Set = KSEVENTSETID_AudioControlChange;
  record.Event.Id = KSEVENT_CONTROL_CHANGE;
  record.Event.Flags = verb | KSEVENT_TYPE_TOPOLOGY;
  record.NodeId = data[3] == 0xFF ? KSFILTER_NODE : data[3];
  KSEVENTDATA notification = {};
  notification.NotificationType = KSEVENTF_EVENT_HANDLE;
  if (data[1] & 4) notification.EventHandle.Event = t.eventHandle;
  data += 7;
  size -= 7;
  // Each buffer is exactly as long as the input says; bits 2 and 3 of byte 0
  // lay the input's bytes over the well-formed records.
  std::unique_ptr<UCHAR[]> event(new UCHAR[eventLength + 1]());
  std::memcpy(event.get(), &record, eventLength < sizeof(record) ? eventLength : sizeof(record));
  std::unique_ptr<UCHAR[]> notice(new UCHAR[dataLength + 1]());
  std::memcpy(notice.get(), &notification, dataLength < sizeof(notification) ? dataLength : sizeof(notification));
  if (options & 4) {
    const size_t n = size < eventLength ? size : eventLength;
    std::memcpy(event.get(), data, n);
    data += n;
    size -= n;
  }
  if (options & 8) std::memcpy(notice.get(), data, size < dataLength ? size : dataLength);
  if (disable) {
    handle.DisableEvent(dataLength != 0 ? notice.get() : nullptr, static_cast<ULONG>(dataLength));
    return;
  }
  const NTSTATUS status = handle.EnableEvent(eventLength != 0 ? event.get() : nullptr, static_cast<ULONG>(eventLength),
                                             dataLength != 0 ? notice.get() : nullptr, static_cast<ULONG>(dataLength));
  if (!NT_SUCCESS(status) || dataLength < sizeof(KSEVENTDATA)) return;
  KSNODEPROPERTY_AUDIO_CHANNEL set = {};
  set.NodeProperty.Property.Set = KSPROPSETID_Audio;
  set.NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
  set.NodeProperty.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
  set.NodeProperty.NodeId = record.NodeId;
  set.Channel = -1;
  LONG level = -static_cast<LONG>((record.NodeId & 15) << 16);
  handle.Property(&set, sizeof(set), &level, sizeof(level));
  KeClearEvent(t.event);
  // What was enabled goes again, so the port's list stays small.
  while (NT_SUCCESS(handle.DisableEvent(notice.get(), static_cast<ULONG>(dataLength)))) {
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = Machine();
  if (size < 7) return 0;
  if ((data[0] & 3) == 3) {
    EventRequest(t, data, size);
    return 0;
  }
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
