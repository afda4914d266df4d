// CVmRecorder: the voice recorders' start, stop, query and block path.
#include "driver/core/vm_recorder.h"

#include <new>

#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"

namespace {

constexpr ULONG kFileBufferBytes = 24000;
constexpr ULONG kWorkBytes = 8192;
constexpr ULONG kCarryLimit = 2 * 48;
constexpr ULONG kPositionFloorMs = 400;

struct ConversionRow {
  ULONG StreamRate, FileRate, FileChannels;
  bool Converts;
  Pcm16Conversion Record;    // stream to file
  Pcm16Conversion Playback;  // file to stream
};
constexpr ConversionRow kRows[] = {
    {48000, 48000, 2, false, Pcm16StereoToMono, Pcm16StereoToMono},
    {48000, 48000, 1, true, Pcm16StereoToMono, Pcm16MonoToStereo},
    {48000, 8000, 2, true, Pcm16Decimate, Pcm16Interpolate},
    {48000, 8000, 1, true, Pcm16DecimateToMono, Pcm16InterpolateMonoToStereo},
    {8000, 48000, 2, true, Pcm16Interpolate, Pcm16Decimate},
    {8000, 48000, 1, true, Pcm16InterpolateToMono, Pcm16DecimateMonoToStereo},
    {8000, 8000, 2, false, Pcm16StereoToMono, Pcm16StereoToMono},
    {8000, 8000, 1, true, Pcm16StereoToMono, Pcm16MonoToStereo},
};

const ConversionRow* FindRow(ULONG streamRate, ULONG fileRate, ULONG fileChannels) {
  for (const ConversionRow& row : kRows) {
    if (row.StreamRate == streamRate && row.FileRate == fileRate && row.FileChannels == fileChannels) return &row;
  }
  return nullptr;
}

// A path from user mode: terminated within its field, absolute, and without
// components that climb out of a folder.
bool IsAcceptablePath(const WCHAR* path, ULONG chars) {
  ULONG length = 0;
  while (length < chars && path[length] != 0) ++length;
  if (length == 0 || length == chars || path[0] != u'\\') return false;
  for (ULONG i = 0; i + 1 < length; ++i) {
    const bool startsComponent = path[i] == u'\\';
    if (startsComponent && path[i + 1] == u'.' && (i + 2 == length || path[i + 2] == u'\\' ||
                                                  (path[i + 2] == u'.' && (i + 3 == length || path[i + 3] == u'\\')))) {
      return false;
    }
  }
  return true;
}

void DeleteFile(CWavFile* file) {
  file->~CWavFile();
  ExFreePoolWithTag(file, VM_RECORDER_TAG);
}

}  // namespace

CVmRecorder::CVmRecorder(PDEVICE_OBJECT RegistryDevice, ULONG Index, const WAVEFORMATEX& StreamFormat)
    : CParameterBlock(RegistryDevice),
      m_Index(Index),
      m_StreamFormat(StreamFormat),
      m_FileFormat{},
      m_pFile(nullptr),
      m_bRunning(FALSE),
      m_bConverting(FALSE),
      m_Conversion(Pcm16StereoToMono),
      m_Unit{},
      m_History{},
      m_pCarry(nullptr),
      m_CarryBytes(0),
      m_pWork(nullptr) {
  KeInitializeSpinLock(&m_Lock);
}

CVmRecorder::~CVmRecorder() { Stop(); }

STDMETHODIMP_(NTSTATUS) CVmRecorder::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(VmRecorderRequest)) return STATUS_INVALID_PARAMETER;
  VmRecorderRequest request;
  RtlCopyMemory(&request, Buffer, sizeof(request));
  if (request.Index != m_Index) return STATUS_NOT_IMPLEMENTED;
  switch (request.Command) {
    case VM_RECORDER_START:
      return Start(request);
    case VM_RECORDER_STOP:
      Stop();
      return STATUS_SUCCESS;
    case VM_RECORDER_QUERY:
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

STDMETHODIMP_(NTSTATUS) CVmRecorder::Get(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(VmRecorderRequest)) return STATUS_INVALID_PARAMETER;
  auto* request = static_cast<VmRecorderRequest*>(Buffer);
  if (request->Index != m_Index || request->Command != VM_RECORDER_QUERY) return STATUS_NOT_IMPLEMENTED;
  if (m_pFile == nullptr) return STATUS_NOT_IMPLEMENTED;
  LONG position = -1;
  if (!m_pFile->HasStopped()) {
    ULONG ms = 0;
    const NTSTATUS status = m_pFile->GetPositionMs(&ms);
    if (!NT_SUCCESS(status)) return status;
    position = ms < kPositionFloorMs ? 0 : static_cast<LONG>(ms);
  }
  RtlCopyMemory(request->Path, &position, sizeof(position));
  return STATUS_SUCCESS;
}

