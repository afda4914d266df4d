// Sends arbitrary node property requests to function A's wave filter of a
// started driver, at filter level and on an open render pin: the volume,
// sample-rate and DAC nodes' audio items and the 3D node's DirectSound 3D,
// EAX, I3DL2, ZoomFX, voice-manager and engine sets, with any verb, node,
// instance and value size. Buffers are exactly as long as the request says.
//   byte 0: set   byte 1: id (bit 7: the EAX deferred bit)   byte 2: verb
//   byte 3: node id   byte 4: bit 0 on the pin   byte 5: instance length (0..31)
//   bytes 6-7: value length (0..1023)   then instance bytes, then value bytes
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
#include <ksim/io.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include "driver/core/registry_settings.h"
#include "driver/core/wave_node_properties.h"
#include "driver/engine/fx_3d_properties.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

const GUID* const kSets[] = {&KSPROPSETID_Audio,
                             &KSPROPSETID_DirectSound3DBuffer,
                             &KSPROPSETID_DirectSound3DListener,
                             &KSPROPSETID_AcceptSet,
                             &PROPSETID_EngineInfo,
                             &PROPSETID_VoiceManager,
                             &DSPROPSETID_EAX_ReverbProperties,
                             &DSPROPSETID_EAXBUFFER_ReverbProperties,
                             &DSPROPSETID_EAX20_ListenerProperties,
                             &DSPROPSETID_EAX20_BufferProperties,
                             &PROPSETID_I3DL2Listener,
                             &PROPSETID_I3DL2Buffer,
                             &PROPSETID_ZoomFXBuffer};
const ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT, 0};

struct Target {
  kestrel::sim::SimMachine machine;
  std::unique_ptr<pcsim::KsHandle> filter;
  std::unique_ptr<pcsim::WaveClient> client;
};

Target& Machine() {
  static Target* target = [] {
    auto* t = new Target;
    std::string error;
    const auto* family = kestrel::sim::FindFamily("r307");
    if (family == nullptr || !t->machine.Boot(&error)) std::abort();
    // Below OS level 6 the wave filter has its full chain of render nodes.
    pcsim::SetPortEventsSupported(true);
    ksim::SetWdmVersion(1, 0x10);
    OsLevelResetCache();
    if (!t->machine.PlugAndStart(*family, &error)) {
      std::fprintf(stderr, "fuzz machine: %s\n", error.c_str());
      std::abort();
    }
    t->client = kestrel::sim::OpenRenderClient(t->machine, 2, 48000, &error);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    t->filter = pcsim::KsHandle::OpenFilterOnDevice(t->machine.AdapterDevice(), u"AA_Wave", &status);
    if (!t->filter || !t->client) std::abort();
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    return t;
  }();
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = Machine();
  if (size < 8) return 0;
  const GUID& set = *kSets[data[0] % (sizeof(kSets) / sizeof(kSets[0]))];
  const ULONG id = (data[1] & 0x3F) | ((data[1] & 0x80) ? 0x80000000u : 0);
  ULONG verb = kVerbs[data[2] & 3];
  if (verb == 0) verb = data[2];
  const ULONG nodeId = data[3];
  pcsim::KsHandle& handle = (data[4] & 1) ? t.client->Pin() : *t.filter;
  const size_t instanceLength = data[5] & 31;
  const size_t valueLength = static_cast<size_t>(data[6] | (data[7] << 8)) & 1023;
  data += 8;
  size -= 8;

  const size_t head = sizeof(KSNODEPROPERTY);
  std::unique_ptr<UCHAR[]> property(new UCHAR[head + instanceLength]);
  std::memset(property.get(), 0, head + instanceLength);
  auto* ks = reinterpret_cast<KSNODEPROPERTY*>(property.get());
  ks->Property.Set = set;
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
