// The simulated USB bus: device objects (root hub PDO of the host controller,
// the hub's FDO on it and one PDO per port), PnP and internal-control
// dispatch, URB decoding, endpoint 0 routing to the device, configuration and
// interface selection, pipe requests, port status and reset, removal, faults
// and the request trace. The isochronous scheduler lives in usb_isoch.cpp.
#include <ksim/usb_bus.h>
#include <ksim/usb_host_controller.h>
#include <ksim/usb_trace_limit.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <ksim/io.h>
#include <ksim/verifier.h>
#include <usbbusif.h>
#include <usbioctl.h>

#include "usb_bus_internal.h"
#include "usb_device_interface.h"

namespace ksim::usb {

using detail::ConfigInterface;
using detail::FindConfigInterface;

// Builds a match for one URB function sent through IOCTL_INTERNAL_USB_SUBMIT_URB. The fields left
// unset match any value in MatchesLocked, so a fault built from it hits every URB of that
// function, whatever its setup packet or endpoint.
RequestMatch RequestMatch::Urb(USHORT function) {
  RequestMatch m;
  m.ioctl = IOCTL_INTERNAL_USB_SUBMIT_URB;
  m.urbFunction = function;
  return m;
}

// Leaves urbFunction unset, so the match covers every URB form that ControlRequest turns into a
// setup packet. For example, Control(0x80, 6) hits both GET_DESCRIPTOR_FROM_DEVICE and a
// CONTROL_TRANSFER carrying the same request.
RequestMatch RequestMatch::Control(uint8_t bmRequestType, uint8_t bRequest) {
  RequestMatch m;
  m.ioctl = IOCTL_INTERNAL_USB_SUBMIT_URB;
  m.bmRequestType = bmRequestType;
  m.bRequest = bRequest;
  return m;
}

// Matches by endpoint address alone. SubmitUrb fills the endpoint of a request only for the abort
// and reset pipe URBs whose handle names a known pipe.
RequestMatch RequestMatch::Endpoint(uint8_t address) {
  RequestMatch m;
  m.ioctl = IOCTL_INTERNAL_USB_SUBMIT_URB;
  m.endpoint = address;
  return m;
}

// ---- Trace text ------------------------------------------------------------------------

namespace {

// Gives the label that Describe starts each URB trace line with; any function not listed reads
// "URB". URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL is shown as "RESET_PIPE", apart from
// "SYNC_RESET_PIPE".
const char* UrbName(USHORT function) {
  switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION: return "SELECT_CONFIGURATION";
    case URB_FUNCTION_SELECT_INTERFACE: return "SELECT_INTERFACE";
    case URB_FUNCTION_ABORT_PIPE: return "ABORT_PIPE";
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER: return "GET_CURRENT_FRAME_NUMBER";
    case URB_FUNCTION_CONTROL_TRANSFER: return "CONTROL_TRANSFER";
    case URB_FUNCTION_ISOCH_TRANSFER: return "ISOCH";
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: return "GET_DESCRIPTOR";
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE: return "GET_DESCRIPTOR_FROM_INTERFACE";
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: return "GET_DESCRIPTOR_FROM_ENDPOINT";
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE: return "GET_STATUS";
    case URB_FUNCTION_VENDOR_DEVICE: return "VENDOR_DEVICE";
    case URB_FUNCTION_VENDOR_INTERFACE: return "VENDOR_INTERFACE";
    case URB_FUNCTION_VENDOR_ENDPOINT: return "VENDOR_ENDPOINT";
    case URB_FUNCTION_VENDOR_OTHER: return "VENDOR_OTHER";
    case URB_FUNCTION_CLASS_DEVICE: return "CLASS_DEVICE";
    case URB_FUNCTION_CLASS_INTERFACE: return "CLASS_INTERFACE";
    case URB_FUNCTION_CLASS_ENDPOINT: return "CLASS_ENDPOINT";
    case URB_FUNCTION_CLASS_OTHER: return "CLASS_OTHER";
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: return "RESET_PIPE";
    case URB_FUNCTION_SYNC_RESET_PIPE: return "SYNC_RESET_PIPE";
    case URB_FUNCTION_SYNC_CLEAR_STALL: return "SYNC_CLEAR_STALL";
    default: return "URB";
  }
}

}  // namespace

// Non-URB kinds return a fixed label. A URB entry gets its name plus either its setup packet or
// fields chosen by function. For example, a device-descriptor request into an 18-byte buffer reads
// "GET_DESCRIPTOR 80 06 0100 0000 0012".
std::string TraceEntry::Describe() const {
  char text[96];
  switch (kind) {
    case TraceKind::PortStatus: return "GET_PORT_STATUS";
    case TraceKind::ResetPort: return "RESET_PORT";
    case TraceKind::QueryInterface: return "QUERY_INTERFACE USBDI";
    case TraceKind::Removal: return "SURPRISE_REMOVAL";
    case TraceKind::Urb: break;
  }
  std::string s = UrbName(urbFunction);
  if (hasSetup) {
    std::snprintf(text, sizeof text, " %02x %02x %04x %04x %04x", setup.bmRequestType, setup.bRequest, setup.wValue,
                  setup.wIndex, setup.wLength);
    s += text;
    // Only host-to-device requests list their data bytes. IN entries keep the returned bytes in
    // data, but those bytes are not printed.
    if (!(setup.bmRequestType & 0x80)) {
      for (uint8_t b : data) {
        std::snprintf(text, sizeof text, " %02x", b);
        s += text;
      }
    }
    return s;
  }
  // Entries without a setup packet add the arguments that SubmitUrb recorded for their function.
  switch (urbFunction) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      std::snprintf(text, sizeof text, " %u", configurationValue);
      break;
    case URB_FUNCTION_SELECT_INTERFACE:
      std::snprintf(text, sizeof text, " %u %u", interfaceNumber, alternateSetting);
      break;
    case URB_FUNCTION_ISOCH_TRANSFER:
      // Prints the endpoint in hex and the direction from bit 7, then whether the transfer was
      // asap or frame-scheduled, then the packet count. For example, "ISOCH 82 IN asap 10".
      std::snprintf(text, sizeof text, " %02x %s %s %u", endpoint, (endpoint & 0x80) ? "IN" : "OUT",
                    asap ? "asap" : "frame", packets);
      break;
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL:
      std::snprintf(text, sizeof text, " %02x", endpoint);
      break;
    default:
      // Empties the buffer so that s + text appends nothing for other functions.
      text[0] = 0;
      break;
  }
  return s + text;
}

// ---- Construction and ports ------------------------------------------------------------

