// hid.dll over the HID class stand-in's device-control requests on an opened
// collection: the attributes, the preparsed data (of the stand-in's own
// making, carrying the report lengths HidP_GetCaps answers) and the flush of
// the opener's input queue. They reach the class driver as any device
// request does, in the machine's process or through kestrel-host.
#include <hidsdi.h>
#include <ksim/hid_collections.h>

#include <cstring>
#include <new>

struct _HIDP_PREPARSED_DATA {
  ksim::HidPreparsedRecord record;
};

namespace {

// The vendor collection's usage page and usage.
constexpr USAGE kVendorUsagePage = 0xFF00;
constexpr USAGE kVendorUsage = 0x0001;

bool Request(HANDLE device, ULONG code, void* out, DWORD outLength, DWORD* returned) {
  *returned = 0;
  return DeviceIoControl(device, code, nullptr, 0, out, outLength, returned, nullptr) != FALSE;
}

}  // namespace

void HidD_GetHidGuid(LPGUID hidGuid) {
  if (hidGuid != nullptr) *hidGuid = ksim::kHidInterfaceClass;
}

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  if (attributes == nullptr) return FALSE;
  ksim::HidCollectionInformation info{};
  DWORD returned = 0;
  if (!Request(device, ksim::kIoctlHidGetCollectionInformation, &info, sizeof info, &returned) ||
      returned < sizeof info) {
    return FALSE;
  }
  attributes->Size = sizeof(HIDD_ATTRIBUTES);
  attributes->VendorID = info.VendorID;
  attributes->ProductID = info.ProductID;
  attributes->VersionNumber = info.VersionNumber;
  return TRUE;
}

BOOLEAN HidD_FlushQueue(HANDLE device) {
  DWORD returned = 0;
  return Request(device, ksim::kIoctlHidFlushQueue, nullptr, 0, &returned) ? TRUE : FALSE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
  if (preparsedData == nullptr) return FALSE;
  ksim::HidPreparsedRecord record{};
  DWORD returned = 0;
  if (!Request(device, ksim::kIoctlHidGetCollectionDescriptor, &record, sizeof record, &returned) ||
      returned != sizeof record || record.Signature != ksim::kHidPreparsedSignature) {
    return FALSE;
  }
  auto* data = new (std::nothrow) _HIDP_PREPARSED_DATA{record};
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *preparsedData = data;
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
  if (preparsedData == nullptr || preparsedData->record.Signature != ksim::kHidPreparsedSignature) return FALSE;
  preparsedData->record.Signature = 0;
  delete preparsedData;
  return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities) {
  if (preparsedData == nullptr || capabilities == nullptr ||
      preparsedData->record.Signature != ksim::kHidPreparsedSignature) {
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  *capabilities = HIDP_CAPS{};
  capabilities->UsagePage = kVendorUsagePage;
  capabilities->Usage = kVendorUsage;
  capabilities->InputReportByteLength = preparsedData->record.InputReportBytes;
  capabilities->OutputReportByteLength = preparsedData->record.OutputReportBytes;
  capabilities->NumberLinkCollectionNodes = 1;
  return HIDP_STATUS_SUCCESS;
}
