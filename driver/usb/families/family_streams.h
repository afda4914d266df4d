// The streaming set-up the chip-family models share: counting a new pipe,
// the echo reference its render pipe offers, the USB streams over the pipes
// at their indices, and the release of all of it, follower links first.
#pragma once
#include "driver/usb/families/level_control_kinds.h"
#include "driver/usb/isoch_pipe.h"
#include "driver/usb/usb_stream.h"

// Keeps and counts a newly allocated pipe; null gives
// STATUS_INSUFFICIENT_RESOURCES. The caller initialises it; a failed Init
// leaves it in the slot for the release.
template <typename Pipe>
NTSTATUS AdoptFamilyPipe(Pipe*& Slot, Pipe* Created) {
  Slot = Created;
  if (Slot == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  Slot->NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// Drops the model's count on a pipe and clears the slot.
template <typename Pipe>
void ReleaseFamilyPipe(Pipe*& Slot) {
  if (Slot != nullptr) Slot->NonDelegatingRelease();
  Slot = nullptr;
}

// The echo reference a render pipe keeps, uncounted (the adapter, its outer
// object, owns the model); null when it keeps none.
IEchoReferenceReader* FamilyEchoReference(CIsochPipe* RenderPipe);

// A counted, initialised CUsbStream over each non-null pipe at its index; the
// first failure ends it, a stream that cannot be allocated giving
// `AllocationFailure`. What was made stays for the caller's release.
NTSTATUS CreateFamilyStreams(PUNKNOWN Adapter, ULONG PoolTag, CIsochPipe* const Pipes[USB_STREAM_COUNT],
                             CUsbStream* Streams[USB_STREAM_COUNT],
                             NTSTATUS AllocationFailure = STATUS_INSUFFICIENT_RESOURCES);
void ReleaseFamilyStreams(CUsbStream* Streams[USB_STREAM_COUNT]);

// The controls keep their links to a pipe: each is cut and cleared before the pipe goes.
void DetachFamilyFollowers(CPipeFollowerControl** Links, ULONG Count);
