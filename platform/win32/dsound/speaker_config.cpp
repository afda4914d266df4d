// Speaker configurations to channel masks and geometries, and the DAC node's requests.
#include "dsound/speaker_config.h"

#include <ksmedia.h>
#include <pcsim/ks_client.h>
#include <w32sim/machine.h>

#include <cstring>
#include <vector>

namespace w32::dsound {
namespace {

// Each row maps a speaker configuration, without geometry bits, to a channel mask. Headphone and
// stereo share one mask, and direct-out has mask 0.
struct SpeakerRow {
  DWORD config;
  DWORD mask;
};
const SpeakerRow kSpeakers[] = {
    {DSSPEAKER_DIRECTOUT, 0},   {DSSPEAKER_HEADPHONE, 0x3},     {DSSPEAKER_MONO, 0x4},
    {DSSPEAKER_QUAD, 0x33},     {DSSPEAKER_STEREO, 0x3},        {DSSPEAKER_SURROUND, 0x107},
    {DSSPEAKER_5POINT1, 0x3F},  {DSSPEAKER_7POINT1, 0xFF},      {DSSPEAKER_7POINT1_SURROUND, 0x63F},
    {DSSPEAKER_5POINT1_SURROUND, 0x60F},
};
// A negative sentinel that is reported and read back as the geometry for headphones.
constexpr LONG kGeometryHeadphones = -1;
constexpr LONG kGeometryWide = DSSPEAKER_GEOMETRY_WIDE;

// The DAC node of the filter, or ~0.
ULONG DacNode(pcsim::KsHandle& filter) {
  // The topology answer must fit in 8192 bytes; if the request fails or is too short for a header,
  // there is no DAC node.
  std::vector<uint8_t> answer(8192);
  ULONG returned = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET, answer.data(),
                                  static_cast<ULONG>(answer.size()), &returned)) ||
      returned < sizeof(KSMULTIPLE_ITEM)) {
    return ~0u;
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  // The loop is bounded both by the header's count and by the bytes actually returned, so a short
  // answer is never read past. The index i is the node id.
  for (ULONG i = 0; i < header.Count && sizeof(header) + (i + 1) * sizeof(GUID) <= returned; ++i) {
    GUID type;
    std::memcpy(&type, answer.data() + sizeof(header) + i * sizeof(GUID), sizeof(GUID));
    if (type == KSNODETYPE_DAC) return i;
  }
  return ~0u;
}

// The stereo geometry the driver hears for a stereo or headphone configuration.
LONG GeometryOf(DWORD config) {
  // Headphones give -1, a stereo configuration with no geometry bits gives the wide geometry, and
  // any other configuration gives its own geometry bits.
  if (DSSPEAKER_CONFIG(config) == DSSPEAKER_HEADPHONE) return kGeometryHeadphones;
  return DSSPEAKER_GEOMETRY(config) != 0 ? static_cast<LONG>(DSSPEAKER_GEOMETRY(config)) : kGeometryWide;
}

}  // namespace

bool SpeakerConfigReachesDriver() { return w32sim::CurrentWindowsVersion() == w32sim::WindowsVersion::XP; }

// The geometry bits are stripped before the lookup, and a configuration not in the table gives 0.
DWORD ChannelMaskOf(DWORD config) {
  for (const SpeakerRow& row : kSpeakers) {
    if (row.config == DSSPEAKER_CONFIG(config)) return row.mask;
  }
  return 0;
}

// This fails if the filter won't open, if there is no DAC node, if the mask is 0 (direct-out or
// unknown), or if the channel set fails. The geometry set that follows has its result ignored, so
// a geometry failure still returns true.
bool SendSpeakerConfig(const std::u16string& filterLink, DWORD config) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilter(filterLink, &status);
  if (!filter) return false;
  const ULONG dac = DacNode(*filter);
  const DWORD kind = DSSPEAKER_CONFIG(config);
  LONG mask = static_cast<LONG>(ChannelMaskOf(config));
  if (dac == ~0u || mask == 0) return false;
  if (!NT_SUCCESS(filter->NodeProperty(dac, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET,
                                       &mask, sizeof(mask)))) {
    return false;
  }
  if (kind == DSSPEAKER_HEADPHONE || kind == DSSPEAKER_STEREO) {
    LONG geometry = GeometryOf(config);
    filter->NodeProperty(dac, KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, KSPROPERTY_TYPE_SET,
                         &geometry, sizeof(geometry));
  }
  return true;
}

// Any failure to open the filter, find the DAC, or read the mask returns fallback unchanged.
DWORD ReadSpeakerConfig(const std::u16string& filterLink, DWORD fallback) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilter(filterLink, &status);
  if (!filter) return fallback;
  const ULONG dac = DacNode(*filter);
  LONG mask = 0;
  if (dac == ~0u || !NT_SUCCESS(filter->NodeProperty(dac, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                                     KSPROPERTY_TYPE_GET, &mask, sizeof(mask)))) {
    return fallback;
  }
  // Mask 0x3 is shared by headphones and stereo, so the geometry decides. If reading the geometry
  // fails, it stays 0, matches neither -1 nor any GeometryOf result, and ends as plain
  // DSSPEAKER_STEREO.
  if (mask == 0x3) {
    LONG geometry = 0;
    filter->NodeProperty(dac, KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, KSPROPERTY_TYPE_GET,
                         &geometry, sizeof(geometry));
    if (geometry == kGeometryHeadphones) return DSSPEAKER_HEADPHONE;
    // A stereo fallback whose geometry the driver echoes is kept as it is. For example, with a
    // plain stereo fallback, GeometryOf gives wide, so a driver reporting wide returns the
    // fallback.
    if (ChannelMaskOf(fallback) == 0x3 && DSSPEAKER_CONFIG(fallback) == DSSPEAKER_STEREO &&
        geometry == GeometryOf(fallback)) {
      return fallback;
    }
    // Wide and non-positive geometries collapse to plain stereo.
    if (geometry > 0 && geometry != kGeometryWide) return DSSPEAKER_COMBINED(DSSPEAKER_STEREO, geometry);
    return DSSPEAKER_STEREO;
  }
  // Other masks take the first table row with that mask; a mask of 0 gives DSSPEAKER_DIRECTOUT,
  // and a mask not in the table returns fallback.
  for (const SpeakerRow& row : kSpeakers) {
    if (row.mask == static_cast<DWORD>(mask) && row.config != DSSPEAKER_HEADPHONE) return row.config;
  }
  return fallback;
}

}  // namespace w32::dsound
