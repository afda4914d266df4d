// CEchoReference: what the render pipe sent to the device, kept for the
// capture side. A frame-stamped 60 ms ring: the render pipe writes each
// completed OUT transfer into it under the transfer's bus frame number, and
// the capture side reads it back 10 ms later (copied, one channel, or mixed
// in with Q12 gains) to cancel the device's acoustic echo. The render pipe
// aggregates it (the pipe is its outer object).
#pragma once
#include <mmreg.h>

#include "driver/core/unknown.h"

DEFINE_GUID(IID_IEchoReferenceWriter, 0xA7C92A47, 0x43ED, 0x437B, 0xB2, 0x5B, 0xF8, 0xCE, 0x75, 0x08, 0x9A, 0x74);
DEFINE_GUID(IID_IEchoReferenceReader, 0xC347791C, 0xEC84, 0x4C22, 0x80, 0xE0, 0x88, 0x23, 0x2F, 0xB2, 0x5C, 0x59);

// Pool tag of the object and its ring ("WAVC").
#define ECHO_REFERENCE_POOL_TAG 'CVAW'

// Read modes.
#define ECHO_READ_MIX 2        // add the ring's two channels with Q12 gains, saturating
#define ECHO_READ_STEREO 3     // copy both channels
// Any other mode copies the ring's second sample into each frame's first.

// The render side. Init allocates the ring (Count x 6 bytes, zeroed); the
// pipe passes its 10 ms transfer size, so the ring holds 60 ms.
struct IEchoReferenceWriter : public IUnknown {
  STDMETHOD_(NTSTATUS, Init)(ULONG Count) PURE;
  STDMETHOD_(NTSTATUS, SetFormat)(PWAVEFORMATEX Format) PURE;
  STDMETHOD_(NTSTATUS, Reset)() PURE;
  // The same as Reset; the pipe calls it after re-selecting its interface.
  STDMETHOD_(NTSTATUS, ResetAfterReselect)() PURE;
  // `Frame` is the bus frame (1 ms) at which `Data` went out.
  STDMETHOD_(NTSTATUS, Write)(ULONG Frame, ULONG Bytes, PVOID Data) PURE;
};

// The capture side. A capture pipe takes this interface as its stream
// processor: it hands it the capture format, rewinds it when the interface
// closes and resets it when a transfer error is recovered.
struct IEchoReferenceReader : public IUnknown {
  STDMETHOD_(NTSTATUS, SetFormat)(PWAVEFORMATEX Format) PURE;
  STDMETHOD_(NTSTATUS, Rewind)() PURE;
  STDMETHOD_(NTSTATUS, Reset)() PURE;
  // Fills (or, in mode 2, mixes into) `Bytes` bytes of frames in the reader's
  // format with the reference stamped 10 ms before `Frame`. Q12 gains, mode 2 only.
  STDMETHOD_(NTSTATUS, Read)(ULONG Frame, ULONG Mode, ULONG Bytes, PVOID Output, const SHORT* GainLeft,
                             const SHORT* GainRight) PURE;
};

class CEchoReference : public CUnknown {
 public:
  explicit CEchoReference(PUNKNOWN OuterUnknown);
  ~CEchoReference() override;

  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  IEchoReferenceWriter* Writer() { return &m_Writer; }
  IEchoReferenceReader* Reader() { return &m_Reader; }

  // Writer operations.
  NTSTATUS Init(ULONG Count);
  NTSTATUS WriterSetFormat(PWAVEFORMATEX Format);
  NTSTATUS WriterReset();
  NTSTATUS Write(ULONG Frame, ULONG Bytes, PVOID Data);
  // Reader operations.
  NTSTATUS ReaderSetFormat(PWAVEFORMATEX Format);
  NTSTATUS Rewind();
  NTSTATUS ReaderReset();
  NTSTATUS Read(ULONG Frame, ULONG Mode, ULONG Bytes, PVOID Output, const SHORT* GainLeft, const SHORT* GainRight);

 private:
  // The two interfaces share slot names with different meanings (SetFormat,
  // Reset), so each is its own small object forwarding to this one.
  class CWriter : public IEchoReferenceWriter {
   public:
    explicit CWriter(CEchoReference* owner) : m_Owner(owner) {}
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
      return m_Owner->GetOuterUnknown()->QueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_Owner->GetOuterUnknown()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_Owner->GetOuterUnknown()->Release(); }
    STDMETHODIMP_(NTSTATUS) Init(ULONG Count) override { return m_Owner->Init(Count); }
    STDMETHODIMP_(NTSTATUS) SetFormat(PWAVEFORMATEX Format) override { return m_Owner->WriterSetFormat(Format); }
    STDMETHODIMP_(NTSTATUS) Reset() override { return m_Owner->WriterReset(); }
    STDMETHODIMP_(NTSTATUS) ResetAfterReselect() override { return m_Owner->WriterReset(); }
    STDMETHODIMP_(NTSTATUS) Write(ULONG Frame, ULONG Bytes, PVOID Data) override {
      return m_Owner->Write(Frame, Bytes, Data);
    }

   private:
    CEchoReference* m_Owner;
  };
  class CReader : public IEchoReferenceReader {
   public:
    explicit CReader(CEchoReference* owner) : m_Owner(owner) {}
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
      return m_Owner->GetOuterUnknown()->QueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_Owner->GetOuterUnknown()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_Owner->GetOuterUnknown()->Release(); }
    STDMETHODIMP_(NTSTATUS) SetFormat(PWAVEFORMATEX Format) override { return m_Owner->ReaderSetFormat(Format); }
    STDMETHODIMP_(NTSTATUS) Rewind() override { return m_Owner->Rewind(); }
    STDMETHODIMP_(NTSTATUS) Reset() override { return m_Owner->ReaderReset(); }
    STDMETHODIMP_(NTSTATUS) Read(ULONG Frame, ULONG Mode, ULONG Bytes, PVOID Output, const SHORT* GainLeft,
                                 const SHORT* GainRight) override {
      return m_Owner->Read(Frame, Mode, Bytes, Output, GainLeft, GainRight);
    }

   private:
    CEchoReference* m_Owner;
  };

  void CopyIn(ULONG at, const UCHAR* data, ULONG bytes);
  void CopyOut(ULONG at, UCHAR* data, ULONG bytes) const;

  CWriter m_Writer;
  CReader m_Reader;
  KSPIN_LOCK m_Lock;
  PUCHAR m_Ring;
  ULONG m_Allocated;  // bytes of the ring buffer
  // Writer side.
  WAVEFORMATEX m_WriterFormat;
  ULONG m_WriterBlockAlign;
  ULONG m_BytesPerMs;
  ULONG m_BytesPer10Ms;
  ULONG m_RingSize;  // in use: 60 ms of the writer's format, never more than the buffer
  ULONG m_StartFrame;
  LONG m_WrittenMs;
  ULONG m_ReadBase;
  BOOLEAN m_WriterStarted;
  // Reader side.
  WAVEFORMATEX m_ReaderFormat;
  ULONG m_ReaderBlockAlign;
  BOOLEAN m_ReaderStarted;
  ULONG m_ReadPosition;
};

// Creates the echo reference aggregated by `OuterUnknown` (the render pipe)
// and hands back its non-delegating unknown with one reference.
NTSTATUS CreateEchoReference(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Object);
