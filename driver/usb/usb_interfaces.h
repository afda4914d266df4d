// The USB device layer's interfaces and records: the adapter's
// IAdapterCommonUsb and IUsbAccess, the device model's IDeviceModel and
// IDeviceFunctionInfo, the pooled IRP and URB descriptors, the 48-byte
// function record and the stream-open request. Slots follow the order the
// rest of the driver calls them in.
#pragma once
#include <portcls.h>
#include <usbdi.h>

#include "driver/core/adapter_extension.h"
#include "driver/core/core_interfaces.h"
#include "driver/core/echo_reference.h"
#include "driver/core/parameter_block.h"

struct IUsbStream;
struct IDeviceModel;
struct IIsochPipe;

DEFINE_GUID(IID_IAdapterCommonUsb, 0x7EDA2950, 0xBF9F, 0x11D0, 0x87, 0x1F, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44);
DEFINE_GUID(IID_IUsbAccess, 0xFFFB012F, 0xB26B, 0x425F, 0x83, 0xB3, 0x1E, 0x34, 0xA0, 0xB2, 0xEA, 0x25);
DEFINE_GUID(IID_IDeviceModel, 0xE6E24FD9, 0x4AC0, 0x4303, 0xBB, 0xBD, 0x24, 0x78, 0x18, 0x98, 0x18, 0x67);
DEFINE_GUID(IID_IDeviceFunctionInfo, 0xEEFCBC4C, 0x73F7, 0x4699, 0xAB, 0x1D, 0xED, 0xDE, 0xA0, 0x54, 0xD3, 0xEF);
DEFINE_GUID(IID_IUsbStream, 0xF5E81E58, 0x7348, 0x4876, 0x9C, 0x70, 0x3D, 0xF3, 0xBA, 0xBA, 0x60, 0xBA);
DEFINE_GUID(IID_IIsochPipe, 0x0E5EABD1, 0x341A, 0x4590, 0x85, 0x39, 0xE5, 0xBF, 0x1D, 0x5F, 0x6C, 0x25);
DEFINE_GUID(IID_IStreamShadowBuffer, 0xD333E71F, 0xE99C, 0x4B3E, 0xBA, 0x06, 0xE7, 0xE5, 0x04, 0xFB, 0x75, 0xC5);

// ---- Records --------------------------------------------------------------------------------

// One pooled IRP of the adapter, with the event its completion routine signals.
struct IrpDescriptor {
  PIRP Irp;
  KEVENT Event;
  IrpDescriptor* Next;
};

// One pooled 136-byte URB; the scratch word serves as a small transfer buffer.
struct UrbDescriptor {
  PURB Urb;
  ULONG Scratch;
  UrbDescriptor* Next;
};

// Size of the adapter's pooled control URBs (a class, vendor or descriptor request).
#define USB_CONTROL_URB_SIZE 136
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) <= USB_CONTROL_URB_SIZE, "control URBs fit");

// What private property id 1 reports: the identity {vendor, device, vendor, device} and the capability word.
struct UsbDeviceInfo {
  USHORT VendorId;
  USHORT DeviceId;
  USHORT VendorId2;
  USHORT DeviceId2;
  ULONG Capability;
};
static_assert(sizeof(UsbDeviceInfo) == 12, "device information is a 12-byte record");

// One audio function as the device model describes it (word 0 function
// flags, word 1 bit 31 master mute on S/PDIF, word 6 extended-function
// flags; the other words are the chip family's).
struct DeviceFunctionInfo {
  ULONG Words[12];
};
static_assert(sizeof(DeviceFunctionInfo) == 48, "function information is a 48-byte record");

#define FUNCTION_FLAG_RENDER 0x00000001
#define FUNCTION_FLAG_CAPTURE 0x00000002
#define FUNCTION_WORD1_MUTE_SPDIF 0x80000000

// A notification record a stream's opener may hand down to its pipe: the
// pipe calls the routine after a family change has re-applied the format.
typedef VOID (*PUSB_STREAM_CALLBACK)(PVOID Context, PWAVEFORMATEX Format);
struct UsbStreamCallback {
  PUSB_STREAM_CALLBACK Routine;
  PVOID Context;
};

// What a miniport stream asks the adapter to open. The format travels by
// pointer: the request never crosses into user mode.
struct UsbStreamRequest {
  ULONG FunctionIndex;
  BOOLEAN Capture;
  BOOLEAN SecondRender;
  UsbStreamCallback* Callback;  // or null
  PWAVEFORMATEX Format;
};

