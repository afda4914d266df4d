// The configuration side of the wireless client: while the streaming engine
// is stopped it binds "ZEVR.dll" on its own, scans, lists the devices that
// offer the system service, links to one and receives its XML user data.
#pragma once
#include <cstdint>

#include "sdk/wireless/user_data_record.h"
#include "sdk/wireless/zevr_binding.h"

namespace kvwireless {

class ZevrBaseProtocol {
 public:
  // Each 0 or -1, with the reason as the record's last-error text.
  static int Initialize(UserDataRecord* record);
  static int Scan(UserDataRecord* record);
  static int ConnectThread(const DiscoveredDevice* device, int flag);
  static int Disconnect(const DiscoveredDevice* device);
  static void Stop(UserDataRecord* record);
};

// The response text of a device's response code, or null outside 0..11.
const char* ResponseText(int32_t code);

// Messages of the two receive threads; `length` bounds every read.
void HandleBaseMessage(const ControlHeader& header, const uint8_t* message, int length);
// 1 lists a discovered device (its table index in `data`), 3 sets the
// user-data flag, 5 reads the XML text `data` of `length` bytes.
void HandleProtocolMessage(int type, const void* data, int length, UserDataRecord* record);

}  // namespace kvwireless
