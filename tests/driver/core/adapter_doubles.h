// Test doubles for what start-device creates: a USB adapter object and the
// audio functions' wave miniports. Each records its calls in the PortCls
// stand-in's trace, so one list shows the order of everything.
#pragma once
#include <portcls.h>

#include <atomic>
#include <string>

#include "driver/core/core_interfaces.h"
#include "driver/usb/usb_interfaces.h"

namespace coretest {

struct AdapterBehaviour {
  ULONG Functions = 1;
  NTSTATUS CreateStatus = STATUS_SUCCESS;
  NTSTATUS InitStatus = STATUS_SUCCESS;
  bool HasFunctionInfo = true;
};

struct MiniportBehaviour {
  NTSTATUS CreateStatus = STATUS_SUCCESS;
  // GetConnectionPins: wave render, capture and second render bridges;
  // topology render input, capture output and second render input.
  ULONG Pins[6] = {1, 2, 4, 0, 1, 2};
};

// What the doubles do, per test; reset by the fixture.
struct DoubleConfig {
  AdapterBehaviour Adapter;
  MiniportBehaviour Miniports[2];  // function A, function B
};
extern DoubleConfig g_Doubles;
extern std::atomic<int> g_LiveDoubles;

NTSTATUS CreateTestUsbAdapter(PUNKNOWN* Unknown);
NTSTATUS CreateTestMiniportA(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN Outer, POOL_TYPE Pool);
NTSTATUS CreateTestMiniportB(PUNKNOWN* Unknown, REFCLSID, PUNKNOWN Outer, POOL_TYPE Pool);

}  // namespace coretest