Bus::Bus(BusOptions options) : options_(options) {
  // The host controller exists before any device object is created, and it is destroyed last in
  // the destructor.
  hostController_ = std::make_unique<HostController>();
  controllerDriver_ = ksim::CreateDriverObject(u"\\Driver\\ksimusbport");
  hubDriver_ = ksim::CreateDriverObject(u"\\Driver\\ksimusbhub");
  // Both driver objects share the same dispatch routines. Each routine tells the root hub, the hub
  // FDO and a port PDO apart by the kind stored in the device extension.
  for (PDRIVER_OBJECT d : {controllerDriver_, hubDriver_}) {
    d->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternal;
    d->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    d->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  }
  // The root hub PDO belongs to the controller driver and carries no port. DispatchInternal
  // answers only frame-number queries on it.
  IoCreateDevice(controllerDriver_, sizeof(DeviceExtension), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &rootHubPdo_);
  *static_cast<DeviceExtension*>(rootHubPdo_->DeviceExtension) = {this, nullptr, DeviceKind::RootHub};
  rootHubPdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  ksim::SetDevicePropertyString(rootHubPdo_, DevicePropertyEnumeratorName, u"USB");
  ksim::SetDevicePropertyMultiSz(rootHubPdo_, DevicePropertyHardwareID, {u"USB\\ROOT_HUB20", u"USB\\ROOT_HUB"});
  // The hub FDO sits on the root hub PDO. Internal-control and PnP requests that it does not
  // answer itself are passed down to rootHubPdo_.
  IoCreateDevice(hubDriver_, sizeof(DeviceExtension), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &hubFdo_);
  *static_cast<DeviceExtension*>(hubFdo_->DeviceExtension) = {this, nullptr, DeviceKind::HubFdo};
  IoAttachDeviceToDeviceStack(hubFdo_, rootHubPdo_);
  hubFdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  // The timer and the DPC get this bus as context for TimerDpc, which RearmTimer schedules after
  // transfer queues change.
  KeInitializeTimer(&timer_);
  KeInitializeDpc(&dpc_, TimerDpc, this);
}

// Removes the ports one at a time from the back. The mutex is released before Remove because
// Remove and Unplug lock mutex_ themselves, and std::mutex does not allow recursive locking. When
// Remove leaves a port whose transfer a cancel routine still holds, the loop yields and tries that
// port again.
Bus::~Bus() {
  while (true) {
    PDEVICE_OBJECT pdo = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ports_.empty()) break;
      pdo = ports_.back()->pdo;
    }
    Remove(pdo);
    // A cancel routine still finishing a transfer keeps the port a moment longer.
    std::this_thread::yield();
  }
  // The timer and DPC are stopped only once no port is left. Then the device objects are detached
  // and deleted in the reverse order of their creation.
  KeCancelTimer(&timer_);
  KeRemoveQueueDpc(&dpc_);
  IoDetachDevice(rootHubPdo_);
  IoDeleteDevice(hubFdo_);
  IoDeleteDevice(rootHubPdo_);
  ksim::DeleteDriverObject(hubDriver_);
  ksim::DeleteDriverObject(controllerDriver_);
  hostController_.reset();
}

PDEVICE_OBJECT Bus::Plug(std::shared_ptr<SimDevice> device) {
  PDEVICE_OBJECT pdo = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(hubDriver_, sizeof(DeviceExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                 FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo))) {
    return nullptr;
  }
  auto port = std::make_unique<Port>();
  port->bus = this;
  port->pdo = pdo;
  port->device = std::move(device);
  *static_cast<DeviceExtension*>(pdo->DeviceExtension) = {this, port.get(), DeviceKind::PortPdo};
  pdo->Flags |= DO_BUS_ENUMERATED_DEVICE;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  const DeviceProfile& profile = port->device->Profile();
  char short_id[32];
  // Gives the short hardware id. For example, vendor 0x7A11 and product 0x7E58 give
  // "USB\VID_7A11&PID_7E58", which fits the 32-byte buffer.
  std::snprintf(short_id, sizeof short_id, "USB\\VID_%04X&PID_%04X", profile.VendorId(), profile.ProductId());
  ksim::SetDevicePropertyString(pdo, DevicePropertyEnumeratorName, u"USB");
  ksim::SetDevicePropertyMultiSz(pdo, DevicePropertyHardwareID,
                                 {profile.HardwareId(), std::u16string(short_id, short_id + std::strlen(short_id))});
  // Compatible ids from the first interface's class, as the hub reports them
  // for the function the audio driver binds to.
  const std::vector<uint8_t>& config = profile.configuration;
  // Walks the descriptors by their bLength. The loop stops on a length below 2, which would never
  // advance, and it needs at + 8 < size so that bytes at + 5 to at + 7 can be read. Only the first
  // interface descriptor is used.
  for (size_t at = 0; at + 8 < config.size() && config[at] >= 2; at += config[at]) {
    if (config[at + 1] != 4) continue;  // INTERFACE descriptor
    char ids[3][48];
    // Takes the class, subclass and protocol from the interface descriptor's bytes 5, 6 and 7. For
    // example, 01/01/00 gives "USB\Class_01&SubClass_01&Prot_00", "USB\Class_01&SubClass_01" and
    // "USB\Class_01".
    std::snprintf(ids[0], sizeof ids[0], "USB\\Class_%02X&SubClass_%02X&Prot_%02X", config[at + 5], config[at + 6],
                  config[at + 7]);
    std::snprintf(ids[1], sizeof ids[1], "USB\\Class_%02X&SubClass_%02X", config[at + 5], config[at + 6]);
    std::snprintf(ids[2], sizeof ids[2], "USB\\Class_%02X", config[at + 5]);
    std::vector<std::u16string> compatible;
    for (const char* id : ids) compatible.emplace_back(id, id + std::strlen(id));
    ksim::SetDevicePropertyMultiSz(pdo, DevicePropertyCompatibleIDs, compatible);
    break;
  }
  {
    // The port joins ports_ only once its properties are set, so a lookup by PDO never finds a
    // half-built port.
    std::lock_guard<std::mutex> lock(mutex_);
    ports_.push_back(std::move(port));
  }
  // Reports arrival after the port is in ports_, which the BusRelations answer in DispatchPnp
  // lists.
  ReportUsbDeviceArrival(pdo, profile.VendorId(), profile.ProductId());
  return pdo;
}

// Called from DispatchPnp on IRP_MN_START_DEVICE for a port PDO. It does nothing when the device
// has no HID function or the port was already removed.
void Bus::PublishHid(Port& port) {
  std::shared_ptr<HidFunction> hid = port.device->Hid();
  if (hid == nullptr || port.removed) return;
  const DeviceProfile& profile = port.device->Profile();
  // Reads bcdDevice little-endian from bytes 12 and 13 of the device descriptor, and uses 0 when
  // the descriptor is shorter than 14 bytes. For example, bytes 00 01 give 0x0100.
  const uint16_t version = profile.device.size() >= 14 ? static_cast<uint16_t>(profile.device[12] | profile.device[13] << 8) : 0;
  std::shared_ptr<ksim::HidCollection> collection =
      ksim::PublishHidCollection(port.pdo, profile.VendorId(), profile.ProductId(), version, hid);
  // The sink keeps only a weak pointer, so the HID function does not keep the collection alive.
  // Reports sent after the collection is gone are dropped when lock() fails.
  std::weak_ptr<ksim::HidCollection> weak = collection;
  hid->SetInputSink([weak](const std::vector<uint8_t>& report) {
    if (auto c = weak.lock()) c->InputReport(report);
  });
}

