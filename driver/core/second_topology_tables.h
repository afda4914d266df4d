// The data behind function B's topology filter ("AB_Topology"): its sources
// with the pin and the nodes each one brings, and the node automation tables
// of its volume, mute, monitor and selector nodes. BuildSecondTopology walks
// the sources and keeps those the device model reports for function 1.
#pragma once
#include <portcls.h>

#include "driver/core/second_wave_miniport.h"
#include "driver/core/topology_filter_tables.h"

NTSTATUS HandleSecondVolume(PPCPROPERTY_REQUEST Request);
NTSTATUS HandleSecondMute(PPCPROPERTY_REQUEST Request);
NTSTATUS HandleSecondSelector(PPCPROPERTY_REQUEST Request);
NTSTATUS HandleCpuResources(PPCPROPERTY_REQUEST Request);

// Control keys function B's builder and handlers name.
#define SECOND_KEY_WAVE_VOLUME 0
#define SECOND_KEY_WAVE_MUTE 9
#define SECOND_KEY_MASTER_VOLUME 8
#define SECOND_KEY_MASTER_MUTE 19
#define SECOND_KEY_SUM 21
#define SECOND_KEY_SELECTOR 22
#define SECOND_KEY_SPDIF_MUTE 64
#define SECOND_KEY_SPDIF_MONITOR 59
#define SECOND_KEY_DIGITAL_MUTE 66
#define SECOND_KEY_DIGITAL_SELECT 67
#define SECOND_KEY_SOURCE6_RECORD 31
#define SECOND_SELECTOR_INITIAL 4
#define SECOND_SELECTOR_SPDIF 7
// The S/PDIF input and the digital path are sources 13 and 12.
#define SECOND_SOURCE_SPDIF_IN 13
#define SECOND_SOURCE_DIGITAL 12

#define SECOND_NO_KEY ((ULONG)-1)
#define SECOND_MIXER_ALWAYS (-2)  // the source always reaches the playback mix
#define SECOND_MIXER_NONE (-1)    // never

struct SecondSource {
  ULONG Source;  // what HasSource is asked
  LONG PinKind;
  const GUID* Category;
  const GUID* Name;
  LONG MixerIndex;  // what HasMixerPath is asked, or one of the two above
  ULONG VolumeKey;
  ULONG MuteKey;
  const GUID* VolumeName;
  const GUID* MuteName;
  ULONG MonitorKey;  // the switch a source without a mixer path gets
  ULONG RecordKey;
  ULONG SelectorInput;  // 0: not a selector input
};

// The analog sources in pin and node order; sources 6 and 7 only record.
inline constexpr SecondSource kSecondSources[] = {
    {0, TopologyPinLineIn, &KSNODETYPE_LINE_CONNECTOR, &KSAUDFNAME_LINE_IN, 0, 1, 10, &KSAUDFNAME_LINE_IN_VOLUME,
     &KSAUDFNAME_LINE_MUTE, 39, 23, 1},
    {1, TopologyPinAux, &KSNODETYPE_ANALOG_CONNECTOR, &NAME_AUX_IN, 1, 2, 11, &KSAUDFNAME_AUX_VOLUME,
     &KSAUDFNAME_AUX_MUTE, 40, 24, 2},
    {2, TopologyPinCd, &KSNODETYPE_CD_PLAYER, nullptr, 3, 3, 12, &KSAUDFNAME_CD_VOLUME, &KSAUDFNAME_CD_MUTE, 41, 25,
     3},
    {3, TopologyPinMicrophone, &KSNODETYPE_MICROPHONE, nullptr, 2, 4, 13, &KSAUDFNAME_MIC_VOLUME,
     &KSAUDFNAME_MIC_MUTE, 42, 26, 4},
    {4, TopologyPinSource4, &KSNODETYPE_LINE_CONNECTOR, &NAME_SOURCE4_PIN, SECOND_MIXER_ALWAYS, 5, 16,
     &KSAUDFNAME_PC_SPEAKER_VOLUME, &KSAUDFNAME_PC_SPEAKER_MUTE, SECOND_NO_KEY, SECOND_NO_KEY, 0},
    {5, TopologyPinSource5, &KSNODETYPE_ANALOG_CONNECTOR, &NAME_TV_TUNER, 4, 6, 17, &NAME_SOURCE5_VOLUME,
     &NAME_SOURCE5_MUTE, 43, 27, 5},
    {6, TopologyPinSource6, &KSNODETYPE_ANALOG_CONNECTOR, &NAME_SOURCE6_PIN, SECOND_MIXER_NONE, SECOND_NO_KEY,
     SECOND_NO_KEY, &NAME_SOURCE6_VOLUME, nullptr, SECOND_NO_KEY, 31, 9},
    {7, TopologyPinSource7, &KSNODETYPE_ANALOG_CONNECTOR, &KSAUDFNAME_MONO_MIX, SECOND_MIXER_NONE, SECOND_NO_KEY,
     SECOND_NO_KEY, &NAME_SOURCE7_VOLUME, nullptr, SECOND_NO_KEY, 32, 10},
    {8, TopologyPinPhone, &KSNODETYPE_PHONE_LINE, nullptr, 5, 7, 18, &NAME_SOURCE8_VOLUME, &NAME_SOURCE8_MUTE, 44, 28,
     6},
};

// Node values of function B that have no node.
inline constexpr ULONG kSecondNodelessKeys[] = {33, 34, 35};

// ---- Node automation -------------------------------------------------------------------------------
constexpr ULONG kSecondAllVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kSecondCpuVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kSecondGetSet = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;

inline constexpr PCPROPERTY_ITEM kSecondVolumeItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kSecondAllVerbs, HandleSecondVolume},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, kSecondCpuVerbs, HandleCpuResources}};
inline constexpr PCPROPERTY_ITEM kSecondMuteItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, kSecondAllVerbs, HandleSecondMute},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, kSecondCpuVerbs, HandleCpuResources}};
inline constexpr PCPROPERTY_ITEM kSecondMonitorItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, kSecondGetSet, HandleSecondMute},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, kSecondGetSet, HandleSecondMute},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, kSecondCpuVerbs, HandleCpuResources}};
inline constexpr PCPROPERTY_ITEM kSecondSelectorItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, kSecondGetSet, HandleSecondSelector},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, kSecondCpuVerbs, HandleCpuResources}};

// The port answers the volume nodes' control-change event; the volume
// handler generates it when a SET changed the node's value.
inline constexpr PCEVENT_ITEM kSecondVolumeEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, nullptr}};

inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(kSecondVolumeAutomation, kSecondVolumeItems,
                                                      kSecondVolumeEvents);
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kSecondMuteAutomation, kSecondMuteItems);
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kSecondMonitorAutomation, kSecondMonitorItems);
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kSecondSelectorAutomation, kSecondSelectorItems);
