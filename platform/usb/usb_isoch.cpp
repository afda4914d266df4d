// Isochronous transfers on the bus frame clock. A transfer is checked and
// placed on its pipe's schedule when it is submitted (ASAP transfers back to
// back, explicit start frames checked against the current frame), and the
// device moves its data when the bus timer's DPC finds that its last
// (micro)frame has passed. So a transfer never completes inside IoCallDriver
// and never early, and everything follows the machine's virtual clock.
#include <algorithm>
#include <cstring>

#include "usb_bus_internal.h"

namespace ksim::usb {

namespace detail {

std::optional<ConfigInterface> FindConfigInterface(const std::vector<uint8_t>& c, uint8_t number, uint8_t alternate) {
  std::optional<ConfigInterface> found;
  for (size_t p = 0; p + 2 <= c.size();) {
    const uint8_t length = c[p];
    if (length < 2 || p + length > c.size()) break;
    const uint8_t* d = &c[p];
    if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9) {
      if (found) break;  // the endpoints of the wanted interface end here
      if (d[2] == number && d[3] == alternate) {
        found = ConfigInterface{d[2], d[3], d[5], d[6], d[7], {}};
      }
    } else if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7 && found) {
      found->endpoints.push_back({d[2], d[3], d[6], static_cast<uint16_t>(d[4] | (d[5] << 8))});
    }
    p += length;
  }
  return found;
}

}  // namespace detail

bool Bus::TakePacketFaultLocked(Port& port, FaultKind kind, uint8_t endpoint) {
  RequestMatch request = RequestMatch::Endpoint(endpoint);
  request.urbFunction = URB_FUNCTION_ISOCH_TRANSFER;
  for (FaultState& s : port.faults) {
    if (s.fault.kind != kind || !MatchesLocked(s.fault, request)) continue;
    const uint32_t seen = ++s.seen;
    if (seen <= s.fault.skip) continue;
    if ((seen - s.fault.skip - 1) % std::max<uint32_t>(s.fault.everyNth, 1) != 0) continue;
    if (s.applied >= s.fault.count) continue;
    ++s.applied;
    return true;
  }
  return false;
}