// Stream indices: which client of which pipe a stream is.
#define USB_STREAM_RENDER 0
#define USB_STREAM_CAPTURE 1
#define USB_STREAM_SECOND_RENDER 2
#define USB_STREAM_COUNT 3

// FindControl's answer: the control (not referenced) and its kind byte.
struct UsbControlRef {
  IParameterBlock* Control;
  ULONG Kind;
};

// ---- Shared with the driver core -------------------------------------------------------------
// IParameterBlock (registry-backed and callback parameter objects, the USB
// mixer controls, the stream filters) lives in driver/core/parameter_block.h.

// Verbs a parameter callback receives.
#define PARAMETER_VERB_GET 1
#define PARAMETER_VERB_SET 2
typedef NTSTATUS (*PPARAMETER_CALLBACK)(ULONG Verb, PVOID Buffer, ULONG Size, PVOID Context);
// A parameter object whose Get and Set call `Callback`; one reference, or null.
IParameterBlock* NewCallbackParameter(PVOID Context, PPARAMETER_CALLBACK Callback);

// ---- The adapter ----------------------------------------------------------------------------
struct IAdapterCommonUsb : public IUnknown {
  STDMETHOD_(NTSTATUS, Init)(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) PURE;
  STDMETHOD_(PDEVICE_OBJECT, GetDeviceObject)() PURE;
  STDMETHOD_(NTSTATUS, OpenStream)(UsbStreamRequest* Request, IUsbStream** Stream) PURE;
  STDMETHOD_(NTSTATUS, GetDeviceInfo)(UsbDeviceInfo* Info) PURE;
  STDMETHOD_(NTSTATUS, DeviceControl)(PDEVICE_OBJECT DeviceObject, PIRP Irp) PURE;
  STDMETHOD_(BOOLEAN, IsDevicePresent)() PURE;
  STDMETHOD_(NTSTATUS, GetMaxFeatureUnits)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, GetReserved)(PULONGLONG Value) PURE;
  STDMETHOD_(PUSBD_PIPE_INFORMATION, GetCurrentOutPipe)() PURE;
  STDMETHOD_(NTSTATUS, IsHighSpeed)(PBOOLEAN HighSpeed) PURE;
};
typedef IAdapterCommonUsb* PADAPTERCOMMONUSB;

struct IUsbAccess : public IUnknown {
  STDMETHOD_(PUSB_CONFIGURATION_DESCRIPTOR, GetConfigurationDescriptor)() PURE;
  STDMETHOD_(UrbDescriptor*, AcquireUrb)() PURE;
  STDMETHOD_(NTSTATUS, ReleaseUrb)(UrbDescriptor* Descriptor) PURE;
  STDMETHOD_(IrpDescriptor*, AcquireIrp)() PURE;
  STDMETHOD_(NTSTATUS, ReleaseIrp)(IrpDescriptor* Descriptor) PURE;
  STDMETHOD_(NTSTATUS, SetPresent)(BOOLEAN Present) PURE;
  STDMETHOD_(NTSTATUS, CallLowerDriver)(PIRP Irp) PURE;
  STDMETHOD_(NTSTATUS, SubmitUrbSync)(PURB Urb) PURE;
  STDMETHOD_(NTSTATUS, BuildSelectInterface)(PUSB_INTERFACE_DESCRIPTOR Interface, ULONG UrbSize, PURB Urb) PURE;
  STDMETHOD_(NTSTATUS, BuildResetPipe)(PUSBD_PIPE_INFORMATION Pipe, PURB Urb) PURE;
  STDMETHOD_(NTSTATUS, BuildAbortPipe)(PUSBD_PIPE_INFORMATION Pipe, PURB Urb) PURE;
  STDMETHOD_(NTSTATUS, SubmitPipeUrbAsync)(PURB Urb) PURE;
  STDMETHOD_(NTSTATUS, GetCurrentFrame)(PULONG Frame) PURE;
  STDMETHOD_(CCHAR, GetIrpStackSize)() PURE;
  STDMETHOD_(IDeviceModel*, GetDeviceModel)() PURE;
  STDMETHOD_(NTSTATUS, SetCurrentOutPipe)(PUSBD_PIPE_INFORMATION Pipe) PURE;
  STDMETHOD_(BOOLEAN, IsHighSpeed)() PURE;
};
typedef IUsbAccess* PUSBACCESS;

