// The streaming side of chip family 9112: a stereo 16-bit render pipe at 8,
// 44.1 or 48 kHz, and a capture pipe whose copy feeds the echo processor in
// the mode the input selector set, keeps a delayed copy beside the processed
// one (mode 3), mends model 4851's channel order and follows the rate of an
// S/PDIF input from the packet sizes.
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/device_model_9471.h"
#include "driver/usb/families/level_control_kinds.h"

#define CHIP9112_POOL_TAG '2119'  // "9112"

// Stream-processor modes the input selection sets.
#define CAPTURE_PROCESSOR_NONE 0
#define CAPTURE_PROCESSOR_ECHO 1    // the chip's echo canceller
#define CAPTURE_PROCESSOR_MIX 2
#define CAPTURE_PROCESSOR_SHADOW 3  // echo cancelling in software: data one 10 ms span ahead, reference at W

// The render pipe takes 9471's stereo format rules with the 9112's rates.
class CRenderPipe9112 : public CRenderPipe9471 {
 public:
  using CRenderPipe9471::CRenderPipe9471;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
};

class CCapturePipe9112 : public CCapturePipe, public IControlFollower {
 public:
  CCapturePipe9112(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  // Function 0's record and the chip model the copy needs; before Init.
  void SetDeviceModel(const DeviceFunctionInfo& Record, ULONG ModelNumber);

  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;

  // Nodes 22 (input selector) and 65 (start switch).
  void FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) override;

  LONG GetSelectedInput() const { return m_SelectedInput; }
  ULONG GetProcessorMode() const { return m_ProcessorMode; }
  BOOLEAN IsProcessorEnabled() const { return m_ProcessorEnabled; }
  BOOLEAN GetStartSwitch() const { return m_StartSwitch; }
  ULONG GetRateChanges() const { return m_RateChanges; }

 private:
  void CopyWithWrap(PUCHAR Ring, ULONG At, const UCHAR* Data, ULONG Bytes);
  // Channel 2's sample over channel 1's in every stereo frame of [At, At + Bytes).
  void UpperHalfFix(ULONG At, ULONG Bytes);
  void DetectInputRate(ULONG Packets, ULONG Bytes);

  DeviceFunctionInfo m_Record;
  ULONG m_ModelNumber;
  volatile LONG m_SelectedInput;
  volatile BOOLEAN m_StartSwitch;
  volatile BOOLEAN m_ProcessorEnabled;
  volatile ULONG m_ProcessorMode;
  volatile LONG m_ChangeCountdown;
  volatile ULONG m_RateChanges;
};