// Marks the port removed, fails its queued transfers and reports the removal, but keeps the Port
// and PDO for Remove.
void Bus::Unplug(PDEVICE_OBJECT pdo) {
  // The device's HID collection goes with it (its readers hear of it first).
  ksim::WithdrawHidCollection(pdo);
  std::vector<Transfer*> failed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Port* port = PortOf(pdo);
    // An unknown PDO or a second unplug returns here, before any trace entry or report, so
    // repeated calls are harmless.
    if (port == nullptr || port->removed) return;
    port->removed = true;
    // With connected cleared, GET_PORT_STATUS reports no bits from now on, and every URB fails
    // through the removed check.
    port->connected = false;
    ksim::SetDeviceNodePresent(pdo, false);
    TraceEntry e;
    e.kind = TraceKind::Removal;
    e.completed = true;
    e.status = STATUS_SUCCESS;
    e.usbdStatus = USBD_STATUS_SUCCESS;
    AddTraceLocked(*port, e);
    for (auto& pipe : port->pipes) {
      for (auto it = pipe->queue.begin(); it != pipe->queue.end();) {
        Transfer* t = *it;
        // A null previous cancel routine means the IRP's cancel routine already took it. The
        // transfer stays queued for that routine to complete, which is also why Remove can find a
        // queue that is not empty.
        if (IoSetCancelRoutine(t->irp, nullptr) == nullptr) {
          ++it;  // its cancel routine is running and completes it
          continue;
        }
        t->status = STATUS_DEVICE_NOT_CONNECTED;
        t->usbd = USBD_STATUS_DEVICE_GONE;
        t->failAll = true;
        FinishTransferLocked(*t, NowMicroframe());
        it = pipe->queue.erase(it);
        failed.push_back(t);
      }
      // Once nothing is queued, the pipe's next-microframe position goes back to 0.
      if (pipe->queue.empty()) pipe->nextMicro = 0;
    }
  }
  // The IRPs complete only after the mutex is released. A completion routine that submits again
  // would otherwise block on mutex_.
  CompleteTransfers(failed);
  RearmTimer();
  // The removal is reported last, after every transfer this call took has completed.
  ReportUsbDeviceRemoval(pdo);
}

// Unplugs the device, then takes the port out of ports_ and deletes its PDO. If any pipe still
// holds a transfer it returns with the port left in place, and the destructor's loop retries.
void Bus::Remove(PDEVICE_OBJECT pdo) {
  Unplug(pdo);
  std::unique_ptr<Port> port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(ports_.begin(), ports_.end(), [pdo](const auto& p) { return p->pdo == pdo; });
    if (it == ports_.end()) return;
    for (auto& pipe : (*it)->pipes) {
      if (!pipe->queue.empty()) return;  // a cancel routine still owns a transfer; leave the port
    }
    port = std::move(*it);
    ports_.erase(it);
  }
  // The verifier violation is reported, but the PDO is still deleted. The Port itself is freed
  // only when the local unique_ptr goes out of scope at the end.
  if (pdo->AttachedDevice != nullptr) {
    ksim::ReportViolation("USB_PDO_REMOVED_WITH_CLIENT", "Bus::Remove while a driver is still attached to the PDO");
  }
  IoDeleteDevice(pdo);
}

// A removed but not yet deleted port still returns its device. An unknown PDO gives nullptr.
std::shared_ptr<SimDevice> Bus::Device(PDEVICE_OBJECT pdo) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Port* port = PortOf(pdo);
  return port ? port->device : nullptr;
}

// A linear search over ports_. Every caller here holds mutex_.
Bus::Port* Bus::PortOf(PDEVICE_OBJECT pdo) const {
  for (const auto& p : ports_) {
    if (p->pdo == pdo) return p.get();
  }
  return nullptr;
}

// Eight microframes make one frame, so CurrentFrame counts from options_.firstFrame.
uint32_t Bus::CurrentFrame() const { return static_cast<uint32_t>(NowMicroframe() / 8); }

// Interrupt time counts in 100 ns units, and 1250 units are 125 µs, one microframe. For example,
// with firstFrame 1000 and an interrupt time of 25000, the result is 8000 + 20 = 8020, which is
// frame 1002.
uint64_t Bus::NowMicroframe() const {
  return static_cast<uint64_t>(options_.firstFrame) * 8 + KeQueryInterruptTime() / 1250;
}

// The inverse of NowMicroframe, giving interrupt time. For example, microframe 8020 with
// firstFrame 1000 gives (8020 - 8000) * 1250 = 25000.
int64_t Bus::MicroframeTime(uint64_t microframe) const {
  return (static_cast<int64_t>(microframe) - static_cast<int64_t>(options_.firstFrame) * 8) * 1250;
}

// ---- Faults and trace ---------------------------------------------------------------------

void Bus::InjectFault(PDEVICE_OBJECT pdo, const Fault& fault) {
  // A fault starts with its seen and applied counts at 0. A fault for an unknown PDO is dropped
  // without notice.
  std::lock_guard<std::mutex> lock(mutex_);
  if (Port* port = PortOf(pdo)) port->faults.push_back({fault, 0, 0});
}

void Bus::ClearFaults(PDEVICE_OBJECT pdo) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Port* port = PortOf(pdo)) port->faults.clear();
}

// Each field set in the fault's match must be present in the request and equal to it; an unset
// field matches anything. For example, Control(0x21, 1) matches a class-interface request with
// those two bytes whatever its wValue, but not a port-status request, which has no bRequest.
bool Bus::MatchesLocked(const Fault& f, const RequestMatch& r) const {
  const RequestMatch& m = f.match;
  auto same = [](const auto& want, const auto& have) { return !want || (have && *want == *have); };
  return same(m.ioctl, r.ioctl) && same(m.urbFunction, r.urbFunction) && same(m.bmRequestType, r.bmRequestType) &&
         same(m.bRequest, r.bRequest) && same(m.wValue, r.wValue) && same(m.wIndex, r.wIndex) &&
         same(m.endpoint, r.endpoint);
}

// Faults are tried in injection order, and the first of the right kind that matches and still has
// uses wins. Every match raises seen, even on a fault that is used up or still skipping, so a
// later fault may apply to the same request. For example, skip 2 and count 1 lets two matching
// requests pass, fails the third, and lets all later ones pass.
const Fault* Bus::TakeFaultLocked(Port& port, FaultKind kind, const RequestMatch& request) {
  for (FaultState& s : port.faults) {
    if (s.fault.kind != kind || !MatchesLocked(s.fault, request)) continue;
    if (s.seen++ < s.fault.skip) continue;
    if (s.applied >= s.fault.count) continue;
    ++s.applied;
    return &s.fault;
  }
  return nullptr;
}

namespace {
// One limit is shared by every bus, so it is atomic.
std::atomic<size_t> g_traceLimit{200000};
}  // namespace

// A limit of 0 is raised to 1, so the newest entry is always kept.
void SetTraceLimit(size_t entries) { g_traceLimit.store(std::max<size_t>(entries, 1)); }

// Sequences keep rising even when old entries are dropped, and traceBase_ holds the sequence of
// trace_.front(). For example, with a limit of 3, adding sequence 3 drops 0, sets the base to 1
// and stores 3 at index 2.
uint64_t Bus::AddTraceLocked(Port& port, TraceEntry entry) {
  const uint64_t sequence = entry.sequence = nextSequence_++;
  entry.time = static_cast<int64_t>(KeQueryInterruptTime());
  entry.frame = static_cast<uint32_t>(NowMicroframe() / 8);
  entry.port = port.pdo;
  trace_.push_back(std::move(entry));
  while (trace_.size() > g_traceLimit.load(std::memory_order_relaxed)) {
    trace_.pop_front();
    ++traceBase_;
  }
  return sequence;
}

// Returns null for an entry that was trimmed or cleared since it was added. Callers that log a
// request first and fill in its outcome later then just skip the update.
TraceEntry* Bus::EntryLocked(uint64_t sequence) {
  if (sequence < traceBase_ || sequence - traceBase_ >= trace_.size()) return nullptr;
  return &trace_[sequence - traceBase_];
}