NTSTATUS Bus::IsochTransfer(Port& port, PIRP irp, PURB urb) {
  auto& iso = urb->UrbIsochronousTransfer;
  NTSTATUS status = STATUS_PENDING;
  USBD_STATUS usbd = USBD_STATUS_PENDING;
  Transfer* cancelledAtOnce = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool headerOk = urb->UrbHeader.Length >= offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket);
    Pipe* pipe = headerOk ? port.PipeByHandle(iso.PipeHandle) : nullptr;
    TraceEntry e;
    e.urbFunction = URB_FUNCTION_ISOCH_TRANSFER;
    if (headerOk) {
      e.asap = (iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) != 0;
      e.packets = iso.NumberOfPackets;
      e.transferLength = iso.TransferBufferLength;
      e.startFrame = iso.StartFrame;
    }
    if (pipe != nullptr) e.endpoint = pipe->endpoint;
    const uint64_t seq = AddTraceLocked(port, e);

    const bool high = port.device->GetSpeed() == Speed::High;
    PUCHAR buffer = nullptr;
    if (headerOk) {
      buffer = static_cast<PUCHAR>(iso.TransferBuffer);
      if (buffer == nullptr && iso.TransferBufferMDL != nullptr) {
        buffer = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(iso.TransferBufferMDL, NormalPagePriority));
      }
    }
    // The packet descriptors must lie inside the URB and inside the buffer.
    bool valid = pipe != nullptr && pipe->isochronous && buffer != nullptr && iso.TransferBufferLength > 0 &&
                 iso.NumberOfPackets >= 1 && iso.NumberOfPackets <= (high ? 1024u : 255u) &&
                 (!high || iso.NumberOfPackets % 8 == 0) &&
                 urb->UrbHeader.Length >= GET_ISO_URB_SIZE(iso.NumberOfPackets);
    const bool in = pipe != nullptr && (pipe->endpoint & USB_ENDPOINT_DIRECTION_MASK);
    for (ULONG i = 0; valid && i < iso.NumberOfPackets; ++i) {
      const USBD_ISO_PACKET_DESCRIPTOR& pk = iso.IsoPacket[i];
      const ULONG end = i + 1 < iso.NumberOfPackets ? iso.IsoPacket[i + 1].Offset : iso.TransferBufferLength;
      if (pk.Offset >= iso.TransferBufferLength || end < pk.Offset || end > iso.TransferBufferLength) valid = false;
      if (valid && !in && (pk.Length > end - pk.Offset || pk.Length > pipe->maxPacket)) valid = false;
    }

    RequestMatch request = RequestMatch::Urb(URB_FUNCTION_ISOCH_TRANSFER);
    if (pipe != nullptr) request.endpoint = pipe->endpoint;
    const uint64_t nowMicro = NowMicroframe();
    const uint64_t currentFrame = nowMicro / 8;
    uint64_t startMicro = 0;
    if (!valid) {
      status = STATUS_INVALID_PARAMETER;
      usbd = pipe == nullptr ? USBD_STATUS_INVALID_PIPE_HANDLE : USBD_STATUS_INVALID_PARAMETER;
    } else if (port.removed) {
      status = options_.removedStatus;
      usbd = USBD_STATUS_DEVICE_GONE;
    } else if (TakeFaultLocked(port, FaultKind::DeviceGone, request)) {
      status = STATUS_DEVICE_NOT_CONNECTED;
      usbd = USBD_STATUS_DEVICE_GONE;
    } else if (const Fault* f = TakeFaultLocked(port, FaultKind::RequestError, request)) {
      status = f->irpStatus;
      usbd = f->usbdStatus;
    } else if (TakeFaultLocked(port, FaultKind::LateStartFrame, request)) {
      status = STATUS_UNSUCCESSFUL;
      usbd = USBD_STATUS_BAD_START_FRAME;
    } else if (iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
      // Back to back while the schedule is still ahead of the bus; else a few frames ahead.
      startMicro = pipe->nextMicro >= (currentFrame + 1) * 8 ? pipe->nextMicro
                                                             : (currentFrame + std::max<uint32_t>(options_.asapLeadFrames, 1)) * 8;
    } else {
      const uint64_t frame = currentFrame + static_cast<int32_t>(iso.StartFrame - static_cast<uint32_t>(currentFrame));
      if (frame <= currentFrame || frame > currentFrame + USBD_ISO_START_FRAME_RANGE ||
          (!pipe->queue.empty() && frame * 8 < pipe->nextMicro)) {
        status = STATUS_UNSUCCESSFUL;
        usbd = USBD_STATUS_BAD_START_FRAME;
      } else {
        startMicro = frame * 8;
      }
    }

    if (status == STATUS_PENDING) {
      auto* t = new Transfer;
      t->port = &port;
      t->pipe = pipe;
      t->irp = irp;
      t->urb = urb;
      t->entry = seq;
      t->buffer = buffer;
      t->bufferLength = iso.TransferBufferLength;
      t->startMicro = startMicro;
      t->packets = iso.NumberOfPackets;
      t->microPerPacket = high ? 1 : 8;
      t->due = MicroframeTime(startMicro + static_cast<uint64_t>(t->packets) * t->microPerPacket);
      if (const Fault* f = TakeFaultLocked(port, FaultKind::TransferError, request)) {
        t->failAll = true;
        t->status = f->irpStatus;
        t->usbd = f->usbdStatus;
      } else if (TakeFaultLocked(port, FaultKind::HaltEndpoint, request) || pipe->halted) {
        pipe->halted = true;
        t->failAll = true;
        t->status = STATUS_UNSUCCESSFUL;
        t->usbd = USBD_STATUS_ENDPOINT_HALTED;
      }
      pipe->nextMicro = startMicro + static_cast<uint64_t>(t->packets) * t->microPerPacket;
      iso.StartFrame = static_cast<ULONG>(startMicro / 8);
      iso.ErrorCount = 0;
      urb->UrbHeader.Status = USBD_STATUS_PENDING;
      pipe->queue.push_back(t);
      if (TraceEntry* entry = EntryLocked(seq)) entry->startFrame = iso.StartFrame;
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, CancelRoutine);
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Cancelled before it was queued: it ends now.
        pipe->queue.pop_back();
        if (pipe->queue.empty()) pipe->nextMicro = 0;
        t->status = STATUS_CANCELLED;
        t->usbd = USBD_STATUS_CANCELED;
        t->failAll = true;
        FinishTransferLocked(*t, nowMicro);
        cancelledAtOnce = t;
      }
    } else {
      urb->UrbHeader.Status = usbd;
      if (TraceEntry* entry = EntryLocked(seq)) {
        entry->completed = true;
        entry->status = status;
        entry->usbdStatus = usbd;
        entry->completionFrame = static_cast<uint32_t>(currentFrame);
      }
    }
  }
  if (status != STATUS_PENDING) return Finish(irp, status, false);
  if (cancelledAtOnce != nullptr) {
    std::vector<Transfer*> one = {cancelledAtOnce};
    CompleteTransfers(one);
  }
  RearmTimer();
  return STATUS_PENDING;
}

