// Chip family 9112: a stereo render / capture chip with 116 byte-wide vendor
// registers. Registers 23 and 24 tell the variant, from which the model
// derives the chip model number, its function's features, ports, controls and
// seeded options. Optional parts: a signal processor behind a register window
// (echo-canceller parameters and microphone-array type read into the
// registry), a headphone gain that follows the impedance class, a relay on a
// general-purpose pin and an anti-pop switch closed after a delay on the 2 ms
// timer service.
#pragma once
#include "driver/core/timer_service.h"
#include "driver/usb/families/pipes_9112.h"
#include "driver/usb/families/register_tables_9112.h"
#include "driver/usb/usb_device_model.h"
#include "driver/usb/usb_stream.h"

// The two letters the booted signal processor shows in registers 67 and 68.
#define CHIP9112_DSP_SIGNATURE_FIRST 'K'
#define CHIP9112_DSP_SIGNATURE_SECOND 'D'

// Word-0 bits of the function record this family sets.
#define CHIP9112_FLAG_CHIP_ECHO 0x4
#define CHIP9112_FLAG_SOFTWARE_ECHO 0x8
#define CHIP9112_FLAG_MIC_ARRAY 0x10
#define CHIP9112_FLAG_SPDIF_IN_SWITCH 0x40
#define CHIP9112_FLAG_RELAY 0x200
#define CHIP9112_FLAG_NO_CAPTURE_VOLUME 0x4000

// The "AEC" registry record: ten 4-byte fields.
struct AecRecord {
  LONG Integers[3];
  FLOAT Floats[5];
  ULONG Word;
  LONG Last;
};
static_assert(sizeof(AecRecord) == 40, "the AEC record is 40 bytes");

class CDeviceModel9112 : public CUsbDeviceModel, public IChipRegisterWriter {
 public:
  explicit CDeviceModel9112(PUNKNOWN OuterUnknown);
  ~CDeviceModel9112() override;

  // Keeps the vendor and product ids start-device parsed from the hardware id.
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) override;
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* Request, IUsbStream** Stream) override;
  STDMETHODIMP_(NTSTATUS) SetNonPcmOutput(BOOLEAN NonPcm, LONG Kind) override;
  STDMETHODIMP_(NTSTATUS) SetMuteIndicator(BOOLEAN) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override;
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override;
  STDMETHODIMP_(NTSTATUS) NewStream() override;
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override;
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override;
  // 10 speaker configuration, 16/17 headphone impedance, 18 anti-pop; 0 and 15 as the base.
  STDMETHODIMP_(NTSTATUS) SendPrivateCommand(ULONG Code, PVOID Record) override;

  NTSTATUS WriteChipRegister(ULONG Register, USHORT Value, USHORT Mask) override;
  NTSTATUS ReadRegister(ULONG Register, PUCHAR Value);
  NTSTATUS WriteRegister(ULONG Register, UCHAR Value, UCHAR Mask);

  // ---- Diagnostics (tests, debug output) ----
  const ChipRegister& GetRegister(ULONG Index) const { return m_Registers[Index < CHIP9112_REGISTERS ? Index : 0]; }
  ULONG GetModelNumber() const { return m_Capability; }
  BOOLEAN GetNonPcmState() const { return m_NonPcm; }
  BOOLEAN IsRelayInUse() const { return m_RelayInUse; }
  BOOLEAN IsProcessorBooted() const { return m_ProcessorBooted; }
  LONG GetTimerClientIndex() const { return m_ClientIndex; }
  ULONG GetHpImpedanceMode() const { return m_HpImpedanceMode; }
  CUsbControl* Control(ULONG NodeId) const { return FindUsbControl(0, NodeId); }
  CRenderPipe9112* Render() const { return m_pRender; }
  CCapturePipe9112* Capture() const { return m_pCapture; }
  CUsbStream* Stream(ULONG Index) const { return Index < USB_STREAM_COUNT ? m_pStreams[Index] : nullptr; }

  // The signal processor (device_model_9112_dsp.cpp). Init runs them as the
  // variant asks; tests reach them directly for blocks no variant reads.
  NTSTATUS BootProcessor();
  void ReadEchoCancellerBlock();
  void ReadArrayType();

 private:
  // ChipFamilyInit's steps.
  NTSTATUS DecodeVariant(UCHAR V, UCHAR W);
  void ApplyProductRules();
  NTSTATUS BuildFeatureKeys(UCHAR V);
  void ApplyRelayRule();
  NTSTATUS BuildSecondKeys(UCHAR W);
  void BuildConnectorTable();
  NTSTATUS CreateControls(UCHAR W);
  NTSTATUS SendEndpointRate(UCHAR Endpoint, ULONG Rate);
  void SeedByte(PCWSTR Name, UCHAR Value, bool Force);
  void SeedDword(PCWSTR Name, ULONG Value, bool Force);
  bool ReadDwordIfPresent(PCWSTR Name, ULONG* Value);
  CUsbControl* PushControl(CUsbControl* Control);

  NTSTATUS ReadProcessorBlock(UCHAR Address, UCHAR Length, bool Continued, PUCHAR Data);
  NTSTATUS WaitMilliseconds(ULONG Milliseconds);

  // Headphone gain and anti-pop.
  void ApplyHeadphoneGain();
  void ArmAntiPop();
  static void AntiPopTick(PVOID Context, PVOID, PVOID);
  static VOID AntiPopDpc(PKDPC Dpc, PVOID Context, PVOID, PVOID);
  static VOID AntiPopWork(PDEVICE_OBJECT DeviceObject, PVOID Context);
  void ReleaseTimerClient();
  void ReleaseStreaming();

  ChipRegister m_Registers[CHIP9112_REGISTERS];
  USHORT m_VendorId;
  USHORT m_ProductId;
  BOOLEAN m_Render;
  BOOLEAN m_CaptureSide;
  ULONG m_RecordingOnly;
  BOOLEAN m_RelayVariant;
  BOOLEAN m_RelayInUse;
  BOOLEAN m_HeadphoneStage;
  BOOLEAN m_LineInStage;
  BOOLEAN m_ProcessorBooted;
  BOOLEAN m_NonPcm;
  ULONG m_SpeakerConfig;
  BOOLEAN m_HpGainSupport;
  ULONG m_HpImpedanceMode;

  USHORT m_AntiPopWord;
  LONGLONG m_AntiPopDelay;  // 100 ns units
  ITimerClient* m_pTimer;
  volatile LONG m_ClientIndex;
  ULONGLONG m_AntiPopStart;
  volatile LONG m_AntiPopDue;  // the tick queued the DPC once
  KDPC m_AntiPopDpc;
  BOOLEAN m_DpcReady;
  PIO_WORKITEM m_pWorkItem;
  volatile LONG m_WorkPending;
  KEVENT m_WorkIdle;

  CStoredLevelControl* m_pMaster;  // node 8, owned by the control list
  CRefMuteControl* m_pMasterMute;  // node 19, owned by the control list
  CRenderPipe9112* m_pRender;
  CCapturePipe9112* m_pCapture;
  CPipeFollowerControl* m_pCaptureLinks[2];  // the capture pipe as follower of nodes 22 and 65
  CUsbStream* m_pStreams[USB_STREAM_COUNT];
};

NTSTATUS CreateDeviceModel9112(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Model);