// Returns a copy, so the caller can read it without the lock. A null PDO returns the entries of
// every port.
std::vector<TraceEntry> Bus::Trace(PDEVICE_OBJECT pdo) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TraceEntry> out;
  for (const TraceEntry& e : trace_) {
    if (pdo == nullptr || e.port == pdo) out.push_back(e);
  }
  return out;
}

std::vector<std::string> Bus::TraceLines(PDEVICE_OBJECT pdo, bool withIsochronous) const {
  std::vector<std::string> lines;
  for (const TraceEntry& e : Trace(pdo)) {
    // Isochronous URBs would flood the lines, so they appear only when asked for.
    if (!withIsochronous && e.kind == TraceKind::Urb && e.urbFunction == URB_FUNCTION_ISOCH_TRANSFER) continue;
    lines.push_back(e.Describe());
  }
  return lines;
}

// Advances the base by the number of entries dropped, so new sequences keep counting and older
// ones resolve to null in EntryLocked.
void Bus::ClearTrace() {
  std::lock_guard<std::mutex> lock(mutex_);
  traceBase_ += trace_.size();
  trace_.clear();
}

// Counts the transfers queued on all pipes of the port, including those whose cancel routine is
// still running.
size_t Bus::PendingTransfers(PDEVICE_OBJECT pdo) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Port* port = PortOf(pdo);
  size_t n = 0;
  if (port != nullptr) {
    for (const auto& pipe : port->pipes) n += pipe->queue.size();
  }
  return n;
}

// Counts only the pipes of the given endpoint address. Both methods give 0 for an unknown PDO.
size_t Bus::PendingTransfers(PDEVICE_OBJECT pdo, uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Port* port = PortOf(pdo);
  size_t n = 0;
  if (port != nullptr) {
    for (const auto& pipe : port->pipes) n += pipe->endpoint == endpoint ? pipe->queue.size() : 0;
  }
  return n;
}

// Counts references taken through InterfaceReference and not yet released, including the one
// QueryInterface takes.
LONG Bus::BusInterfaceReferences(PDEVICE_OBJECT pdo) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Port* port = PortOf(pdo);
  return port ? port->interfaceReferences : 0;
}

// ---- Dispatch ----------------------------------------------------------------------------

NTSTATUS Bus::Finish(PIRP irp, NTSTATUS status, bool pend) {
  // Information is always 0, so no caller reports a byte count through the IRP.
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  // A pended IRP is marked pending before it completes, and the call returns STATUS_PENDING even
  // though the IRP has already completed.
  if (pend) IoMarkIrpPending(irp);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return pend ? STATUS_PENDING : status;
}

NTSTATUS Bus::DispatchInternal(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<DeviceExtension*>(device->DeviceExtension);
  Bus* bus = ext->bus;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  switch (ext->kind) {
    // The hub FDO answers no internal request itself and passes each one down to the root hub PDO.
    case DeviceKind::HubFdo:
      IoSkipCurrentIrpStackLocation(irp);
      return IoCallDriver(bus->rootHubPdo_, irp);
    case DeviceKind::RootHub: {
      auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
      // The root hub answers only a frame-number URB long enough to hold the frame number.
      // Everything else fails with STATUS_INVALID_DEVICE_REQUEST.
      if (code == IOCTL_INTERNAL_USB_SUBMIT_URB && urb != nullptr &&
          urb->UrbHeader.Function == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER &&
          urb->UrbHeader.Length >= sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER)) {
        urb->UrbGetCurrentFrameNumber.FrameNumber = bus->CurrentFrame();
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return bus->Finish(irp, STATUS_SUCCESS, false);
      }
      return bus->Finish(irp, STATUS_INVALID_DEVICE_REQUEST, false);
    }
    case DeviceKind::PortPdo:
      return bus->PortRequest(*ext->port, irp);
  }
  return bus->Finish(irp, STATUS_INVALID_DEVICE_REQUEST, false);
}

// Handles URB submission, port status and port reset for one port. Any other internal control code
// fails.
NTSTATUS Bus::PortRequest(Port& port, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) {
    auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
    if (urb == nullptr) return Finish(irp, STATUS_INVALID_PARAMETER, false);
    return SubmitUrb(port, irp, urb);
  }
  if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
    auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
    NTSTATUS result = STATUS_SUCCESS;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TraceEntry e;
      e.kind = TraceKind::PortStatus;
      // The entry is logged before the outcome is known, then completed through its sequence,
      // because it may have been trimmed meanwhile.
      const uint64_t seq = AddTraceLocked(port, e);
      RequestMatch request;
      request.ioctl = code;
      ULONG bits = 0;
      if (status == nullptr) {
        result = STATUS_INVALID_PARAMETER;
      } else if (const Fault* f = TakeFaultLocked(port, FaultKind::PortStatusFails, request)) {
        result = f->irpStatus;
      } else {
        if (port.connected) bits |= USBD_PORT_CONNECTED;
        // A connected port normally reports CONNECTED and ENABLED. A matching PortNotEnabled fault
        // drops ENABLED only, and a removed port reports 0 with STATUS_SUCCESS.
        if (port.connected && !TakeFaultLocked(port, FaultKind::PortNotEnabled, request)) bits |= USBD_PORT_ENABLED;
        *status = bits;
      }
      TraceEntry* entry = EntryLocked(seq);
      if (entry != nullptr) {
        entry->completed = true;
        entry->status = result;
        entry->usbdStatus = USBD_STATUS_SUCCESS;
        // Only the low byte of the bits goes into the trace data.
        entry->data = {static_cast<uint8_t>(bits)};
      }
    }
    return Finish(irp, result, false);
  }
  if (code == IOCTL_INTERNAL_USB_RESET_PORT) {
    // The verifier reports any call made above PASSIVE_LEVEL.
    ksim::RequireIrqlExactly(PASSIVE_LEVEL, "IOCTL_INTERNAL_USB_RESET_PORT");
    NTSTATUS result = STATUS_SUCCESS;
    std::vector<Transfer*> cancelled;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      TraceEntry e;
      e.kind = TraceKind::ResetPort;
      const uint64_t seq = AddTraceLocked(port, e);
      RequestMatch request;
      request.ioctl = code;
      // A removed port fails the reset before any fault is consulted.
      if (port.removed) {
        result = STATUS_DEVICE_NOT_CONNECTED;
      } else if (const Fault* f = TakeFaultLocked(port, FaultKind::ResetPortFails, request)) {
        result = f->irpStatus;
      } else {
        // A reset ends whatever the device was doing; the hub then restores the
        // configuration and the interface settings, so handles stay valid.
        for (auto& pipe : port.pipes) {
          for (auto it = pipe->queue.begin(); it != pipe->queue.end();) {
            Transfer* t = *it;
            if (IoSetCancelRoutine(t->irp, nullptr) == nullptr) {
              ++it;
              continue;
            }
            t->status = STATUS_CANCELLED;
            t->usbd = USBD_STATUS_CANCELED;
            FinishTransferLocked(*t, NowMicroframe());
            it = pipe->queue.erase(it);
            cancelled.push_back(t);
          }
          // A reset also clears every halted pipe, whether or not it had transfers.
          pipe->halted = false;
          if (pipe->queue.empty()) pipe->nextMicro = 0;
        }
        // The device learns of the reset only when the reset succeeds.
        port.device->PortReset();
      }
      if (TraceEntry* entry = EntryLocked(seq)) {
        entry->completed = true;
        entry->status = result;
        // The USBD status in the trace is derived from the result, since this IOCTL carries no
        // URB.
        entry->usbdStatus = NT_SUCCESS(result) ? USBD_STATUS_SUCCESS : USBD_STATUS_DEVICE_GONE;
      }
    }
    CompleteTransfers(cancelled);
    RearmTimer();
    return Finish(irp, result, false);
  }
  return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, false);
}