// ---- The device model --------------------------------------------------------------------------
struct IDeviceModel : public IUnknown {
  STDMETHOD_(NTSTATUS, Init)(PDEVICE_OBJECT DeviceObject, HardwareIds* Ids) PURE;
  STDMETHOD_(NTSTATUS, OpenStream)(UsbStreamRequest* Request, IUsbStream** Stream) PURE;
  STDMETHOD_(NTSTATUS, SetNonPcmOutput)(BOOLEAN NonPcm, LONG Kind) PURE;
  STDMETHOD_(NTSTATUS, SetMuteIndicator)(BOOLEAN Muted) PURE;
  STDMETHOD_(NTSTATUS, DeviceControl)(PDEVICE_OBJECT DeviceObject, PIRP Irp) PURE;
  STDMETHOD_(NTSTATUS, RestoreAfterError)() PURE;
  STDMETHOD_(NTSTATUS, SetModelNumber)(ULONG Number) PURE;
  STDMETHOD_(NTSTATUS, ResetPort)() PURE;
  STDMETHOD_(NTSTATUS, ChipFamilyInit)() PURE;
  STDMETHOD_(NTSTATUS, RestoreRegisters)() PURE;
  STDMETHOD_(NTSTATUS, NewStream)() PURE;
  STDMETHOD_(NTSTATUS, RunPipes)(LONG Value) PURE;
  STDMETHOD_(NTSTATUS, ResetPipes)(LONG Value) PURE;
  STDMETHOD_(NTSTATUS, Reserved16)() PURE;
};
typedef IDeviceModel* PDEVICEMODEL;

struct IDeviceFunctionInfo : public IUnknown {
  STDMETHOD_(NTSTATUS, Nop)() PURE;
  STDMETHOD_(NTSTATUS, GetFunctionCount)(PULONG Count) PURE;
  STDMETHOD_(NTSTATUS, RegisterPrivateHandlers)() PURE;
  STDMETHOD_(NTSTATUS, GetFunctionInfo)(ULONG Function, DeviceFunctionInfo* Info) PURE;
  STDMETHOD_(UCHAR, HasFeature)(ULONG Function, ULONG Key) PURE;
  STDMETHOD_(UCHAR, HasSecondFeature)(ULONG Function, ULONG Key) PURE;
  STDMETHOD_(NTSTATUS, FindControl)(ULONG Function, ULONG NodeId, UsbControlRef* Control) PURE;
  // Takes an unsigned value so that one object can serve this slot and
  // IDeviceModel::RunPipes apart.
  STDMETHOD_(NTSTATUS, RunPipes)(ULONG Value) PURE;
  STDMETHOD_(NTSTATUS, SendPrivateCommand)(ULONG Code, PVOID Record) PURE;
};
typedef IDeviceFunctionInfo* PDEVICEFUNCTIONINFO;

// ---- Streams and pipes --------------------------------------------------------------------------

// One of a pipe's isochronous IRPs with its URB and transfer buffer.
struct IsochIrpRecord {
  PIRP Irp;
  PURB Urb;
  IIsochPipe* Pipe;           // the owning pipe
  PUCHAR Buffer;              // 2 x the pipe's largest transfer
  ULONGLONG CompletionTime;   // interrupt time of the last completion
  ULONG CompletionFrame;      // bus frame of the last completion
  LONG StateAtCompletion;     // the pipe's worker state when it last completed
  volatile LONG RecordState;  // ISOCH_RECORD_*
  ULONG Index;                // 0..2
  LONG ToleranceCountdown;    // clean completions left before a failed record leaves error tolerance
  LONG FirstCompletion;       // this completion was the first after a (re)start
  ULONG Resubmissions;
  ULONG ByteCount;            // bytes the last built transfer carries
};

#define ISOCH_RECORD_IDLE 0
#define ISOCH_RECORD_SUBMITTED 1
#define ISOCH_RECORD_COMPLETED 2

