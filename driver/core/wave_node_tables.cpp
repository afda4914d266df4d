// The automation tables of function A's wave filter nodes, as data: which
// set, id and verbs each node answers and which handler serves them. The 3D
// effects node lists its 129 routed items in a fixed order.
#include <ksmedia.h>

#include <array>

#include "driver/core/wave_node_properties.h"
#include "driver/engine/fx_3d_properties.h"

namespace {

// One-letter aliases of the KS verb flags, so that each item and run below fits on one line.
constexpr ULONG G = KSPROPERTY_TYPE_GET;
constexpr ULONG S = KSPROPERTY_TYPE_SET;
constexpr ULONG B = KSPROPERTY_TYPE_BASICSUPPORT;
// Bit 31 of a property id, ORed onto the EAX 2.0 ids to make their deferred forms, which are
// served like the plain ones.
constexpr ULONG kEaxDeferredBit = 0x80000000u;

// The volume node answers get, set and basic support of the volume level; the sample-rate and DAC
// nodes take no basic-support requests.
const PCPROPERTY_ITEM kVolumeItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, G | S | B, HandleVolumeLevel}};
const PCPROPERTY_ITEM kSrcItems[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, G | S, HandleSamplingRate}};
const PCPROPERTY_ITEM kDacItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, G | S, HandleSpeakerConfig},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, G | S, HandleSpeakerConfig}};

// One run of ids of a set, all served alike.
struct ItemRun {
  const GUID* Set;
  ULONG FirstId, LastId;
  ULONG Flags;
  PCPFNPROPERTY_HANDLER Handler;
  bool AlsoDeferred;  // the same ids again with bit 31 set
};

const ItemRun k3DRuns[] = {
    {&KSPROPSETID_DirectSound3DBuffer, 0, 8, G | S, Route3DBuffer, false},
    {&KSPROPSETID_DirectSound3DListener, 0, 8, G | S, Route3DListener, false},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_AUDIO_CHANNEL_CONFIG, G | S, HandleSpeakerConfig,
     false},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, G | S,
     HandleSpeakerConfig, false},
    {&KSPROPSETID_AcceptSet, 1, 1, G | S, HandleAccept, false},
    {&PROPSETID_EngineInfo, 0, 1, G | S | B, RouteStreamProperty, false},
    {&PROPSETID_EngineInfo, 2, 2, S | B, RouteStreamProperty, false},
    {&PROPSETID_EngineInfo, 3, 4, G | B, RouteStreamProperty, false},
    {&PROPSETID_EngineInfo, 5, 5, G | S | B, RouteStreamProperty, false},
    {&PROPSETID_EngineInfo, 6, 6, S | B, RouteStreamProperty, false},
    {&PROPSETID_VoiceManager, 0, 1, G | S | B, RouteStreamProperty, false},
    {&PROPSETID_VoiceManager, 2, 2, G | B, RouteStreamProperty, false},
    {&DSPROPSETID_EAX_ReverbProperties, 0, 4, G | S | B, RouteStreamProperty, false},
    {&DSPROPSETID_EAXBUFFER_ReverbProperties, 0, 1, G | S | B, RouteStreamProperty, false},
    {&DSPROPSETID_EAX20_ListenerProperties, 0, 15, G | S | B, RouteStreamProperty, true},
    {&DSPROPSETID_EAX20_BufferProperties, 0, 14, G | S | B, RouteStreamProperty, true},
    {&PROPSETID_I3DL2Listener, 0, 12, G | S | B, RouteStreamProperty, false},
    {&PROPSETID_I3DL2Buffer, 0, 11, G | S | B, RouteStreamProperty, false},
    {&PROPSETID_ZoomFXBuffer, 0, 3, G | S | B, RouteStreamProperty, false},
};

// Must equal the sum of the run lengths, with the deferred runs counted twice: for example, EAX
// 2.0 listener ids 0..15 add 16 + 16 = 32, and the buffer ids 0..14 add 30.
constexpr size_t k3DItemCount = 129;

std::array<PCPROPERTY_ITEM, k3DItemCount> Build3DItems() {
  std::array<PCPROPERTY_ITEM, k3DItemCount> items = {};
  size_t n = 0;
  for (const ItemRun& run : k3DRuns) {
    // A deferred run is walked twice: first with its plain ids, then with the same ids carrying
    // bit 31. The second pass gives, for example, 0x80000000..0x8000000F for the listener set.
    for (ULONG pass = 0; pass < (run.AlsoDeferred ? 2u : 1u); ++pass) {
      // The n bound keeps writes inside the array; any slots left unfilled stay zero from the
      // initializer above.
      for (ULONG id = run.FirstId; id <= run.LastId && n < items.size(); ++id) {
        items[n++] = {run.Set, id | (pass != 0 ? kEaxDeferredBit : 0), run.Flags, run.Handler};
      }
    }
  }
  return items;
}

// Built once at static initialization; the automation table below keeps only its address.
const std::array<PCPROPERTY_ITEM, k3DItemCount> k3DItems = Build3DItems();

}  // namespace

DEFINE_PCAUTOMATION_TABLE_PROP(kWaveVolumeAutomation, kVolumeItems);
DEFINE_PCAUTOMATION_TABLE_PROP(kWaveSrcAutomation, kSrcItems);
DEFINE_PCAUTOMATION_TABLE_PROP(kWaveDacAutomation, kDacItems);
// Lists the property items only; the zero counts and null pointers mean the node has no methods or
// events.
const PCAUTOMATION_TABLE kWave3DEffectsAutomation = {
    sizeof(PCPROPERTY_ITEM), static_cast<ULONG>(k3DItemCount), k3DItems.data(), 0, 0, nullptr, 0, 0, nullptr, 0};
