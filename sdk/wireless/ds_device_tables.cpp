// The driver and service tables, in the order they are searched.
#include "sdk/wireless/ds_device_tables.h"

namespace kvwireless {
namespace {

const GUID kHdaSet = {0x695BB157, 0x938F, 0x4DF0, {0xB0, 0xC3, 0xF0, 0x98, 0x92, 0xE8, 0x5F, 0x12}};
const GUID kPciSet = {0x51D0011F, 0xCC76, 0x4A8B, {0x90, 0x98, 0xD6, 0x37, 0xD4, 0x4B, 0x60, 0xCD}};
const GUID kPci3Set = {0x453A025E, 0xA905, 0x433F, {0xA0, 0x3E, 0xB7, 0x75, 0xD4, 0xED, 0x53, 0xA2}};
const GUID kUsbSet = {0xAF0F92A5, 0x75D7, 0x42AB, {0xAF, 0xD1, 0x06, 0x33, 0xB7, 0xCB, 0x97, 0xC2}};
const GUID kVirtualSet = {0xE5E2024A, 0x84FE, 0x4230, {0x85, 0xA1, 0xA6, 0x2A, 0x55, 0xB8, 0xE5, 0x71}};

}  // namespace

// Searched from the first row and matched exactly against an upper-cased module name. The last two
// rows carry no property set, so FindVendorType hands back null for them.
const DriverTableRow kDriverTable[9] = {
    {"QORVIX.SYS", 4, 2, &kHdaSet},   {"QORVA.SYS", 3, 2, &kHdaSet},     {"QORVIXA.SYS", 3, 2, &kHdaSet},
    {"QORVIXP.SYS", 2, 2, &kPciSet},  {"QORVIX3.SYS", 2, 2, &kPci3Set},  {"QORVIXU.SYS", 1, 2, &kUsbSet},
    {"QORVIXV.SYS", 5, 2, &kVirtualSet}, {"ALCXWDM.SYS", 3, 8, nullptr}, {"RTKHDAUD.SYS", 4, 8, nullptr},
};

// Service names are kept lower-case to meet ConvertInterfaceToModule's lower-cased value. Two
// services lead to the same module, and the modules come back lower-case, which FindVendorType
// upper-cases before its table search.
const ServiceModuleRow kServiceModules[9] = {
    {"qorvad", "qorvixv.sys"}, {"qorvixa", "qorvixa.sys"}, {"qorvix", "qorvix.sys"},
    {"qorvixp", "qorvixp.sys"}, {"qorvau32", "qorvixu.sys"}, {"qorvixu", "qorvixu.sys"},
    {"qorva", "qorva.sys"},    {"qorvau", "qorvau.sys"},    {"smwdm", "smwdm.sys"},
};

}  // namespace kvwireless
