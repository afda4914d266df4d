// The configuration manager's device-node calls over the machine's device
// tree (the nodes the buses reported, under one root node).
#pragma once
#include "windows.h"

typedef DWORD DEVINST, *PDEVINST;
typedef DWORD DEVNODE, *PDEVNODE;
typedef DWORD CONFIGRET;
typedef CHAR* DEVINSTID_A;

#define CR_SUCCESS 0x00000000
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
#define CR_NO_SUCH_DEVNODE 0x0000000D
#define CR_BUFFER_SMALL 0x0000001A
#define CR_NO_SUCH_VALUE 0x00000025

#define CM_LOCATE_DEVNODE_NORMAL 0x00000000
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001

#define CM_DRP_DEVICEDESC 0x00000001
#define CM_DRP_HARDWAREID 0x00000002
#define CM_DRP_COMPATIBLEIDS 0x00000003
#define CM_DRP_SERVICE 0x00000005
#define CM_DRP_CLASS 0x00000008
#define CM_DRP_CLASSGUID 0x00000009
#define CM_DRP_DRIVER 0x0000000A
#define CM_DRP_MFG 0x0000000C
#define CM_DRP_FRIENDLYNAME 0x0000000D
#define CM_DRP_ENUMERATOR_NAME 0x00000017

// deviceId NULL (or "") is the root node; an instance id finds its node if
// present (with CM_LOCATE_DEVNODE_PHANTOM, also one that is gone).
CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags);
// Present nodes only; CR_NO_SUCH_DEVNODE past the last.
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST parent, ULONG flags);
CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Device_IDA(DEVINST devInst, PCHAR buffer, ULONG length, ULONG flags);
// *length: the buffer in bytes; back, the bytes written or (CR_BUFFER_SMALL) needed.
CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, PULONG type, PVOID buffer,
                                            PULONG length, ULONG flags);
#define CM_Locate_DevNode CM_Locate_DevNodeA
#define CM_Get_DevNode_Registry_Property CM_Get_DevNode_Registry_PropertyA
