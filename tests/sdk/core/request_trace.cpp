// The request trace's dispatch wrapper.
#include "tests/sdk/core/request_trace.h"

#include <cstring>
#include <mutex>

namespace sdktest {
namespace {

std::mutex g_lock;
std::vector<TracedRequest> g_requests;
PDRIVER_DISPATCH g_original = nullptr;

NTSTATUS TracingDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const bool traced = stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_PROPERTY &&
                      stack->Parameters.DeviceIoControl.InputBufferLength >= sizeof(KSPROPERTY);
  TracedRequest request{};
  auto* record = static_cast<uint8_t*>(irp->UserBuffer);
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (traced) {
    KSPROPERTY property;
    std::memcpy(&property, stack->Parameters.DeviceIoControl.Type3InputBuffer, sizeof property);
    request.set = property.Set;
    request.id = property.Id;
    request.flags = property.Flags;
    if (record != nullptr) request.sent.assign(record, record + length);
  }
  const NTSTATUS status = g_original(device, irp);
  if (traced) {
    request.status = status;
    if (record != nullptr) request.answered.assign(record, record + length);
    std::lock_guard<std::mutex> guard(g_lock);
    g_requests.push_back(request);
  }
  return status;
}

}  // namespace

uint32_t TracedRequest::SentWord(size_t offset) const {
  uint32_t word = 0;
  if (offset + 4 <= sent.size()) std::memcpy(&word, sent.data() + offset, 4);
  return word;
}

RequestTrace::RequestTrace(PDRIVER_OBJECT driver) : driver_(driver) {
  g_original = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = TracingDispatch;
  std::lock_guard<std::mutex> guard(g_lock);
  g_requests.clear();
}

RequestTrace::~RequestTrace() { driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = g_original; }

std::vector<TracedRequest> RequestTrace::Take() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<TracedRequest> taken;
  taken.swap(g_requests);
  return taken;
}

}  // namespace sdktest
