// Chip family R307B: the second HID generation of R307, six 16-bit chip
// registers written by HID output reports. Option byte A (bit 0) tells the
// full variant (8-channel render, surround level pairs, S/PDIF) from the basic
// one (stereo render and a microphone); with option byte B it names the model.
#pragma once
#include "driver/usb/families/capture_pipe_r307b.h"
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/families/level_control_kinds.h"
#include "driver/usb/families/render_pipe_r307b.h"
#include "driver/usb/families/usb_control_kinds.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

#define R307B_POOL_TAG '703R'  // "R307": the family shares the first generation's tag
#define R307B_REGISTERS 6

class CDeviceModelR307B : public CUsbDeviceModel, public IChipRegisterWriter {
 public:
  explicit CDeviceModelR307B(PUNKNOWN OuterUnknown);
  ~CDeviceModelR307B() override;

  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN Muted) override;
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;
  // Code 10: speaker configuration (register 2); 14: the channel map; 0 and 15 as the base.
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const { return m_Registers[Index < R307B_REGISTERS ? Index : 0]; }
  UCHAR GetOptionByte(ULONG Index) const { return m_Options[Index & 1]; }
  BOOLEAN IsFullVariant() const { return (m_Options[0] & 1) != 0; }
  BOOLEAN GetNonPcmState() const { return m_NonPcm; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CRenderPipeR307B* Render() const { return m_pRender; }
  CCapturePipeR307B* Capture() const { return m_pCapture; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

 private:
  enum IndicatorMode { IndicatorNone, IndicatorNormal, IndicatorInverted };

  void ChooseCapability();
  NTSTATUS BuildFeatures();
  void FillFunctionRecord();
  NTSTATUS CreateControls(bool Mono, ULONG LineInOff);
  void SeedRegistry();
  bool ReadSettingIfPresent(PCWSTR Name, ULONG* Value);
  void WriteSetting(PCWSTR Name, ULONG Value);
  void ReleaseStreaming();

  ChipRegister m_Registers[R307B_REGISTERS];
  IndicatorMode m_Indicator;
  UCHAR m_MuteFrontWithHeadphone;
  BOOLEAN m_NonPcm;
  BOOLEAN m_HasCapture;
  UCHAR m_Options[2];  // A (wIndex 9), B (wIndex 8)
  CRefMuteControl* m_pMasterMute;  // node 19, owned by the control list
  CRenderPipeR307B* m_pRender;
  CCapturePipeR307B* m_pCapture;
  CPipeFollowerControl* m_pCaptureLinks[2];  // the capture pipe in nodes 22 and 31's followers, not counted
  IEchoReferenceReader* m_pEchoReader;  // the render pipe's, not counted
  CUsbStream* m_pStreams[USB_STREAM_COUNT];
};

NTSTATUS CreateDeviceModelR307B(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);

// The fixed microphone gain the device keeps while the echo canceller runs,
// converted once from the 16.16 dB registry value: silence 0xF000; else
// -6 .. +33 dB in 1.5 dB steps c from -6 dB: (c - 4) x 0x400 below 0 dB,
// (c - 4) x 0x80 from 0 dB.
USHORT R307BFixedMicGainWord(LONG Gain);