// The pipe engine's interface, in the slot order the streams, the families
// and the engine itself call it. Operations a class does not serve answer
// STATUS_NOT_IMPLEMENTED (or success where noted by the class).
struct IIsochPipe : public IUnknown {
  STDMETHOD_(NTSTATUS, Init)(IEchoReferenceReader* StreamProcessor) PURE;
  STDMETHOD_(NTSTATUS, Open)(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) PURE;
  STDMETHOD_(NTSTATUS, Close)(ULONG Client) PURE;
  STDMETHOD_(NTSTATUS, WriteRing)(ULONG Client, PUCHAR Ring, PUCHAR Source, ULONG Frames) PURE;
  STDMETHOD_(NTSTATUS, ReadRing)(ULONG Client, PUCHAR Destination, PUCHAR Ring, ULONG Frames,
                                 PUCHAR ShadowDestination, PUCHAR ShadowSource) PURE;
  STDMETHOD_(NTSTATUS, Start)(ULONG Client) PURE;
  STDMETHOD_(NTSTATUS, Stop)(ULONG Client) PURE;
  STDMETHOD_(ULONG, GetRingSize)() PURE;
  STDMETHOD_(ULONG, GetActiveRingSize)() PURE;
  STDMETHOD_(PUCHAR, GetShadowRing)() PURE;
  STDMETHOD_(PUCHAR, GetRing)() PURE;
  STDMETHOD_(ULONG, GetFrameBytes)(ULONG Client) PURE;
  STDMETHOD_(ULONG, GetPosition)(ULONG Client) PURE;
  STDMETHOD_(NTSTATUS, CheckFormat)(PWAVEFORMATEX Format, ULONG Client, BOOLEAN AllowCorrection) PURE;
  STDMETHOD_(NTSTATUS, AdjustWritePosition)(ULONG Bytes) PURE;
  STDMETHOD_(NTSTATUS, Cancel)() PURE;
  STDMETHOD_(NTSTATUS, SetPipeState)(LONG Value) PURE;
  STDMETHOD_(NTSTATUS, ApplyFormat)(PWAVEFORMATEX Format) PURE;
  STDMETHOD_(NTSTATUS, BuildUrb)(IsochIrpRecord* Record) PURE;
  STDMETHOD_(NTSTATUS, SelectAlternate)() PURE;
  STDMETHOD_(NTSTATUS, StartInterface)(ULONG Client) PURE;
  STDMETHOD_(NTSTATUS, CloseInterface)() PURE;
  STDMETHOD_(NTSTATUS, FillSilence)(IsochIrpRecord* Record) PURE;
  STDMETHOD_(NTSTATUS, Nop)() PURE;
  STDMETHOD_(ULONG, GetPacketsPerUrb)() PURE;
  STDMETHOD_(ULONG, GetIrpCount)() PURE;
  STDMETHOD_(NTSTATUS, ProcessCompletion)(IsochIrpRecord* Record) PURE;
  STDMETHOD_(NTSTATUS, ReselectInterface)() PURE;
  // PrimeRing in the base and the capture classes, Resync(client) in the render classes.
  STDMETHOD_(NTSTATUS, Resync)(ULONG Client) PURE;
  STDMETHOD_(void, Rearm)(IsochIrpRecord* Record) PURE;
  STDMETHOD_(NTSTATUS, PipeCompletion)(PIRP Irp, IsochIrpRecord* Record) PURE;
  STDMETHOD_(NTSTATUS, ResetCaptureCounters)() PURE;
  STDMETHOD_(NTSTATUS, ResetCounters)(ULONG Client) PURE;
};
typedef IIsochPipe* PISOCHPIPE;

// What a miniport stream holds of its USB stream.
struct IUsbStream : public IUnknown {
  STDMETHOD_(NTSTATUS, Init)() PURE;
  STDMETHOD_(NTSTATUS, Open)(PWAVEFORMATEX Format, BOOLEAN AllowCorrection, BOOLEAN SecondFlag,
                             UsbStreamCallback* Callback) PURE;
  STDMETHOD_(NTSTATUS, Close)() PURE;
  STDMETHOD_(NTSTATUS, Start)() PURE;
  STDMETHOD_(NTSTATUS, Stop)() PURE;
  STDMETHOD_(NTSTATUS, Reserved8)() PURE;
  STDMETHOD_(NTSTATUS, Reserved9)() PURE;
  STDMETHOD_(NTSTATUS, Reserved10)() PURE;
  STDMETHOD_(NTSTATUS, SetFormat)(PWAVEFORMATEX Format) PURE;
  STDMETHOD_(ULONG, GetPosition)() PURE;
  STDMETHOD_(NTSTATUS, AdvancePosition)(ULONG Bytes) PURE;
  STDMETHOD_(NTSTATUS, SetState)(LONG Value) PURE;
};
typedef IUsbStream* PUSBSTREAM;

// A stream's copy of the processed capture data, when its pipe keeps a shadow ring.
struct IStreamShadowBuffer : public IUnknown {
  STDMETHOD_(NTSTATUS, GetShadowBuffer)(PVOID* Buffer) PURE;
};

// Private command codes the base model answers.
#define PRIVATE_COMMAND_CAPABILITY 0
#define PRIVATE_COMMAND_RESET_PIPES 15
