// CPrivateIoctlDispatcher: registration of the sub-handler places, header
// checks and the hand-over of each request, and the shut-down fan-out.
#include "driver/core/private_ioctl_dispatcher.h"

#include "driver/core/private_control_codes.h"

CPrivateIoctlDispatcher::CPrivateIoctlDispatcher(PUNKNOWN OuterUnknown, AdapterExtension* Extension)
    : CUnknown(OuterUnknown), m_pExtension(Extension), m_Places{}, m_Inside{} {
  KeInitializeSpinLock(&m_PlaceLock);
  for (KEVENT& idle : m_Idle) KeInitializeEvent(&idle, NotificationEvent, TRUE);
}

CPrivateIoctlDispatcher::~CPrivateIoctlDispatcher() {
  if (m_pExtension != nullptr && m_pExtension->IoctlDispatcher == static_cast<IPrivateRequestHandler*>(this)) {
    m_pExtension->IoctlDispatcher = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CPrivateIoctlDispatcher::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<IPrivateRequestRegistry*>(this);
  } else if (IsEqualGUID(iid, IID_IPrivateRequestRegistry)) {
    *object = static_cast<IPrivateRequestRegistry*>(this);
  } else if (IsEqualGUID(iid, IID_IPrivateRequestHandler)) {
    *object = static_cast<IPrivateRequestHandler*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CPrivateIoctlDispatcher::Register(ULONG Index, IPrivateRequestHandler* Handler) {
  if (Index >= PRIVATE_REQUEST_PLACES) return STATUS_UNSUCCESSFUL;
  KIRQL irql;
  KeAcquireSpinLock(&m_PlaceLock, &irql);
  NTSTATUS status = STATUS_SUCCESS;
  if ((Handler != nullptr) == (m_Places[Index] != nullptr)) {
    status = STATUS_UNSUCCESSFUL;  // filling a full place or emptying an empty one
  } else {
    m_Places[Index] = Handler;
  }
  KeReleaseSpinLock(&m_PlaceLock, irql);
  // An emptied place is left only once the requests inside its handler are done.
  if (NT_SUCCESS(status) && Handler == nullptr) {
    KeWaitForSingleObject(&m_Idle[Index], Executive, KernelMode, FALSE, nullptr);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CPrivateIoctlDispatcher::HandleRequest(PVOID Buffer, ULONG Length) {
  if (!PrivateRequestFits(Buffer, Length)) return STATUS_UNSUCCESSFUL;
  const ULONG index = static_cast<const PrivateRequestHeader*>(Buffer)->Handler;
  if (index >= PRIVATE_REQUEST_PLACES) return STATUS_UNSUCCESSFUL;
  // The reference is taken while the place cannot be emptied, so a handler
  // that is unregistering is either not found or kept alive for this call.
  KIRQL irql;
  KeAcquireSpinLock(&m_PlaceLock, &irql);
  IPrivateRequestHandler* handler = m_Places[index];
  if (handler != nullptr) {
    handler->AddRef();
    if (m_Inside[index]++ == 0) KeClearEvent(&m_Idle[index]);
  }
  KeReleaseSpinLock(&m_PlaceLock, irql);
  if (handler == nullptr) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status = handler->HandleRequest(Buffer, Length);
  // Out of the handler before its reference goes: that release may be the last.
  KeAcquireSpinLock(&m_PlaceLock, &irql);
  if (--m_Inside[index] == 0) KeSetEvent(&m_Idle[index], IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&m_PlaceLock, irql);
  handler->Release();
  return status;
}

STDMETHODIMP_(NTSTATUS) CPrivateIoctlDispatcher::Shutdown() {
  for (ULONG i = 0; i < PRIVATE_REQUEST_PLACES; ++i) {
    KIRQL irql;
    KeAcquireSpinLock(&m_PlaceLock, &irql);
    IPrivateRequestHandler* handler = m_Places[i];
    if (handler != nullptr) handler->AddRef();
    KeReleaseSpinLock(&m_PlaceLock, irql);
    if (handler == nullptr) continue;
    handler->Shutdown();
    handler->Release();
  }
  return STATUS_SUCCESS;
}

NTSTATUS CreatePrivateIoctlDispatcher(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject) {
  if (Place == nullptr || DeviceObject == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  AdapterExtension* ext = GetAdapterExtension(DeviceObject);
  auto* dispatcher =
      new (NonPagedPool, PRIVATE_IOCTL_DISPATCHER_TAG) CPrivateIoctlDispatcher(OuterUnknown, ext);
  if (dispatcher == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  dispatcher->NonDelegatingAddRef();
  ext->IoctlDispatcher = static_cast<IPrivateRequestHandler*>(dispatcher);
  const NTSTATUS status = dispatcher->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Place));
  dispatcher->NonDelegatingRelease();
  return status;
}
