// hid.dll over the HID class stand-in's collections: attributes from the
// collection, the opener's input queue, and preparsed data of our own
// making that carries the report lengths HidP_GetCaps answers.
#include <hidsdi.h>
#include <ksim/hid_collections.h>

#include <new>

#include "kernel32/hid_files.h"

struct _HIDP_PREPARSED_DATA {
  uint32_t signature;
  USHORT inputBytes;
  USHORT outputBytes;
};

namespace {

constexpr uint32_t kPreparsedSignature = 0x48696450;  // "PdiH"
// The vendor collection's usage page and usage.
constexpr USAGE kVendorUsagePage = 0xFF00;
constexpr USAGE kVendorUsage = 0x0001;

}  // namespace

void HidD_GetHidGuid(LPGUID hidGuid) {
  if (hidGuid != nullptr) *hidGuid = ksim::kHidInterfaceClass;
}

BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
  std::shared_ptr<ksim::HidCollection> collection = w32::detail::HidCollectionOf(device);
  if (collection == nullptr || attributes == nullptr) return FALSE;
  attributes->Size = sizeof(HIDD_ATTRIBUTES);
  attributes->VendorID = collection->VendorId();
  attributes->ProductID = collection->ProductId();
  attributes->VersionNumber = collection->Version();
  return TRUE;
}

BOOLEAN HidD_FlushQueue(HANDLE device) { return w32::detail::FlushHidInput(device) ? TRUE : FALSE; }

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
  std::shared_ptr<ksim::HidCollection> collection = w32::detail::HidCollectionOf(device);
  if (collection == nullptr || preparsedData == nullptr) return FALSE;
  auto* data = new (std::nothrow) _HIDP_PREPARSED_DATA{kPreparsedSignature, collection->InputReportBytes(),
                                                        collection->OutputReportBytes()};
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *preparsedData = data;
  return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
  if (preparsedData == nullptr || preparsedData->signature != kPreparsedSignature) return FALSE;
  preparsedData->signature = 0;
  delete preparsedData;
  return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, PHIDP_CAPS capabilities) {
  if (preparsedData == nullptr || capabilities == nullptr || preparsedData->signature != kPreparsedSignature) {
    return HIDP_STATUS_INVALID_PREPARSED_DATA;
  }
  *capabilities = HIDP_CAPS{};
  capabilities->UsagePage = kVendorUsagePage;
  capabilities->Usage = kVendorUsage;
  capabilities->InputReportByteLength = preparsedData->inputBytes;
  capabilities->OutputReportByteLength = preparsedData->outputBytes;
  capabilities->NumberLinkCollectionNodes = 1;
  return HIDP_STATUS_SUCCESS;
}