NTSTATUS CVmRecorder::Start(const VmRecorderRequest& Request) {
  PAGED_CODE();
  Stop();
  if (!IsAcceptablePath(Request.Path, sizeof(Request.Path) / sizeof(WCHAR))) return STATUS_INVALID_PARAMETER;
  PVOID block = ExAllocatePoolWithTag(NonPagedPool, sizeof(CWavFile), VM_RECORDER_TAG);
  if (block == nullptr) return STATUS_UNSUCCESSFUL;
  auto* file = new (block) CWavFile(m_pRegistryDevice);
  const bool writing = m_Index != VM_RECORDER_PLAYBACK;
  const ConversionRow* row = nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  if (writing) {
    row = FindRow(m_StreamFormat.nSamplesPerSec, Request.SampleRate, Request.Channels);
    if (row == nullptr) {
      DeleteFile(file);
      return STATUS_UNSUCCESSFUL;
    }
    WAVEFORMATEX format = {WAVE_FORMAT_PCM, static_cast<WORD>(Request.Channels), Request.SampleRate, 0,
                           static_cast<WORD>(2 * Request.Channels), 16, 0};
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    status = file->Open(Request.Path, TRUE, &format, kFileBufferBytes);
  } else {
    status = file->Open(Request.Path, FALSE, nullptr, kFileBufferBytes);
    if (NT_SUCCESS(status)) {
      const WAVEFORMATEX& f = file->GetFormat();
      const bool tagOk = f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
      row = tagOk && f.wBitsPerSample == 16 ? FindRow(m_StreamFormat.nSamplesPerSec, f.nSamplesPerSec, f.nChannels)
                                            : nullptr;
      if (row == nullptr) status = STATUS_UNSUCCESSFUL;
    }
  }
  if (!NT_SUCCESS(status)) {
    if (file->IsOpen()) file->Close();
    DeleteFile(file);
    return status;
  }
  m_FileFormat = file->GetFormat();
  m_bConverting = row->Converts ? TRUE : FALSE;
  m_Conversion = writing ? row->Record : row->Playback;
  m_Unit = Pcm16UnitOf(m_Conversion);
  RtlZeroMemory(&m_History, sizeof(m_History));
  m_CarryBytes = 0;
  if (m_bConverting) {
    m_pCarry = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kCarryLimit, VM_RECORDER_TAG));
    m_pWork = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kWorkBytes, VM_RECORDER_TAG));
    if (m_pCarry == nullptr || m_pWork == nullptr) {
      file->Close();
      DeleteFile(file);
      Stop();
      return STATUS_UNSUCCESSFUL;
    }
  }
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  m_pFile = file;
  m_bRunning = TRUE;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

void CVmRecorder::Stop() {
  // Taken out under the lock: no pass is inside Process when the file closes.
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  CWavFile* file = m_pFile;
  m_pFile = nullptr;
  m_bRunning = FALSE;
  KeReleaseSpinLock(&m_Lock, irql);
  if (file != nullptr) {
    file->Close();
    DeleteFile(file);
  }
  if (m_pCarry != nullptr) ExFreePoolWithTag(m_pCarry, VM_RECORDER_TAG);
  if (m_pWork != nullptr) ExFreePoolWithTag(m_pWork, VM_RECORDER_TAG);
  m_pCarry = nullptr;
  m_pWork = nullptr;
  m_CarryBytes = 0;
}

NTSTATUS CVmRecorder::Convert(const UCHAR* Input, ULONG InputBytes, PUCHAR Output, PULONG OutputBytes) {
  ULONG in = InputBytes;
  return Pcm16Convert(m_Conversion, reinterpret_cast<const SHORT*>(Input), reinterpret_cast<SHORT*>(Output), &in,
                      OutputBytes, &m_History);
}

NTSTATUS CVmRecorder::WriteBlock(PUCHAR Data, ULONG Bytes) {
  if (!m_bConverting) return m_pFile->Write(Data, Bytes);
  const ULONG unit = m_Unit.InputBytes;
  // Never in place, and units at a time into the work buffer as many as its
  // size allows: the interpolating converters write six times their input and
  // would run past the stream's block (or rewrite the host's ring).
  const ULONG chunk = (kWorkBytes / m_Unit.OutputBytes) * unit;
  NTSTATUS status = STATUS_SUCCESS;
  if (m_CarryBytes != 0) {
    const ULONG take = unit - m_CarryBytes < Bytes ? unit - m_CarryBytes : Bytes;
    RtlCopyMemory(m_pCarry + m_CarryBytes, Data, take);
    m_CarryBytes += take;
    Data += take;
    Bytes -= take;
    if (m_CarryBytes < unit) return STATUS_SUCCESS;
    ULONG produced = 0;
    Convert(m_pCarry, unit, m_pWork, &produced);
    status = m_pFile->Write(m_pWork, produced);
    if (!NT_SUCCESS(status)) return status;  // the staging stays as it was
    m_CarryBytes = 0;
  }
  while (Bytes >= unit) {
    ULONG in = Bytes < chunk ? Bytes - Bytes % unit : chunk;
    ULONG produced = 0;
    Convert(Data, in, m_pWork, &produced);
    status = m_pFile->Write(m_pWork, produced);
    if (!NT_SUCCESS(status)) return status;
    Data += in;
    Bytes -= in;
  }
  RtlCopyMemory(m_pCarry, Data, Bytes);
  m_CarryBytes = Bytes;
  return STATUS_SUCCESS;
}