// Isochronous URBs go to IsochTransfer and control-style URBs to ControlRequest. Configuration,
// interface, pipe and frame-number URBs are handled below under the mutex.
NTSTATUS Bus::SubmitUrb(Port& port, PIRP irp, PURB urb) {
  const USHORT function = urb->UrbHeader.Function;
  if (function == URB_FUNCTION_ISOCH_TRANSFER) return IsochTransfer(port, irp, urb);
  if (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE || function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ||
      function == URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT || function == URB_FUNCTION_CONTROL_TRANSFER ||
      function == URB_FUNCTION_GET_STATUS_FROM_DEVICE ||
      (function >= URB_FUNCTION_VENDOR_DEVICE && function <= URB_FUNCTION_CLASS_ENDPOINT) ||
      function == URB_FUNCTION_CLASS_OTHER || function == URB_FUNCTION_VENDOR_OTHER) {
    return ControlRequest(port, irp, urb, 0);
  }

  NTSTATUS status = STATUS_SUCCESS;
  USBD_STATUS usbd = USBD_STATUS_SUCCESS;
  std::vector<Transfer*> cancelled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TraceEntry e;
    e.urbFunction = function;
    // Trace fields are read only when the URB is long enough to contain them; shorter URBs are
    // still logged and then fail in their handlers.
    if (function == URB_FUNCTION_SELECT_CONFIGURATION && urb->UrbHeader.Length >= offsetof(struct _URB_SELECT_CONFIGURATION, Interface)) {
      const PUSB_CONFIGURATION_DESCRIPTOR cd = urb->UrbSelectConfiguration.ConfigurationDescriptor;
      e.configurationValue = cd ? cd->bConfigurationValue : 0;
    } else if (function == URB_FUNCTION_SELECT_INTERFACE &&
               urb->UrbHeader.Length >= offsetof(struct _URB_SELECT_INTERFACE, Interface) + 4) {
      e.interfaceNumber = urb->UrbSelectInterface.Interface.InterfaceNumber;
      e.alternateSetting = urb->UrbSelectInterface.Interface.AlternateSetting;
    } else if (urb->UrbHeader.Length >= sizeof(struct _URB_PIPE_REQUEST) &&
               (function == URB_FUNCTION_ABORT_PIPE || function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL ||
                function == URB_FUNCTION_SYNC_RESET_PIPE || function == URB_FUNCTION_SYNC_CLEAR_STALL)) {
      // An unknown handle leaves the endpoint 0, so the fault match below stays without an
      // endpoint.
      if (Pipe* pipe = port.PipeByHandle(urb->UrbPipeRequest.PipeHandle)) e.endpoint = pipe->endpoint;
    }
    const uint64_t seq = AddTraceLocked(port, e);
    RequestMatch request = RequestMatch::Urb(function);
    if (e.endpoint) request.endpoint = e.endpoint;
    // The checks run in a fixed order: a removed port, then a DeviceGone fault, then a
    // RequestError fault, then the handler. A DeviceGone fault that matches is used up before
    // RequestError is tried.
    if (port.removed) {
      status = options_.removedStatus;
      usbd = USBD_STATUS_DEVICE_GONE;
    } else if (TakeFaultLocked(port, FaultKind::DeviceGone, request)) {
      status = STATUS_DEVICE_NOT_CONNECTED;
      usbd = USBD_STATUS_DEVICE_GONE;
    } else if (const Fault* f = TakeFaultLocked(port, FaultKind::RequestError, request)) {
      status = f->irpStatus;
      usbd = f->usbdStatus;
    } else {
      switch (function) {
        case URB_FUNCTION_SELECT_CONFIGURATION:
          status = SelectConfiguration(port, urb, seq, &usbd);
          break;
        case URB_FUNCTION_SELECT_INTERFACE:
          status = SelectInterface(port, urb, seq, &usbd);
          break;
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        case URB_FUNCTION_SYNC_RESET_PIPE:
        case URB_FUNCTION_SYNC_CLEAR_STALL:
          status = PipeRequest(port, urb, seq, &usbd, &cancelled);
          break;
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
          if (urb->UrbHeader.Length < sizeof(struct _URB_GET_CURRENT_FRAME_NUMBER)) {
            status = STATUS_INVALID_PARAMETER;
            usbd = USBD_STATUS_INVALID_PARAMETER;
          } else {
            urb->UrbGetCurrentFrameNumber.FrameNumber = static_cast<ULONG>(NowMicroframe() / 8);
          }
          break;
        // Any other function reaching here, such as a bulk transfer, fails as an invalid URB
        // function.
        default:
          status = STATUS_INVALID_PARAMETER;
          usbd = USBD_STATUS_INVALID_URB_FUNCTION;
          break;
      }
    }
    // The URB status is written for every outcome, including the early failures.
    urb->UrbHeader.Status = usbd;
    if (TraceEntry* entry = EntryLocked(seq)) {
      entry->completed = true;
      entry->status = status;
      entry->usbdStatus = usbd;
    }
  }
  // Transfers an abort ended complete before the abort itself.
  CompleteTransfers(cancelled);
  // The timer is rearmed only when an abort took transfers off a queue.
  if (!cancelled.empty()) RearmTimer();
  return Finish(irp, status, false);
}

// ---- Endpoint 0 ---------------------------------------------------------------------------

