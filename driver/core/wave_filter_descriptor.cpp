// The wave filter descriptor of function A, built during the wave Init from
// the device's capabilities, the OS level and the "ControlFlags",
// "PlaybackMax16Bit" and "NoLoopedStreaming" switches: pins with their data
// ranges, nodes, connections, and the pin-kind and node-kind lists through
// which the rest of the miniport finds a pin or a node.
#include <portcls.h>

#include "driver/core/registry_settings.h"
#include "driver/core/wave_filter_tables.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_node_properties.h"

namespace {

// Returns a zero-filled table from paged pool under WAVE_OBJECT_TAG, or null when the pool cannot
// supply it. The builders allocate the full WAVE_MAX_* size, so entries past the counts they fill
// stay zero.
template <class T>
T* AllocateTable(ULONG count) {
  const SIZE_T bytes = sizeof(T) * count;
  auto* table = static_cast<T*>(ExAllocatePoolWithTag(PagedPool, bytes, WAVE_OBJECT_TAG));
  // Zeroing here lets each builder set only the fields it cares about. PCFILTER_DESCRIPTOR fields
  // left unset read as null or 0.
  if (table != nullptr) RtlZeroMemory(table, bytes);
  return table;
}

// The highest rate of the first listed bit that is set, or `fallback`.
ULONG HighestListed(ULONG word, const RateBit* bits, size_t count, ULONG fallback) {
  // The order of `bits` decides the result, not the sizes of the rates. With kCaptureRateBits and
  // a word of 0x30, 0x20 is the first set bit listed, so the result is 48000 even though 0x10 is
  // also set.
  for (size_t i = 0; i < count; ++i) {
    if (word & bits[i].Bit) return bits[i].Rate;
  }
  // Reached when the word has none of the listed bits, for example a word of 0. The caller passes
  // the stored table value, so the range keeps its original bound.
  return fallback;
}

// Maps exactly one bit to its digital rate. A bit that kDigitalRateBits does not list, such as 0x1
// or 0x20, gives DIGITAL_RATE_DEFAULT (48000).
ULONG DigitalRateOfBit(ULONG bit) {
  for (const RateBit& b : kDigitalRateBits) {
    if (b.Bit == bit) return b.Rate;
  }
  return DIGITAL_RATE_DEFAULT;
}

}  // namespace

// Frees the kind lists and the four tables, and nulls each pointer. It is therefore harmless to
// call again, which happens when a failed Init has already freed them and the destructor calls it
// later.
void CWaveMiniport::FreeWaveDescriptors() {
  FreeKindList(&m_pWavePinList, KIND_LIST_WAVE_TAG);
  FreeKindList(&m_pWaveNodeList, KIND_LIST_WAVE_TAG);
  // Takes the pointer by reference so that the member itself is reset to null, not a copy of it.
  auto free = [](auto*& table) {
    if (table != nullptr) ExFreePoolWithTag(table, WAVE_OBJECT_TAG);
    table = nullptr;
  };
  free(m_pWaveConnections);
  free(m_pWaveNodes);
  free(m_pWavePins);
  free(m_pWaveDescriptor);
}

