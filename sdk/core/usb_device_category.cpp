// CKvUSBDeviceCategory's enumeration: the machine's USB audio-class devices,
// the first topology interface of each that answers the family's set, and
// the family's filter.
#include <setupapi.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/core/kv_device_category.h"

namespace kvsdk {
namespace {

constexpr char kAudioClassPrefix[] = "USB\\CLASS_01";

struct UsbCandidate {
  std::string instanceId;
  WORD vendorId = 0, productId = 0;
  DevicePathRecord* path = nullptr;
  GUID set = GUID_NULL;
};

bool FirstCompatibleIdIsAudio(HDEVINFO list, SP_DEVINFO_DATA* device) {
  BYTE ids[1024] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyA(list, device, SPDRP_COMPATIBLEIDS, &type, ids, sizeof ids - 2, nullptr)) {
    return false;
  }
  std::string first(reinterpret_cast<char*>(ids));
  for (char& c : first) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return first.rfind(kAudioClassPrefix, 0) == 0;
}

// The present USB audio devices, each instance id once, however many there
// are (the category keeps at most ten of those it finds).
std::vector<UsbCandidate> CollectUsbAudioDevices() {
  std::vector<UsbCandidate> found;
  HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (list == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    if (!FirstCompatibleIdIsAudio(list, &device)) continue;
    char id[kInstanceIdBytes] = {};
    if (!SetupDiGetDeviceInstanceIdA(list, &device, id, sizeof id, nullptr)) continue;
    bool known = false;
    for (const UsbCandidate& c : found) known = known || c.instanceId == id;
    if (known) continue;
    UsbCandidate candidate;
    // An id not of the USB\VID_xxxx&PID_yyyy form names no vendor: vendor and
    // product 0, another vendor's device that its path alone decides.
    if (!ParseUsbInstanceId(id, &candidate.vendorId, &candidate.productId)) candidate.vendorId = candidate.productId = 0;
    candidate.instanceId = id;
    found.push_back(candidate);
  }
  SetupDiDestroyDeviceInfoList(list);
  return found;
}

void FindPath(UsbCandidate* candidate, const GUID* sets, int setCount) {
  DevicePathRecord* path = FirstTopologyInterfaceOf(candidate->instanceId.c_str());
  if (path == nullptr) return;
  for (int s = 0; s < setCount; ++s) {
    if (KsPropertyProbe(sets[s], path)) {
      candidate->path = path;
      candidate->set = sets[s];
      return;
    }
  }
  LocalFree(path);
}

}  // namespace

CKvUSBDeviceCategory::CKvUSBDeviceCategory(CKvDevice* device, const GUID& category, int code)
    : CKvDeviceCategory(device, category, code, FamilyKind::Usb) {
  const bool familyA = code >= kFamilyACodeBase;
  const FamilyBRow* row = familyA ? nullptr : &kUsbFamilyB[code];
  if (row != nullptr && row->probeSetCount == 0) return;
  std::vector<UsbCandidate> candidates = CollectUsbAudioDevices();
  for (UsbCandidate& c : candidates) {
    if (familyA) {
      FindPath(&c, &category, 1);
    } else {
      FindPath(&c, row->probeSets, row->probeSetCount);
    }
  }
  for (UsbCandidate& c : candidates) {
    bool keep = false;
    if (familyA) {
      keep = c.path != nullptr;
    } else if (c.vendorId != kMakerUsbVendorId) {
      keep = c.path != nullptr;
    } else {
      for (int p = 0; p < row->productIdCount; ++p) keep = keep || row->productIds[p] == c.productId;
    }
    if (keep) {
      const GUID set = c.path != nullptr ? c.set : category;
      Append(set, c.path, c.instanceId.c_str(), c.vendorId, c.productId);
    } else if (c.path != nullptr) {
      LocalFree(c.path);
    }
  }
}

}  // namespace kvsdk