void Bus::FinishTransferLocked(Transfer& t, uint64_t nowMicro) {
  auto& iso = t.urb->UrbIsochronousTransfer;
  const bool in = (t.pipe->endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0;
  const bool high = t.microPerPacket == 1;
  ULONG errors = 0;
  for (ULONG i = 0; i < t.packets; ++i) {
    USBD_ISO_PACKET_DESCRIPTOR& pk = iso.IsoPacket[i];
    const uint64_t micro = t.startMicro + static_cast<uint64_t>(i) * t.microPerPacket;
    const bool passed = micro + t.microPerPacket <= nowMicro;
    if (in) pk.Length = 0;
    if (t.failAll || !passed) {
      // Packets that never reached the wire.
      pk.Status = t.failAll ? t.usbd : (USBD_ERROR(t.usbd) ? t.usbd : USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
      ++errors;
      continue;
    }
    // Each packet fault counts every packet that reached the wire.
    const bool packetError = TakePacketFaultLocked(*t.port, FaultKind::PacketError, t.pipe->endpoint);
    const bool empty = in && TakePacketFaultLocked(*t.port, FaultKind::ZeroLengthIn, t.pipe->endpoint);
    if (packetError) {
      pk.Status = USBD_STATUS_ISO_TD_ERROR;
      ++errors;
      continue;
    }
    pk.Status = USBD_STATUS_SUCCESS;
    const uint64_t clock = high ? micro : micro / 8;
    if (!in) {
      t.port->device->IsoOut(t.pipe->endpoint, clock, t.buffer + pk.Offset, pk.Length);
      continue;
    }
    const ULONG end = i + 1 < t.packets ? iso.IsoPacket[i + 1].Offset : t.bufferLength;
    const ULONG capacity = std::min<ULONG>(end - pk.Offset, t.pipe->maxPacket);
    if (empty) continue;
    pk.Length = t.port->device->IsoIn(t.pipe->endpoint, clock, t.buffer + pk.Offset, capacity);
  }
  iso.ErrorCount = errors;
  if (NT_SUCCESS(t.status) && !t.failAll && errors == t.packets) {
    t.status = STATUS_UNSUCCESSFUL;
    t.usbd = USBD_STATUS_ISOCH_REQUEST_FAILED;
  }
  t.urb->UrbHeader.Status = t.usbd;
  if (TraceEntry* entry = EntryLocked(t.entry)) {
    entry->completed = true;
    entry->status = t.status;
    entry->usbdStatus = t.usbd;
    entry->completionFrame = static_cast<uint32_t>(nowMicro / 8);
  }
}

void Bus::CompleteTransfers(std::vector<Transfer*>& transfers) {
  for (Transfer* t : transfers) {
    PIRP irp = t->irp;
    irp->IoStatus.Status = t->status;
    irp->IoStatus.Information = 0;
    delete t;
    // The host controller completes from its DPC, so completion routines run at DISPATCH_LEVEL.
    KIRQL old = KeGetCurrentIrql();
    if (old < DISPATCH_LEVEL) KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (old < DISPATCH_LEVEL) KeLowerIrql(old);
  }
  transfers.clear();
}

void Bus::OnTimer() {
  std::vector<Transfer*> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = static_cast<int64_t>(KeQueryInterruptTime());
    const uint64_t nowMicro = NowMicroframe();
    for (auto& port : ports_) {
      for (auto& pipe : port->pipes) {
        for (auto it = pipe->queue.begin(); it != pipe->queue.end();) {
          Transfer* t = *it;
          if (t->due > now || IoSetCancelRoutine(t->irp, nullptr) == nullptr) {
            ++it;  // not due yet, or its cancel routine is about to complete it
            continue;
          }
          FinishTransferLocked(*t, nowMicro);
          it = pipe->queue.erase(it);
          done.push_back(t);
        }
      }
    }
  }
  CompleteTransfers(done);
  RearmTimer();
}

void Bus::TimerDpc(PKDPC, PVOID context, PVOID, PVOID) { static_cast<Bus*>(context)->OnTimer(); }

void Bus::CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* ext = static_cast<DeviceExtension*>(device->DeviceExtension);
  Bus* bus = ext->bus;
  std::vector<Transfer*> cancelled;
  {
    std::lock_guard<std::mutex> lock(bus->mutex_);
    for (auto& pipe : ext->port->pipes) {
      auto it = std::find_if(pipe->queue.begin(), pipe->queue.end(), [irp](Transfer* t) { return t->irp == irp; });
      if (it == pipe->queue.end()) continue;
      Transfer* t = *it;
      pipe->queue.erase(it);
      if (pipe->queue.empty()) pipe->nextMicro = 0;
      t->status = STATUS_CANCELLED;
      t->usbd = USBD_STATUS_CANCELED;
      bus->FinishTransferLocked(*t, bus->NowMicroframe());
      cancelled.push_back(t);
      break;
    }
  }
  bus->CompleteTransfers(cancelled);
  bus->RearmTimer();
}

void Bus::RearmTimer() {
  std::lock_guard<std::mutex> timerLock(timerMutex_);
  int64_t earliest = INT64_MAX;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& port : ports_) {
      for (auto& pipe : port->pipes) {
        for (Transfer* t : pipe->queue) earliest = std::min(earliest, t->due);
      }
    }
  }
  if (earliest == INT64_MAX) {
    KeCancelTimer(&timer_);
    return;
  }
  const int64_t now = static_cast<int64_t>(KeQueryInterruptTime());
  LARGE_INTEGER due;
  // Absolute time 0 lies in the past: a transfer already due is taken at once.
  due.QuadPart = earliest > now ? -(earliest - now) : 0;
  KeSetTimer(&timer_, due, &dpc_);
}

}  // namespace ksim::usb
