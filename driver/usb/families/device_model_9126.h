// Chip family 9126: an 8-channel render / stereo capture device whose six
// 16-bit chip registers are written by HID output reports. Four per-pair
// master levels, a microphone boost that raises the monitor and capture
// levels, and a chip model number read from the option byte. The render
// pipe takes the client's 2, 4, 6 or 8 channels as they are, on the
// alternate setting of that width.
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/interleaved_pipes.h"
#include "driver/usb/families/level_control_kinds.h"
#include "driver/usb/render_pipe.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

#define CHIP9126_POOL_TAG '6219'  // "9126"
#define CHIP9126_REGISTERS 6

class CRenderPipe9126 : public CRenderPipe {
 public:
  CRenderPipe9126(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  // 2 channels on setting 2, 4 on 3, 6 on 4, 8 on 1.
  STDMETHODIMP_(NTSTATUS) SelectAlternate() override;
};

class CCapturePipe9126 : public CCapturePipe, public IControlFollower {
 public:
  CCapturePipe9126(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override { return ApplySharedCaptureFormat(Format); }
  // The plain copy; each packet first offered to an enabled processor with node 31's gains.
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
  void FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) override;
  const CCaptureMixFollower& Mix() const { return m_Mix; }

 private:
  CCaptureMixFollower m_Mix;
};

class CDeviceModel9126 : public CUsbDeviceModel, public IChipRegisterWriter {
 public:
  explicit CDeviceModel9126(PUNKNOWN OuterUnknown);
  ~CDeviceModel9126() override;

  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN Muted) override;
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;
  // 10 speaker configuration (register 3), 14 channel map; others as the base.
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const { return m_Registers[Index < CHIP9126_REGISTERS ? Index : 0]; }
  UCHAR GetOptionByte() const { return m_OptionByte; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CRenderPipe9126* Render() const { return m_pRender; }
  CCapturePipe9126* Capture() const { return m_pCapture; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

 private:
  NTSTATUS BuildKeys();
  void BuildConnectorTable();
  NTSTATUS CreateControls();
  CUsbControl* PushControl(CUsbControl* Control);
  void ReleaseStreaming();

  enum IndicatorMode { IndicatorNone, IndicatorNormal, IndicatorInverted };

  ChipRegister m_Registers[CHIP9126_REGISTERS];
  IndicatorMode m_Indicator;
  BOOLEAN m_NonPcm;
  BOOLEAN m_HasCapture;
  UCHAR m_OptionByte;
  CRefMuteControl* m_pMasterMute;  // node 19, owned by the control list
  CRenderPipe9126* m_pRender;
  CCapturePipe9126* m_pCapture;
  CPipeFollowerControl* m_pCaptureLinks[2];  // the capture pipe as follower of nodes 22 and 31
  CUsbStream* m_pStreams[USB_STREAM_COUNT];
};

NTSTATUS CreateDeviceModel9126(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
