// CWavFile: the buffered write and read paths, their work items, and the
// RIFF/WAVE header, LIST/INFO chunk and sizes. A played file is outside
// input: its chunks are length-checked before anything is read from them.
#include "driver/core/wav_file.h"

#include <wdm.h>

namespace {

constexpr ULONG kQueueAttempts = 5;
constexpr ULONG kPending = 0xFFFFFFFF;  // a buffer whose refill has not run yet
// The largest transfer buffer: a played file's byte rate chooses its size up
// to here, so a header claiming any rate cannot ask for more pool.
constexpr ULONG kMaxBufferBytes = 0x100000;
// The maker's copyright in every recording, written without its terminator.
constexpr char kCopyright[] = "Kelvra Electronics Inc.";
constexpr ULONG kCopyrightBytes = sizeof kCopyright - 1;
// The LIST/INFO chunk with its ICOP chunk.
constexpr ULONG kListBytes = 12 + 8 + kCopyrightBytes;

ULONG FourCc(const char (&id)[5]) {
  return static_cast<ULONG>(id[0]) | (static_cast<ULONG>(id[1]) << 8) | (static_cast<ULONG>(id[2]) << 16) |
         (static_cast<ULONG>(id[3]) << 24);
}

void PutLong(PUCHAR& p, ULONG v) {
  RtlCopyMemory(p, &v, sizeof v);
  p += sizeof v;
}

}  // namespace

CWavFile::CWavFile(PDEVICE_OBJECT DeviceObject)
    : m_pDeviceObject(DeviceObject),
      m_File(nullptr),
      m_FileMutex{},
      m_Writing(FALSE),
      m_Open(FALSE),
      m_Closing(FALSE),
      m_Stopped(FALSE),
      m_FormatBlock{},
      m_FormatBytes(0),
      m_Format{},
      m_BufferBytes(0),
      m_Buffers{},
      m_Valid{},
      m_Index(0),
      m_Offset(0),
      m_DataStart(0),
      m_DataBytes(0),
      m_BytesRead(0),
      m_NextFileOffset(0),
      m_Contexts{} {
  KeInitializeMutex(&m_FileMutex, 0);
}

CWavFile::~CWavFile() {
  Close();
  FreeBuffers();
}

void CWavFile::FreeBuffers() {
  for (PUCHAR& b : m_Buffers) {
    if (b != nullptr) ExFreePoolWithTag(b, WAV_FILE_POOL_TAG);
    b = nullptr;
  }
}

NTSTATUS CWavFile::GrowBuffers(ULONG Bytes) {
  if (Bytes <= m_BufferBytes) return STATUS_SUCCESS;
  PUCHAR grown[WAV_FILE_BUFFERS] = {};
  for (ULONG b = 0; b < WAV_FILE_BUFFERS; ++b) {
    grown[b] = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, Bytes, WAV_FILE_POOL_TAG));
    if (grown[b] == nullptr) {
      for (ULONG k = 0; k < b; ++k) ExFreePoolWithTag(grown[k], WAV_FILE_POOL_TAG);
      return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(grown[b], Bytes);
  }
  FreeBuffers();
  for (ULONG b = 0; b < WAV_FILE_BUFFERS; ++b) m_Buffers[b] = grown[b];
  m_BufferBytes = Bytes;
  return STATUS_SUCCESS;
}

NTSTATUS CWavFile::GetPositionMs(PULONG Ms) {
  if (m_Format.nAvgBytesPerSec == 0) return STATUS_UNSUCCESSFUL;
  // The transfers count what they read under the file's mutex.
  KeWaitForSingleObject(&m_FileMutex, Executive, KernelMode, FALSE, nullptr);
  const ULONGLONG count = m_Writing ? m_DataBytes : m_BytesRead;
  KeReleaseMutex(&m_FileMutex, FALSE);
  const ULONGLONG ms = count * 1000 / m_Format.nAvgBytesPerSec;
  *Ms = ms > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<ULONG>(ms);
  return STATUS_SUCCESS;
}

// ---- Open and close -------------------------------------------------------------------------

