// The small objects a device instance hands out beside its audio object
// (interfaces in sdk/include/kv_interfaces.h): IKvKuroKey (stream tag; its
// chip-code read goes through the HID object), IKvPower, IKvUartCtrl,
// IKvJackCtrl and its own IKvJack (the last three with a notification
// thread that posts to the instance's client window).
#pragma once
#include <objbase.h>
#include <windows.h>

#include "sdk/include/kv_interfaces.h"

namespace kvsdk {

class CKvDeviceInstance;

// The instance's objects by kind, in its cache order.
enum InstanceObjectKind : int {
  OBJECT_KURO_KEY = 0,
  OBJECT_POWER,
  OBJECT_UART,
  OBJECT_JACK_CTRL,
  OBJECT_JACK,  // the instance's own IKvJack, beside the audio object's
  kInstanceObjects
};

// What the instance keeps of each object it made: the pointer it hands out
// again, and the link it cuts when it goes away first.
class CKvInstanceObjectBase {
 public:
  virtual ~CKvInstanceObjectBase() = default;
  virtual IUnknown* Interface() = 0;
  void DetachInstance() { m_pInstance = nullptr; }
  void AttachInstance(CKvDeviceInstance* instance) { m_pInstance = instance; }

 protected:
  explicit CKvInstanceObjectBase(CKvDeviceInstance* instance) : m_pInstance(instance) {}
  CKvDeviceInstance* m_pInstance;
};

// The kind of an interface id the instance hands out this way, or -1.
int InstanceObjectKindOf(REFIID riid);
// Makes the object of that kind and asks it for `riid`. On success *made is
// the object for the instance to cache; when its probe refuses, the object
// is gone again, *made null and the answer E_NOINTERFACE.
HRESULT CreateInstanceObject(CKvDeviceInstance* instance, int kind, REFIID riid, CKvInstanceObjectBase** made,
                             void** object);

}  // namespace kvsdk
