// Chip family R326: stereo 16-bit render and a mono microphone that the
// capture pipe widens to stereo, optionally with echo cancellation against
// the render pipe's echo reference. Twenty-nine byte-wide chip registers
// behind vendor requests; register 26 names the variant. Devices of model
// 9152 (string descriptor 80) use their own volume curves.
#pragma once
#include "driver/usb/families/capture_pipe_r326.h"
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/families/device_model_9471.h"
#include "driver/usb/families/usb_control_kinds.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

#define R326_POOL_TAG '623R'  // "R326"
#define R326_REGISTERS 29
#define R326_VARIANT_REGISTER 26
#define R326_MODEL_9152 9152

// Register 26 bits.
#define R326_VARIANT_MIC_OUT 0x10
#define R326_VARIANT_ECHO 0x08

// Function-flags bits of R326 beyond render and capture.
#define R326_FUNCTION_ECHO_ON 0x4
#define R326_FUNCTION_ECHO_CAPABLE 0x400
#define R326_FUNCTION_MAKER_DEVICE 0x1000

// Stereo 16-bit at 44.1 or 48 kHz; a refused format may be replaced by 48 kHz stereo.
class CRenderPipeR326 : public CRenderPipe9471 {
 public:
  using CRenderPipe9471::CRenderPipe9471;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
};

class CDeviceModelR326 : public CUsbDeviceModel, public IChipRegisterWriter {
 public:
  explicit CDeviceModelR326(PUNKNOWN OuterUnknown);
  ~CDeviceModelR326() override;

  // Keeps the identity start-device parsed from the hardware id.
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) override;
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN Muted) override;
  STDMETHODIMP_(NTSTATUS) SetModelNumber(ULONG Number) override;
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;

  // Byte registers: values and masks above 0xFF are refused.
  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;
  NTSTATUS ReadChipRegister(ULONG Register, PUCHAR Value);

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const { return m_Registers[Index < R326_REGISTERS ? Index : 0]; }
  BOOLEAN GetNonPcmState() const { return m_NonPcm; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CRenderPipeR326* Render() const { return m_pRender; }
  CCapturePipeR326* Capture() const { return m_pCapture; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

 private:
  enum IndicatorMode { IndicatorNone, IndicatorNormal, IndicatorInverted };

  NTSTATUS BuildFeatures(UCHAR Variant);
  void FillFunctionRecord(UCHAR Variant);
  NTSTATUS CreateControls(UCHAR Variant, bool Model9152);
  void ChooseCapability(UCHAR Variant);
  bool ReadSettingIfPresent(PCWSTR Name, ULONG* Value);
  void ReleaseStreaming();

  ChipRegister m_Registers[R326_REGISTERS];
  HardwareIds m_Ids;
  IndicatorMode m_Indicator;
  BOOLEAN m_NonPcm;
  BOOLEAN m_HasCapture;
  CRefMuteControl* m_pMasterMute;  // node 19, owned by the control list
  CRenderPipeR326* m_pRender;
  CCapturePipeR326* m_pCapture;
  CPipeFollowerControl* m_pCaptureLink;  // the capture pipe in node 22's followers, not counted
  IEchoReferenceReader* m_pEchoReader;  // the render pipe's, not counted
  CUsbStream* m_pStreams[USB_STREAM_COUNT];
};

NTSTATUS CreateDeviceModelR326(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
