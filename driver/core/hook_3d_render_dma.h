// CHook3dRenderDma: the DMA object of a 3D render connection. Besides what a
// render DMA object does, it keeps the DirectSound 3D buffer and listener
// records of its stream, sets them now or on commit (deferred settings), the
// primary connection's object claims the 3D listener, and a commit on the
// primary also commits the secondaries that joined it.
#pragma once
#include "driver/core/hook_render_dma.h"

#define HOOK_3D_RENDER_DMA_TAG '3kuH'  // "Huk3": the object and its member list
#define HOOK_3D_RECORD_BYTES 60

class CHook3dRenderDma : public CHookRenderDma, public IHook3dControl {
 public:
  // Membership guards the member lists of every 3D object of one hook
  // support: a member's link to its primary is read and cut under it, so
  // neither side can go away while the other uses it.
  explicit CHook3dRenderDma(PKMUTEX Membership);
  ~CHook3dRenderDma() override;
  DECLARE_HOOK_DMA_UNKNOWN(CHookRenderDma);

  // Attaches as a render object, switches 3D on, then claims the listener (a
  // primary) or joins Primary's members (a secondary whose primary has 3D
  // controls); a secondary without one does neither.
  NTSTATUS Attach3D(PMINIPORTPRIVATE Miniport, const HookStreamFormat& Format, ULONG Frames, BOOLEAN Rmaa,
                    const HookSidePair& Gains, const HookSidePair& Mutes, BOOLEAN IsPrimary,
                    CHook3dRenderDma* Primary);
  NTSTATUS Request3D(ULONG Type, ULONG Subtype, PUCHAR Body, ULONG BodySize) override;

 private:
  NTSTATUS Property(bool Listener, ULONG Id, ULONG Verb, PVOID Value, ULONG Size);
  NTSTATUS Forward(const GUID& Set, ULONG Id, ULONG Verb, PVOID Value, ULONG Size);
  NTSTATUS Commit();
  void Join(CHook3dRenderDma* Member);
  void Leave(CHook3dRenderDma* Member);

  PSTREAM3DCONTROL m_p3d;
  UCHAR m_Buffer[HOOK_3D_RECORD_BYTES];
  UCHAR m_Listener[HOOK_3D_RECORD_BYTES];
  BOOLEAN m_BufferDirty;
  BOOLEAN m_ListenerDirty;
  BOOLEAN m_ClaimedListener;
  PKMUTEX m_pMembership;
  CHook3dRenderDma* m_pPrimary;     // the primary whose members this one joined
  CHook3dRenderDma* m_pMembers;     // the members that joined this one, as a chain
  CHook3dRenderDma* m_pNextMember;  // the next member of m_pPrimary
};
