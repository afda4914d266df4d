// The DIVO request catalogue on control code 0x22208C: the device-level
// requests of the DIVO object (place 0), the connection commands of the
// hook-support objects (places 1 and 4) and the typed connection requests.
// The client library builds its requests from the same constants.
#pragma once
#include <wdm.h>

// Sub-handler places.
#define DIVO_PLACE_SYSTEM 0
#define DIVO_PLACE_HOOK_1 1
#define DIVO_PLACE_HOOK_4 4

// Device-level requests (payload word 0) and their frame: {request, subtype, body size, body}.
#define DIVO_SYS_IDENTIFY 1
#define DIVO_SYS_TIME_CHECK 2
#define DIVO_SYS_QUERY 3
#define DIVO_FRAME_BYTES 12

// The identify body: "DIVO", then the version bytes and the identity GUID the driver writes.
#define DIVO_IDENTIFY_TAG "DIVO"
#define DIVO_IDENTIFY_BODY 24
#define DIVO_TIME_CHECK_BODY 16
// Time check window: the stamp may be at most this old (100-ns units, inclusive).
#define DIVO_TIME_WINDOW 50000
// The time-check proof is stamp XOR this key; an 8-byte "DivoTimeKey" setting
// replaces it, and the client library reads the same setting of the device.
#define DIVO_TIME_KEY_DEFAULT 0x4B657374726C4456ull

// Connection commands (header Command).
#define DIVO_CMD_REQUEST 0
#define DIVO_CMD_OPEN 16
#define DIVO_CMD_CLOSE 17
#define DIVO_CMD_OPEN_NAMED 18
#define DIVO_CMD_CONN_QUERY 32
#define DIVO_CMD_DMA_SETUP 33
#define DIVO_CMD_DMA_RELEASE 34
#define DIVO_CMD_DMA_QUERY 35
#define DIVO_CMD_DMA_STATE 36

// Typed connection request subtypes.
#define DIVO_GET 1
#define DIVO_SET 2
#define DIVO_SET_DEFERRED 4

// Typed connection requests.
#define DIVO_REQ_VERSION 1
#define DIVO_REQ_HOOK_SWITCH 2
#define DIVO_REQ_FOCUS_NOTICE 3
#define DIVO_REQ_HOOK_POLICY 4
#define DIVO_REQ_STREAM_SETUP 256
#define DIVO_REQ_FREQUENCY 257
#define DIVO_REQ_VOLUME 258
#define DIVO_REQ_PAN 259
#define DIVO_REQ_3DBUFFER_FIRST 272
#define DIVO_REQ_3DBUFFER_LAST 280
#define DIVO_REQ_3DLISTENER_FIRST 288
#define DIVO_REQ_3DLISTENER_LAST 294
#define DIVO_REQ_3DCOMMIT 295
#define DIVO_REQ_KSPROPERTY 304
#define DIVO_REQ_KSPROPERTY_SUPPORT 305

// The frame of a device-level or typed connection request.
struct DivoRequestFrame {
  ULONG Request;
  ULONG Subtype;
  ULONG BodySize;
};
static_assert(sizeof(DivoRequestFrame) == DIVO_FRAME_BYTES, "the request frame is 12 bytes");

// The DMA ring of a connection: header {status, position in frames}, data at byte 8.
#define DIVO_RING_DATA_OFFSET 8