NTSTATUS CWavFile::Open(PCWSTR Path, BOOLEAN Write, const WAVEFORMATEX* Format, ULONG BufferBytes) {
  PAGED_CODE();
  if (m_Open || Path == nullptr || BufferBytes < 64 || BufferBytes > kMaxBufferBytes) return STATUS_INVALID_PARAMETER;
  if (Write) {
    if (Format == nullptr || Format->nChannels == 0 || Format->nSamplesPerSec == 0) return STATUS_INVALID_PARAMETER;
    const bool extensible = Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    if (extensible && Format->cbSize < 22) return STATUS_INVALID_PARAMETER;
    m_FormatBytes = extensible ? 40 : 18;
    RtlZeroMemory(m_FormatBlock, sizeof m_FormatBlock);
    RtlCopyMemory(m_FormatBlock, Format, m_FormatBytes);
    if (!extensible) reinterpret_cast<WAVEFORMATEX*>(m_FormatBlock)->cbSize = 0;
    RtlCopyMemory(&m_Format, m_FormatBlock, sizeof m_Format);
  }
  for (PUCHAR& b : m_Buffers) {
    b = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, BufferBytes, WAV_FILE_POOL_TAG));
    if (b == nullptr) {
      FreeBuffers();
      return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(b, BufferBytes);
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Path);
  OBJECT_ATTRIBUTES attributes;
  // The path comes from user mode: the file is opened with the caller's
  // rights, not the kernel's, so a request cannot write where its sender may not.
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | OBJ_FORCE_ACCESS_CHECK,
                             nullptr, nullptr);
  IO_STATUS_BLOCK io = {};
  // Synchronous I/O needs SYNCHRONIZE access, or the create fails; a directory
  // of the caller's naming is refused rather than opened as the recording.
  NTSTATUS status = ZwCreateFile(&m_File, Write ? GENERIC_WRITE | SYNCHRONIZE : GENERIC_READ | SYNCHRONIZE, &attributes,
                                 &io, nullptr, FILE_ATTRIBUTE_NORMAL, Write ? 0 : FILE_SHARE_READ,
                                 Write ? FILE_OVERWRITE_IF : FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    m_File = nullptr;
    FreeBuffers();
    return status;
  }
  m_BufferBytes = BufferBytes;
  m_Writing = Write;
  m_Index = 0;
  m_Offset = 0;
  m_DataBytes = 0;
  m_BytesRead = 0;
  m_Stopped = FALSE;
  m_Closing = FALSE;
  status = Write ? WriteHeader() : ParseHeader();
  // A played file's buffers hold a quarter second of it when that is more.
  if (NT_SUCCESS(status) && !Write && m_Format.nAvgBytesPerSec >= 4) {
    const ULONG quarter = m_Format.nAvgBytesPerSec / 4;
    status = GrowBuffers(quarter < kMaxBufferBytes ? quarter : kMaxBufferBytes);
  }
  if (NT_SUCCESS(status) && !Write) {
    // Two buffers ahead, as the reader keeps them.
    m_NextFileOffset = m_DataStart;
    for (ULONG b = 0; b < WAV_FILE_BUFFERS; ++b) m_Valid[b] = kPending;
    for (ULONG b = 0; b < 2; ++b) {
      Transfer(b, m_BufferBytes, m_NextFileOffset);
      m_NextFileOffset += m_BufferBytes;
    }
  }
  if (!NT_SUCCESS(status)) {
    ZwClose(m_File);
    m_File = nullptr;
    FreeBuffers();
    return status;
  }
  m_Open = TRUE;
  return STATUS_SUCCESS;
}

NTSTATUS CWavFile::WriteAt(LONGLONG Offset, const void* Data, ULONG Bytes) {
  IO_STATUS_BLOCK io = {};
  LARGE_INTEGER at;
  at.QuadPart = Offset;
  return ZwWriteFile(m_File, nullptr, nullptr, nullptr, &io, const_cast<void*>(Data), Bytes, &at, nullptr);
}

