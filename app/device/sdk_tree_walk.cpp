// CoCreateInstance of the SDK class in process, then QueryInterface and the
// category's instance 0; the instance count is asked but not examined.
#include "app/device/sdk_tree_walk.h"

#include "app/shell/common/kv_log.h"

BOOL WalkSdkTree(SdkTree* tree) {
  // On a failed or null create the field is cleared so ReleaseSdkTree skips it; each later step
  // does the same for its own field.
  if (FAILED(CoCreateInstance(CLSID_KvDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDevice,
                              reinterpret_cast<void**>(&tree->device))) ||
      tree->device == nullptr) {
    tree->device = nullptr;
    return FALSE;
  }
  if (FAILED(tree->device->QueryInterface(KV_CATEGORY_DEVCTRL, reinterpret_cast<void**>(&tree->category))) ||
      tree->category == nullptr) {
    tree->category = nullptr;
    return FALSE;
  }
  int count = 0;
  // Failing here returns FALSE with device and category still held, so the caller must still call
  // ReleaseSdkTree.
  if (FAILED(tree->category->GetInstanceCount(&count))) return FALSE;
  IUnknown* instance = nullptr;
  if (FAILED(tree->category->GetInstance(0, &instance)) || instance == nullptr) {
    KvLogLine("Failed to get m_pIKvDeviceInstance interface!\n");
    return FALSE;
  }
  // The reference GetInstance handed back is kept in this field, and ReleaseSdkTree gives it up.
  tree->instance = static_cast<IKvDeviceInstance*>(instance);
  if (FAILED(tree->instance->QueryInterface(IID_IKvAudio, reinterpret_cast<void**>(&tree->audio))) ||
      tree->audio == nullptr) {
    tree->audio = nullptr;
    KvLogLine("Failed to get IID_KvAudio interface!\n");
    return FALSE;
  }
  KvLogLine("Success to get IID_KvAudio interface!\n");
  return TRUE;
}

void ReleaseSdkTree(SdkTree* tree) {
  // Listed audio, instance, category, device, so each interface is released before the one it was
  // obtained from.
  IUnknown* held[] = {tree->audio, tree->instance, tree->category, tree->device};
  for (IUnknown* item : held) {
    if (item != nullptr) item->Release();
  }
  *tree = SdkTree{};
}