// Allocates the filter descriptor, then fills pins, nodes and connections in that order.
// Connections look up pin and node indices through the kind lists that the first two steps filled.
// Any failure frees everything built so far.
NTSTATUS CWaveMiniport::BuildWaveDescriptors() {
  const ULONG flags = m_FunctionInfo.Words[0];

  // Allocated first so that a failure in a later builder has a descriptor for FreeWaveDescriptors
  // to free.
  m_pWaveDescriptor = AllocateTable<PCFILTER_DESCRIPTOR>(1);
  if (m_pWaveDescriptor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const ULONG controlFlags = ReadSetting(u"ControlFlags", 0);
  // Keeps bits 0 to 2 of the ControlFlags setting as separate switches. For example, 0x5 gives
  // [0]=1, [1]=0, [2]=1. Bit 0 drops the 3D effects node, bit 1 selects the simple layouts, and
  // Init reads bit 2 later to skip the speaker layout interface.
  for (ULONG bit = 0; bit < 3; ++bit) m_ControlFlags[bit] = (controlFlags >> bit) & 1;
  // A capturing device without the microphone array starts on speaker configuration 20.
  if ((flags & 0x2) && !(flags & 0x10)) m_SpeakerConfig = 20;

  // Must run before BuildWavePins, which widens these per-miniport copies and points the pins at
  // them.
  PrepareWaveRanges();
  ULONG pinCount = 0;
  ULONG nodeCount = 0;
  ULONG connectionCount = 0;
  NTSTATUS status = BuildWavePins(&pinCount);
  if (NT_SUCCESS(status)) status = BuildWaveNodes(&nodeCount);
  if (NT_SUCCESS(status)) status = ConnectWaveNodes(&connectionCount);
  // A builder stops at its first failed kind-list entry. The partial tables are released here, and
  // the descriptor pointer is left null.
  if (!NT_SUCCESS(status)) {
    FreeWaveDescriptors();
    return status;
  }

  // Filled only after all three builders succeed, so the counts match the entries actually
  // written.
  PCFILTER_DESCRIPTOR& d = *m_pWaveDescriptor;
  d.Version = 0;
  d.AutomationTable = nullptr;
  d.PinSize = sizeof(PCPIN_DESCRIPTOR);
  d.PinCount = pinCount;
  d.Pins = m_pWavePins;
  d.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  d.NodeCount = nodeCount;
  d.Nodes = m_pWaveNodes;
  d.ConnectionCount = connectionCount;
  d.Connections = m_pWaveConnections;
  d.CategoryCount = 0;
  d.Categories = nullptr;
  return STATUS_SUCCESS;
}

// This miniport's ranges, from the stored tables and the device. Copies of
// its own, not the driver-wide tables: a second device of another family
// would otherwise rewrite the ranges this device's pins point at.
void CWaveMiniport::PrepareWaveRanges() {
  for (ULONG i = 0; i < 2; ++i) {
    m_CaptureRanges[i] = kCaptureRanges[i];
    m_RenderRanges[i] = kRenderRanges[i];
    // The pins keep pointers to these members, so the miniport object must outlive the filter
    // descriptor.
    m_CaptureRangePointers[i] = &m_CaptureRanges[i].DataRange;
    m_RenderRangePointers[i] = &m_RenderRanges[i].DataRange;
  }
  for (ULONG i = 0; i < 3; ++i) {
    m_DigitalRanges[i] = kDigitalRanges[i];
    m_DigitalRangePointers[i] = &m_DigitalRanges[i].DataRange;
  }
  // Each bridge pin gets its own copy and its own pointer member, because
  // KsPinDescriptor.DataRanges needs an array of range pointers.
  m_BridgeRange = BridgeRange();
  m_DigitalBridgeRange = BridgeRange();
  m_BridgeRangePointer = &m_BridgeRange;
  m_DigitalBridgeRangePointer = &m_DigitalBridgeRange;
}

// The pins the function's flags ask for, each with its ranges.
NTSTATUS CWaveMiniport::BuildWavePins(ULONG* count) {
  const ULONG flags = m_FunctionInfo.Words[0];
  const bool render = (flags & FUNCTION_FLAG_RENDER) != 0;
  const bool capture = (flags & FUNCTION_FLAG_CAPTURE) != 0;
  // The digital pin exists only on render devices whose Init found digital output usable, that is,
  // with m_NoDigitalOutput false.
  const bool digital = render && !m_NoDigitalOutput;
  const LONG osLevel = OsLevelProbe();
  // OS level 6 or ControlFlags bit 1 makes the render pin reuse the capture ranges. OS level 1
  // alone does not select this, although BuildWaveNodes treats level 1 as simple.
  const bool simplePins = osLevel == 6 || m_ControlFlags[1];
  m_pWavePins = AllocateTable<PCPIN_DESCRIPTOR>(WAVE_MAX_PINS);
  if (m_pWavePins == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG& pinCount = *count;
  pinCount = 0;
  NTSTATUS status = STATUS_SUCCESS;
  // Fills the next pin slot and records its kind against its index. After the first failure it
  // does nothing, so a single status check at the end covers every call.
  auto addPin = [&](LONG kind, ULONG instances, ULONG rangeCount, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                    KSPIN_COMMUNICATION communication, const GUID* category, const GUID* name) {
    if (!NT_SUCCESS(status)) return;
    PCPIN_DESCRIPTOR& pin = m_pWavePins[pinCount];
    pin.MaxGlobalInstanceCount = instances;
    pin.MaxFilterInstanceCount = instances;
    pin.MinFilterInstanceCount = 0;
    pin.AutomationTable = nullptr;
    pin.KsPinDescriptor.DataRangesCount = rangeCount;
    pin.KsPinDescriptor.DataRanges = ranges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = communication;
    pin.KsPinDescriptor.Category = category;
    pin.KsPinDescriptor.Name = name;
    // The index is taken before the increment, so the kind list maps each kind to the slot just
    // filled.
    status = AddKindEntry(&m_pWavePinList, pinCount++, kind);
  };

  if (capture) {
    // Both capture ranges get the same widened maximum. The minimum stays at the stored 44100 and
    // 16 bits.
    const ULONG maxRate = HighestListed(m_FunctionInfo.Words[FUNCTION_WORD_CAPTURE_RATES], kCaptureRateBits,
                                        ARRAYSIZE(kCaptureRateBits), kCaptureRanges[0].MaximumSampleFrequency);
    // A device that names no width keeps the stored 16 bits: the range must not end below its start.
    const ULONG maxBits = HighestListed(m_FunctionInfo.Words[FUNCTION_WORD_CAPTURE_WIDTHS], kCaptureWidthBits,
                                        ARRAYSIZE(kCaptureWidthBits), kCaptureRanges[0].MaximumBitsPerSample);
    for (KSDATARANGE_AUDIO& range : m_CaptureRanges) {
      range.MaximumSampleFrequency = maxRate;
      range.MaximumBitsPerSample = maxBits;
    }
    // Capture pin: one instance at a time, data flowing out to the client.
    addPin(WavePinCapture, 1, 2, m_CaptureRangePointers, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE,
           &KSAUDFNAME_RECORDING_CONTROL);
    // Bridge pins take 0 instances: they stand for the analog connection to the topology filter
    // and are never instantiated.
    addPin(WavePinCaptureBridge, 0, 1, &m_BridgeRangePointer, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE,
           &KSCATEGORY_AUDIO, nullptr);
  }
  if (render) {
    // These are read only for render devices. Exactly 1 caps the render width at 16 bits; any
    // other value keeps the stored 24.
    m_PlaybackMax16Bit = ReadSetting(u"PlaybackMax16Bit", 0);
    m_NoLoopedStreaming = ReadSetting(u"NoLoopedStreaming", 0);
    for (KSDATARANGE_AUDIO& range : m_RenderRanges) {
      if (m_PlaybackMax16Bit == 1) range.MaximumBitsPerSample = 16;
      // Set from the channel count that Init settled on (6 or 8) before it builds the descriptors.
      range.MaximumChannels = m_MaxOutputChannels;
    }
    if (simplePins) {
      // The capture ranges as the capture pin above widened them.
      addPin(WavePinRender, WAVE_RENDER_INSTANCES, 2, m_CaptureRangePointers, KSPIN_DATAFLOW_IN,
             KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr);
    } else {
      // OS level 1 allows WAVE_RENDER_INSTANCES_LEVEL1 (1) render instances. NewStream also
      // refuses a second render stream there.
      addPin(WavePinRender, osLevel == 1 ? WAVE_RENDER_INSTANCES_LEVEL1 : WAVE_RENDER_INSTANCES, 2,
             m_RenderRangePointers, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr);
    }
    addPin(WavePinRenderBridge, 0, 1, &m_BridgeRangePointer, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE,
           &KSCATEGORY_AUDIO, nullptr);
  }
  if (digital) {
    // The set bits' rates give the range, whichever order the bits' rates come in.
    const ULONG word = m_FunctionInfo.Words[FUNCTION_WORD_DIGITAL_RATES];
    // With no set bit, both bounds stay at 48000. Bits 0x10 and 0x40 give 44100 to 96000. A lone
    // 0x1 gives 48000 to 48000.
    ULONG minRate = DIGITAL_RATE_DEFAULT;
    ULONG maxRate = DIGITAL_RATE_DEFAULT;
    bool any = false;
    // Walks bits 0x1 to 0x80, eight in all, lowest first.
    for (ULONG bit = 1; bit <= 0x80; bit <<= 1) {
      if (!(word & bit)) continue;
      const ULONG rate = DigitalRateOfBit(bit);
      // The first set bit seeds both bounds through `any`. Later bits only widen them.
      minRate = any && minRate < rate ? minRate : rate;
      maxRate = any && maxRate > rate ? maxRate : rate;
      any = true;
    }
    // All three digital ranges (PCM and both compressed forms) share one rate span.
    for (KSDATARANGE_AUDIO& range : m_DigitalRanges) {
      range.MinimumSampleFrequency = minRate;
      range.MaximumSampleFrequency = maxRate;
    }
    addPin(WavePinDigital, 1, 3, m_DigitalRangePointers, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO,
           nullptr);
    addPin(WavePinDigitalBridge, 0, 1, &m_DigitalBridgeRangePointer, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE,
           &KSCATEGORY_AUDIO, nullptr);
  }
  return status;
}

// The nodes behind the pins (a reduced chain on the simple layouts).
NTSTATUS CWaveMiniport::BuildWaveNodes(ULONG* count) {
  // Decides render, capture and digital the same way BuildWavePins does, so every pin has the
  // nodes its connections expect.
  const ULONG flags = m_FunctionInfo.Words[0];
  const bool render = (flags & FUNCTION_FLAG_RENDER) != 0;
  const bool capture = (flags & FUNCTION_FLAG_CAPTURE) != 0;
  const bool digital = render && !m_NoDigitalOutput;
  const LONG osLevel = OsLevelProbe();
  // The simple chain is used for OS level 6 or 1, or ControlFlags bit 1. It keeps only the DAC on
  // the render side.
  const bool simpleNodes = osLevel == 6 || osLevel == 1 || m_ControlFlags[1];
  m_pWaveNodes = AllocateTable<PCNODE_DESCRIPTOR>(WAVE_MAX_NODES);
  if (m_pWaveNodes == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG& nodeCount = *count;
  nodeCount = 0;
  NTSTATUS status = STATUS_SUCCESS;
  // `type` binds to a global KSNODETYPE GUID, so the node can keep its address.
  auto addNode = [&](LONG kind, const GUID& type, const GUID* name, const PCAUTOMATION_TABLE* automation) {
    if (!NT_SUCCESS(status)) return;
    PCNODE_DESCRIPTOR& node = m_pWaveNodes[nodeCount];
    node.Flags = 0;
    node.AutomationTable = automation;
    node.Type = &type;
    node.Name = name;
    status = AddKindEntry(&m_pWaveNodeList, nodeCount++, kind);
  };
  if (capture) addNode(WaveNodeAdc, KSNODETYPE_ADC, nullptr, nullptr);
  if (render) {
    if (!simpleNodes) {
      addNode(WaveNodeVolume1, KSNODETYPE_VOLUME, nullptr, &kWaveVolumeAutomation);
      // ControlFlags bit 0 omits the 3D effects node. ConnectWaveNodes detects its absence through
      // the kind list and links Volume1 straight to the supermix.
      if (!m_ControlFlags[0]) addNode(WaveNode3DEffects, KSNODETYPE_3D_EFFECTS, nullptr, &kWave3DEffectsAutomation);
      addNode(WaveNodeSupermix, KSNODETYPE_SUPERMIX, nullptr, nullptr);
      addNode(WaveNodeVolume2, KSNODETYPE_VOLUME, nullptr, &kWaveVolumeAutomation);
      addNode(WaveNodeSrc, KSNODETYPE_SRC, nullptr, &kWaveSrcAutomation);
      // The only node with a name of its own (NAME_WAVE_SUM). Every other node takes the name of
      // its type.
      addNode(WaveNodeSum, KSNODETYPE_SUM, &NAME_WAVE_SUM, nullptr);
    }
    // Every render layout ends in the DAC, which drives the render bridge pin.
    addNode(WaveNodeDac, KSNODETYPE_DAC, nullptr, &kWaveDacAutomation);
  }
  if (digital) addNode(WaveNodeSpdif, KSNODETYPE_SPDIF_INTERFACE, nullptr, nullptr);
  return status;
}

// Connections: node input pin 1, output pin 0.
NTSTATUS CWaveMiniport::ConnectWaveNodes(ULONG* count) {
  // Must repeat the simple-layout decision of BuildWaveNodes exactly. Otherwise nodeId would look
  // for kinds that were never added.
  const ULONG flags = m_FunctionInfo.Words[0];
  const bool render = (flags & FUNCTION_FLAG_RENDER) != 0;
  const bool capture = (flags & FUNCTION_FLAG_CAPTURE) != 0;
  const bool digital = render && !m_NoDigitalOutput;
  const LONG osLevel = OsLevelProbe();
  const bool simpleNodes = osLevel == 6 || osLevel == 1 || m_ControlFlags[1];
  m_pWaveConnections = AllocateTable<PCCONNECTION_DESCRIPTOR>(WAVE_MAX_CONNECTIONS);
  if (m_pWaveConnections == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG& connectionCount = *count;
  connectionCount = 0;
  // Entries past WAVE_MAX_CONNECTIONS are dropped without an error, so the status is always
  // success.
  auto connect = [&](ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin) {
    if (connectionCount >= WAVE_MAX_CONNECTIONS) return;
    m_pWaveConnections[connectionCount++] = {fromNode, fromPin, toNode, toPin};
  };
  // Turns a pin or node kind into the index it got when it was added, through the kind lists.
  auto pinId = [&](LONG kind) { return static_cast<ULONG>(FindKindIndex(m_pWavePinList, kind)); };
  auto nodeId = [&](LONG kind) { return static_cast<ULONG>(FindKindIndex(m_pWaveNodeList, kind)); };
  // Links output pin 0 of one node to input pin 1 of the next.
  auto nodeToNode = [&](LONG from, LONG to) { connect(nodeId(from), 0, nodeId(to), 1); };
  if (capture) {
    // Capture path: bridge pin to ADC input, then ADC output to the capture pin.
    connect(PCFILTER_NODE, pinId(WavePinCaptureBridge), nodeId(WaveNodeAdc), 1);
    connect(nodeId(WaveNodeAdc), 0, PCFILTER_NODE, pinId(WavePinCapture));
  }
  if (render) {
    if (simpleNodes) {
      connect(PCFILTER_NODE, pinId(WavePinRender), nodeId(WaveNodeDac), 1);
    } else {
      connect(PCFILTER_NODE, pinId(WavePinRender), nodeId(WaveNodeVolume1), 1);
      // Tests the node list rather than ControlFlags[0], so the chain follows the nodes that were
      // actually built.
      if (FindKindIndex(m_pWaveNodeList, WaveNode3DEffects) != KIND_NOT_FOUND) {
        nodeToNode(WaveNodeVolume1, WaveNode3DEffects);
        nodeToNode(WaveNode3DEffects, WaveNodeSupermix);
      } else {
        nodeToNode(WaveNodeVolume1, WaveNodeSupermix);
      }
      nodeToNode(WaveNodeSupermix, WaveNodeVolume2);
      nodeToNode(WaveNodeVolume2, WaveNodeSrc);
      nodeToNode(WaveNodeSrc, WaveNodeSum);
      nodeToNode(WaveNodeSum, WaveNodeDac);
    }
    // Shared by both layouts: the DAC always feeds the render bridge pin.
    connect(nodeId(WaveNodeDac), 0, PCFILTER_NODE, pinId(WavePinRenderBridge));
  }
  if (digital) {
    // Digital path: digital pin to S/PDIF interface, then on to the digital bridge pin.
    connect(PCFILTER_NODE, pinId(WavePinDigital), nodeId(WaveNodeSpdif), 1);
    connect(nodeId(WaveNodeSpdif), 0, PCFILTER_NODE, pinId(WavePinDigitalBridge));
  }
  // Always succeeds once the table is allocated. Overflowing connections were dropped inside
  // `connect`.
  return STATUS_SUCCESS;
}
