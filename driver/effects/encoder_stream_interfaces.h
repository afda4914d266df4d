// The interfaces through which the render road's objects hand PCM along: the
// engine's render stream, the live-encode render object, the output encoder
// streams and the device render host. Operations are listed in slot order
// after the three IUnknown operations; a slot an object does not have answers
// STATUS_NOT_IMPLEMENTED (the default bodies below stand for that shared entry).
#pragma once
#include <mmreg.h>
#include <unknwn.h>
#include <wdm.h>

DEFINE_GUID(IID_IRenderTarget, 0x8E37B365, 0x9801, 0x487D, 0x82, 0x4A, 0x45, 0xA6, 0x4E, 0xCA, 0x04, 0xBE);
DEFINE_GUID(IID_IStreamSource, 0x08806A00, 0x5E38, 0x11D4, 0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE);
DEFINE_GUID(IID_IStreamControl, 0xB9FF62A2, 0xC1BC, 0x11D2, 0x8E, 0x38, 0x00, 0xA0, 0xC9, 0x9C, 0xFE, 0xB4);
DEFINE_GUID(IID_IRenderBuffer, 0x4896880A, 0x4973, 0x409C, 0x8D, 0x63, 0x9F, 0xCC, 0xBD, 0x96, 0x83, 0xB5);
DEFINE_GUID(IID_IPullSource, 0x6F80FF3E, 0x6A30, 0x4409, 0x84, 0x56, 0xE4, 0x6C, 0x2C, 0xB4, 0xBE, 0xDD);
DEFINE_GUID(IID_IPullTarget, 0x57F44E55, 0xE64A, 0x475D, 0xBD, 0xDC, 0xC5, 0x8A, 0x29, 0xCC, 0xE7, 0x2F);

struct IStreamSource;

// What a consumer starts, stops and paces: the sink a source is attached to.
struct IStreamControl : public IUnknown {
  STDMETHOD_(NTSTATUS, Play)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Stop)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, EndBlock)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, SetFrequency)(ULONG) { return STATUS_NOT_IMPLEMENTED; }
  // Two 16.16 gains, left then right.
  STDMETHOD_(NTSTATUS, SetVolume)(const LONG*) { return STATUS_NOT_IMPLEMENTED; }
  // Frames queued ahead of the consumer's play position.
  STDMETHOD_(NTSTATUS, GetPosition)(PULONG) { return STATUS_NOT_IMPLEMENTED; }
  // Places the write position this many frames after the play position.
  STDMETHOD_(NTSTATUS, SetLead)(ULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, MarkIdle)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, ClearIdle)(IUnknown*) { return STATUS_NOT_IMPLEMENTED; }
  // Non-zero when the consumer has room for this many frames.
  STDMETHOD_(BOOL, IsConnected)(ULONG) { return FALSE; }

 protected:
  ~IStreamControl() = default;
};

// A node that delivers audio: graph nodes add float planes into the caller's,
// buses deliver whole blocks, and the render stream writes interleaved PCM into
// a caller's cyclic buffer. Each plane pair is followed by its content flag
// (in: the pair already holds audio and is added to; out: it now does).
struct IStreamSource : public IUnknown {
  STDMETHOD_(NTSTATUS, Reserved3)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, AttachSink)(IStreamControl*) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved5)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, CopyStereo)(FLOAT*, FLOAT*, ULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved7)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved8)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, AddStereo)(FLOAT*, FLOAT*, PULONG, ULONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, AddQuad)(FLOAT*, FLOAT*, PULONG, FLOAT*, FLOAT*, PULONG, ULONG, ULONG) {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHOD_(NTSTATUS, AddSix)(FLOAT*, FLOAT*, PULONG, FLOAT*, FLOAT*, PULONG, FLOAT*, FLOAT*, PULONG, ULONG, ULONG) {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHOD_(NTSTATUS, AddEight)(FLOAT*, FLOAT*, PULONG, FLOAT*, FLOAT*, PULONG, FLOAT*, FLOAT*, PULONG, FLOAT*,
                                 FLOAT*, PULONG, ULONG, ULONG) {
    return STATUS_NOT_IMPLEMENTED;
  }
  // (cyclic buffer, its size in bytes, in/out byte offset of the next write):
  // writes one block and advances the offset modulo the size; negative = nothing written.
  STDMETHOD_(NTSTATUS, RenderBlock)(PVOID, ULONG, PULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, PullBlock6)(FLOAT**, ULONG, PULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, PullBlock8)(FLOAT**, ULONG, PULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, RenderBlock4)(PVOID, ULONG, PULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, RenderBlock6)(PVOID, ULONG, PULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved18)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved19)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved20)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved21)() { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, RenderBlock8)(PVOID, ULONG, PULONG) { return STATUS_NOT_IMPLEMENTED; }
  STDMETHOD_(NTSTATUS, Reserved23)() { return STATUS_NOT_IMPLEMENTED; }

 protected:
  ~IStreamSource() = default;
};

// What an upstream render object drives: the device render host, or an
// encoder stream standing in front of it.
struct IRenderTarget : public IUnknown {
  STDMETHOD_(NTSTATUS, SetFormat)(const WAVEFORMATEX* format) PURE;
  STDMETHOD_(NTSTATUS, Close)() PURE;
  // (IID_IStreamSource, source or null to detach).
  STDMETHOD_(NTSTATUS, AttachSource)(REFIID iid, IStreamSource* source) PURE;
  STDMETHOD_(NTSTATUS, Notify)(ULONG state, ULONG_PTR argument) PURE;

 protected:
  ~IRenderTarget() = default;
};

struct IRenderBuffer : public IUnknown {
  STDMETHOD_(NTSTATUS, GetBuffer)(PVOID* data, PULONG bytes, PWAVEFORMATEX format) PURE;
  // Byte offset of the next write in the target's buffer.
  STDMETHOD_(NTSTATUS, GetWritePosition)(PULONG offset) PURE;

 protected:
  ~IRenderBuffer() = default;
};

// Hands out up to two regions of new data (0 bytes when nothing is new; an
// unused second region is null); the caller copies them at once.
struct IPullSource : public IUnknown {
  STDMETHOD_(NTSTATUS, GetRegions)(PVOID* region0, PULONG bytes0, PVOID* region1, PULONG bytes1) PURE;

 protected:
  ~IPullSource() = default;
};

struct IPullTarget : public IUnknown {
  // Registers the source pulled from on every pass (null clears it).
  STDMETHOD_(NTSTATUS, SetPullSource)(IPullSource* source) PURE;

 protected:
  ~IPullTarget() = default;
};

// What an upstream object does when it lets go of its render target: it stops
// being pulled, detaches its source, closes the target's stream and gives its
// reference back. Safe with a null target.
inline void ReleaseRenderTarget(IRenderTarget*& target) {
  if (target == nullptr) return;
  IPullTarget* pullTarget = nullptr;
  if (NT_SUCCESS(target->QueryInterface(IID_IPullTarget, reinterpret_cast<PVOID*>(&pullTarget))) &&
      pullTarget != nullptr) {
    pullTarget->SetPullSource(nullptr);
    pullTarget->Release();
  }
  // Makes the target detach its sink from the upstream object.
  target->AttachSource(IID_IStreamSource, nullptr);
  target->Close();
  target->Release();
  target = nullptr;
}
