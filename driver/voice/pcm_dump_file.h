// The voice processor's debug PCM dumps. Appending (in the capture path, at
// dispatch level, where no file I/O is allowed) only copies a block into the
// file's ring and signals the writer; one system thread shared by all dump
// files of the driver drains the rings into the files in 256-byte writes.
#pragma once
#include <wdm.h>

#include "driver/voice/byte_ring.h"
#include "driver/voice/voice_object.h"

class CPcmDumpFile;

// "elif": the writer.
constexpr ULONG kDumpWriterPoolTag = 'file';

// The writer: one per driver while any dump file is registered.
class CPcmDumpWriter : public CVoiceObject {
 public:
  static constexpr LONG kMaxFiles = 8;

  LONG m_Count;
  CPcmDumpFile* m_Files[kMaxFiles];
  KEVENT m_StopEvent;  // notification
  KEVENT m_DataEvent;  // synchronization: several appends cost one wake
  PVOID m_Thread;      // referenced thread object, null when it could not start
  LONG volatile m_StopFlag;
};

// The writer's system thread.
void PcmDumpWriterThread(PVOID context);
// The writer of the driver, or null (for tests and diagnostics).
CPcmDumpWriter* PcmDumpWriterInstance();

class CPcmDumpFile : public CVoiceObject {
 public:
  static constexpr ULONG kChunkSize = 256;

  // Creates the writer and its thread on first use, registers the file
  // (at most eight are registered; a further file gets no handle) and opens
  // it for writing with its ring. Passive level.
  CPcmDumpFile* Open(PCWSTR path);
  // 0 when the whole block was queued, -1 when it was refused (no handle,
  // or not strictly less than the ring's free space). Any level up to dispatch.
  LONG Append(const void* data, ULONG length);
  // Unregisters the file, writes what is still pending (the last partial
  // chunk included), stops the writer when it was the last file, closes the
  // file and frees it with everything it owns. Passive level.
  void Close();

  BOOLEAN IsOpen() const { return m_Handle != nullptr ? TRUE : FALSE; }
  CByteRing* Ring() const { return m_pRing; }

 private:
  friend void PcmDumpWriterThread(PVOID context);
  // Writes whole chunks while more than one chunk is pending; with `final`
  // the rest as well.
  void Drain(bool final);

  HANDLE m_Handle;
  CByteRing* m_pRing;
  PUCHAR m_pChunk;
  CPcmDumpWriter* m_pWriter;
  BOOLEAN m_Registered;
  LONG volatile m_WriteFailed;
};