NTSTATUS Bus::ControlRequest(Port& port, PIRP irp, PURB urb, uint64_t) {
  // Turns every control-style URB into one setup packet plus a buffer, logs it, and passes it to
  // the device. The unnamed last argument is not used.
  const USHORT function = urb->UrbHeader.Function;
  USB_DEFAULT_PIPE_SETUP_PACKET setup = {};
  PVOID buffer = nullptr;
  ULONG bufferLength = 0;
  PMDL mdl = nullptr;
  // Every form must be at least as long as _URB_CONTROL_VENDOR_OR_CLASS_REQUEST. A shorter URB is
  // still traced, with a zero setup packet, and then fails.
  bool valid = urb->UrbHeader.Length >= sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  if (valid && function == URB_FUNCTION_CONTROL_TRANSFER) {
    std::memcpy(&setup, urb->UrbControlTransfer.SetupPacket, sizeof setup);
    buffer = urb->UrbControlTransfer.TransferBuffer;
    mdl = urb->UrbControlTransfer.TransferBufferMDL;
    bufferLength = urb->UrbControlTransfer.TransferBufferLength;
    // A CONTROL_TRANSFER must target the default pipe, so any pipe handle marks it invalid.
    valid = urb->UrbControlTransfer.PipeHandle == nullptr;  // only the default pipe is a control pipe here
  } else if (valid && (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
                       function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ||
                       function == URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT)) {
    const auto& r = urb->UrbControlDescriptorRequest;
    // Sets the direction bit and the recipient bits: 0 for the device, 1 for the interface, 2 for
    // the endpoint. For example, GET_DESCRIPTOR_FROM_INTERFACE gives 0x81.
    setup.bmRequestType = static_cast<UCHAR>(0x80 | (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ? 0
                                                     : function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ? 1 : 2));
    setup.bRequest = USB_REQUEST_GET_DESCRIPTOR;
    // The descriptor type goes in the high byte and the index in the low byte. For example, type 2
    // with index 0 gives 0x0200.
    setup.wValue = static_cast<USHORT>((r.DescriptorType << 8) | r.Index);
    setup.wIndex = r.LanguageId;
    buffer = r.TransferBuffer;
    mdl = r.TransferBufferMDL;
    bufferLength = r.TransferBufferLength;
  } else if (valid && function == URB_FUNCTION_GET_STATUS_FROM_DEVICE) {
    // GET_STATUS to the device uses bRequest GET_STATUS with wValue and wIndex left at 0 from the
    // zeroed packet.
    setup.bmRequestType = 0x80;
    setup.bRequest = USB_REQUEST_GET_STATUS;
    buffer = urb->UrbControlVendorClassRequest.TransferBuffer;
    mdl = urb->UrbControlVendorClassRequest.TransferBufferMDL;
    bufferLength = urb->UrbControlVendorClassRequest.TransferBufferLength;
  } else if (valid) {
    const auto& r = urb->UrbControlVendorClassRequest;
    UCHAR type = 0, recipient = 0;
    switch (function) {
      case URB_FUNCTION_VENDOR_DEVICE: type = 0x40; recipient = 0; break;
      case URB_FUNCTION_VENDOR_INTERFACE: type = 0x40; recipient = 1; break;
      case URB_FUNCTION_VENDOR_ENDPOINT: type = 0x40; recipient = 2; break;
      case URB_FUNCTION_VENDOR_OTHER: type = 0x40; recipient = 3; break;
      case URB_FUNCTION_CLASS_DEVICE: type = 0x20; recipient = 0; break;
      case URB_FUNCTION_CLASS_INTERFACE: type = 0x20; recipient = 1; break;
      case URB_FUNCTION_CLASS_ENDPOINT: type = 0x20; recipient = 2; break;
      case URB_FUNCTION_CLASS_OTHER: type = 0x20; recipient = 3; break;
      // SubmitUrb sends no other function here.
      default: valid = false; break;
    }
    // Direction comes from the transfer flags, and the caller's reserved bits are ORed in. For
    // example, a CLASS_INTERFACE IN request with no reserved bits gives 0x80 | 0x20 | 1 = 0xA1.
    setup.bmRequestType = static_cast<UCHAR>(((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? 0x80 : 0) | type |
                                             recipient | r.RequestTypeReservedBits);
    setup.bRequest = r.Request;
    setup.wValue = r.Value;
    setup.wIndex = r.Index;
    buffer = r.TransferBuffer;
    mdl = r.TransferBufferMDL;
    bufferLength = r.TransferBufferLength;
  }
  // The MDL is mapped only when the URB gives no virtual address.
  if (buffer == nullptr && mdl != nullptr) buffer = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
  // wLength has 16 bits, and a request with data needs a buffer.
  if (bufferLength > 0xFFFF || (bufferLength > 0 && buffer == nullptr)) valid = false;
  // wLength is always the buffer length, even for CONTROL_TRANSFER, whose own setup packet is
  // overwritten here.
  setup.wLength = static_cast<USHORT>(bufferLength);
  const bool in = (setup.bmRequestType & 0x80) != 0;

  NTSTATUS status = STATUS_SUCCESS;
  USBD_STATUS usbd = USBD_STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    TraceEntry e;
    e.urbFunction = function;
    e.hasSetup = true;
    e.setup = setup;
    // OUT data goes into the trace only for a valid request, because an invalid one may have no
    // readable buffer.
    if (!in && valid && bufferLength > 0) {
      e.data.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + bufferLength);
    }
    const uint64_t seq = AddTraceLocked(port, e);
    // The match also carries urbFunction, wValue and wIndex, so a fault can target one descriptor
    // or one control selector.
    RequestMatch request = RequestMatch::Control(setup.bmRequestType, setup.bRequest);
    request.urbFunction = function;
    request.wValue = setup.wValue;
    request.wIndex = setup.wIndex;
    std::vector<uint8_t> returned;
    if (!valid) {
      status = STATUS_INVALID_PARAMETER;
      usbd = USBD_STATUS_INVALID_PARAMETER;
    } else if (port.removed) {
      status = options_.removedStatus;
      usbd = USBD_STATUS_DEVICE_GONE;
    } else if (TakeFaultLocked(port, FaultKind::DeviceGone, request)) {
      status = STATUS_DEVICE_NOT_CONNECTED;
      usbd = USBD_STATUS_DEVICE_GONE;
    } else if (const Fault* f = TakeFaultLocked(port, FaultKind::RequestError, request)) {
      status = f->irpStatus;
      usbd = f->usbdStatus;
    } else if (TakeFaultLocked(port, FaultKind::Stall, request)) {
      status = STATUS_UNSUCCESSFUL;
      usbd = USBD_STATUS_STALL_PID;
    } else {
      // The staging buffer is at least one byte, so data() points at real storage even for a
      // request with no data.
      std::vector<uint8_t> stage(std::max<ULONG>(bufferLength, 1));
      if (!in && bufferLength > 0) std::memcpy(stage.data(), buffer, bufferLength);
      uint32_t length = 0;
      usbd = port.device->Control(setup, stage.data(), &length);
      if (USBD_SUCCESS(usbd)) {
        if (in) {
          // The reply is clipped to the caller's buffer. For example, an 18-byte device descriptor
          // read into 9 bytes copies 9 and reports 9.
          length = std::min<uint32_t>(length, bufferLength);
          if (length > 0) std::memcpy(buffer, stage.data(), length);
          returned.assign(stage.begin(), stage.begin() + length);
          // Every one of these requests keeps its length where the descriptor request does.
          urb->UrbControlVendorClassRequest.TransferBufferLength = length;
        }
      } else {
        // A device failure keeps the device's own USBD status and sets the IRP status to
        // STATUS_UNSUCCESSFUL.
        status = STATUS_UNSUCCESSFUL;
      }
    }
    urb->UrbHeader.Status = usbd;
    if (TraceEntry* entry = EntryLocked(seq)) {
      entry->completed = true;
      entry->status = status;
      entry->usbdStatus = usbd;
      // IN entries record the returned bytes, which stay empty on failure.
      if (in) entry->data = std::move(returned);
    }
  }
  // With pendControlRequests set, the IRP has completed by the time it returns, but the caller
  // sees STATUS_PENDING.
  return Finish(irp, status, options_.pendControlRequests);
}

// ---- Configuration and interfaces -----------------------------------------------------------

Bus::Pipe* Bus::Port::PipeByHandle(USBD_PIPE_HANDLE handle) {
  // Handles are counters from nextHandle_ cast to pointers. Any other value, including null, finds
  // no pipe.
  for (auto& p : pipes) {
    if (reinterpret_cast<USBD_PIPE_HANDLE>(p->handle) == handle) return p.get();
  }
  return nullptr;
}

