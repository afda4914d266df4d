// CDivoSystem: creation with its registration at place 0, the device-level
// request checks and the three operations.
#include "driver/core/divo_system.h"

#include "driver/core/adapter_extension.h"
#include "driver/core/divo_requests.h"
#include "driver/core/private_control_codes.h"
#include "driver/core/registry_settings.h"

namespace {
// The four version bytes that DivoIdentify writes at offset 4 of the identify body, right after
// the tag.
const UCHAR kVersion[4] = {1, 0, 0, 5};
}

// The time key starts at the built-in default until Init reads the setting, and m_Registered stays
// false until Register succeeds in Init.
CDivoSystem::CDivoSystem(PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, const GUID& Identity)
    : CUnknown(OuterUnknown),
      m_pDeviceObject(DeviceObject),
      m_pDispatcher(nullptr),
      m_Identity(Identity),
      m_TimeKey(DIVO_TIME_KEY_DEFAULT),
      m_Registered(false) {}

// Place 0 is cleared only when this object's own registration succeeded, so a failed Init never
// empties a place another handler holds. The dispatcher reference taken in Init is dropped in
// either case.
CDivoSystem::~CDivoSystem() {
  if (m_pDispatcher != nullptr) {
    if (m_Registered) m_pDispatcher->Register(DIVO_PLACE_SYSTEM, nullptr);
    m_pDispatcher->Release();
  }
}

