// The tag table, in the device's index order (several are never read but
// keep their places).
#include "sdk/wireless/user_data_tags.h"

namespace kvwireless {

// The position in this table is the tag's index: ExtractTag indexes it directly, so inserting or
// moving an entry shifts every later tag. Open entries are prefixes without '>', so attributes may
// follow. A prefix also matches longer names: "<wlan" matches "<wlan_list", and "<device" matches
// "<device_name" and "<device_type". The first match in the text wins, so a tag whose name
// prefixes another's must be read where the longer one cannot come first.
const UserDataTag kUserDataTags[kUserDataTagCount] = {
    {"<ip_address", "</ip_address>"},
    {"<subnet_mask", "</subnet_mask>"},
    {"<gateway_address", "</gateway_address>"},
    {"<dns_server", "</dns_server>"},
    {"<dhcp_client", "</dhcp_client>"},
    {"<ap_mode", "</ap_mode>"},
    {"<device_name", "</device_name>"},
    {"<ssid", "</ssid>"},
    {"<connection_type", "</connection_type>"},
    {"<bssid", "</bssid>"},
    {"<encryption", "</encryption>"},
    {"<channel", "</channel>"},
    {"<signal_strength", "</signal_strength>"},
    {"<max_support_rate", "</max_support_rate>"},
    {"<system_section", "</system_section>"},
    {"<wireless_section", "</wireless_section>"},
    {"<authentication", "</authentication>"},
    {"<network_key", "</network_key>"},
    {"<device", "</device>"},
    {"<manufacturer", "</manufacturer>"},
    {"<model_name", "</model_name>"},
    {"<serial_number", "</serial_number>"},
    {"<firmware_version", "</firmware_version>"},
    {"<device_type", "</device_type>"},
    {"<wlan_list", "</wlan_list>"},
    {"<wlan", "</wlan>"},
    {"<status", "</status>"},
    {"<state", "</state>"},
    {"<user_name", "</user_name>"},
    {"<user_password", "</user_password>"},
    {"<zevrplay_version", "</zevrplay_version>"},
    {"<discovery_request", "</discovery_request>"},
    {"<transaction_id", "</transaction_id>"},
    {"<discovery_response", "</discovery_response>"},
    {"<hardware_id", "</hardware_id>"},
};

}  // namespace kvwireless
