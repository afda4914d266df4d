// The request trace's dispatch wrapper.
#include "tests/sdk/core/request_trace.h"

#include <cstring>
#include <map>
#include <mutex>

namespace sdktest {
namespace {

// g_lock guards every table below and g_requests, because the dispatch can run on other threads
// while the test thread calls the trace.
std::mutex g_lock;
std::vector<TracedRequest> g_requests;
// An id present here is answered by the trace and never reaches the driver; the three flag maps
// only change how SETs behave, for ids that are also in this map.
std::map<ULONG, std::vector<uint8_t>> g_standIns;
std::map<ULONG, bool> g_selectedStandIns;
std::map<ULONG, bool> g_readOnlyStandIns;
std::map<ULONG, bool> g_fixedStandIns;
// The driver's own dispatch, saved by the constructor; every request the trace does not answer is
// passed to it.
PDRIVER_DISPATCH g_original = nullptr;
// A held id's requests wait on the gate (a machine wait, so the clock runs on).
constexpr ULONG kNothingHeld = 0xFFFFFFFFu;
// g_heldFlags 0 holds every request of g_heldId whatever its flags.
ULONG g_heldId = kNothingHeld;
ULONG g_heldFlags = 0;
KEVENT g_gate;
// GUID has no ordering of its own, so the map orders keys by their raw bytes.
std::map<GUID, GUID, bool (*)(const GUID&, const GUID&)> g_servedAs(
    [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; });

// Answers a request for a stand-in item; false when the id is the driver's.
bool AnswerStandIn(const KSPROPERTY& property, uint8_t* record, ULONG length, NTSTATUS* status, ULONG* returned) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto item = g_standIns.find(property.Id);
  if (item == g_standIns.end()) return false;
  *returned = 0;
  *status = STATUS_INVALID_PARAMETER;
  // The size must match exactly: an 8-byte record refuses a 12-byte request with
  // STATUS_INVALID_PARAMETER, and returning true keeps the request from the driver.
  if (record == nullptr || length != item->second.size()) return true;
  // Flags are compared for equality, so a request with any other combination of bits matches
  // neither branch and keeps the invalid-parameter status.
  if (property.Flags == KSPROPERTY_TYPE_GET) {
    std::memcpy(record, item->second.data(), length);
    *returned = length;
    *status = STATUS_SUCCESS;
  } else if (property.Flags == KSPROPERTY_TYPE_SET && g_readOnlyStandIns.count(property.Id) == 0) {
    // record[3] is the top byte of the first little-endian word, so 0x80 there is bit 31: a word
    // of 0x80000008 only selects.
    const bool selects = g_selectedStandIns.count(property.Id) != 0 && length >= 4 && (record[3] & 0x80) != 0;
    // A selecting SET, or any SET to a fixed record, succeeds without changing what is stored.
    if (!selects && g_fixedStandIns.count(property.Id) == 0) std::memcpy(item->second.data(), record, length);
    *status = STATUS_SUCCESS;
  }
  return true;
}

NTSTATUS TracingDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Only IOCTL_KS_PROPERTY requests with at least a full KSPROPERTY header are traced; any other
  // device control passes straight to the driver.
  const bool traced = stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_PROPERTY &&
                      stack->Parameters.DeviceIoControl.InputBufferLength >= sizeof(KSPROPERTY);
  TracedRequest request{};
  // The property record is the user buffer and its length is the output length; the header is read
  // from Type3InputBuffer.
  auto* record = static_cast<uint8_t*>(irp->UserBuffer);
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (traced) {
    KSPROPERTY property;
    std::memcpy(&property, stack->Parameters.DeviceIoControl.Type3InputBuffer, sizeof property);
    request.set = property.Set;
    request.id = property.Id;
    request.flags = property.Flags;
    // The record is copied before the driver or a StandIn answer can write into it.
    if (record != nullptr) request.sent.assign(record, record + length);
  }
  bool held = false;
  if (traced) {
    std::lock_guard<std::mutex> guard(g_lock);
    held = request.id == g_heldId && (g_heldFlags == 0 || request.flags == g_heldFlags);
  }
  // The wait happens outside the lock, so ReleaseHeld can take the lock and signal the gate.
  if (held) KeWaitForSingleObject(&g_gate, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  ULONG returned = 0;
  if (traced && AnswerStandIn(KSPROPERTY{request.set, request.id, request.flags}, record, length, &status, &returned)) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = returned;
    // The trace completes the IRP itself, since the driver never sees this request.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  } else {
    if (traced) {
      std::lock_guard<std::mutex> guard(g_lock);
      auto alias = g_servedAs.find(request.set);
      if (alias != g_servedAs.end()) {
        // The set is rewritten in the caller's input buffer before the driver reads it, while
        // request.set keeps the set that was actually sent.
        std::memcpy(stack->Parameters.DeviceIoControl.Type3InputBuffer, &alias->second, sizeof(GUID));
      }
    }
    status = g_original(device, irp);
  }
  if (traced) {
    request.status = status;
    // The answered copy is taken after whichever side answered has written into the record.
    if (record != nullptr) request.answered.assign(record, record + length);
    std::lock_guard<std::mutex> guard(g_lock);
    g_requests.push_back(request);
  }
  return status;
}

}  // namespace

