// The data behind function A's run-time topology filter: the pin table, the
// audio sources with the nodes each one brings, the node names of the driver
// (their display texts come with the installation) and the node automation
// tables. The builder in wave_miniport_topology.cpp walks these tables and
// keeps only what the device has.
#pragma once
#include <portcls.h>

#include "driver/core/topology_node_properties.h"
#include "driver/core/wave_miniport.h"

// ---- The driver's own node and pin names ---------------------------------------------------
DEFINE_GUID(NAME_MONITOR_SWITCH, 0xE23E291E, 0x1B5B, 0x4657, 0xB0, 0x46, 0x01, 0x90, 0x38, 0x3A, 0xBC, 0xA1);
DEFINE_GUID(NAME_AUX_AS_AUX, 0x3A8FE731, 0xDA60, 0x4BD7, 0xAD, 0x6F, 0x7E, 0x16, 0xE4, 0x0C, 0x8A, 0x84);
DEFINE_GUID(NAME_AUX_IN, 0xAF24C5CC, 0xA32D, 0x479F, 0x9F, 0xFB, 0xBF, 0xD0, 0x0E, 0x13, 0x5B, 0xA9);
DEFINE_GUID(NAME_TV_TUNER, 0x32E06BEE, 0xBD20, 0x48B8, 0x95, 0x52, 0xE5, 0x24, 0x0E, 0xAF, 0x05, 0xBC);
DEFINE_GUID(NAME_SOURCE4_PIN, 0x51C53816, 0x3407, 0x4BA0, 0x8B, 0x4D, 0xB4, 0xFC, 0xAD, 0xC6, 0x5A, 0x54);
DEFINE_GUID(NAME_SOURCE6_PIN, 0x3EC8502B, 0x5D89, 0x4D2D, 0xA7, 0x8A, 0xFF, 0x45, 0xCA, 0x18, 0xA3, 0xB7);
DEFINE_GUID(NAME_SPDIF_IN_PIN, 0x5AEA5794, 0xAA8A, 0x4AAF, 0xAB, 0x8B, 0x48, 0x54, 0xC9, 0x7B, 0x5D, 0x90);
DEFINE_GUID(NAME_SPDIF_OUT_PIN, 0x2C42DDBD, 0x85D3, 0x4DAE, 0x94, 0x73, 0x82, 0xFB, 0xAF, 0x51, 0xBC, 0x5B);
DEFINE_GUID(NAME_MIC_AGC, 0x2BC31D6A, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
DEFINE_GUID(NAME_MIC_LOUDNESS, 0x2BC31D6B, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
DEFINE_GUID(NAME_SOURCE5_VOLUME, 0x9B46E708, 0x992A, 0x11D2, 0xAC, 0x4D, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
DEFINE_GUID(NAME_SOURCE5_MUTE, 0x9B46E709, 0x992A, 0x11D2, 0xAC, 0x4D, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
DEFINE_GUID(NAME_SOURCE8_VOLUME, 0x0A8C1A87, 0x42B0, 0x11D2, 0x95, 0xD2, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(NAME_SOURCE8_MUTE, 0x0A8C1A88, 0x42B0, 0x11D2, 0x95, 0xD2, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
DEFINE_GUID(NAME_SPDIF_IN_AGC, 0xD0DF1519, 0x7207, 0x4135, 0x9E, 0xFD, 0x93, 0x40, 0x61, 0x11, 0x3F, 0xFA);
DEFINE_GUID(NAME_SOURCE6_VOLUME, 0x1AD247ED, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
DEFINE_GUID(NAME_SOURCE7_VOLUME, 0x22B0EAFE, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E, 0xFB, 0x68);
DEFINE_GUID(NAME_MASTER_LOUDNESS, 0x914CD0FD, 0x98D9, 0x4C69, 0xA0, 0x21, 0xA5, 0x26, 0x1D, 0xE8, 0x5C, 0x17);

// ---- Control keys ------------------------------------------------------------------------------
// Keys of the nodes the builder names in its own code; the sources' keys are in their rows.
#define KEY_WAVE_CAPTURE_VOLUME 30
#define KEY_MIC_LOUDNESS 15
#define KEY_MIC_AGC 14
#define KEY_SPDIF_IN_MUTE 64
#define KEY_SPDIF_IN_AGC 59
#define KEY_SPDIF_IN_SWITCH 45
#define KEY_SOURCE6_VOLUME 31
#define KEY_SOURCE7_VOLUME 32
#define KEY_RECORD_SELECT 22
#define KEY_MONITOR_SUM 21
#define KEY_MASTER_VOLUME 8
#define KEY_MASTER_MUTE 19
#define KEY_MASTER_LOUDNESS 20
#define KEY_DIGITAL_MUTE 66
#define KEY_DIGITAL_SELECT 67
// Values without a node.
#define KEY_DIGITAL_SWITCH 53
#define KEY_MODE4_SWITCH 57
#define KEY_NODE_SWITCH 65
// Monitor switches 39..45 belong to inputs 1..7 of the selector.
#define KEY_FIRST_MONITOR_SWITCH 39

// Initial values of the controls registered with one (the rest start at 0).
#define INITIAL_RECORD_SELECT 4  // the microphone
#define INITIAL_MIC_SWITCH 1

// Capability switches of the feature lists (HasFeature keys) and controls (HasSecondFeature keys).
#define FEATURE_MIC_LOUDNESS 14
#define FEATURE_SPDIF_IN 13
#define FEATURE_DIGITAL_OUT 12
#define FEATURE_SOURCE6 6
#define FEATURE_SOURCE7 7
#define CONTROL_MIC_AGC 6
#define CONTROL_SPDIF_IN_SWITCH 13
#define CONTROL_MASTER_LOUDNESS 15
#define FUNCTION_FLAG_MODE4_SWITCH 0x40
#define FUNCTION_FLAG_NODE_SWITCH 0x200

// Input codes of the selector (what the node value of key 22 holds).
#define INPUT_LINE 1
#define INPUT_AUX 2
#define INPUT_CD 3
#define INPUT_MIC 4
#define INPUT_SOURCE5 5
#define INPUT_SOURCE8 6
#define INPUT_SPDIF 7
#define INPUT_WAVE 8
#define INPUT_SOURCE6 9
#define INPUT_SOURCE7 10

// ---- Pins ----------------------------------------------------------------------------------------
enum PinCondition { PinIfRender, PinIfCapture, PinIfFeature, PinIfDigitalOut };

struct TopologyPinRow {
  LONG Kind;
  PinCondition Condition;
  ULONG Feature;         // for PinIfFeature
  const GUID* Category;  // kinds 2 and 3 have their category and name chosen by switches
  const GUID* Name;
  KSPIN_DATAFLOW DataFlow;
};

// In pin-id order; a pin whose condition fails takes no id.
inline constexpr TopologyPinRow kTopologyPins[] = {
    {TopologyPinRenderIn, PinIfRender, 0, &KSCATEGORY_AUDIO, nullptr, KSPIN_DATAFLOW_IN},
    {TopologyPinMicrophone, PinIfFeature, 3, &KSNODETYPE_MICROPHONE, nullptr, KSPIN_DATAFLOW_IN},
    {TopologyPinLineIn, PinIfFeature, 0, &KSNODETYPE_LINE_CONNECTOR, &KSAUDFNAME_LINE_IN, KSPIN_DATAFLOW_IN},
    {TopologyPinAux, PinIfFeature, 1, &KSNODETYPE_ANALOG_CONNECTOR, &NAME_AUX_IN, KSPIN_DATAFLOW_IN},
    {TopologyPinCd, PinIfFeature, 2, &KSNODETYPE_CD_PLAYER, nullptr, KSPIN_DATAFLOW_IN},
    {TopologyPinSource4, PinIfFeature, 4, &KSNODETYPE_LINE_CONNECTOR, &NAME_SOURCE4_PIN, KSPIN_DATAFLOW_IN},
    {TopologyPinSource5, PinIfFeature, 5, &KSNODETYPE_ANALOG_CONNECTOR, &NAME_TV_TUNER, KSPIN_DATAFLOW_IN},
    {TopologyPinSource6, PinIfFeature, 6, &KSNODETYPE_ANALOG_CONNECTOR, &NAME_SOURCE6_PIN, KSPIN_DATAFLOW_IN},
    {TopologyPinSource7, PinIfFeature, 7, &KSNODETYPE_ANALOG_CONNECTOR, &KSAUDFNAME_MONO_MIX, KSPIN_DATAFLOW_IN},
    {TopologyPinPhone, PinIfFeature, 8, &KSNODETYPE_PHONE_LINE, nullptr, KSPIN_DATAFLOW_IN},
    {TopologyPinSpdifIn, PinIfFeature, 13, &KSNODETYPE_SPDIF_INTERFACE, &NAME_SPDIF_IN_PIN, KSPIN_DATAFLOW_IN},
    {TopologyPinSpeaker, PinIfRender, 0, &KSNODETYPE_SPEAKER, &KSAUDFNAME_VOLUME_CONTROL, KSPIN_DATAFLOW_OUT},
    {TopologyPinCaptureOut, PinIfCapture, 0, &KSCATEGORY_AUDIO, nullptr, KSPIN_DATAFLOW_OUT},
    {TopologyPinDigitalIn, PinIfDigitalOut, 0, &KSCATEGORY_AUDIO, nullptr, KSPIN_DATAFLOW_IN},
    {TopologyPinSpdifOut, PinIfDigitalOut, 0, &KSNODETYPE_SPDIF_INTERFACE, &NAME_SPDIF_OUT_PIN, KSPIN_DATAFLOW_OUT},
};

// ---- Sources ----------------------------------------------------------------------------------
// What one analog source brings: a monitoring VOLUME/MUTE pair into the
// render mix (when the function renders and the device has the pair's
// control; a pair is only made where it has a path to the speaker), else a
// monitor switch of the driver's own (when the function renders and
// captures), and a capture VOLUME into the selector (with the capture
// control), else a MUTE placeholder there.
#define NO_CONTROL (-1)  // the pair needs no device control
#define NO_KEY ((ULONG)-1)

struct TopologySource {
  LONG PinKind;
  ULONG Feature;
  LONG MonitorControl;  // the control the pair needs, or NO_CONTROL
  ULONG VolumeKey;
  ULONG MuteKey;
  const GUID* VolumeName;
  const GUID* MuteName;
  ULONG SwitchKey;      // NO_KEY: no switch
  LONG CaptureControl;  // NO_CONTROL: not a capture source
  ULONG CaptureVolumeKey;
  ULONG PlaceholderKey;
  const GUID* CaptureName;
  ULONG InputCode;  // 0: not a selector input
};

enum SourceIndex { SourceLine, SourceAux, SourceCd, SourceMic, SourceBeep, SourceVideo, SourcePhone, SourceCount };

// In node order.
inline constexpr TopologySource kTopologySources[SourceCount] = {
    {TopologyPinLineIn, 0, 0, 1, 10, &KSAUDFNAME_LINE_IN_VOLUME, &KSAUDFNAME_LINE_MUTE, 39, 7, 23, 46,
     &KSAUDFNAME_LINE_IN_VOLUME, INPUT_LINE},
    {TopologyPinAux, 1, 1, 2, 11, &KSAUDFNAME_AUX_VOLUME, &KSAUDFNAME_AUX_MUTE, 40, 8, 24, 47, &KSAUDFNAME_AUX_VOLUME,
     INPUT_AUX},
    {TopologyPinCd, 2, 3, 3, 12, &KSAUDFNAME_CD_VOLUME, &KSAUDFNAME_CD_MUTE, 41, 10, 25, 48, &KSAUDFNAME_CD_VOLUME,
     INPUT_CD},
    {TopologyPinMicrophone, 3, 2, 4, 13, &KSAUDFNAME_MIC_VOLUME, &KSAUDFNAME_MIC_MUTE, 42, 9, 26, 49,
     &KSAUDFNAME_MIC_VOLUME, INPUT_MIC},
    {TopologyPinSource4, 4, NO_CONTROL, 5, 16, &KSAUDFNAME_PC_SPEAKER_VOLUME, &KSAUDFNAME_PC_SPEAKER_MUTE, NO_KEY,
     NO_CONTROL, NO_KEY, NO_KEY, nullptr, 0},
    {TopologyPinSource5, 5, 4, 6, 17, &NAME_SOURCE5_VOLUME, &NAME_SOURCE5_MUTE, 43, 11, 27, 50, &NAME_SOURCE5_VOLUME,
     INPUT_SOURCE5},
    {TopologyPinPhone, 8, 5, 7, 18, &NAME_SOURCE8_VOLUME, &NAME_SOURCE8_MUTE, 44, 12, 28, 51, &NAME_SOURCE8_VOLUME,
     INPUT_SOURCE8},
};

// The selector's inputs from the analog sources, in input order.
inline constexpr SourceIndex kSelectorOrder[] = {SourceMic, SourceLine, SourceAux, SourceCd, SourceVideo, SourcePhone};
// Sources whose monitoring pairs feed the render mix, in mix-input order.
inline constexpr SourceIndex kMixOrder[] = {SourceLine, SourceAux,   SourceCd,   SourceMic,
                                            SourceBeep, SourceVideo, SourcePhone};

// ---- Node automation -------------------------------------------------------------------------------
inline constexpr PCPROPERTY_ITEM kVolumeItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, TopologyVolumeHandler}};
inline constexpr PCPROPERTY_ITEM kMuteItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, TopologySwitchHandler}};
inline constexpr PCPROPERTY_ITEM kLoudnessItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, TopologySwitchHandler}};
inline constexpr PCPROPERTY_ITEM kAgcItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT,
     TopologySwitchHandler}};
// The selector has no basic support.
inline constexpr PCPROPERTY_ITEM kMuxItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, TopologyMuxHandler}};

inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kVolumeAutomation, kVolumeItems);
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kMuteAutomation, kMuteItems);
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kLoudnessAutomation, kLoudnessItems);
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kAgcAutomation, kAgcItems);
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kMuxAutomation, kMuxItems);