// Changes nothing while any pipe has a queued transfer.
NTSTATUS Bus::SelectConfiguration(Port& port, PURB urb, uint64_t, USBD_STATUS* usbd) {
  auto& sc = urb->UrbSelectConfiguration;
  const size_t header = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
  if (urb->UrbHeader.Length < header) {
    *usbd = USBD_STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  for (auto& pipe : port.pipes) {
    if (!pipe->queue.empty()) {
      *usbd = USBD_STATUS_ERROR_BUSY;
      return STATUS_UNSUCCESSFUL;
    }
  }
  const std::vector<uint8_t>& config = port.device->Profile().configuration;
  // A null descriptor unconfigures the device: all pipes go, and the configuration value and
  // handle return to 0.
  if (sc.ConfigurationDescriptor == nullptr) {
    port.pipes.clear();
    port.configValue = 0;
    port.configHandle = 0;
    port.device->SetConfiguration(0);
    return STATUS_SUCCESS;
  }
  // The device's own descriptor needs at least the 9-byte configuration header, because
  // bConfigurationValue is read from byte 5.
  if (config.size() < 9) {
    *usbd = USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
    return STATUS_UNSUCCESSFUL;
  }
  // The interfaces named in the URB are checked against the device's own
  // descriptors before anything changes.
  const ULONG count = sc.ConfigurationDescriptor->bNumInterfaces;
  std::vector<std::pair<PUSBD_INTERFACE_INFORMATION, ConfigInterface>> chosen;
  size_t offset = header;
  // bNumInterfaces from the caller's descriptor sets how many interface records are read. Each
  // record must fit in the URB, name an interface and alternate setting the device has, and have
  // room for its pipes; one bad record fails the whole request with no state changed.
  for (ULONG i = 0; i < count; ++i) {
    if (offset + offsetof(USBD_INTERFACE_INFORMATION, Pipes) > urb->UrbHeader.Length) {
      *usbd = USBD_STATUS_INVALID_PARAMETER;
      return STATUS_INVALID_PARAMETER;
    }
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(urb) + offset);
    std::optional<ConfigInterface> found = FindConfigInterface(config, info->InterfaceNumber, info->AlternateSetting);
    if (!found || info->Length < GET_USBD_INTERFACE_SIZE(found->endpoints.size()) ||
        offset + info->Length > urb->UrbHeader.Length) {
      *usbd = USBD_STATUS_INVALID_PARAMETER;
      return STATUS_INVALID_PARAMETER;
    }
    chosen.emplace_back(info, *found);
    // Steps by the caller's Length, which is never 0 here because the size check above guarantees
    // at least the fixed header.
    offset += info->Length;
  }
  // Old pipes are dropped only after every interface is accepted.
  port.pipes.clear();
  // The configuration value comes from the device's own descriptor, not from the one in the URB.
  port.configValue = config[5];
  // Each selection gets a new handle, so SelectInterface refuses any handle issued before it.
  port.configHandle = nextHandle_++;
  port.device->SetConfiguration(port.configValue);
  for (auto& [info, found] : chosen) {
    port.device->SetInterface(info->InterfaceNumber, info->AlternateSetting);
    FillInterfaceLocked(port, info, found);
  }
  sc.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(port.configHandle);
  return STATUS_SUCCESS;
}