NTSTATUS CWavFile::WriteHeader() {
  UCHAR header[12 + 8 + 40 + 8];
  PUCHAR p = header;
  PutLong(p, FourCc("RIFF"));
  // The sizes of a file with no data yet; close writes the final ones.
  PutLong(p, m_FormatBytes + kCopyrightBytes + 40);
  PutLong(p, FourCc("WAVE"));
  PutLong(p, FourCc("fmt "));
  PutLong(p, m_FormatBytes);
  RtlCopyMemory(p, m_FormatBlock, m_FormatBytes);
  p += m_FormatBytes;
  PutLong(p, FourCc("data"));
  PutLong(p, 0);
  const ULONG bytes = static_cast<ULONG>(p - header);
  m_DataStart = bytes;
  m_NextFileOffset = bytes;
  return WriteAt(0, header, bytes);
}

NTSTATUS CWavFile::ParseHeader() {
  FILE_STANDARD_INFORMATION info = {};
  IO_STATUS_BLOCK io = {};
  NTSTATUS status = ZwQueryInformationFile(m_File, &io, &info, sizeof info, FileStandardInformation);
  if (!NT_SUCCESS(status)) return status;
  const LONGLONG fileSize = info.EndOfFile.QuadPart;
  auto readAt = [&](LONGLONG offset, void* buffer, ULONG bytes) {
    IO_STATUS_BLOCK result = {};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    const NTSTATUS s = ZwReadFile(m_File, nullptr, nullptr, nullptr, &result, buffer, bytes, &at, nullptr);
    return NT_SUCCESS(s) && result.Information == bytes;
  };
  // Not every file handed to the player is a WAV file: without its RIFF/WAVE
  // header the walk below would take any bytes for a format.
  ULONG riff[3] = {};
  if (fileSize < 12 || !readAt(0, riff, sizeof riff) || riff[0] != FourCc("RIFF") || riff[2] != FourCc("WAVE")) {
    return STATUS_INVALID_PARAMETER;
  }
  // Each walk starts after the RIFF header and skips the bodies it passes, so
  // a file of many chunks costs one header read per chunk and no memory. A
  // chunk past the end of the file ends the walk unfound. An odd-sized body is
  // followed by its pad byte, as RIFF lays chunks out.
  auto findChunk = [&](ULONG id, LONGLONG* body, ULONG* size) {
    for (LONGLONG offset = 12; offset + 8 <= fileSize;) {
      ULONG head[2] = {};
      if (!readAt(offset, head, sizeof head)) return false;
      if (head[0] == id) {
        *body = offset + 8;
        *size = head[1];
        return true;
      }
      offset += 8 + LONGLONG{head[1]} + (head[1] & 1);
    }
    return false;
  };
  // The format wherever it stands, then the first data chunk, which may stand before it.
  LONGLONG body = 0;
  ULONG size = 0;
  if (!findChunk(FourCc("fmt "), &body, &size) || size < 16 || body + size > fileSize) {
    return STATUS_INVALID_PARAMETER;
  }
  m_FormatBytes = size < sizeof m_FormatBlock ? size : sizeof m_FormatBlock;
  RtlZeroMemory(m_FormatBlock, sizeof m_FormatBlock);
  if (!readAt(body, m_FormatBlock, m_FormatBytes)) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(&m_Format, m_FormatBlock, sizeof m_Format);
  if (m_FormatBytes < sizeof m_Format) m_Format.cbSize = 0;
  if (!findChunk(FourCc("data"), &body, &size)) return STATUS_INVALID_PARAMETER;
  m_DataStart = body;
  // A data chunk that claims more than the file holds ends with the file.
  const LONGLONG left = fileSize - body;
  m_DataBytes = static_cast<ULONGLONG>(size < left ? size : left);
  // The header counts as read up to the first data byte.
  m_BytesRead = static_cast<ULONGLONG>(body);
  return STATUS_SUCCESS;
}

// No time limit: Close frees the buffers and contexts next, and a transfer
// still running after a bounded wait would use them after they are freed.
void CWavFile::WaitForTransfers() {
  for (;;) {
    bool busy = false;
    for (const WorkContext& c : m_Contexts) busy |= c.Busy != 0;
    if (!busy) return;
    LARGE_INTEGER delay;
    delay.QuadPart = -10000;  // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
  }
}

