// The chip-family models' shared stream set-up and release.
#include "driver/usb/families/family_streams.h"

// Queries the render pipe's non-delegating interface; a null pipe, a failed query or a null result
// all give null.
IEchoReferenceReader* FamilyEchoReference(CIsochPipe* RenderPipe) {
  PVOID p = nullptr;
  if (RenderPipe == nullptr || !NT_SUCCESS(RenderPipe->NonDelegatingQueryInterface(IID_IEchoReferenceReader, &p)) ||
      p == nullptr) {
    return nullptr;
  }
  auto* reference = static_cast<IEchoReferenceReader*>(p);
  reference->Release();  // counted on the adapter, which owns the model
  return reference;
}

NTSTATUS CreateFamilyStreams(PUNKNOWN Adapter, ULONG PoolTag, CIsochPipe* const Pipes[USB_STREAM_COUNT],
                             CUsbStream* Streams[USB_STREAM_COUNT], NTSTATUS AllocationFailure) {
  NTSTATUS status = STATUS_SUCCESS;
  // The loop stops at the first failed Init. A null pipe leaves its stream slot as the caller had
  // it.
  for (UCHAR i = 0; i < USB_STREAM_COUNT && NT_SUCCESS(status); ++i) {
    if (Pipes[i] == nullptr) continue;
    Streams[i] = new (NonPagedPool, PoolTag) CUsbStream(Adapter, Pipes[i], i);
    // An allocation failure returns at once with the caller's status. Streams already made stay in
    // the array for ReleaseFamilyStreams.
    if (Streams[i] == nullptr) return AllocationFailure;
    // The count is taken before Init, so a stream whose Init fails is still released by
    // ReleaseFamilyStreams.
    Streams[i]->AddRef();
    status = Streams[i]->Init();
  }
  return status;
}

void ReleaseFamilyStreams(CUsbStream* Streams[USB_STREAM_COUNT]) {
  for (ULONG i = 0; i < USB_STREAM_COUNT; ++i) {
    if (Streams[i] != nullptr) Streams[i]->Release();
    Streams[i] = nullptr;
  }
}

void DetachFamilyFollowers(CPipeFollowerControl** Links, ULONG Count) {
  for (ULONG i = 0; i < Count; ++i) {
    if (Links[i] != nullptr) Links[i]->Detach();
    Links[i] = nullptr;
  }
}
