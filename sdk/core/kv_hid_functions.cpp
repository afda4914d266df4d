// The hardware-function objects: reference counting, the owner's cache
// slot, and each method's forwarding to the device object.
#include "sdk/core/kv_hid_functions.h"

#include <new>

namespace kvsdk {
namespace {

// Each IID's position in this table is the kind number. QueryInterface indexes it with m_nKind and
// HidFunctionKindOf returns the position found. Its order therefore has to stay in step with the
// HID_* kinds that CreateHidFunction switches on, or an object would refuse its own interface.
const GUID* const kFunctionIids[kHidFunctions] = {&IID_IKvKeyScan, &IID_IKvBuzzer,  &IID_IKvBurn,
                                                   &IID_IKvLEDControl, &IID_IKvGPIOControl, &IID_IKvI2CControl,
                                                   &IID_IKvSPIControl, &IID_IKvMCU};
// The key arrays hold this many keys; the GPIO word has 16 pins.
constexpr int kKeys = 128;
constexpr int kGpioPins = 16;

// Every forwarding method below folds "no device object" and "device call returned false" into the
// same E_FAIL.
HRESULT Result(bool ok) { return ok ? S_OK : E_FAIL; }

// One COM object per hardware function. The template supplies the shared reference counting and
// query logic, and each subclass only forwards its interface methods to the device object.
template <class I>
class CKvHidFunction : public CKvHidFunctionBase, public I {
 public:
  CKvHidFunction(CKvHID* owner, int kind) : CKvHidFunctionBase(owner, kind) {}
  IUnknown* Interface() override { return static_cast<I*>(this); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Only the single IID at this object's kind slot is answered; any other IID gets
    // E_NOINTERFACE.
    if (!IsEqualIID(riid, *kFunctionIids[m_nKind])) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) {
      // On the last release the owner is told to drop its cached pointer for this kind, passing
      // this object along, before the memory goes away. With no owner, the object is just deleted.
      if (m_pOwner != nullptr) m_pOwner->ForgetFunction(m_nKind, this);
      delete this;
    }
    // Returns the decremented value held in a local, since m_cRef must not be read after delete.
    return static_cast<ULONG>(left);
  }