NTSTATUS CWavFile::Close() {
  PAGED_CODE();
  if (!m_Open) return STATUS_SUCCESS;
  m_Closing = TRUE;
  WaitForTransfers();
  NTSTATUS status = STATUS_SUCCESS;
  if (m_Writing) {
    KeWaitForSingleObject(&m_FileMutex, Executive, KernelMode, FALSE, nullptr);
    // What the last buffer holds, then the pad byte of an odd data chunk, which
    // keeps the LIST chunk where readers look for it.
    if (!m_Stopped && m_Offset > 0) status = WriteAt(m_NextFileOffset, m_Buffers[m_Index], m_Offset);
    LONGLONG end = m_DataStart + static_cast<LONGLONG>(m_DataBytes);
    if (NT_SUCCESS(status) && (m_DataBytes & 1)) {
      const UCHAR pad = 0;
      status = WriteAt(end, &pad, 1);
      ++end;
    }
    UCHAR list[kListBytes];
    PUCHAR p = list;
    PutLong(p, FourCc("LIST"));
    PutLong(p, sizeof list - 8);
    PutLong(p, FourCc("INFO"));
    PutLong(p, FourCc("ICOP"));
    PutLong(p, kCopyrightBytes);
    RtlCopyMemory(p, kCopyright, kCopyrightBytes);
    if (NT_SUCCESS(status)) status = WriteAt(end, list, sizeof list);
    const ULONG riffSize = static_cast<ULONG>(end + sizeof list - 8);
    const ULONG dataSize = static_cast<ULONG>(m_DataBytes);
    if (NT_SUCCESS(status)) status = WriteAt(4, &riffSize, sizeof riffSize);
    if (NT_SUCCESS(status)) status = WriteAt(m_DataStart - 4, &dataSize, sizeof dataSize);
    KeReleaseMutex(&m_FileMutex, FALSE);
  }
  ZwClose(m_File);
  m_File = nullptr;
  m_Open = FALSE;
  FreeBuffers();
  return status;
}

// ---- Transfers ------------------------------------------------------------------------------

bool CWavFile::BufferInFlight(ULONG Buffer) const {
  for (const WorkContext& c : m_Contexts) {
    if (c.Busy != 0 && c.Buffer == Buffer) return true;
  }
  return false;
}

CWavFile::WorkContext* CWavFile::TakeContext() {
  for (WorkContext& c : m_Contexts) {
    if (InterlockedCompareExchange(&c.Busy, 1, 0) == 0) return &c;
  }
  return nullptr;
}