bool CVmRecorder::FileEnded() const { return !m_pFile->IsOpen() || m_pFile->HasStopped(); }

NTSTATUS CVmRecorder::ReadBlock(PUCHAR Data, ULONG Bytes) {
  if (!m_bConverting) {
    ULONG copied = 0;
    NTSTATUS status = m_pFile->Read(Data, Bytes, &copied);
    // A shortfall while the file goes on (its next buffer not read yet) is
    // silence, not the microphone's data; after the end the block keeps it.
    if (copied < Bytes && !FileEnded()) RtlZeroMemory(Data + copied, Bytes - copied);
    return status;
  }
  const ULONG inUnit = m_Unit.InputBytes;
  const ULONG outUnit = m_Unit.OutputBytes;
  while (Bytes > 0) {
    // Output left from the last round first.
    if (m_CarryBytes != 0) {
      const ULONG give = m_CarryBytes < Bytes ? m_CarryBytes : Bytes;
      RtlCopyMemory(Data, m_pCarry, give);
      RtlMoveMemory(m_pCarry, m_pCarry + give, m_CarryBytes - give);
      m_CarryBytes -= give;
      Data += give;
      Bytes -= give;
      continue;
    }
    // Whole units of output straight into the block; a last partial unit through the carry.
    ULONG units = Bytes / outUnit;
    if (units == 0) units = 1;
    const ULONG maxUnits = (kWorkBytes / inUnit) < (kWorkBytes / outUnit) ? kWorkBytes / inUnit : kWorkBytes / outUnit;
    // At most one work buffer per round: decimating into a block of more than
    // 1365 bytes would otherwise read past the 8192-byte buffer.
    if (units > maxUnits) units = maxUnits;
    ULONG copied = 0;
    NTSTATUS status = m_pFile->Read(m_pWork, units * inUnit, &copied);
    if (!NT_SUCCESS(status)) return status;
    if (copied < units * inUnit) {
      if (FileEnded()) {
        // After the end the rest of the block keeps what it holds: only whole units read are converted.
        units = copied / inUnit;
        if (units == 0) return STATUS_SUCCESS;
      } else {
        // Silence, not stale work-buffer bytes, while the file's next buffer is not read yet.
        RtlZeroMemory(m_pWork + copied, units * inUnit - copied);
      }
    }
    ULONG produced = 0;
    if (units * outUnit <= Bytes) {
      Convert(m_pWork, units * inUnit, Data, &produced);
      Data += produced;
      Bytes -= produced;
    } else {
      Convert(m_pWork, units * inUnit, m_pCarry, &produced);
      m_CarryBytes = produced;
    }
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVmRecorder::Process(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size == 0) return STATUS_UNSUCCESSFUL;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (m_bRunning && m_pFile != nullptr) {
    status = m_Index == VM_RECORDER_PLAYBACK ? ReadBlock(static_cast<PUCHAR>(Buffer), Size)
                                              : WriteBlock(static_cast<PUCHAR>(Buffer), Size);
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return status;
}

NTSTATUS CreateRecorderTapParams(CWaveMiniport* Miniport, const WAVEFORMATEXTENSIBLE* Format,
                                 IParameterBlock* Recorders[3]) {
  if (Miniport == nullptr || Format == nullptr || Recorders == nullptr) return STATUS_INVALID_PARAMETER;
  static const PCWSTR kNames[3] = {u"VmRecord", u"VmPlayback", u"VmMixture"};
  bool any = false;
  for (ULONG i = 0; i < 3; ++i) {
    Recorders[i] = nullptr;
    ULONG on = 0;
    if (Miniport->RegistryDevice() != nullptr) {
      RegistryBinaryValue(Miniport->RegistryDevice(), REGISTRY_OPERATION_READ, &on, sizeof(on), kNames[i]);
    }
    if (on == 0) continue;
    any = true;
    auto* recorder = new (NonPagedPool, VM_RECORDER_TAG) CVmRecorder(Miniport->RegistryDevice(), i, Format->Format);
    if (recorder == nullptr) {
      for (ULONG j = 0; j < i; ++j) {
        if (Recorders[j] != nullptr) Recorders[j]->Release();
        Recorders[j] = nullptr;
      }
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    recorder->AddRef();
    Recorders[i] = recorder;
  }
  return any ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}
