// Sends arbitrary property requests through IOCTL_KS_PROPERTY to function A's
// topology filter of a started driver: private items and node items with any
// verb, instance bytes and value size. Buffers are exactly as long as the
// request says, so a handler that reads or writes past one is a finding.
//   byte 0: item (an index into the private ids, or with bit 7 a node item)
//   byte 1: verb   bytes 2-3: node id   byte 4: instance length (0..31)
//   bytes 5-6: value length (0..1023)   then instance bytes, then value bytes
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ks.h>
#include <ksmedia.h>
#include <ksim/files.h>
#include <pcsim/ks_client.h>

#include "driver/core/core_interfaces.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

const ULONG kPrivateIds[] = {1,  2,  3,  4,  5,  6,  9,  10, 11, 12,  16,  17,  24,  29,  30,   31,   32,  33,
                             34, 35, 36, 37, 38, 39, 40, 41, 42, 43,  44,  45,  47,  48,  64,   100,  101, 102,
                             103, 104, 105, 106, 108, 109, 110, 111, 112, 113, 118, 119, 120, 1029, 1030, 1031, 7};
const ULONG kNodeIds[] = {KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_AUDIO_AGC,
                          KSPROPERTY_AUDIO_LOUDNESS, KSPROPERTY_AUDIO_MUX_SOURCE};
const ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT, 0};

struct Target {
  kestrel::sim::SimMachine machine;
  std::unique_ptr<pcsim::KsHandle> filter;
};

Target& Machine() {
  static Target* target = [] {
    auto* t = new Target;
    std::string error;
    const auto* family = kestrel::sim::FindFamily("r307");
    const bool booted = family != nullptr && t->machine.Boot(&error);
    // The voice recorders answer property 47 only when switched on.
    for (const char16_t* name : {u"VmRecord", u"VmPlayback", u"VmMixture"}) {
      if (booted) t->machine.SetSetting(name, 1);
    }
    if (!booted || !t->machine.PlugAndStart(*family, &error)) {
      std::fprintf(stderr, "fuzz machine: %s\n", error.c_str());
      std::abort();
    }
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    t->filter = pcsim::KsHandle::OpenFilterOnDevice(t->machine.AdapterDevice(), u"AA_Topology", &status);
    if (!t->filter) std::abort();
    // The machine stays up until the process ends (its threads' state is gone
    // by the time exit handlers run); only the state folder is removed.
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    return t;
  }();
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = Machine();
  if (size < 7) return 0;
  const bool node = (data[0] & 0x80) != 0;
  const ULONG id = node ? kNodeIds[(data[0] & 0x7F) % (sizeof(kNodeIds) / sizeof(kNodeIds[0]))]
                        : kPrivateIds[data[0] % (sizeof(kPrivateIds) / sizeof(kPrivateIds[0]))];
  ULONG verb = kVerbs[data[1] & 3];
  if (verb == 0) verb = data[1];
  const ULONG nodeId = static_cast<ULONG>(data[2] | (data[3] << 8));
  const size_t instanceLength = data[4] & 31;
  const size_t valueLength = static_cast<size_t>(data[5] | (data[6] << 8)) & 1023;
  data += 7;
  size -= 7;

  const size_t head = node ? sizeof(KSNODEPROPERTY) : sizeof(KSPROPERTY);
  std::unique_ptr<UCHAR[]> property(new UCHAR[head + instanceLength]);
  std::memset(property.get(), 0, head + instanceLength);
  auto* ks = reinterpret_cast<KSPROPERTY*>(property.get());
  ks->Set = node ? KSPROPSETID_Audio : KSPROPSETID_DevCtrl;
  ks->Id = id;
  ks->Flags = verb | (node ? KSPROPERTY_TYPE_TOPOLOGY : 0);
  if (node) reinterpret_cast<KSNODEPROPERTY*>(property.get())->NodeId = nodeId;
  const size_t instanceBytes = instanceLength < size ? instanceLength : size;
  std::memcpy(property.get() + head, data, instanceBytes);
  data += instanceBytes;
  size -= instanceBytes;

  // Exactly valueLength bytes: nothing past them is the handler's.
  std::unique_ptr<UCHAR[]> value(valueLength != 0 ? new UCHAR[valueLength] : nullptr);
  if (valueLength != 0) {
    std::memset(value.get(), 0, valueLength);
    std::memcpy(value.get(), data, valueLength < size ? valueLength : size);
  }
  ULONG returned = 0;
  const NTSTATUS status = t.filter->Property(property.get(), static_cast<ULONG>(head + instanceLength), value.get(),
                                             static_cast<ULONG>(valueLength), &returned);
  // A size query may name more than it got; an answer never is longer than its buffer.
  if (NT_SUCCESS(status) && returned > valueLength) std::abort();
  return 0;
}
