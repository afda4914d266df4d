// The capture pipe of family R307B: stereo 16-bit packets copied as they come,
// with the microphone's one channel duplicated into the other
// ("SetMicMonoMode"), the echo reference read into each packet in place
// (mode 1: the reference in each frame's first sample; mode 2: mixed in with
// the monitor level's gains), and the device's rate followed from the packet
// sizes while the S/PDIF input is selected. It follows the input selector
// (node 22) and the monitor level (node 31).
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/level_control_kinds.h"

class CCapturePipeR307B : public CCapturePipe, public IControlFollower {
 public:
  // `FunctionFlags` is function 0's flags word (bit 2: echo cancellation).
  CCapturePipeR307B(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber, ULONG FunctionFlags);
  ~CCapturePipeR307B() override;

  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
  void FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) override;

  LONG GetReadMode() const { return m_ReadMode; }
  BOOLEAN IsProcessorEnabled() const { return m_ProcessorEnabled; }
  BOOLEAN HasStreamProcessor() const { return m_pStreamProcessor != nullptr; }
  SHORT GetMonitorGain(ULONG Channel) const { return m_MonitorGain[Channel & 1]; }
  ULONG GetMonoMode() const { return m_MonoMode; }
  ULONG GetRateChanges() const { return m_RateChanges; }

 private:
  // The S/PDIF input's rate from the transfer's packet sizes.
  void FollowInputRate(ULONG Packets, ULONG Bytes);

  ULONG m_FunctionFlags;
  ULONG m_MonoMode;
  volatile LONG m_ReadMode;
  volatile BOOLEAN m_ProcessorEnabled;
  volatile LONG m_Selector;
  volatile LONG m_MonitorLevel[2];
  volatile SHORT m_MonitorGain[2];
  volatile LONG m_ChangeCountdown;
  volatile ULONG m_RateChanges;
};
