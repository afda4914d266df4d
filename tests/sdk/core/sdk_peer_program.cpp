// A second SDK program for the two-program test: it joins the machine and
// the window station at the socket given as its argument, registers its
// window with the device's instance, says "ready HWND", waits for the
// SDK's notice and reports it as "notice CODE", then the notice of a driver
// event as "driver notice CODE". Exit code 0 when they were the sample-rate
// change and the jack event; other codes name the step that failed.
#include <ksim/clock.h>
#include <w32sim/machine.h>
#include <w32sim/user.h>

#include <cstdint>
#include <cstdio>

#include "sdk/include/kv_interfaces.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {
LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  w32sim::SetProcessId(0x2100);
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  if (!w32sim::JoinWindowStation(argv[1])) return 11;
  RegisterKvDeviceModule();
  if (sdktest::CallExport("DllRegisterServer") != S_OK || CoInitialize(nullptr) != S_OK) return 12;
  IKvDevice* device = nullptr;
  if (CoCreateInstance(CLSID_KvDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDevice,
                       reinterpret_cast<void**>(&device)) != S_OK) {
    return 13;
  }
  IKvDeviceCategory* category = nullptr;
  IUnknown* unknown = nullptr;
  if (device->QueryInterface(KV_CATEGORY_DEVCTRL, reinterpret_cast<void**>(&category)) != S_OK ||
      category->GetInstance(0, &unknown) != S_OK) {
    return 14;
  }
  auto* instance = static_cast<IKvDeviceInstance*>(unknown);
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "KvPeerClient";
  if (RegisterClassA(&wc) == 0) return 15;
  HWND window = CreateWindowExA(0, "KvPeerClient", "peer client", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return 16;
  instance->RegisterClientWindow(window);
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
  std::fflush(stdout);
  WPARAM code = 0;
  for (int round = 0; round < 2000 && code == 0; ++round) {
    MSG message;
    while (code == 0 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_KVI_NOTIFY && message.hwnd == window) code = message.wParam;
      DispatchMessageA(&message);
    }
    if (code == 0) Sleep(5);
  }
  std::printf("notice %llu\n", static_cast<unsigned long long>(code));
  std::fflush(stdout);
  // Then a driver-side change, through the instance's notification thread.
  WPARAM driverCode = 0;
  for (int round = 0; round < 2000 && driverCode == 0; ++round) {
    MSG message;
    while (driverCode == 0 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_KVI_NOTIFY && message.hwnd == window) driverCode = message.wParam;
      DispatchMessageA(&message);
    }
    if (driverCode == 0) Sleep(5);
  }
  std::printf("driver notice %llu\n", static_cast<unsigned long long>(driverCode));
  std::fflush(stdout);
  instance->Release();
  category->Release();
  device->Release();
  DestroyWindow(window);
  CoUninitialize();
  sdktest::CallExport("DllUnregisterServer");
  w32sim::LeaveWindowStation();
  w32sim::UseInProcessMachine();
  return code == KV_NOTIFY_SAMPLE_RATE && driverCode == KV_NOTIFY_JACK ? 0 : 1;
}
