// The USBD library a client driver links (usbd.sys's exports): walking a
// configuration descriptor, building SELECT_CONFIGURATION, and bus time from
// the root hub. Descriptors come from the device, so every walk checks lengths
// before it reads.
#include <usbdlib.h>

namespace {

constexpr ULONG kUsbdTag = 'DBSU';  // "USBD"

// The next descriptor at `p` if a whole one lies before `end`, else null.
const USB_COMMON_DESCRIPTOR* DescriptorAt(const UCHAR* p, const UCHAR* end) {
  if (p == nullptr || p >= end || end - p < static_cast<ptrdiff_t>(sizeof(USB_COMMON_DESCRIPTOR))) return nullptr;
  const auto* d = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(p);
  if (d->bLength < sizeof(USB_COMMON_DESCRIPTOR) || d->bLength > end - p) return nullptr;
  return d;
}

bool Matches(LONG wanted, UCHAR actual) { return wanted == -1 || wanted == actual; }

NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType) {
  if (DescriptorBuffer == nullptr) return nullptr;
  const auto* begin = static_cast<const UCHAR*>(DescriptorBuffer);
  const UCHAR* end = begin + TotalLength;
  const auto* p = static_cast<const UCHAR*>(StartPosition ? StartPosition : DescriptorBuffer);
  if (p < begin) return nullptr;
  for (const USB_COMMON_DESCRIPTOR* d = DescriptorAt(p, end); d != nullptr; d = DescriptorAt(p, end)) {
    if (d->bDescriptorType == DescriptorType) return const_cast<PUSB_COMMON_DESCRIPTOR>(d);
    p += d->bLength;
  }
  return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol) {
  if (ConfigurationDescriptor == nullptr) return nullptr;
  const ULONG total = ConfigurationDescriptor->wTotalLength;
  PVOID position = StartPosition ? StartPosition : ConfigurationDescriptor;
  for (;;) {
    PUSB_COMMON_DESCRIPTOR d =
        USBD_ParseDescriptors(ConfigurationDescriptor, total, position, USB_INTERFACE_DESCRIPTOR_TYPE);
    if (d == nullptr) return nullptr;
    if (d->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
      if (Matches(InterfaceNumber, i->bInterfaceNumber) && Matches(AlternateSetting, i->bAlternateSetting) &&
          Matches(InterfaceClass, i->bInterfaceClass) && Matches(InterfaceSubClass, i->bInterfaceSubClass) &&
          Matches(InterfaceProtocol, i->bInterfaceProtocol)) {
        return i;
      }
    }
    position = reinterpret_cast<PUCHAR>(d) + d->bLength;
  }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
  if (ConfigurationDescriptor == nullptr || InterfaceList == nullptr) return nullptr;
  size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
  for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != nullptr; ++e) {
    size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
  }
  if (size > 0xFFFF) return nullptr;  // the URB's Length field is 16 bits
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
  if (urb == nullptr) return nullptr;
  RtlZeroMemory(urb, size);
  urb->UrbHeader.Length = static_cast<USHORT>(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
  auto* record = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
  for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor != nullptr; ++e) {
    const PUSB_INTERFACE_DESCRIPTOR d = e->InterfaceDescriptor;
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(record);
    info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
    info->InterfaceNumber = d->bInterfaceNumber;
    info->AlternateSetting = d->bAlternateSetting;
    info->NumberOfPipes = d->bNumEndpoints;
    for (ULONG p = 0; p < d->bNumEndpoints; ++p) {
      info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    e->Interface = info;
    record += info->Length;
  }
  return urb;
}

ULONG USBD_QueryBusTime(PDEVICE_OBJECT RootHubPdo, PULONG CurrentFrame) {
  if (RootHubPdo == nullptr || CurrentFrame == nullptr) return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
  PIRP irp = IoAllocateIrp(RootHubPdo->StackSize, FALSE);
  if (irp == nullptr) return static_cast<ULONG>(STATUS_INSUFFICIENT_RESOURCES);
  struct _URB_GET_CURRENT_FRAME_NUMBER urb = {};
  urb.Hdr.Length = sizeof(urb);
  urb.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  stack->Parameters.Others.Argument1 = &urb;
  IoSetCompletionRoutine(irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(RootHubPdo, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  if (NT_SUCCESS(status)) *CurrentFrame = urb.FrameNumber;
  return static_cast<ULONG>(status);
}
