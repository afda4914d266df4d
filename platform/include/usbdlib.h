// The USBD library a client driver links: configuration-descriptor parsing,
// SELECT_CONFIGURATION building, bus time on the root hub, and URB builders.
#pragma once
#include "wdm.h"
#include "usbdi.h"
#include "usbioctl.h"

// The first interface descriptor at or after `StartPosition` that matches;
// -1 in any of the last five arguments matches everything. Null when none,
// or when the descriptor is malformed before a match is found.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol);

// The first descriptor of `DescriptorType` at or after `StartPosition` within
// `TotalLength` bytes of `DescriptorBuffer`; null when none.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength, PVOID StartPosition,
                                             LONG DescriptorType);

// Builds a SELECT_CONFIGURATION URB (non-paged pool, freed by the caller with
// ExFreePool) for the interfaces of the null-terminated list, and points each
// entry's Interface at its record in the URB. Null when the pool is short.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

// The current frame number of the bus whose root hub is `RootHubPdo`. PASSIVE_LEVEL.
ULONG USBD_QueryBusTime(PDEVICE_OBJECT RootHubPdo, PULONG CurrentFrame);

// Size of a SELECT_CONFIGURATION URB for `totalInterfaces` interfaces with `totalPipes` pipes in all.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)              \
  (offsetof(struct _URB_SELECT_CONFIGURATION, Interface) +                              \
   (totalInterfaces) * offsetof(USBD_INTERFACE_INFORMATION, Pipes) +                   \
   (totalPipes) * sizeof(USBD_PIPE_INFORMATION))

#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, transferBuffer, \
                                     transferBufferMDL, transferBufferLength, link)                          \
  do {                                                                                                        \
    (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                                      \
    (urb)->UrbHeader.Length = (length);                                                                       \
    (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);                         \
    (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                               \
    (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                                     \
    (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                                     \
    (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                                             \
    (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                                             \
    (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                                      \
  } while (0)

#define UsbBuildVendorRequest(urb, function, length, transferFlags, reservedBits, request, value, index,       \
                              transferBuffer, transferBufferMDL, transferBufferLength, link)                  \
  do {                                                                                                        \
    (urb)->UrbHeader.Function = (function);                                                                   \
    (urb)->UrbHeader.Length = (length);                                                                       \
    (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);                        \
    (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);                              \
    (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                                    \
    (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);                             \
    (urb)->UrbControlVendorClassRequest.Request = (request);                                                  \
    (urb)->UrbControlVendorClassRequest.Value = (value);                                                      \
    (urb)->UrbControlVendorClassRequest.Index = (index);                                                      \
    (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                                      \
    (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                                     \
  } while (0)
