// CWavFile: the RIFF/WAVE file of the voice recorders. Streams write and read
// it at DISPATCH_LEVEL through eight transfer buffers; the disk work runs in
// system work items at PASSIVE_LEVEL, one buffer per transfer. A failed
// transfer (or the end of a played file) stops all further I/O, which the
// recorder reports to user mode.
#pragma once
#include <mmreg.h>
#include <wdm.h>

// Pool tag of the object's buffers ("VCMG", the recorders' tag).
#define WAV_FILE_POOL_TAG 'GMCV'
#define WAV_FILE_BUFFERS 8

class CWavFile {
 public:
  // Work items are allocated on `DeviceObject`.
  explicit CWavFile(PDEVICE_OBJECT DeviceObject);
  ~CWavFile();
  CWavFile(const CWavFile&) = delete;
  CWavFile& operator=(const CWavFile&) = delete;

  // Opens `Path` (an NT path) for writing (a new file with `Format`: a fmt
  // chunk of 18 bytes for PCM, 40 for WAVE_FORMAT_EXTENSIBLE) or for reading
  // (the file's own format, kept for GetFormat). `BufferBytes` is each
  // transfer buffer's size, grown for a played file to a quarter second of it
  // (at most 1 MiB). A buffer that cannot be had: STATUS_UNSUCCESSFUL. PASSIVE_LEVEL.
  NTSTATUS Open(PCWSTR Path, BOOLEAN Write, const WAVEFORMATEX* Format, ULONG BufferBytes);
  // Waits for the transfers, writes what is buffered, the LIST/INFO chunk
  // with the maker's copyright and the RIFF and data sizes. PASSIVE_LEVEL.
  NTSTATUS Close();

  // Up to DISPATCH_LEVEL. Write: STATUS_UNSUCCESSFUL when the file is not
  // open (or stops part-way); the status of a transfer that cannot be queued.
  NTSTATUS Write(const void* Data, ULONG Bytes);
  // Read: copies nothing and returns success when the file is not open or has
  // stopped; the status of a transfer that cannot be queued. *Copied (when
  // given) receives the bytes copied.
  NTSTATUS Read(void* Data, ULONG Bytes, PULONG Copied = nullptr);

  BOOLEAN IsOpen() const { return m_Open; }
  // True once a transfer failed or a played file ended.
  BOOLEAN HasStopped() const { return m_Stopped; }
  // The byte counter in milliseconds of the file's format: the data written
  // so far, or what was read of a played file, its header included.
  // STATUS_UNSUCCESSFUL for a format without a byte rate. PASSIVE_LEVEL.
  NTSTATUS GetPositionMs(PULONG Ms);
  const WAVEFORMATEX& GetFormat() const { return m_Format; }
  // Each transfer buffer's size: as opened, or a quarter second of a played file when larger.
  ULONG BufferBytes() const { return m_BufferBytes; }

 private:
  struct WorkContext {
    PIO_WORKITEM Item;
    CWavFile* File;
    ULONG Buffer;         // index of the buffer it moves
    ULONG Bytes;
    LONGLONG FileOffset;
    volatile LONG Busy;
  };

  static VOID WorkRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
  // Writes or reads one buffer at `FileOffset` under the file's mutex.
  void Transfer(ULONG Buffer, ULONG Bytes, LONGLONG FileOffset);
  WorkContext* TakeContext();
  bool BufferInFlight(ULONG Buffer) const;
  NTSTATUS QueueTransfer(ULONG Buffer, ULONG Bytes, LONGLONG FileOffset);
  // Replaces the buffers by larger ones; before any transfer is queued.
  NTSTATUS GrowBuffers(ULONG Bytes);
  NTSTATUS WriteHeader();
  NTSTATUS ParseHeader();
  NTSTATUS WriteAt(LONGLONG Offset, const void* Data, ULONG Bytes);
  void WaitForTransfers();
  void FreeBuffers();

  PDEVICE_OBJECT m_pDeviceObject;
  HANDLE m_File;
  KMUTEX m_FileMutex;
  BOOLEAN m_Writing;
  volatile BOOLEAN m_Open;
  volatile BOOLEAN m_Closing;
  volatile BOOLEAN m_Stopped;
  UCHAR m_FormatBlock[40];  // the fmt chunk as written or read
  ULONG m_FormatBytes;
  WAVEFORMATEX m_Format;
  ULONG m_BufferBytes;
  PUCHAR m_Buffers[WAV_FILE_BUFFERS];
  // Valid bytes of each buffer when reading; 0 marks the end of the file.
  volatile ULONG m_Valid[WAV_FILE_BUFFERS];
  ULONG m_Index;
  ULONG m_Offset;
  LONGLONG m_DataStart;
  ULONGLONG m_DataBytes;      // written so far, or the data chunk's length
  ULONGLONG m_BytesRead;      // read from a played file, header included
  LONGLONG m_NextFileOffset;  // where the next transfer goes in the file
  WorkContext m_Contexts[WAV_FILE_BUFFERS];
};