// Interface and pipe handles come from the same counter, so no two handles are ever equal. Pipes
// are appended to the port's list.
void Bus::FillInterfaceLocked(Port& port, PUSBD_INTERFACE_INFORMATION info, const ConfigInterface& found) {
  info->Class = found.cls;
  info->SubClass = found.subclass;
  info->Protocol = found.protocol;
  info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(nextHandle_++);
  info->NumberOfPipes = static_cast<ULONG>(found.endpoints.size());
  const bool high = port.device->GetSpeed() == Speed::High;
  for (size_t p = 0; p < found.endpoints.size(); ++p) {
    const detail::ConfigEndpoint& ep = found.endpoints[p];
    auto pipe = std::make_unique<Pipe>();
    pipe->handle = nextHandle_++;
    pipe->endpoint = ep.address;
    pipe->interfaceNumber = info->InterfaceNumber;
    pipe->isochronous = (ep.attributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_ISOCHRONOUS;
    // The low 11 bits give the packet size. At high speed, bits 11 and 12 add extra transactions
    // per microframe. For example, 0x1400 gives 1024 * 3 = 3072; at full speed 196 stays 196.
    pipe->maxPacket = static_cast<uint16_t>((ep.maxPacket & 0x7FF) * (high ? 1 + ((ep.maxPacket >> 11) & 3) : 1));
    USBD_PIPE_INFORMATION& pi = info->Pipes[p];
    pi.MaximumPacketSize = pipe->maxPacket;
    pi.EndpointAddress = ep.address;
    pi.Interval = ep.interval;
    // USBD_PIPE_TYPE shares its numbering with the endpoint transfer type bits, so the cast keeps
    // the kind.
    pi.PipeType = static_cast<USBD_PIPE_TYPE>(ep.attributes & USB_ENDPOINT_TYPE_MASK);
    pi.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(pipe->handle);
    port.pipes.push_back(std::move(pipe));
  }
}

NTSTATUS Bus::SelectInterface(Port& port, PURB urb, uint64_t, USBD_STATUS* usbd) {
  auto& si = urb->UrbSelectInterface;
  const size_t header = offsetof(struct _URB_SELECT_INTERFACE, Interface);
  // Needs a configuration already selected and the handle from that selection.
  if (urb->UrbHeader.Length < header + offsetof(USBD_INTERFACE_INFORMATION, Pipes) || port.configHandle == 0 ||
      reinterpret_cast<uintptr_t>(si.ConfigurationHandle) != port.configHandle) {
    *usbd = USBD_STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  PUSBD_INTERFACE_INFORMATION info = &si.Interface;
  std::optional<ConfigInterface> found =
      FindConfigInterface(port.device->Profile().configuration, info->InterfaceNumber, info->AlternateSetting);
  // Needs room for one pipe record per endpoint of the chosen setting. An unknown setting fails on
  // the following check.
  const size_t needed = GET_USBD_INTERFACE_SIZE(found ? found->endpoints.size() : 0);
  if (!found || info->Length < needed || urb->UrbHeader.Length < header + needed) {
    *usbd = USBD_STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  // The old pipes end here; with transfers still on them the request is refused.
  for (auto& pipe : port.pipes) {
    // Only the pipes of this interface need to be idle; the other interfaces are left alone.
    if (pipe->interfaceNumber == info->InterfaceNumber && !pipe->queue.empty()) {
      *usbd = USBD_STATUS_ERROR_BUSY;
      return STATUS_UNSUCCESSFUL;
    }
  }
  // The interface's old pipes go before its new ones are created, so their handles stop resolving.
  port.pipes.erase(std::remove_if(port.pipes.begin(), port.pipes.end(),
                                  [&](const auto& p) { return p->interfaceNumber == info->InterfaceNumber; }),
                   port.pipes.end());
  port.device->SetInterface(info->InterfaceNumber, info->AlternateSetting);
  FillInterfaceLocked(port, info, *found);
  return STATUS_SUCCESS;
}

// Abort cancels the transfers on the pipe. The three reset and clear-stall forms all just clear
// halted and keep their transfers.
NTSTATUS Bus::PipeRequest(Port& port, PURB urb, uint64_t, USBD_STATUS* usbd, std::vector<Transfer*>* cancelled) {
  if (urb->UrbHeader.Length < sizeof(struct _URB_PIPE_REQUEST)) {
    *usbd = USBD_STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  Pipe* pipe = port.PipeByHandle(urb->UrbPipeRequest.PipeHandle);
  if (pipe == nullptr) {
    *usbd = USBD_STATUS_INVALID_PIPE_HANDLE;
    return STATUS_INVALID_PARAMETER;
  }
  if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
    for (auto it = pipe->queue.begin(); it != pipe->queue.end();) {
      Transfer* t = *it;
      // Transfers whose cancel routine is running stay queued for that routine, as in Unplug.
      if (IoSetCancelRoutine(t->irp, nullptr) == nullptr) {
        ++it;
        continue;
      }
      t->status = STATUS_CANCELLED;
      t->usbd = USBD_STATUS_CANCELED;
      FinishTransferLocked(*t, NowMicroframe());
      it = pipe->queue.erase(it);
      cancelled->push_back(t);
    }
  } else {
    pipe->halted = false;
  }
  if (pipe->queue.empty()) pipe->nextMicro = 0;
  return STATUS_SUCCESS;
}

// ---- PnP and the bus interface ---------------------------------------------------------------

namespace {

// DEVICE_RELATIONS already holds one Objects slot, so count - 1 more are added. Each device is
// referenced for the PnP manager, which releases the list. If allocation fails, Information is
// left untouched.
NTSTATUS AnswerRelations(PIRP irp, const std::vector<PDEVICE_OBJECT>& devices) {
  const size_t count = devices.size();
  const size_t size = sizeof(DEVICE_RELATIONS) + (count > 0 ? count - 1 : 0) * sizeof(PDEVICE_OBJECT);
  auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, size, 'lRsU'));
  if (relations == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  relations->Count = static_cast<ULONG>(count);
  for (size_t i = 0; i < count; ++i) {
    ObReferenceObject(devices[i]);
    relations->Objects[i] = devices[i];
  }
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
  return STATUS_SUCCESS;
}

}  // namespace

namespace {
// Lists the start, stop and removal minors that a port PDO completes with success.
bool IsStateChange(UCHAR minor) {
  switch (minor) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
      return true;
    default:
      return false;
  }
}
}  // namespace

NTSTATUS Bus::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<DeviceExtension*>(device->DeviceExtension);
  Bus* bus = ext->bus;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Unhandled minors complete with the status already in the IRP.
  NTSTATUS status = irp->IoStatus.Status;
  if (ext->kind == DeviceKind::HubFdo) {
    // The hub FDO answers BusRelations itself and passes every other PnP request to the root hub
    // PDO.
    if (stack->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS && stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
      std::vector<PDEVICE_OBJECT> children;
      {
        std::lock_guard<std::mutex> lock(bus->mutex_);
        for (const auto& p : bus->ports_) {
          // Unplugged ports are left out, which tells PnP the device is gone while its PDO still
          // exists.
          if (!p->removed) children.push_back(p->pdo);
        }
      }
      status = AnswerRelations(irp, children);
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(bus->rootHubPdo_, irp);
  }
  if (ext->kind == DeviceKind::PortPdo && IsStateChange(stack->MinorFunction)) {
    // The function driver's start, stop and removal requests end here, as at a hub's port.
    status = STATUS_SUCCESS;
    // HID publishing waits for the start, so the collection appears only on a started PDO.
    if (stack->MinorFunction == IRP_MN_START_DEVICE) bus->PublishHid(*ext->port);
  } else if (stack->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS &&
      stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
    status = AnswerRelations(irp, {device});
  } else if (stack->MinorFunction == IRP_MN_QUERY_INTERFACE && ext->kind == DeviceKind::PortPdo &&
             stack->Parameters.QueryInterface.InterfaceType != nullptr &&
             *stack->Parameters.QueryInterface.InterfaceType == USB_BUS_INTERFACE_USBDI_GUID) {
    status = bus->QueryInterface(*ext->port, stack);
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Device power requests complete at the bus: the simulated device needs no
// power sequencing of its own.
NTSTATUS Bus::DispatchPower(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  // SET_POWER and QUERY_POWER succeed; other power minors keep the incoming status.
  if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) status = STATUS_SUCCESS;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The caller's buffer is filled through the V1 pointer for both versions, because V1 adds
// IsDeviceHighSpeed after the fields of V0.
NTSTATUS Bus::QueryInterface(Port& port, PIO_STACK_LOCATION stack) {
  const USHORT version = stack->Parameters.QueryInterface.Version;
  const USHORT size = stack->Parameters.QueryInterface.Size;
  auto* v1 = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(stack->Parameters.QueryInterface.Interface);
  NTSTATUS status = STATUS_SUCCESS;
  if (v1 == nullptr) {
    status = STATUS_INVALID_PARAMETER;
  } else if (version >= USB_BUSIF_USBDI_VERSION_1 && size >= sizeof(USB_BUS_INTERFACE_USBDI_V1)) {
    v1->Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    v1->Version = USB_BUSIF_USBDI_VERSION_1;
    v1->IsDeviceHighSpeed = IsDeviceHighSpeed;
  } else if (version == USB_BUSIF_USBDI_VERSION_0 && size >= sizeof(USB_BUS_INTERFACE_USBDI_V0)) {
    v1->Size = sizeof(USB_BUS_INTERFACE_USBDI_V0);
    v1->Version = USB_BUSIF_USBDI_VERSION_0;
  } else {
    status = STATUS_NOT_SUPPORTED;
  }
  if (NT_SUCCESS(status)) {
    // BusContext is the Port, which lets each callback reach both the port and its bus.
    v1->BusContext = &port;
    v1->InterfaceReference = InterfaceReference;
    v1->InterfaceDereference = InterfaceDereference;
    v1->GetUSBDIVersion = GetUsbdiVersion;
    v1->QueryBusTime = QueryBusTime;
    v1->SubmitIsoOutUrb = SubmitIsoOutUrb;
    v1->QueryBusInformation = QueryBusInformation;
    // The caller receives one reference and releases it through InterfaceDereference.
    // BusInterfaceReferences reports the count.
    InterfaceReference(&port);
  }
  // Every query is traced, including the failed ones.
  std::lock_guard<std::mutex> lock(mutex_);
  TraceEntry e;
  e.kind = TraceKind::QueryInterface;
  e.completed = true;
  e.status = status;
  e.usbdStatus = USBD_STATUS_SUCCESS;
  AddTraceLocked(port, e);
  return status;
}

// Reports the same frame number as GET_CURRENT_FRAME_NUMBER.
NTSTATUS Bus::QueryBusTime(PVOID context, PULONG frame) {
  if (frame == nullptr) return STATUS_INVALID_PARAMETER;
  *frame = static_cast<Port*>(context)->bus->CurrentFrame();
  return STATUS_SUCCESS;
}

// Reports the speed the simulated device declares.
BOOLEAN Bus::IsDeviceHighSpeed(PVOID context) {
  return static_cast<Port*>(context)->device->GetSpeed() == Speed::High ? TRUE : FALSE;
}

// Fills fixed version values; either output pointer may be null.
void Bus::GetUsbdiVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities) {
  if (version != nullptr) {
    version->USBDI_Version = 0x600;
    version->Supported_USB_Version = 0x200;
  }
  if (capabilities != nullptr) *capabilities = 0;
}

// Submitting isochronous OUT URBs through the bus interface is refused.
NTSTATUS Bus::SubmitIsoOutUrb(PVOID, PURB) { return STATUS_NOT_SUPPORTED; }

// Bus information queries are refused.
NTSTATUS Bus::QueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) { return STATUS_NOT_SUPPORTED; }

// Interlocked, because client drivers may take and drop references on any thread without holding
// mutex_.
void Bus::InterfaceReference(PVOID context) {
  Port* port = static_cast<Port*>(context);
  InterlockedIncrement(&port->interfaceReferences);
}

// Drops a reference taken through InterfaceReference or QueryInterface.
void Bus::InterfaceDereference(PVOID context) {
  Port* port = static_cast<Port*>(context);
  InterlockedDecrement(&port->interfaceReferences);
}

}  // namespace ksim::usb
