// The HID side of the SDK's public face: IKvHID (a device instance's door
// to the chip's vendor HID interface) and the eight hardware-function
// interfaces it hands out.
#pragma once
#include <objbase.h>
#include <windows.h>

// Unless initguid.h was included earlier in the translation unit, DEFINE_GUID only declares an
// extern IID. Exactly one source file must include it first so the storage is emitted.
DEFINE_GUID(IID_IKvBurn, 0x192B172A, 0xBCB6, 0x4DFE, 0x8E, 0xB2, 0x4E, 0x70, 0x88, 0x28, 0x26, 0xF9);
DEFINE_GUID(IID_IKvBuzzer, 0x0F189C33, 0x6118, 0x40EF, 0xBA, 0xCF, 0xF9, 0x15, 0x97, 0x32, 0xCA, 0x6B);
DEFINE_GUID(IID_IKvGPIOControl, 0xC2FF06BB, 0x2241, 0x4B30, 0xAA, 0x13, 0xC6, 0x0E, 0x2B, 0x7C, 0x1B, 0x77);
DEFINE_GUID(IID_IKvI2CControl, 0x62B78B8B, 0xA871, 0x4A59, 0xBA, 0xC7, 0xA1, 0x07, 0x65, 0x71, 0xA2, 0x98);
DEFINE_GUID(IID_IKvKeyScan, 0x15FE85F2, 0x07F4, 0x4F1C, 0x8C, 0x2A, 0x9D, 0x27, 0x82, 0xC7, 0x2F, 0xAB);
DEFINE_GUID(IID_IKvLEDControl, 0xBE3B7726, 0xA0D5, 0x479D, 0xA0, 0x73, 0x11, 0x7A, 0x02, 0xFC, 0x5F, 0x17);
DEFINE_GUID(IID_IKvMCU, 0xC976ECF0, 0x5B20, 0x4DFF, 0x86, 0xD8, 0x65, 0x2E, 0x88, 0x9F, 0x8A, 0x49);
DEFINE_GUID(IID_IKvSPIControl, 0x96345920, 0x7737, 0x474F, 0xAB, 0x4C, 0x6B, 0x7C, 0x78, 0x56, 0x83, 0xFA);

// A notification receiver for programs without a window.
using KvHidCallback = void (*)(UINT message, WPARAM wParam, LPARAM lParam);

// Its method order is the vtable clients call through. OpenHid takes both a window and a
// KvHidCallback, so programs without a window can still be notified.
struct IKvHID : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OpenHid(HWND window, KvHidCallback callback, UINT arrivalMessage,
                                            UINT removalMessage) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloseHid() = 0;
  virtual HRESULT STDMETHODCALLTYPE RefreshHid(int unused1, int unused2) = 0;
  // Two caller-chosen message ids, passed as UINT like the other notify setters in this header.
  virtual HRESULT STDMETHODCALLTYPE SetHidNotify(UINT statusSetMessage, UINT statusClearedMessage) = 0;
};

// Every method takes mode first; only WriteEepromData also takes an offset into the target.
struct IKvBurn : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CheckEepromId(int mode, WORD* vendorId, WORD* productId) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteEepromBlockA(int mode, BYTE* data, int count) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteEepromBlockB(int mode, BYTE* data, int count) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteEepromBlockC(int mode, BYTE* data, int count) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteEepromData(int mode, int offset, BYTE* data, int count) = 0;
};

struct IKvBuzzer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetBuzzerEnable(int on) = 0;
  // Six plain int arguments; their meaning is not shown in the types.
  virtual HRESULT STDMETHODCALLTYPE PlayBuzzer(int v1, int v2, int v3, int v4, int v5, int v6) = 0;
};

struct IKvGPIOControl : IUnknown {
  // Output and direction are each set as one whole int word rather than pin by pin.
  virtual HRESULT STDMETHODCALLTYPE SetGpioOutput(int word) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGpioDirection(int word) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGpioNotifyMessage(UINT message) = 0;
};

struct IKvI2CControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE I2CInit(int value) = 0;
  // Read and write share one shape: a register, then a byte buffer with its count.
  virtual HRESULT STDMETHODCALLTYPE I2CRead(int reg, BYTE* buffer, int count) = 0;
  virtual HRESULT STDMETHODCALLTYPE I2CWrite(int reg, BYTE* data, int count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetI2CNotifyMessage(UINT message) = 0;
};

struct IKvKeyScan : IUnknown {
  // Scanning starts with a row and column count plus one extra row, and stops with a separate
  // call.
  virtual HRESULT STDMETHODCALLTYPE StartKeyScan(int rows, int columns, int extraRow) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopKeyScan() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetKeyScanNotify(UINT clickMessage, UINT holdMessage) = 0;
};

struct IKvLEDControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetLEDState(int on, int led) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLEDLevel(int type, int a, int b) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLEDTiming(int a, int b) = 0;
};

// Adds no methods, so a client reaches only QueryInterface, AddRef and Release through it, and its
// IID is all that tells it apart.
struct IKvMCU : IUnknown {};

struct IKvSPIControl : IUnknown {
  // The command bytes and the data bytes each carry their own length, in both read and write.
  virtual HRESULT STDMETHODCALLTYPE SPIRead(BYTE* command, int commandLength, BYTE* buffer, int dataLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE SPIWrite(BYTE* command, int commandLength, BYTE* data, int dataLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSPINotifyMessage(UINT message) = 0;
};
