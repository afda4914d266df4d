// Our "ZEVR.dll": the eleven exports over the UDP wire. The control session
// owns the port given to ZEVR_Initialize; each other session has a port of
// its own. The library gives each device it hears an id and routes control
// messages by the device id in their payload.
#pragma once
#include <cstdint>

namespace outside {

using ZevrCallback = void (*)(int code, int x, int y);

int ZevrInitialize(int port, ZevrCallback callback, void* reserved);
int ZevrSendData(void* session, const void* header, const void* payload, int length);
void* ZevrCreateSession(int kind, int size, int reserved);
int ZevrConnect(void* session, int deviceId, int reserved1, int mode, int reserved2, int linkId, const void* block,
                int blockLength);
void ZevrDisconnect(void* session);
// Waits up to 10 ms of virtual time; length 0 when nothing came.
void ZevrRecvData(void* session, void* header, void* payload, int* length);
void ZevrExit();
int ZevrUpdateDeviceRemove(int deviceId);
void ZevrAddConnectionId(void* session, int id);
void* ZevrDuplicateSession(void* session);
void ZevrDestroySession(void* session);

}  // namespace outside
