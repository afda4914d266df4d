// The capture host's node objects.
#include "driver/core/capture_volume_nodes.h"

#include "driver/effects/stream_filters/volume_filter.h"

namespace {

// Selector values at which the DC blocker is switched off. SetValues compares them with the raw
// selector value, not with the 0-based index that CInputVolumeNode::Apply derives from it.
constexpr LONG kDigitalInput = 7;
constexpr LONG kLoopbackInput = 8;

// A null filter sends nothing. The block is cast to CVolumeFilter, so every node built on this
// helper must be given a volume filter. Left and right are passed by address, so the filter reads
// the node's copies.
void SendLevels(IParameterBlock* filter, LONG left, LONG right) {
  if (filter != nullptr) static_cast<CVolumeFilter*>(filter)->SetGains(&left, &right, 0);
}

}  // namespace

// ---- CInputVolumeNode -------------------------------------------------------------------------

CInputVolumeNode::CInputVolumeNode(IParameterBlock* Filter)
    : CParameterBlock(nullptr), m_pFilter(Filter), m_Selection(0), m_Left{}, m_Right{}, m_Present{}, m_Independent{} {
  // The node takes its own reference on the filter and releases it in the destructor, so the
  // caller may drop its reference after construction.
  if (m_pFilter != nullptr) m_pFilter->AddRef();
}

CInputVolumeNode::~CInputVolumeNode() {
  if (m_pFilter != nullptr) m_pFilter->Release();
}

void CInputVolumeNode::SetInput(ULONG Input, BOOLEAN Independent) {
  // Input numbers outside 0..8 are ignored silently. An input never marked here has its level
  // writes dropped in SetValues, except for input 7.
  if (Input >= CAPTURE_INPUT_COUNT) return;
  m_Present[Input] = TRUE;
  m_Independent[Input] = Independent;
}

