// The USB driver interface: URBs, descriptors and the interface list that
// USBD_CreateConfigurationRequestEx takes.
#pragma once
#include "usb.h"
#include "usbspec.h"

typedef struct _USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;  // in: the interface to select
  PUSBD_INTERFACE_INFORMATION Interface;          // out: its record inside the URB
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;
static_assert(sizeof(USBD_INTERFACE_LIST_ENTRY) == 16, "interface list entries are 16 bytes");

typedef struct _USBD_VERSION_INFORMATION {
  ULONG USBDI_Version;
  ULONG Supported_USB_Version;
} USBD_VERSION_INFORMATION, *PUSBD_VERSION_INFORMATION;
