// A mixer device derived from a topology filter the way the system's
// kernel-mode mixer derives it: each pin leading out of the filter is a
// destination; walking back from it, the nodes up to the first SUM or MUX
// are the destination's controls (a MUX itself becomes its list control),
// and each input of that SUM or MUX leads back to a pin, a source line whose
// controls are the nodes on the way. Node types give the control types.
#pragma once
#include <mmsystem.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/ks_audio_devices.h"
#include "audio/ks_filter.h"

namespace w32::winmm {

struct MixerControlInfo {
  DWORD id = 0;
  DWORD lineId = 0;
  DWORD type = 0;  // MIXERCONTROL_CONTROLTYPE_*
  DWORD flags = 0;
  std::string name;
  ULONG node = 0;
  ULONG property = 0;  // KSPROPERTY_AUDIO_*
  ULONG channels = 1;
  LONG minLevel = 0, maxLevel = 0, step = 1;  // volume range in 1/65536 dB
  std::vector<DWORD> itemLines;  // MUX: the source line of each item
  std::vector<ULONG> itemPins;   // MUX: the node input pin each item selects
};

struct MixerLineInfo {
  DWORD id = 0;
  DWORD destination = 0;
  DWORD source = 0;
  bool isSource = false;
  DWORD componentType = 0;
  DWORD targetType = MIXERLINE_TARGETTYPE_UNDEFINED;
  DWORD channels = 2;
  DWORD connections = 0;
  std::string name;
  std::vector<size_t> controls;  // indexes into MixerModel::controls
};

struct MixerModel {
  KsAudioDevice device;
  std::vector<MixerLineInfo> destinations;
  std::vector<std::vector<MixerLineInfo>> sources;  // per destination
  std::vector<MixerControlInfo> controls;

  const MixerLineInfo* FindLine(DWORD lineId) const;
  const MixerControlInfo* FindControl(DWORD controlId) const;
  const MixerLineInfo* LineOf(const MixerControlInfo& control) const { return FindLine(control.lineId); }
};

// Destination d has line id 0xFFFF0000 | d; its source s has (d << 16) | s.
constexpr DWORD DestinationLineId(DWORD d) { return 0xFFFF0000u | d; }
constexpr DWORD SourceLineId(DWORD d, DWORD s) { return (d << 16) | s; }

// A node property: KSNODEPROPERTY (verb | KSPROPERTY_TYPE_TOPOLOGY) and `instance` after it.
NTSTATUS NodeProperty(w32::audio::KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG verb, void* value,
                      ULONG valueLength, ULONG* returned = nullptr, const void* instance = nullptr,
                      ULONG instanceLength = 0);

// Null when the topology filter cannot be opened or read.
std::shared_ptr<const MixerModel> BuildMixerModel(const KsAudioDevice& device);

}  // namespace w32::winmm
