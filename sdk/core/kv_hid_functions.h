// The eight hardware-function objects IKvHID hands out (burn, buzzer, GPIO,
// I2C, key scan, LED, MCU, SPI): each forwards to one operation of the
// current KvHIDDevice or stores a value in its CKvHID.
#pragma once
#include "sdk/core/kv_hid.h"

namespace kvsdk {

class CKvHidFunctionBase {
 public:
  virtual ~CKvHidFunctionBase() = default;
  virtual IUnknown* Interface() = 0;
  void DetachOwner() { m_pOwner = nullptr; }
  void SetDevice(KvHIDDevice* device) { m_pDevice = device; }

 protected:
  CKvHidFunctionBase(CKvHID* owner, int kind)
      : m_pOwner(owner), m_guidCategory(owner->Category()), m_pDevice(owner->Device()), m_nKind(kind) {}
  CKvHID* m_pOwner;
  LONG m_cRef = 0;
  GUID m_guidCategory;
  KvHIDDevice* m_pDevice;
  int m_nKind;
};

// The kind of a hardware-function interface id, or -1.
int HidFunctionKindOf(REFIID riid);
// Makes the object of a kind (not yet referenced).
CKvHidFunctionBase* CreateHidFunction(CKvHID* owner, int kind);

}  // namespace kvsdk
