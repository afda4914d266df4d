// The PCM dump writer, its thread and the dump files.
#include "driver/voice/pcm_dump_file.h"

#include "driver/voice/kernel_file.h"

namespace {

CPcmDumpWriter* g_pWriter = nullptr;

// One mutex guards the writer's creation and teardown and its file list:
// Open and Close change them while the thread walks them.
KMUTEX g_WriterMutex;
LONG volatile g_WriterMutexState = 0;  // 0 not made, 1 being made, 2 ready

void LockWriter() {
  if (InterlockedCompareExchange(&g_WriterMutexState, 1, 0) == 0) {
    KeInitializeMutex(&g_WriterMutex, 0);
    InterlockedExchange(&g_WriterMutexState, 2);
  }
  // Another opener is making the mutex (first use only): give it the processor.
  while (InterlockedCompareExchange(&g_WriterMutexState, 2, 2) != 2) {
    LARGE_INTEGER pause;
    pause.QuadPart = -10000;  // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  KeWaitForSingleObject(&g_WriterMutex, Executive, KernelMode, FALSE, nullptr);
}

void UnlockWriter() { KeReleaseMutex(&g_WriterMutex, FALSE); }

CPcmDumpWriter* CreateWriter() {
  auto* writer = new (NonPagedPool, kDumpWriterPoolTag) CPcmDumpWriter();
  if (writer == nullptr) return nullptr;
  writer->m_Count = 0;
  KeInitializeEvent(&writer->m_StopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&writer->m_DataEvent, SynchronizationEvent, FALSE);
  // Cleared before the thread exists, so a stop can never be lost to a late start.
  writer->m_StopFlag = 0;
  writer->m_Thread = nullptr;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE thread = nullptr;
  NTSTATUS status =
      PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, PcmDumpWriterThread, writer);
  if (!NT_SUCCESS(status)) {
    DbgPrint(" - PsCreateSystemThread failed - %X\n", static_cast<unsigned>(status));
    return writer;
  }
  PVOID object = nullptr;
  if (NT_SUCCESS(ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, nullptr, KernelMode, &object, nullptr))) {
    writer->m_Thread = object;
  }
  ZwClose(thread);
  return writer;
}

void StopWriter(CPcmDumpWriter* writer) {
  InterlockedExchange(&writer->m_StopFlag, 1);
  KeSetEvent(&writer->m_StopEvent, 0, FALSE);
  if (writer->m_Thread != nullptr) {
    KeWaitForSingleObject(writer->m_Thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(writer->m_Thread);
    writer->m_Thread = nullptr;
    DbgPrint("Thead stop from call");
  }
  delete writer;
}

}  // namespace

CPcmDumpWriter* PcmDumpWriterInstance() { return g_pWriter; }

void PcmDumpWriterThread(PVOID context) {
  auto* writer = static_cast<CPcmDumpWriter*>(context);
  DbgPrint("POLLING - Starting polling thread\n");
  PVOID objects[2] = {&writer->m_StopEvent, &writer->m_DataEvent};
  for (;;) {
    NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (status != STATUS_WAIT_0 && status != STATUS_WAIT_0 + 1) {
      DbgPrint("POLLING - KeWaitForMultipleObjects failed - %X\n", static_cast<unsigned>(status));
      DbgPrint("Thread have exited");
      PsTerminateSystemThread(STATUS_SUCCESS);
      return;
    }
    if (InterlockedCompareExchange(&writer->m_StopFlag, 0, 0) != 0) {
      DbgPrint("Thread have exited");
      PsTerminateSystemThread(STATUS_SUCCESS);
      return;
    }
    LockWriter();
    for (LONG i = 0; i < writer->m_Count; ++i) {
      CPcmDumpFile* file = writer->m_Files[i];
      if (file->m_Handle != nullptr) file->Drain(false);
    }
    UnlockWriter();
  }
}