uint32_t TracedRequest::SentWord(size_t offset) const {
  uint32_t word = 0;
  // Returns 0 when the word runs past the sent record, e.g. offset 8 of an 8-byte record.
  if (offset + 4 <= sent.size()) std::memcpy(&word, sent.data() + offset, 4);
  return word;
}

std::vector<TracedRequest> RequestTrace::Take(const GUID& set) {
  // This drains the whole trace, so requests of other sets are dropped, not kept for a later Take.
  std::vector<TracedRequest> all = Take(), kept;
  for (TracedRequest& r : all) {
    if (IsEqualGUID(r.set, set)) kept.push_back(std::move(r));
  }
  return kept;
}

RequestTrace::RequestTrace(PDRIVER_OBJECT driver) : driver_(driver) {
  // The original dispatch lives in a single global, so only one RequestTrace can be active at a
  // time.
  g_original = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = TracingDispatch;
  std::lock_guard<std::mutex> guard(g_lock);
  g_requests.clear();
}

RequestTrace::~RequestTrace() {
  // Held requests are released first so none stays waiting; then the dispatch is restored and
  // every StandIn table cleared, so the next trace starts with the driver answering everything.
  ReleaseHeld();
  driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = g_original;
  std::lock_guard<std::mutex> guard(g_lock);
  g_standIns.clear();
  g_selectedStandIns.clear();
  g_readOnlyStandIns.clear();
  g_fixedStandIns.clear();
  g_servedAs.clear();
}

void RequestTrace::Hold(ULONG id, ULONG flags) {
  // The event is reinitialised unsignalled on each Hold; as a notification event, it releases
  // every waiter at once when set.
  KeInitializeEvent(&g_gate, NotificationEvent, FALSE);
  std::lock_guard<std::mutex> guard(g_lock);
  g_heldId = id;
  g_heldFlags = flags;
}

void RequestTrace::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Does nothing when nothing is held.
    if (g_heldId == kNothingHeld) return;
    // The id is cleared before signalling, so requests that arrive afterwards pass without
    // waiting.
    g_heldId = kNothingHeld;
  }
  KeSetEvent(&g_gate, IO_NO_INCREMENT, FALSE);
}

void RequestTrace::StandInSelected(ULONG id, std::vector<uint8_t> record) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_standIns[id] = std::move(record);
  g_selectedStandIns[id] = true;
}

void RequestTrace::StandInReadOnly(ULONG id, std::vector<uint8_t> record) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_standIns[id] = std::move(record);
  g_readOnlyStandIns[id] = true;
}

void RequestTrace::StandInFixed(ULONG id, std::vector<uint8_t> record) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_standIns[id] = std::move(record);
  g_fixedStandIns[id] = true;
}

void RequestTrace::ServeSetAs(const GUID& family, const GUID& driverSet) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_servedAs[family] = driverSet;
}

void RequestTrace::StandIn(ULONG id, std::vector<uint8_t> record) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_standIns[id] = std::move(record);
}

std::vector<uint8_t> RequestTrace::StoodIn(ULONG id) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Returns a copy taken under the lock; for an id with no record, operator[] inserts an empty
  // one, and from then on the trace answers that id.
  return g_standIns[id];
}

std::vector<TracedRequest> RequestTrace::Take() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<TracedRequest> taken;
  // Swapping leaves the trace empty for the next Take.
  taken.swap(g_requests);
  return taken;
}

}  // namespace sdktest
