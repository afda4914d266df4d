// The bus's private state: ports, pipes, queued isochronous transfers and the
// configuration-descriptor lookups the bus makes on the device's own data.
#pragma once
#include <ksim/usb_bus.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace ksim::usb {
namespace detail {

struct ConfigEndpoint {
  uint8_t address = 0;
  uint8_t attributes = 0;
  uint8_t interval = 0;
  uint16_t maxPacket = 0;  // wMaxPacketSize as in the descriptor
};

struct ConfigInterface {
  uint8_t number = 0;
  uint8_t alternate = 0;
  uint8_t cls = 0;
  uint8_t subclass = 0;
  uint8_t protocol = 0;
  std::vector<ConfigEndpoint> endpoints;
};

// The interface descriptor (with its endpoints) of a configuration, checked for length as it walks.
std::optional<ConfigInterface> FindConfigInterface(const std::vector<uint8_t>& configuration, uint8_t number,
                                                   uint8_t alternate);

}  // namespace detail

enum class DeviceKind { RootHub, HubFdo, PortPdo };

struct Bus::DeviceExtension {
  Bus* bus;
  Port* port;
  DeviceKind kind;
};

struct FaultState {
  Fault fault;
  uint32_t seen = 0;
  uint32_t applied = 0;
};

struct Bus::Transfer {
  Port* port = nullptr;
  Pipe* pipe = nullptr;
  PIRP irp = nullptr;
  PURB urb = nullptr;
  uint64_t entry = 0;  // trace sequence
  uint8_t* buffer = nullptr;
  ULONG bufferLength = 0;
  uint64_t startMicro = 0;  // absolute microframe of the first packet
  uint32_t packets = 0;
  uint32_t microPerPacket = 8;
  int64_t due = 0;  // interrupt time at which the last packet has passed
  NTSTATUS status = STATUS_SUCCESS;
  USBD_STATUS usbd = USBD_STATUS_SUCCESS;
  bool failAll = false;  // no data moves; every packet takes `usbd`
};

struct Bus::Pipe {
  uintptr_t handle = 0;
  uint8_t endpoint = 0;
  uint8_t interfaceNumber = 0;
  bool isochronous = false;
  uint16_t maxPacket = 0;  // bytes per (micro)frame
  bool halted = false;
  uint64_t nextMicro = 0;  // where the ASAP schedule continues
  std::deque<Transfer*> queue;
};

struct Bus::Port {
  Bus* bus = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  std::shared_ptr<SimDevice> device;
  bool connected = true;
  bool removed = false;
  uint8_t configValue = 0;
  uintptr_t configHandle = 0;
  std::vector<std::unique_ptr<Pipe>> pipes;
  std::vector<FaultState> faults;
  LONG interfaceReferences = 0;

  Pipe* PipeByHandle(USBD_PIPE_HANDLE handle);
};

}  // namespace ksim::usb
