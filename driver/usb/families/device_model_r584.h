// Chip family R584: a high-speed USB Audio Class 2.0 device with 8-channel
// render up to 192 kHz and 24 bits and stereo capture at 16 bits or 24 bits
// (delivered to the client as 32-bit samples). Both streaming interfaces run
// on clock-source entities (21 render, 23 capture); it has no chip
// registers: every control is a class request to a unit.
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/interleaved_pipes.h"
#include "driver/usb/families/level_control_kinds.h"
#include "driver/usb/families/pipe_pair_model.h"
#include "driver/usb/render_pipe.h"
#include "driver/usb/usb_stream.h"

#define R584_POOL_TAG '485R'  // "R584"
#define R584_MODEL_NUMBER 7352
#define R584_RENDER_CLOCK 21
#define R584_CAPTURE_CLOCK 23
// The most subranges a RANGE answer is read with.
#define R584_MAX_SUBRANGES 64

class CRenderPipeR584 : public CRenderPipeB {
 public:
  CRenderPipeR584(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  // The family's packet layout is the high-speed one whatever the adapter answers.
  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  // By channels and depth: 2 ch 3 / 4, 4 ch 7 / 8, 6 ch 5 / 6, 8 ch 1 / 2 (16 bits / 24 bits).
  STDMETHODIMP_(NTSTATUS) SelectAlternate() override;
};

class CCapturePipeR584 : public CCapturePipeB, public IControlFollower {
 public:
  CCapturePipeR584(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  STDMETHODIMP_(NTSTATUS) SelectAlternate() override;
  // 16 bits as they come; at 32 bits each 3-byte device sample becomes a
  // 32-bit one with its 24 bits on top.
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
  void FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) override;
  // The function record's word 0, for the microphone's echo path.
  void SetFunctionFlags(ULONG Flags) { m_FunctionFlags = Flags; }
  const CCaptureMixFollower& Mix() const { return m_Mix; }

 private:
  CCaptureMixFollower m_Mix;
  ULONG m_FunctionFlags;
};

class CDeviceModelR584 : public CPipePairModel<CRenderPipeR584, CCapturePipeR584> {
 public:
  explicit CDeviceModelR584(PUNKNOWN OuterUnknown);
  ~CDeviceModelR584() override;

  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN, LONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  // 10 succeeds without action; 14 the channel map; others as the base.
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  // ---- Diagnostics (tests, debug output) ----
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }

 private:
  NTSTATUS BuildKeys();
  void BuildConnectorTable();
  NTSTATUS CreateControls();
  // Reads a unit's volume RANGE of channel 1 and discards it (the device expects the probe).
  void ProbeRange(UCHAR Unit);
  void ReleaseStreaming();

  ChipRegister m_Registers[2];
  CPipeFollowerControl* m_pCaptureLinks[2];  // the capture pipe as follower of nodes 22 and 31
};

NTSTATUS CreateDeviceModelR584(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