CPcmDumpFile* CPcmDumpFile::Open(PCWSTR path) {
  m_Handle = nullptr;
  m_pRing = nullptr;
  m_pChunk = nullptr;
  m_pWriter = nullptr;
  m_Registered = FALSE;
  m_WriteFailed = 0;
  LockWriter();
  if (g_pWriter == nullptr) g_pWriter = CreateWriter();
  CPcmDumpWriter* writer = g_pWriter;
  if (writer == nullptr || writer->m_Count >= CPcmDumpWriter::kMaxFiles) {
    UnlockWriter();
    return this;
  }
  writer->m_Files[writer->m_Count++] = this;
  m_pWriter = writer;
  m_Registered = TRUE;

  HANDLE handle = nullptr;
  if (NT_SUCCESS(OpenKernelFile(path, FALSE, &handle))) m_Handle = handle;
  m_pChunk = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kChunkSize, kDumpChunkPoolTag));
  m_pRing = CByteRing::Create(CByteRing::kDumpRingSize);
  if ((m_pChunk == nullptr || m_pRing == nullptr) && m_Handle != nullptr) {
    // Without its buffers the file cannot take data: it counts as not open.
    CloseKernelFile(m_Handle);
    m_Handle = nullptr;
  }
  UnlockWriter();
  return this;
}

LONG CPcmDumpFile::Append(const void* data, ULONG length) {
  if (m_Handle == nullptr) {
    DbgPrint("NULL handle or file for read");
    return -1;
  }
  if (m_WriteFailed) return -1;
  if (length >= m_pRing->FreeSpace()) {
    DbgPrint("Have not enongh space");
    return -1;
  }
  m_pRing->Write(data, length);
  KeSetEvent(&m_pWriter->m_DataEvent, 0, FALSE);
  return 0;
}

void CPcmDumpFile::Drain(bool final) {
  for (;;) {
    const ULONG pending = m_pRing->Pending();
    if (pending == 0 || (!final && pending <= kChunkSize)) return;
    const ULONG n = pending < kChunkSize ? pending : kChunkSize;
    m_pRing->Read(m_pChunk, n);
    if (m_WriteFailed) continue;
    IO_STATUS_BLOCK io;
    NTSTATUS status = ZwWriteFile(m_Handle, nullptr, nullptr, nullptr, &io, m_pChunk, n, nullptr, nullptr);
    if (!NT_SUCCESS(status)) {
      // Stop writing this file rather than leave a gap in it; say so once.
      InterlockedExchange(&m_WriteFailed, 1);
      DbgPrint("Error: dump write failed - %X\n", static_cast<unsigned>(status));
    }
  }
}

void CPcmDumpFile::Close() {
  CPcmDumpWriter* stopping = nullptr;
  LockWriter();
  if (m_Registered) {
    CPcmDumpWriter* writer = m_pWriter;
    bool removed = false;
    if (writer->m_Count < 1) {
      DbgPrint("Error: Why not find the file");
    } else {
      for (LONG i = 0; i < writer->m_Count; ++i) {
        if (writer->m_Files[i] != this) continue;
        for (LONG j = i + 1; j < writer->m_Count; ++j) writer->m_Files[j - 1] = writer->m_Files[j];
        --writer->m_Count;
        writer->m_Files[writer->m_Count] = nullptr;
        removed = true;
        break;
      }
      if (!removed) DbgPrint("Error: Why not find the file");
    }
    m_Registered = FALSE;
    if (removed && writer->m_Count == 0) {
      // Detached under the lock: the next Open makes a new writer.
      if (g_pWriter == writer) g_pWriter = nullptr;
      stopping = writer;
    }
  }
  UnlockWriter();

  // Off the list, so the thread no longer touches this file. The last
  // partial chunk is written too: a dump keeps its end.
  if (m_Handle != nullptr) Drain(true);
  if (stopping != nullptr) StopWriter(stopping);
  if (m_pChunk != nullptr) ExFreePoolWithTag(m_pChunk, kDumpChunkPoolTag);
  delete m_pRing;
  if (m_Handle != nullptr) CloseKernelFile(m_Handle);
  m_pChunk = nullptr;
  m_pRing = nullptr;
  m_Handle = nullptr;
  delete this;
}