STDMETHODIMP_(NTSTATUS) CInputVolumeNode::Set(PVOID Buffer, ULONG Size) {
  return m_pFilter != nullptr ? m_pFilter->Set(Buffer, Size) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CInputVolumeNode::Reset() {
  return m_pFilter != nullptr ? m_pFilter->Reset() : STATUS_UNSUCCESSFUL;
}

// Keys 23..31 map to inputs 0..8; for example, key 25 sets input 2. The selector key stores the
// selection. Any other key fails without calling Apply.
STDMETHODIMP_(NTSTATUS) CInputVolumeNode::SetValues(PLONG Value1, PLONG Value2, ULONG Key) {
  if (Key == CAPTURE_KEY_SELECTOR) {
    if (Value1 != nullptr) m_Selection = *Value1;
  } else if (Key >= CAPTURE_KEY_FIRST_INPUT && Key < CAPTURE_KEY_FIRST_INPUT + CAPTURE_INPUT_COUNT) {
    const ULONG input = Key - CAPTURE_KEY_FIRST_INPUT;
    // Input 7's level has no presence check: its control is not a topology input.
    const bool checked = Key != CAPTURE_KEY_INPUT7;
    // A write to an absent input reports success but stores nothing and resends nothing.
    if (checked && !m_Present[input]) return STATUS_SUCCESS;
    if (Value1 != nullptr) {
      m_Left[input] = *Value1;
      // When an input's channels are linked, Value1 sets both channels, and a non-null Value2
      // still overrides the right one afterwards. Input 7 never copies Value1 to its right
      // channel.
      if (checked && !m_Independent[input]) m_Right[input] = *Value1;
    }
    if (Value2 != nullptr) m_Right[input] = *Value2;
  } else {
    return STATUS_UNSUCCESSFUL;
  }
  Apply();
  return STATUS_SUCCESS;
}

// Only the selected input's levels reach the filter. A write to another input is stored, and the
// current selection's unchanged levels are sent again.
void CInputVolumeNode::Apply() {
  // The selection counts inputs from 1.
  const LONG input = m_Selection - 1;
  // The initial selection of 0 gives input -1, so nothing is sent until a selector value arrives.
  // Selection 3 sends the levels of input 2.
  if (input < 0 || input >= CAPTURE_INPUT_COUNT) return;
  SendLevels(m_pFilter, m_Left[input], m_Right[input]);
}

// ---- CMonitorVolumeNode -----------------------------------------------------------------------

CMonitorVolumeNode::CMonitorVolumeNode(IParameterBlock* Filter)
    : CParameterBlock(nullptr),
      m_pFilter(Filter),
      m_Level{},
      m_Mute{},
      m_Attenuation{},
      m_Sent{},
      m_Independent(FALSE) {
  if (m_pFilter != nullptr) m_pFilter->AddRef();
}

CMonitorVolumeNode::~CMonitorVolumeNode() {
  if (m_pFilter != nullptr) m_pFilter->Release();
}

STDMETHODIMP_(NTSTATUS) CMonitorVolumeNode::Set(PVOID Buffer, ULONG Size) {
  return m_pFilter != nullptr ? m_pFilter->Set(Buffer, Size) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CMonitorVolumeNode::SetValues(PLONG Value1, PLONG Value2, ULONG Key) {
  // Negative attenuation is clamped to 0, so attenuation can lower the level but never raise it.
  auto attenuation = [](LONG v) { return v < 0 ? 0 : v; };
  switch (Key) {
    case CAPTURE_KEY_MONITOR_LEVEL:
      if (Value1 != nullptr) {
        m_Level[0] = *Value1;
        if (!m_Independent) m_Level[1] = *Value1;
      }
      // A level's Value2 counts only when the channels are independent. A mute's Value2 below is
      // taken even when the channels are linked.
      if (Value2 != nullptr && m_Independent) m_Level[1] = *Value2;
      break;
    case CAPTURE_KEY_MONITOR_MUTE:
      if (Value1 != nullptr) {
        m_Mute[0] = static_cast<UCHAR>(*Value1);
        if (!m_Independent) m_Mute[1] = static_cast<UCHAR>(*Value1);
      }
      if (Value2 != nullptr) m_Mute[1] = static_cast<UCHAR>(*Value2);
      break;
    case CAPTURE_KEY_MONITOR_ATTENUATION:
      if (Value1 != nullptr) {
        m_Attenuation[0] = attenuation(*Value1);
        if (!m_Independent) m_Attenuation[1] = attenuation(*Value1);
      }
      if (Value2 != nullptr && m_Independent) m_Attenuation[1] = attenuation(*Value2);
      break;
    default:
      return STATUS_UNSUCCESSFUL;
  }
  Apply();
  return STATUS_SUCCESS;
}

void CMonitorVolumeNode::Apply() {
  for (int c = 0; c < 2; ++c) {
    // The difference is taken in 64 bits so it cannot wrap. For example, level 0x100000 with
    // attenuation 0x30000 sends 0xD0000. Level 0x220000 is above the limit and is sent as silence,
    // as is a silent level minus any positive attenuation.
    const LONGLONG level = static_cast<LONGLONG>(m_Level[c]) - m_Attenuation[c];
    m_Sent[c] = (m_Mute[c] != 0 || level > CAPTURE_LEVEL_LIMIT || level < CAPTURE_LEVEL_SILENCE)
                    ? CAPTURE_LEVEL_SILENCE
                    : static_cast<LONG>(level);
  }
  // m_Sent keeps what was sent, so SentLevel reports the filter's current gains.
  SendLevels(m_pFilter, m_Sent[0], m_Sent[1]);
}

// ---- CDcBlockerNode ---------------------------------------------------------------------------

CDcBlockerNode::CDcBlockerNode(IParameterBlock* Filter)
    : CParameterBlock(nullptr), m_pFilter(Filter), m_Selection(0), m_Enabled(TRUE) {
  if (m_pFilter != nullptr) m_pFilter->AddRef();
}

CDcBlockerNode::~CDcBlockerNode() {
  if (m_pFilter != nullptr) m_pFilter->Release();
}

STDMETHODIMP_(NTSTATUS) CDcBlockerNode::Set(PVOID Buffer, ULONG Size) {
  return m_pFilter != nullptr ? m_pFilter->Set(Buffer, Size) : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CDcBlockerNode::Reset() {
  return m_pFilter != nullptr ? m_pFilter->Reset() : STATUS_UNSUCCESSFUL;
}

// Only the selector key is accepted; Value2 is ignored. A null Value1 changes nothing.
STDMETHODIMP_(NTSTATUS) CDcBlockerNode::SetValues(PLONG Value1, PLONG, ULONG Key) {
  if (Key != CAPTURE_KEY_SELECTOR) return STATUS_UNSUCCESSFUL;
  if (Value1 == nullptr) return STATUS_SUCCESS;
  m_Selection = *Value1;
  // The filter is reset once, on the switch to the digital or loopback input. Selecting either
  // again while the blocker is already off does not reset it a second time. Any other selection
  // re-enables the blocker without a reset.
  if (m_Selection == kDigitalInput || m_Selection == kLoopbackInput) {
    if (m_Enabled) {
      m_Enabled = FALSE;
      Reset();
    }
  } else {
    m_Enabled = TRUE;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CDcBlockerNode::Process(PVOID Buffer, ULONG Frames) {
  // While disabled, the buffer passes through untouched and the call reports success.
  if (!m_Enabled || m_pFilter == nullptr) return STATUS_SUCCESS;
  return m_pFilter->Process(Buffer, Frames);
}