 protected:
  // The owner a storing method writes to; null without a device object.
  CKvHID* StoreTarget() const { return m_pDevice != nullptr ? m_pDevice->Owner() : nullptr; }
};

class CKvBurn : public CKvHidFunction<IKvBurn> {
 public:
  using CKvHidFunction::CKvHidFunction;
  HRESULT STDMETHODCALLTYPE CheckEepromId(int mode, WORD* vendorId, WORD* productId) override {
    // The null check short-circuits, so the device is never called when m_pDevice is null.
    return Result(m_pDevice != nullptr && m_pDevice->EepromId(mode, vendorId, productId));
  }
  HRESULT STDMETHODCALLTYPE WriteEepromBlockA(int mode, BYTE* data, int count) override {
    return Result(m_pDevice != nullptr && m_pDevice->EepromBlockA(mode, data, count));
  }
  HRESULT STDMETHODCALLTYPE WriteEepromBlockB(int mode, BYTE* data, int count) override {
    return Result(m_pDevice != nullptr && m_pDevice->EepromBlockB(mode, data, count));
  }
  HRESULT STDMETHODCALLTYPE WriteEepromBlockC(int mode, BYTE* data, int count) override {
    return Result(m_pDevice != nullptr && m_pDevice->EepromBlockC(mode, data, count));
  }
  HRESULT STDMETHODCALLTYPE WriteEepromData(int mode, int offset, BYTE* data, int count) override {
    return Result(m_pDevice != nullptr && m_pDevice->EepromData(mode, offset, data, count));
  }
};

class CKvBuzzer : public CKvHidFunction<IKvBuzzer> {
 public:
  using CKvHidFunction::CKvHidFunction;
  HRESULT STDMETHODCALLTYPE SetBuzzerEnable(int on) override {
    return Result(m_pDevice != nullptr && m_pDevice->SetBuzzer(on));
  }
  HRESULT STDMETHODCALLTYPE PlayBuzzer(int v1, int v2, int v3, int v4, int v5, int v6) override {
    // Packs the six arguments into the fixed-size array that the device's PlayBuzzer takes by
    // reference.
    const int values[6] = {v1, v2, v3, v4, v5, v6};
    return Result(m_pDevice != nullptr && m_pDevice->PlayBuzzer(values));
  }
};

class CKvGPIOControl : public CKvHidFunction<IKvGPIOControl> {
 public:
  using CKvHidFunction::CKvHidFunction;
  HRESULT STDMETHODCALLTYPE SetGpioOutput(int word) override {
    // A non-null StoreTarget implies m_pDevice is non-null, so the later m_pDevice calls need no
    // separate check.
    CKvHID* owner = StoreTarget();
    if (owner == nullptr) return E_FAIL;
    // The word is stored in the owner before the chip is written. The device write's result is not
    // used, so this returns S_OK whatever it reports.
    owner->m_wGpioA = static_cast<WORD>(word);
    m_pDevice->WriteGpioOutput(static_cast<WORD>(word));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGpioDirection(int word) override {
    CKvHID* owner = StoreTarget();
    if (owner == nullptr) return E_FAIL;
    owner->m_wGpioB = static_cast<WORD>(word);
    return Result(m_pDevice->WriteGpioDirection(static_cast<WORD>(word)));
  }
  HRESULT STDMETHODCALLTYPE SetGpioNotifyMessage(UINT message) override {
    CKvHID* owner = StoreTarget();
    if (owner == nullptr) return E_FAIL;
    // Only records the message id in the owner; nothing is sent to the chip.
    owner->m_uGpioMessage = message;
    return S_OK;
  }
};

class CKvI2CControl : public CKvHidFunction<IKvI2CControl> {
 public:
  using CKvHidFunction::CKvHidFunction;
  HRESULT STDMETHODCALLTYPE I2CInit(int value) override { return Result(m_pDevice != nullptr && m_pDevice->I2CInit(value)); }
  HRESULT STDMETHODCALLTYPE I2CRead(int reg, BYTE* buffer, int count) override {
    return Result(m_pDevice != nullptr && m_pDevice->I2CRead(reg, buffer, count));
  }
  HRESULT STDMETHODCALLTYPE I2CWrite(int reg, BYTE* data, int count) override {
    return Result(m_pDevice != nullptr && m_pDevice->I2CWrite(reg, data, count));
  }
  HRESULT STDMETHODCALLTYPE SetI2CNotifyMessage(UINT message) override {
    CKvHID* owner = StoreTarget();
    if (owner == nullptr) return E_FAIL;
    // The I2C notify message is kept in the owner's m_uRegisterMessage field.
    owner->m_uRegisterMessage = message;
    return S_OK;
  }
};

class CKvKeyScan : public CKvHidFunction<IKvKeyScan> {
 public:
  using CKvHidFunction::CKvHidFunction;
  // Sizes that would index past the 128-key arrays, or rows beyond the
  // GPIO word (the scan drives row i as bit i of a 16-bit word), are
  // refused before anything is stored.
  HRESULT STDMETHODCALLTYPE StartKeyScan(int rows, int columns, int extraRow) override {
    CKvHID* owner = StoreTarget();
    if (owner == nullptr) return E_FAIL;
    // Only the low byte of rows and columns is kept: rows 0x104 becomes 4.
    const int r = rows & 0xFF, c = columns & 0xFF;
    // Rows 0 means 5 key rows whatever extraRow says; otherwise a non-zero extraRow adds two rows.
    // Example: rows 4, columns 8, extraRow 1 gives 6 key rows and 48 keys, which is accepted. Rows
    // 0 with columns 26 gives 130 keys, which is refused.
    const int keyRows = r == 0 ? 5 : (extraRow != 0 ? r + 2 : r);
    if (r > kGpioPins || keyRows * c > kKeys) return E_INVALIDARG;
    owner->m_byRows = static_cast<BYTE>(r);
    owner->m_byColumns = static_cast<BYTE>(c);
    owner->m_dwExtraRow = static_cast<DWORD>(extraRow);
    // The owner is marked active before the device's scan is started.
    owner->m_dwKeyScanActive = 1;
    return Result(m_pDevice->StartScan());
  }
  HRESULT STDMETHODCALLTYPE StopKeyScan() override {
    // Clears the active flag even without a device and always reports S_OK, so stopping twice is
    // harmless.
    if (CKvHID* owner = StoreTarget()) owner->m_dwKeyScanActive = 0;
    if (m_pDevice != nullptr) m_pDevice->StopScan();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetKeyScanNotify(UINT clickMessage, UINT holdMessage) override {
    CKvHID* owner = StoreTarget();
    if (owner == nullptr) return E_FAIL;
    owner->m_uKeyClickMessage = clickMessage;
    // Both ids are stored together; a zero is stored like any other value.
    owner->m_uKeyHoldMessage = holdMessage;
    return S_OK;
  }
};

class CKvLEDControl : public CKvHidFunction<IKvLEDControl> {
 public:
  using CKvHidFunction::CKvHidFunction;
  HRESULT STDMETHODCALLTYPE SetLEDState(int on, int led) override {
    return Result(m_pDevice != nullptr && m_pDevice->SetLed(on, led));
  }
  HRESULT STDMETHODCALLTYPE SetLEDLevel(int type, int a, int b) override {
    // The int levels are truncated to their low byte on the way to the device.
    return Result(m_pDevice != nullptr && m_pDevice->SetLedLevel(type, static_cast<BYTE>(a), static_cast<BYTE>(b)));
  }
  HRESULT STDMETHODCALLTYPE SetLEDTiming(int a, int b) override {
    return Result(m_pDevice != nullptr && m_pDevice->SetLedTiming(static_cast<BYTE>(a), static_cast<BYTE>(b)));
  }
};

// Adds no methods beyond the shared counting and query.
class CKvMCU : public CKvHidFunction<IKvMCU> {
 public:
  using CKvHidFunction::CKvHidFunction;
};

class CKvSPIControl : public CKvHidFunction<IKvSPIControl> {
 public:
  using CKvHidFunction::CKvHidFunction;
  HRESULT STDMETHODCALLTYPE SPIRead(BYTE* command, int commandLength, BYTE* buffer, int dataLength) override {
    return Result(m_pDevice != nullptr && m_pDevice->SPIRead(command, commandLength, buffer, dataLength));
  }
  HRESULT STDMETHODCALLTYPE SPIWrite(BYTE* command, int commandLength, BYTE* data, int dataLength) override {
    return Result(m_pDevice != nullptr && m_pDevice->SPIWrite(command, commandLength, data, dataLength));
  }
  HRESULT STDMETHODCALLTYPE SetSPINotifyMessage(UINT message) override {
    CKvHID* owner = StoreTarget();
    if (owner == nullptr) return E_FAIL;
    owner->m_uSpiMessage = message;
    return S_OK;
  }
};

}  // namespace

// Linear search over the table; an IID not in it gives -1.
int HidFunctionKindOf(REFIID riid) {
  for (int kind = 0; kind < kHidFunctions; ++kind) {
    if (IsEqualIID(riid, *kFunctionIids[kind])) return kind;
  }
  return -1;
}

// Returns null both for an unknown kind and when allocation fails (std::nothrow), so callers must
// check the result before use.
CKvHidFunctionBase* CreateHidFunction(CKvHID* owner, int kind) {
  switch (kind) {
    case HID_KEY_SCAN: return new (std::nothrow) CKvKeyScan(owner, kind);
    case HID_BUZZER: return new (std::nothrow) CKvBuzzer(owner, kind);
    case HID_BURN: return new (std::nothrow) CKvBurn(owner, kind);
    case HID_LED: return new (std::nothrow) CKvLEDControl(owner, kind);
    case HID_GPIO: return new (std::nothrow) CKvGPIOControl(owner, kind);
    case HID_I2C: return new (std::nothrow) CKvI2CControl(owner, kind);
    case HID_SPI: return new (std::nothrow) CKvSPIControl(owner, kind);
    case HID_MCU: return new (std::nothrow) CKvMCU(owner, kind);
    default: return nullptr;
  }
}

}  // namespace kvsdk