STDMETHODIMP_(NTSTATUS) CDivoSystem::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPrivateRequestHandler)) {
    *object = static_cast<IPrivateRequestHandler*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Init takes its own reference on the dispatcher before registering. The destructor's Release
// balances it whether or not Register succeeds.
NTSTATUS CDivoSystem::Init(PPRIVATEREQUESTREGISTRY Dispatcher) {
  // The proof key is a setting, so it is no secret built into the binary. The
  // client library reads the same value and, like here, takes it only whole.
  RegistryExactValue(m_pDeviceObject, u"DivoTimeKey", &m_TimeKey, sizeof(m_TimeKey));
  m_pDispatcher = Dispatcher;
  m_pDispatcher->AddRef();
  NTSTATUS status = m_pDispatcher->Register(DIVO_PLACE_SYSTEM, this);
  // A failed registration leaves the place to the object registered there:
  // registration fails only when the place is taken, and emptying it would
  // remove that object's registration.
  if (!NT_SUCCESS(status)) return status;
  m_Registered = true;
  return STATUS_SUCCESS;
}

// Only command 0 SET requests are accepted. The frame is copied to a local, so its fields are read
// without assuming the caller's buffer is aligned.
STDMETHODIMP_(NTSTATUS) CDivoSystem::HandleRequest(PVOID Buffer, ULONG Length) {
  if (!PrivateRequestFits(Buffer, Length)) return STATUS_INVALID_PARAMETER;
  const auto* header = static_cast<const PrivateRequestHeader*>(Buffer);
  if (header->Command != 0 || header->Kind != PRIVATE_REQUEST_SET) return STATUS_INVALID_PARAMETER;
  const ULONG payloadLength = header->PayloadLength;
  // This check keeps the later subtraction from underflowing. For example, a 20-byte payload
  // leaves 8 body bytes, so a BodySize of 9 is rejected.
  if (payloadLength < sizeof(DivoRequestFrame)) return STATUS_INVALID_PARAMETER;
  auto* payload = static_cast<PUCHAR>(Buffer) + sizeof(PrivateRequestHeader);
  DivoRequestFrame frame;
  RtlCopyMemory(&frame, payload, sizeof(frame));
  // The body must lie inside the payload (compared without wrapping).
  if (frame.BodySize > payloadLength - sizeof(DivoRequestFrame)) return STATUS_INVALID_PARAMETER;
  PUCHAR body = payload + sizeof(DivoRequestFrame);
  // Each request also checks its subtype and a minimum body size. The handlers write their answers
  // back into the caller's body in place.
  switch (frame.Request) {
    case DIVO_SYS_IDENTIFY:
      if (frame.Subtype != DIVO_GET || frame.BodySize < DIVO_IDENTIFY_BODY) return STATUS_INVALID_PARAMETER;
      return DivoIdentify(body);
    case DIVO_SYS_TIME_CHECK:
      if (frame.Subtype != DIVO_SET || frame.BodySize < DIVO_TIME_CHECK_BODY) return STATUS_INVALID_PARAMETER;
      return DivoFreshnessCheck(body);
    case DIVO_SYS_QUERY:
      if (frame.Subtype != DIVO_GET || frame.BodySize < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      return DivoActivityCount(body);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// The 24-byte body starts with the caller's "DIVO" at bytes 0 to 3. The driver fills in the
// version at bytes 4 to 7 and the 16-byte identity GUID at bytes 8 to 23.
NTSTATUS CDivoSystem::DivoIdentify(PUCHAR Body) {
  if (RtlCompareMemory(Body, DIVO_IDENTIFY_TAG, 4) != 4) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(Body + 4, kVersion, sizeof(kVersion));
  RtlCopyMemory(Body + 8, &m_Identity, sizeof(GUID));
  return STATUS_SUCCESS;
}

// The body holds an 8-byte stamp followed by an 8-byte proof. For example, if now is 1,000,000, a
// stamp of 950,000 differs by 50,000 and passes, while 949,999 fails.
NTSTATUS CDivoSystem::DivoFreshnessCheck(const UCHAR* Body) {
  LONGLONG stamp;
  ULONGLONG proof;
  RtlCopyMemory(&stamp, Body, sizeof(stamp));
  RtlCopyMemory(&proof, Body + 8, sizeof(proof));
  if (proof != (static_cast<ULONGLONG>(stamp) ^ m_TimeKey)) return STATUS_INVALID_PARAMETER;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // A stamp later than the system time is rejected, which keeps the difference below non-negative.
  if (stamp > now.QuadPart) return STATUS_INVALID_PARAMETER;
  // Both are times after 1601, so the difference cannot overflow.
  if (now.QuadPart - stamp > DIVO_TIME_WINDOW) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// The three counts from each present miniport are added up, and a call that returns anything but
// STATUS_SUCCESS adds nothing. Each miniport is referenced for the duration of its call. For
// example, {1,0,2} and {0,3,0} write 6 into the first four body bytes.
NTSTATUS CDivoSystem::DivoActivityCount(PUCHAR Body) {
  ULONG total = 0;
  AdapterExtension* ext = GetAdapterExtension(m_pDeviceObject);
  for (ULONG i = 0; i < MAX_SUBDEVICES; ++i) {
    IMiniportPrivate* miniport = ext->MiniportPrivates[i];
    if (miniport == nullptr) continue;
    miniport->AddRef();
    ULONG counts[3] = {};
    if (miniport->GetStreamStatus(&counts[0], &counts[1], &counts[2]) == STATUS_SUCCESS) {
      total += counts[0] + counts[1] + counts[2];
    }
    miniport->Release();
  }
  RtlCopyMemory(Body, &total, sizeof(total));
  return STATUS_SUCCESS;
}

// "DivoSys" defaults to 1, so a missing setting leaves the object enabled. On success the caller
// holds the reference from the query, because the creation reference is dropped last. On failure
// that drop releases the object, and the destructor releases the dispatcher.
NTSTATUS CreateDivoSystem(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, PUNKNOWN Dispatcher,
                          const GUID* Identity) {
  if (Place == nullptr || DeviceObject == nullptr || Dispatcher == nullptr || Identity == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Place = nullptr;
  ULONG enabled = 1;
  RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_READ, &enabled, sizeof(enabled), u"DivoSys");
  if (enabled == 0) return STATUS_INSUFFICIENT_RESOURCES;
  PPRIVATEREQUESTREGISTRY registry = nullptr;
  // This registry reference is only borrowed, since Init adds its own. It is released right after
  // Init.
  NTSTATUS status = Dispatcher->QueryInterface(IID_IPrivateRequestRegistry, reinterpret_cast<PVOID*>(&registry));
  if (!NT_SUCCESS(status)) return status;
  auto* divo = new (NonPagedPool, DIVO_SYSTEM_TAG) CDivoSystem(OuterUnknown, DeviceObject, *Identity);
  if (divo == nullptr) {
    registry->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  divo->NonDelegatingAddRef();
  status = divo->Init(registry);
  registry->Release();
  if (NT_SUCCESS(status)) status = divo->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Place));
  divo->NonDelegatingRelease();
  return status;
}
