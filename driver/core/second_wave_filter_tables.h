// The data of function B's wave filter ("AB_Wave"): one stereo 16-bit PCM
// capture and render pin with their analog bridges, an ADC and a DAC node,
// and the DAC's speaker items. The filter is the same on every device.
#pragma once
#include <portcls.h>

#include "driver/core/second_wave_miniport.h"
#include "driver/core/wave_filter_tables.h"

NTSTATUS SecondSpeakerHandler(PPCPROPERTY_REQUEST Request);

inline constexpr KSDATARANGE_AUDIO kSecondStreamRange =
    AudioRange(KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 16, 44100, 48000);
inline constexpr KSDATARANGE kSecondBridgeRange = BridgeRange();
inline const PKSDATARANGE kSecondStreamRanges[] = {
    const_cast<PKSDATARANGE>(&kSecondStreamRange.DataRange)};
inline const PKSDATARANGE kSecondBridgeRanges[] = {const_cast<PKSDATARANGE>(&kSecondBridgeRange)};

constexpr PCPIN_DESCRIPTOR SecondPin(ULONG instances, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                                     KSPIN_COMMUNICATION communication, const GUID* category, const GUID* name) {
  PCPIN_DESCRIPTOR pin = {};
  pin.MaxGlobalInstanceCount = instances;
  pin.MaxFilterInstanceCount = instances;
  pin.KsPinDescriptor.DataRangesCount = 1;
  pin.KsPinDescriptor.DataRanges = ranges;
  pin.KsPinDescriptor.DataFlow = flow;
  pin.KsPinDescriptor.Communication = communication;
  pin.KsPinDescriptor.Category = category;
  pin.KsPinDescriptor.Name = name;
  return pin;
}

// In pin-id order, which is the kind order.
inline const PCPIN_DESCRIPTOR kSecondWavePins[SecondWavePinCount] = {
    SecondPin(1, kSecondStreamRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE,
              &KSAUDFNAME_RECORDING_CONTROL),
    SecondPin(0, kSecondBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, nullptr),
    SecondPin(1, kSecondStreamRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr),
    SecondPin(0, kSecondBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO, nullptr),
};

// The DAC's speaker items: SET stores, GET answers.
inline constexpr PCPROPERTY_ITEM kSecondDacItems[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
     SecondSpeakerHandler},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
     SecondSpeakerHandler},
};
inline constexpr DEFINE_PCAUTOMATION_TABLE_PROP(kSecondDacAutomation, kSecondDacItems);

inline const PCNODE_DESCRIPTOR kSecondWaveNodes[] = {
    {0, nullptr, &KSNODETYPE_ADC, nullptr},
    {0, &kSecondDacAutomation, &KSNODETYPE_DAC, nullptr},
};

inline constexpr PCCONNECTION_DESCRIPTOR kSecondWaveConnections[] = {
    {PCFILTER_NODE, SecondPinCaptureBridge, SECOND_NODE_ADC, 1},
    {SECOND_NODE_ADC, 0, PCFILTER_NODE, SecondPinCapture},
    {PCFILTER_NODE, SecondPinRender, SECOND_NODE_DAC, 1},
    {SECOND_NODE_DAC, 0, PCFILTER_NODE, SecondPinRenderBridge},
};
