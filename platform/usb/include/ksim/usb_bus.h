// The simulated USB bus below the driver: a hub driver whose physical device
// objects answer the internal control codes (submit URB, get port status,
// reset port) and the bus interface query, with the simulated device on each
// port behind them. Isochronous transfers run on the bus frame clock, which is
// the machine's virtual clock (1 ms frames, 8 microframes each at high speed):
// they complete from a kernel timer's DPC once their last (micro)frame has
// passed, never inside IoCallDriver. Every request goes into a trace tests
// read; faults can be injected per port.
#pragma once
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wdm.h>
#include <usbdi.h>

#include "usb_device.h"

namespace ksim::usb {

namespace detail {
struct ConfigInterface;
}

// Which requests a fault applies to; an empty field matches anything.
struct RequestMatch {
  std::optional<ULONG> ioctl;         // internal control code (default: any)
  std::optional<USHORT> urbFunction;  // for SUBMIT_URB
  std::optional<uint8_t> bmRequestType;
  std::optional<uint8_t> bRequest;
  std::optional<uint16_t> wValue;
  std::optional<uint16_t> wIndex;
  std::optional<uint8_t> endpoint;  // pipe and isochronous requests

  static RequestMatch Any() { return {}; }
  static RequestMatch Urb(USHORT function);
  static RequestMatch Control(uint8_t bmRequestType, uint8_t bRequest);
  static RequestMatch Endpoint(uint8_t address);  // isochronous transfers and pipe requests on it
};

enum class FaultKind {
  Stall,            // control requests fail with USBD_STATUS_STALL_PID (port stays connected)
  RequestError,     // requests fail with `irpStatus` / `usbdStatus`
  DeviceGone,       // requests fail with STATUS_DEVICE_NOT_CONNECTED / USBD_STATUS_DEVICE_GONE, port connected
  PortStatusFails,  // GET_PORT_STATUS itself fails with `irpStatus`
  PortNotEnabled,   // GET_PORT_STATUS reports connected but not enabled
  ResetPortFails,   // RESET_PORT fails with `irpStatus`
  LateStartFrame,   // isochronous submissions fail with USBD_STATUS_BAD_START_FRAME, as if scheduled late
  TransferError,    // isochronous transfers complete (on time) with `irpStatus` / `usbdStatus`
  PacketError,      // every `everyNth` isochronous packet fails (USBD_STATUS_ISO_TD_ERROR, no data)
  ZeroLengthIn,     // every `everyNth` IN packet comes back empty
  HaltEndpoint,     // the endpoint halts: its transfers fail with USBD_STATUS_ENDPOINT_HALTED until a pipe reset
};

struct Fault {
  FaultKind kind = FaultKind::Stall;
  RequestMatch match;
  uint32_t skip = 0;                                      // matching requests let through first
  uint32_t count = std::numeric_limits<uint32_t>::max();  // times it applies (requests; packets for packet faults)
  uint32_t everyNth = 1;                                  // packet faults
  NTSTATUS irpStatus = STATUS_UNSUCCESSFUL;
  USBD_STATUS usbdStatus = USBD_STATUS_ISOCH_REQUEST_FAILED;
};

enum class TraceKind { Urb, PortStatus, ResetPort, QueryInterface, Removal };

struct TraceEntry {
  uint64_t sequence = 0;
  PDEVICE_OBJECT port = nullptr;  // the port's PDO
  int64_t time = 0;   // interrupt time of the request
  uint32_t frame = 0; // bus frame of the request
  TraceKind kind = TraceKind::Urb;
  USHORT urbFunction = 0;
  bool hasSetup = false;
  USB_DEFAULT_PIPE_SETUP_PACKET setup = {};  // control requests, as on the wire
  std::vector<uint8_t> data;  // OUT: the data stage; IN: what the device returned
  uint8_t configurationValue = 0;
  uint8_t interfaceNumber = 0;
  uint8_t alternateSetting = 0;
  uint8_t endpoint = 0;
  bool asap = false;
  uint32_t startFrame = 0;  // isochronous: the frame the transfer was scheduled at
  uint32_t packets = 0;
  uint32_t transferLength = 0;
  bool completed = false;
  NTSTATUS status = STATUS_PENDING;
  USBD_STATUS usbdStatus = USBD_STATUS_PENDING;
  uint32_t completionFrame = 0;  // bus frame at completion

  // One line naming the request with its wire fields, without the result:
  // "GET_DESCRIPTOR 80 06 0300 0409 0068", "CLASS_INTERFACE 21 01 0200 0d00 0002 25 00",
  // "SELECT_CONFIGURATION 1", "SELECT_INTERFACE 1 1", "ISOCH 01 OUT asap 10", "RESET_PORT", ...
  std::string Describe() const;
};

struct BusOptions {
  uint32_t asapLeadFrames = 2;  // an ASAP transfer on an idle pipe starts this many frames ahead
  uint32_t firstFrame = 0x2A0;  // frame number at interrupt time 0
  // Control requests complete inline; with this set the bus marks them pending
  // first and returns STATUS_PENDING, as a bus that completes from its DPC would.
  bool pendControlRequests = false;
  // What new requests to a removed device fail with (STATUS_NO_SUCH_DEVICE is the other real answer).
  NTSTATUS removedStatus = STATUS_DEVICE_NOT_CONNECTED;
};

class HostController;

class Bus {
 public:
  explicit Bus(BusOptions options = {});
  // Removes every port. Client drivers must have detached from the PDOs first.
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Plugs a device into a new port and returns its physical device object,
  // the bottom of the stack a client driver attaches to. PASSIVE_LEVEL.
  PDEVICE_OBJECT Plug(std::shared_ptr<SimDevice> device);
  // Surprise removal: the port reports not connected, pending requests fail
  // with STATUS_DEVICE_NOT_CONNECTED / USBD_STATUS_DEVICE_GONE, and so do new
  // ones. The PDO stays until Remove.
  void Unplug(PDEVICE_OBJECT pdo);
  // Deletes the port's PDO (its client must have detached).
  void Remove(PDEVICE_OBJECT pdo);

