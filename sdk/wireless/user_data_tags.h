// The tags of the linked device's XML user data: open-tag prefix (attributes
// may follow it) and close tag, by the index the extractor takes.
#pragma once

namespace kvwireless {

struct UserDataTag {
  const char* open;
  const char* close;
};

enum UserDataTagIndex : int {
  kTagIpAddress = 0,
  kTagSubnetMask = 1,
  kTagGatewayAddress = 2,
  kTagDnsServer = 3,
  kTagDhcpClient = 4,
  kTagApMode = 5,
  kTagDeviceName = 6,
  kTagSsid = 7,
  kTagConnectionType = 8,
  kTagBssid = 9,
  kTagEncryption = 10,
  kTagChannel = 11,
  kTagSignalStrength = 12,
  kTagMaxSupportRate = 13,
  kTagSystemSection = 14,
  kTagWirelessSection = 15,
  kTagAuthentication = 16,
  kTagNetworkKey = 17,
  kTagWlanList = 24,
  kTagWlan = 25,
  kTagUserName = 28,
  kTagUserPassword = 29,
  kUserDataTagCount = 35,
};

extern const UserDataTag kUserDataTags[kUserDataTagCount];

}  // namespace kvwireless
