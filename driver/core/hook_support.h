// CHookSupport: a hook-support object at sub-handler place 1 or 4 of the
// private request dispatcher. Programs open connections on it (CHookStream),
// each bound to the program that opened it, and send connection commands
// through it; the side gains of the control program reach every connection.
#pragma once
#include "driver/core/hook_render_dma.h"
#include "driver/core/sharing_interfaces.h"
#include "driver/core/unknown.h"

class CHookStream;

#define HOOK_SUPPORT_TAG 'MkuH'     // "HukM"
#define HOOK_CONNECTION_TAG 'MsiO'  // "OisM": list nodes

DEFINE_GUID(IID_IHookConnections, 0xDE2DE665, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);
DEFINE_GUID(IID_IHookSupport, 0xDE2DE673, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);

struct IHookConnections : public IUnknown {
  // STATUS_SUCCESS when the handle is one of this object's connections, else STATUS_INVALID_PARAMETER.
  STDMETHOD_(NTSTATUS, IsOpen)(ULONGLONG Handle) PURE;
};

struct IHookSupport : public IUnknown {
  // Stores the gain pair (each word at most 0xFFFF) and the mute pair and
  // pushes both to every connection.
  STDMETHOD_(NTSTATUS, SetGains)(const HookSidePair* Gains, const HookSidePair* Mutes) PURE;
  // The hook-control property's words: the two gains and one mute for both sides.
  STDMETHOD_(NTSTATUS, HookControl)(ULONG GainLeft, ULONG GainRight, ULONG Mute) PURE;
};

class CHookSupport : public IPrivateRequestHandler, public IHookConnections, public IHookSupport, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CHookSupport(PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, ULONG Place);
  ~CHookSupport() override;

  NTSTATUS Init(PPRIVATEREQUESTREGISTRY Dispatcher);

  STDMETHODIMP_(NTSTATUS) HandleRequest(PVOID Buffer, ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) Shutdown() override;
  STDMETHODIMP_(NTSTATUS) SetGains(const HookSidePair* Gains, const HookSidePair* Mutes) override;
  STDMETHODIMP_(NTSTATUS) HookControl(ULONG GainLeft, ULONG GainRight, ULONG Mute) override {
    const HookSidePair gains{GainLeft, GainRight}, mutes{Mute, Mute};
    return SetGains(&gains, &mutes);
  }

  // The open connection with that handle, of the calling program, referenced; null otherwise.
  CHookStream* FindConnection(ULONGLONG Handle);
  // STATUS_SUCCESS when the handle names an open connection of the calling program.
  STDMETHODIMP_(NTSTATUS) IsOpen(ULONGLONG Handle) override;
  // Makes Secondary follow the connection Link names (0: none). Refused, and
  // Secondary left a primary, unless Link names another open connection of
  // the calling program that is itself a primary: so no link chain can lead
  // back to where it started.
  BOOLEAN LinkToPrimary(CHookStream* Secondary, ULONGLONG Link);
  // Guards the member lists of every 3D DMA object of these connections.
  PKMUTEX MembershipMutex() { return &m_MembershipMutex; }
  PDEVICE_OBJECT DeviceObject() const { return m_pDeviceObject; }

 private:
  struct Node {
    Node* Next;
    CHookStream* Connection;  // the list's reference
    ULONGLONG Handle;         // an opaque number, never an address
    HANDLE Process;           // the program that opened it
  };
  NTSTATUS OpenConnection(ULONG MiniportPlace, ULONGLONG* Handle);
  ULONG FindNamedPlace(const UCHAR* Payload, ULONG Length);
  NTSTATUS CloseConnection(ULONGLONG Handle);
  void ReleaseAll(HANDLE Process, bool everyProcess);
  static void OnProcessExit(PVOID Context, HANDLE ProcessId);

  PDEVICE_OBJECT m_pDeviceObject;
  PPRIVATEREQUESTREGISTRY m_pDispatcher;
  ULONG m_Place;
  BOOLEAN m_Registered;
  BOOLEAN m_Listening;
  ULONG m_HookOnPort;
  WCHAR m_HardwareId[1024];  // first hardware id, '\' as '#', lower case
  WCHAR m_InstanceId[64];    // lower case
  KMUTEX m_Mutex;            // the list, the links and the pairs
  KMUTEX m_MembershipMutex;
  Node* m_pList;
  ULONGLONG m_NextHandle;
  HookSidePair m_Gains;
  HookSidePair m_Mutes;
};

// The wave miniport's factory ("HookSupport"/"HsSupport" both 0: no object).
NTSTATUS CreateHookSupport(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, PUNKNOWN Dispatcher,
                           ULONG Type);