  std::shared_ptr<SimDevice> Device(PDEVICE_OBJECT pdo) const;
  PDEVICE_OBJECT RootHubPdo() const { return rootHubPdo_; }
  PDRIVER_OBJECT HubDriver() const { return hubDriver_; }
  // The controller above the root hub ("\\.\HCDn" to programs).
  HostController& Controller() const { return *hostController_; }
  uint32_t CurrentFrame() const;

  void InjectFault(PDEVICE_OBJECT pdo, const Fault& fault);
  void ClearFaults(PDEVICE_OBJECT pdo);

  // The requests of one port (or of all ports for null), oldest first.
  std::vector<TraceEntry> Trace(PDEVICE_OBJECT pdo = nullptr) const;
  // Describe() of each entry, isochronous transfers left out unless asked for.
  std::vector<std::string> TraceLines(PDEVICE_OBJECT pdo = nullptr, bool withIsochronous = false) const;
  void ClearTrace();

  size_t PendingTransfers(PDEVICE_OBJECT pdo) const;
  // Those of one endpoint.
  size_t PendingTransfers(PDEVICE_OBJECT pdo, uint8_t endpoint) const;
  // References held on the port's USBDI bus interface (taken by each query).
  LONG BusInterfaceReferences(PDEVICE_OBJECT pdo) const;
  const BusOptions& Options() const { return options_; }

  struct Port;
  struct Pipe;
  struct Transfer;

 private:
  struct DeviceExtension;
  static NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
  static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
  static void TimerDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
  static NTSTATUS QueryBusTime(PVOID context, PULONG frame);
  static BOOLEAN IsDeviceHighSpeed(PVOID context);
  static void GetUsbdiVersion(PVOID context, PUSBD_VERSION_INFORMATION version, PULONG capabilities);
  static NTSTATUS SubmitIsoOutUrb(PVOID context, PURB urb);
  static NTSTATUS QueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG);
  static void InterfaceReference(PVOID context);
  static void InterfaceDereference(PVOID context);

  void PublishHid(Port& port);
  NTSTATUS PortRequest(Port& port, PIRP irp);
  NTSTATUS QueryInterface(Port& port, PIO_STACK_LOCATION stack);
  void FillInterfaceLocked(Port& port, PUSBD_INTERFACE_INFORMATION info, const detail::ConfigInterface& found);
  NTSTATUS SubmitUrb(Port& port, PIRP irp, PURB urb);
  NTSTATUS ControlRequest(Port& port, PIRP irp, PURB urb, uint64_t entry);
  NTSTATUS SelectConfiguration(Port& port, PURB urb, uint64_t entry, USBD_STATUS* usbd);
  NTSTATUS SelectInterface(Port& port, PURB urb, uint64_t entry, USBD_STATUS* usbd);
  NTSTATUS PipeRequest(Port& port, PURB urb, uint64_t entry, USBD_STATUS* usbd,
                       std::vector<Transfer*>* cancelled);
  NTSTATUS IsochTransfer(Port& port, PIRP irp, PURB urb);
  void OnTimer();
  void CompleteTransfers(std::vector<Transfer*>& transfers);
  void FinishTransferLocked(Transfer& t, uint64_t nowMicro);
  bool TakePacketFaultLocked(Port& port, FaultKind kind, uint8_t endpoint);
  void RearmTimer();
  NTSTATUS Finish(PIRP irp, NTSTATUS status, bool pend);
  uint64_t AddTraceLocked(Port& port, TraceEntry entry);
  TraceEntry* EntryLocked(uint64_t sequence);
  const Fault* TakeFaultLocked(Port& port, FaultKind kind, const RequestMatch& request);
  bool MatchesLocked(const Fault& f, const RequestMatch& request) const;
  Port* PortOf(PDEVICE_OBJECT pdo) const;
  uint64_t NowMicroframe() const;
  int64_t MicroframeTime(uint64_t microframe) const;

  BusOptions options_;
  PDRIVER_OBJECT hubDriver_ = nullptr;
  PDRIVER_OBJECT controllerDriver_ = nullptr;
  PDEVICE_OBJECT rootHubPdo_ = nullptr;
  PDEVICE_OBJECT hubFdo_ = nullptr;
  std::unique_ptr<HostController> hostController_;
  mutable std::mutex mutex_;
  std::mutex timerMutex_;  // orders timer re-arming; taken before mutex_
  std::vector<std::unique_ptr<Port>> ports_;
  std::deque<TraceEntry> trace_;
  uint64_t nextSequence_ = 1;
  uint64_t traceBase_ = 1;  // sequence of trace_.front()
  uintptr_t nextHandle_ = 0x5B00;
  KTIMER timer_;
  KDPC dpc_;
};

}  // namespace ksim::usb