NTSTATUS CWavFile::QueueTransfer(ULONG Buffer, ULONG Bytes, LONGLONG FileOffset) {
  if (m_Closing) return STATUS_UNSUCCESSFUL;
  WorkContext* context = nullptr;
  for (ULONG attempt = 0; attempt < kQueueAttempts && context == nullptr; ++attempt) context = TakeContext();
  if (context == nullptr) return STATUS_UNSUCCESSFUL;
  context->Item = IoAllocateWorkItem(m_pDeviceObject);
  if (context->Item == nullptr) {
    InterlockedExchange(&context->Busy, 0);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  context->File = this;
  context->Buffer = Buffer;
  context->Bytes = Bytes;
  context->FileOffset = FileOffset;
  IoQueueWorkItem(context->Item, WorkRoutine, DelayedWorkQueue, context);
  return STATUS_SUCCESS;
}

VOID CWavFile::WorkRoutine(PDEVICE_OBJECT, PVOID Context) {
  auto* context = static_cast<WorkContext*>(Context);
  context->File->Transfer(context->Buffer, context->Bytes, context->FileOffset);
  IoFreeWorkItem(context->Item);
  context->Item = nullptr;
  InterlockedExchange(&context->Busy, 0);
}

void CWavFile::Transfer(ULONG Buffer, ULONG Bytes, LONGLONG FileOffset) {
  KeWaitForSingleObject(&m_FileMutex, Executive, KernelMode, FALSE, nullptr);
  if (m_Writing) {
    if (!m_Stopped && !NT_SUCCESS(WriteAt(FileOffset, m_Buffers[Buffer], Bytes))) m_Stopped = TRUE;
  } else {
    const LONGLONG end = m_DataStart + static_cast<LONGLONG>(m_DataBytes);
    const LONGLONG left = end - FileOffset;
    ULONG valid = 0;
    if (!m_Stopped && left > 0) {
      const ULONG want = left < Bytes ? static_cast<ULONG>(left) : Bytes;
      IO_STATUS_BLOCK io = {};
      LARGE_INTEGER at;
      at.QuadPart = FileOffset;
      const NTSTATUS status = ZwReadFile(m_File, nullptr, nullptr, nullptr, &io, m_Buffers[Buffer], want, &at, nullptr);
      if (NT_SUCCESS(status)) m_BytesRead += io.Information;
      if (NT_SUCCESS(status) && io.Information > 0) {
        // A short read leaves the rest of the buffer silent.
        if (io.Information < Bytes) RtlZeroMemory(m_Buffers[Buffer] + io.Information, Bytes - io.Information);
        valid = Bytes;
      } else if (status != STATUS_END_OF_FILE && !NT_SUCCESS(status)) {
        m_Stopped = TRUE;
      }
    }
    m_Valid[Buffer] = valid;
  }
  KeReleaseMutex(&m_FileMutex, FALSE);
}

// ---- The stream side --------------------------------------------------------------------------

NTSTATUS CWavFile::Write(const void* Data, ULONG Bytes) {
  if (!m_Open || !m_Writing || m_Stopped || m_Closing) return STATUS_UNSUCCESSFUL;
  if (Data == nullptr) return STATUS_INVALID_PARAMETER;
  auto* source = static_cast<const UCHAR*>(Data);
  while (Bytes > 0 || m_Offset == m_BufferBytes) {
    if (m_Offset == m_BufferBytes) {
      // A full buffer goes to the file; a refused transfer keeps it for the next write.
      const NTSTATUS status = QueueTransfer(m_Index, m_BufferBytes, m_NextFileOffset);
      if (!NT_SUCCESS(status)) return status;
      m_NextFileOffset += m_BufferBytes;
      m_Index = (m_Index + 1) % WAV_FILE_BUFFERS;
      m_Offset = 0;
      continue;
    }
    if (m_Stopped || !m_Open) return STATUS_UNSUCCESSFUL;
    // All eight buffers on their way to the file: this one may not be written over yet.
    if (m_Offset == 0 && BufferInFlight(m_Index)) return STATUS_UNSUCCESSFUL;
    const ULONG n = Bytes < m_BufferBytes - m_Offset ? Bytes : m_BufferBytes - m_Offset;
    RtlCopyMemory(m_Buffers[m_Index] + m_Offset, source, n);
    m_Offset += n;
    m_DataBytes += n;
    source += n;
    Bytes -= n;
    if (Bytes == 0 && m_Offset < m_BufferBytes) break;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CWavFile::Read(void* Data, ULONG Bytes, PULONG Copied) {
  if (Copied != nullptr) *Copied = 0;
  if (!m_Open || m_Writing || m_Stopped || m_Closing || Data == nullptr) return STATUS_SUCCESS;
  auto* destination = static_cast<UCHAR*>(Data);
  ULONG copied = 0;
  NTSTATUS status = STATUS_SUCCESS;
  while (copied < Bytes) {
    const ULONG valid = m_Valid[m_Index];
    if (valid == kPending) break;  // its refill has not run yet
    if (valid == 0) {
      m_Stopped = TRUE;  // the end of the played file
      break;
    }
    const ULONG n = Bytes - copied < valid - m_Offset ? Bytes - copied : valid - m_Offset;
    RtlCopyMemory(destination + copied, m_Buffers[m_Index] + m_Offset, n);
    copied += n;
    m_Offset += n;
    if (m_Offset == valid) {
      const ULONG refill = (m_Index + 2) % WAV_FILE_BUFFERS;
      m_Valid[refill] = kPending;
      status = QueueTransfer(refill, m_BufferBytes, m_NextFileOffset);
      if (!NT_SUCCESS(status)) {
        m_Valid[refill] = 0;
        break;
      }
      m_NextFileOffset += m_BufferBytes;
      m_Index = (m_Index + 1) % WAV_FILE_BUFFERS;
      m_Offset = 0;
    }
  }
  if (Copied != nullptr) *Copied = copied;
  return status;
}
