// The property handlers of function A's wave filter nodes: the volume,
// sample-rate and DAC nodes' standard audio properties, and the 3D effects
// node's DirectSound 3D, EAX, I3DL2, ZoomFX, voice-manager and engine sets,
// which go on to the wave stream the request names (and from it to its voice).
#pragma once
#include <portcls.h>

DEFINE_GUID(KSPROPSETID_DirectSound3DBuffer, 0x437B3411, 0xD060, 0x11D0, 0x85, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3);
DEFINE_GUID(KSPROPSETID_DirectSound3DListener, 0x437B3414, 0xD060, 0x11D0, 0x85, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0xBA,
            0xF3);
DEFINE_GUID(KSPROPSETID_AcceptSet, 0x45FFAAA1, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(PROPSETID_I3DL2Listener, 0xDA0F0520, 0x300A, 0x11D3, 0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11);
DEFINE_GUID(PROPSETID_I3DL2Buffer, 0xDA0F0521, 0x300A, 0x11D3, 0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11);
DEFINE_GUID(PROPSETID_ZoomFXBuffer, 0xCD5368E0, 0x3450, 0x11D3, 0x8B, 0x6E, 0x00, 0x10, 0x5A, 0x9B, 0x7B, 0xBC);

// Filter-level volume limits, 16.16 dB.
#define WAVE_VOLUME_MAX 0
#define WAVE_VOLUME_MIN ((LONG)0xFFC00000)  // -64 dB
#define WAVE_VOLUME_STEP 0x10000
#define WAVE_VOLUME_CHANNELS 8
// Basic-support answer sizes of the volume nodes: flags, description, description with ranges.
#define WAVE_VOLUME_SUPPORT_FULL 184
// The speaker geometry that means headphones.
#define SPEAKER_GEOMETRY_HEADPHONES ((ULONG)-1)

NTSTATUS HandleVolumeLevel(PPCPROPERTY_REQUEST Request);
NTSTATUS HandleSamplingRate(PPCPROPERTY_REQUEST Request);
NTSTATUS HandleSpeakerConfig(PPCPROPERTY_REQUEST Request);
NTSTATUS HandleAccept(PPCPROPERTY_REQUEST Request);
NTSTATUS Route3DBuffer(PPCPROPERTY_REQUEST Request);
NTSTATUS Route3DListener(PPCPROPERTY_REQUEST Request);
NTSTATUS RouteStreamProperty(PPCPROPERTY_REQUEST Request);

// The speaker-configuration code of a Windows channel mask, for the device flags.
ULONG SpeakerCodeOfChannelMask(ULONG Mask, ULONG DeviceFlags);

// The nodes' automation tables (wave_node_tables.cpp).
extern const PCAUTOMATION_TABLE kWaveVolumeAutomation;
extern const PCAUTOMATION_TABLE kWaveSrcAutomation;
extern const PCAUTOMATION_TABLE kWaveDacAutomation;
extern const PCAUTOMATION_TABLE kWave3DEffectsAutomation;
