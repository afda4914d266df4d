// The wireless client's COM interfaces, in slot order: the settings of a
// linked wireless device and the wireless connection.
#pragma once
#include <objbase.h>
#include <windows.h>

#include "sdk/include/kv_interfaces.h"

// The order of declarations fixes the vtable slots, and the slot numbers follow IUnknown's three
// methods: Reserved3 is slot 3 and Reserved33 is slot 33. Inserting, removing or reordering any
// line shifts every later slot, so callers built against this layout would call the wrong method.
// The reserved entries hold their places and must stay.
struct IKvAirlumeConfiguration : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3(int unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4(int unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDeviceName(const char* text) = 0;
  // Every text getter takes a bare char pointer with no length. The caller and the implementation
  // must agree on the buffer size, because nothing in the call limits how much is written.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceName(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReservedText1(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReservedText2(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIpAddress(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIpAddress(const char* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckFlag(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSubnetMask(const char* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGatewayAddress(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGatewayAddress(const char* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDhcpClient(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDhcpClient(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetApMode(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetApMode(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSsid(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSsid(const char* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDnsServer(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDnsServer(const char* text) = 0;
  // Sets both login fields in one call. Slots 32 and 33 set the same two fields one at a time.
  virtual HRESULT STDMETHODCALLTYPE SetLogin(const char* user, const char* password) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUserName(const char* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUserPassword(const char* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAuthentication(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetAuthentication(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEncryption(int* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEncryption(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkKey(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNetworkKey(const char* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved32(int unused1, int unused2) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
};

// The wireless connection: the streaming engine, the device to stream to, the
// base protocol's discovery for configuration.
struct IKvAirlumeConnection : IUnknown {
  // The callback crosses the interface untyped, as void*. The implementation decides how to call
  // it, so a caller must pass a function of the type that implementation expects.
  virtual HRESULT STDMETHODCALLTYPE StartEngine(HWND window, void* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopEngine() = 0;
  // Looks up a device by its address bytes and returns the index that ConnectDevice and
  // OpenDiscoveredDevice take.
  virtual HRESULT STDMETHODCALLTYPE SelectDevice(const BYTE* address, int* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceNames(char* text, int* value) = 0;
  // By the COM convention, the interface pointer handed back through instance carries a reference
  // the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE ConnectDevice(int index, IUnknown** instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamParam(int* milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamParam(int milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferLevel(int* percent) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableDiscovery(int enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE ScanDevices() = 0;
  virtual HRESULT STDMETHODCALLTYPE DisconnectDiscoveredDevice() = 0;
  // Writes discovered-device records into a caller buffer. count reports how many records there
  // are.
  virtual HRESULT STDMETHODCALLTYPE GetDiscoveredDevices(BYTE* records, int* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDiscoveredDevice(int index, IUnknown** instance) = 0;
};
