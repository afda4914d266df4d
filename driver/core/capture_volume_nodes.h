// The capture host's node objects: each follows node values of the topology
// (as their listener) and drives one of the host's stream filters: the input
// volume (levels of the selected input), the monitor volume (level, mute and
// attenuation of the monitor path) and the DC blocker (off for the digital
// and loopback inputs).
#pragma once
#include "driver/core/parameter_block.h"

#define CAPTURE_NODE_TAG 'EVAW'  // "WAVE"
#define CAPTURE_INPUT_COUNT 9

// Node-value keys the nodes follow.
#define CAPTURE_KEY_MONITOR_LEVEL 4
#define CAPTURE_KEY_MONITOR_MUTE 13
#define CAPTURE_KEY_SELECTOR 22
#define CAPTURE_KEY_FIRST_INPUT 23
#define CAPTURE_KEY_INPUT7 30
#define CAPTURE_KEY_MONITOR_ATTENUATION 26
// A level above +33 dB cannot be sent; it is sent as silence.
#define CAPTURE_LEVEL_LIMIT 0x210000
#define CAPTURE_LEVEL_SILENCE static_cast<LONG>(0x80000000)

class CInputVolumeNode : public CParameterBlock {
 public:
  // Filter: the input volume filter (referenced).
  explicit CInputVolumeNode(IParameterBlock* Filter);
  ~CInputVolumeNode() override;
  // Set forwards the capture format to the filter; Reset forwards too.
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Value1, PLONG Value2, ULONG Key) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;
  // Marks an input (0..8) present, with its independent-channels flag.
  void SetInput(ULONG Input, BOOLEAN Independent);
  LONG Selection() const { return m_Selection; }

 private:
  void Apply();
  IParameterBlock* m_pFilter;
  LONG m_Selection;
  LONG m_Left[CAPTURE_INPUT_COUNT];
  LONG m_Right[CAPTURE_INPUT_COUNT];
  BOOLEAN m_Present[CAPTURE_INPUT_COUNT];
  BOOLEAN m_Independent[CAPTURE_INPUT_COUNT];
};

class CMonitorVolumeNode : public CParameterBlock {
 public:
  explicit CMonitorVolumeNode(IParameterBlock* Filter);
  ~CMonitorVolumeNode() override;
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Value1, PLONG Value2, ULONG Key) override;
  void SetIndependent(BOOLEAN Independent) { m_Independent = Independent; }
  // What the filter was last sent for a channel (0 left, 1 right).
  LONG SentLevel(ULONG Channel) const { return m_Sent[Channel & 1]; }

 private:
  void Apply();
  IParameterBlock* m_pFilter;
  LONG m_Level[2];
  UCHAR m_Mute[2];
  LONG m_Attenuation[2];
  LONG m_Sent[2];
  BOOLEAN m_Independent;
};

class CDcBlockerNode : public CParameterBlock {
 public:
  explicit CDcBlockerNode(IParameterBlock* Filter);
  ~CDcBlockerNode() override;
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Value1, PLONG Value2, ULONG Key) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;
  BOOLEAN IsEnabled() const { return m_Enabled; }

 private:
  IParameterBlock* m_pFilter;
  LONG m_Selection;
  BOOLEAN m_Enabled;
};
