// Chip family R307: an 8-channel 16-bit render / stereo capture device whose
// chip keeps four 16-bit registers written by HID output reports. Its render
// pipe spreads 2, 4 and 6-channel streams into the device's 16-byte frame;
// its capture pipe follows the rate of an S/PDIF input from the packet sizes.
#pragma once
#include "driver/usb/capture_pipe.h"
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/families/usb_control_kinds.h"
#include "driver/usb/render_pipe.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

#define R307_POOL_TAG '703R'  // "R307"
#define R307_REGISTERS 4
#define R307_MODEL_NUMBER 421

// Mute-indicator modes ("NeedMuteLED", "ReverseMuteLED").
enum R307IndicatorMode { R307IndicatorNone = 0, R307IndicatorNormal = 1, R307IndicatorInverted = 2 };

// The device frame of the render side: four slots of a 16-bit pair each.
#define R307_DEVICE_FRAME_BYTES 16
#define R307_SLOT_FRONT 0
#define R307_SLOT_CENTER_LFE 1
#define R307_SLOT_SIDE 2
#define R307_SLOT_BACK 3

class CRenderPipeR307 : public CRenderPipe {
 public:
  CRenderPipeR307(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) override;
  // Client frames spread into the device's 16-byte frames (slots: front, centre/LFE, side, back).
  STDMETHODIMP_(NTSTATUS) WriteRing(ULONG Client, PUCHAR Ring, PUCHAR Source, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;

  BOOLEAN SendsSurroundToBack() const { return m_SurroundToBack; }
  ULONG DeviceChannelOf(ULONG Client, ULONG Channel) const override;

 private:
  // The device slot of each client pair for a channel count; false for a count the frame cannot take.
  bool PairSlots(ULONG Channels, ULONG SlotOf[4]) const;

  BOOLEAN m_SurroundToBack;
  USHORT m_ClientChannels[2];  // client 0, client 2
};

class CCapturePipeR307 : public CCapturePipe {
 public:
  CCapturePipeR307(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) override;
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;
  // The plain copy, then the rate of the input from the average packet length.
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;

  ULONG GetRateChanges() const { return m_RateChanges; }

 private:
  volatile LONG m_ChangeCountdown;
  volatile ULONG m_RateChanges;
};

class CDeviceModelR307 : public CUsbDeviceModel, public IChipRegisterWriter {
 public:
  explicit CDeviceModelR307(PUNKNOWN OuterUnknown);
  ~CDeviceModelR307() override;

  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN Muted) override;
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;
  // Code 10: speaker configuration (chip register 2); 0 and 15 as the base.
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const { return m_Registers[Index < R307_REGISTERS ? Index : 0]; }
  UCHAR GetOptionByte() const { return m_OptionByte; }
  BOOLEAN GetNonPcmState() const { return m_NonPcm; }
  BOOLEAN HasCapture() const { return m_HasCapture; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CRenderPipeR307* Render() const { return m_pRender; }
  CRenderPipe* RenderPipe() const override { return m_pRender; }
  CCapturePipeR307* Capture() const { return m_pCapture; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

 private:
  NTSTATUS BuildFeatures();
  void FillFunctionRecord();
  NTSTATUS CreateControls();
  void SeedRegistry();
  void WriteSetting(PCWSTR Name, ULONG Value);
  bool ReadSettingIfPresent(PCWSTR Name, ULONG* Value);
  void ReleaseStreaming();

  ChipRegister m_Registers[R307_REGISTERS];
  R307IndicatorMode m_Indicator;
  UCHAR m_MuteFrontWithHeadphone;
  BOOLEAN m_NonPcm;
  BOOLEAN m_HasCapture;
  UCHAR m_OptionByte;
  CRefMuteControl* m_pMasterMute;  // node 19, owned by the control list
  CRenderPipeR307* m_pRender;
  CCapturePipeR307* m_pCapture;
  CUsbStream* m_pStreams[USB_STREAM_COUNT];
};

// The family's factory (the adapter's family table).
NTSTATUS CreateDeviceModelR307(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
