// CAnalogRenderStream: a PCM render stream that plays through the effects engine.
#include "driver/core/analog_render_stream.h"

#include <ksmedia.h>

#include <algorithm>
#include <cstring>

#include "driver/core/adapter_extension.h"
#include "driver/core/level_conversions.h"
#include "driver/core/registry_settings.h"
#include "driver/core/shared_mapping.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/engine_property_request.h"
#include "driver/engine/fx_voice.h"

// The reverb set whose item 6 carries the global reverb record.
DEFINE_GUID(PROPSETID_StreamGlobalReverb, 0x24A4A6C0, 0x900D, 0x11D1, 0xB9, 0xD1, 0xD9, 0xD0, 0x9B, 0xDE, 0x7E, 0x20);
// The two DirectSound 3D sets: DirectSound3DProperty routes both to the voice, and ForwardVoice3D
// treats item 0 of either as the all-parameters record.
DEFINE_GUID(PROPSETID_DirectSound3DBuffer, 0x6D047B41, 0x7AF9, 0x11D0, 0x92, 0x94, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(PROPSETID_DirectSound3DListener, 0x6D047B40, 0x7AF9, 0x11D0, 0x92, 0x94, 0x44, 0x45, 0x53, 0x54, 0x00,
            0x00);
// Type set named in the 40-byte description BasicSupport writes, with kVtBool as its id.
DEFINE_GUID(KSPROPTYPESETID_StreamGeneral, 0x45FFAAA0, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

namespace {

// Unity in 16.16 fixed point: PushChannelLevels multiplies a level by a gain and shifts right by
// 16, so 0x10000 leaves it unchanged and 0x8000 halves it.
constexpr ULONG kUnityGain = 0x10000;
constexpr ULONG kGlobalReverbItem = 6;
constexpr ULONG kLastDs3dItem = 8;
// Item 0 of the 3D sets goes to the engine as 64 bytes: a size word followed by a 60-byte body.
constexpr ULONG kAllParametersRecord = 64;
constexpr ULONG kReverbRecordBytes = 52;  // the 48-byte record and the switch word at byte 48
constexpr ULONG kDescriptionBytes = 40;
constexpr ULONG kVtBool = 11;
// Pin id of internal streams; they take no miniport reference and close as the internal pin kind.
constexpr LONG kNoPin = -1;
// Notification interval in virtual mode; kNormalIntervalMs applies otherwise.
constexpr ULONG kVirtualIntervalMs = 2;
constexpr ULONG kNormalIntervalMs = 10;
// Buffer frames at 48000 Hz and below: 16-bit stereo gives 4 × 1168 = 4672 bytes.
constexpr ULONG kDefaultFrames = 1168;

// Kinds included in the miniport's analog render stream count, added in Init and removed in the
// destructor.
bool IsPinKind(ULONG kind) { return kind == KindAnalogPin || kind == KindMultichannelPin; }
// Kinds whose data lives in a shared mapping rather than in pool memory; ApplyFormat allocates
// nothing for them.
bool OwnsSharedMapping(ULONG kind) { return kind == KindSharedDma || kind == KindSharedDmaDevice; }

// The value starts as the fallback and is returned as the registry read leaves it; with no device
// object the fallback comes back unread.
ULONG ReadSettingOr(PDEVICE_OBJECT device, PCWSTR name, ULONG fallback) {
  ULONG value = fallback;
  if (device != nullptr) RegistryBinaryValue(device, REGISTRY_OPERATION_READ, &value, sizeof(value), name);
  return value;
}

// Any success maps to STATUS_SUCCESS, E_INVALIDARG to STATUS_INVALID_PARAMETER, and every other
// failure to STATUS_UNSUCCESSFUL.
NTSTATUS StatusOf(HRESULT result) {
  if (SUCCEEDED(result)) return STATUS_SUCCESS;
  return result == E_INVALIDARG ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL;
}

// The engine's voice list and graph change under the miniport's mutex:
// streams close (freeing their voices) under it and the service tick skips
// while it is held. A voice made, or an engine property that walks the
// voices (listeners, reverb levels), holds it too. The mutex is the owner's
// again when taken twice on one thread.
class CEngineGraphLock {
 public:
  // Without a miniport nothing is locked.
  explicit CEngineGraphLock(CWaveMiniport* miniport) : m_Mutex(miniport != nullptr ? miniport->GetMutex() : nullptr) {
    if (m_Mutex != nullptr) KeWaitForSingleObject(m_Mutex, Executive, KernelMode, FALSE, nullptr);
  }
  ~CEngineGraphLock() {
    if (m_Mutex != nullptr) KeReleaseMutex(m_Mutex, FALSE);
  }
  // A copy would release the mutex twice.
  CEngineGraphLock(const CEngineGraphLock&) = delete;
  CEngineGraphLock& operator=(const CEngineGraphLock&) = delete;

 private:
  PKMUTEX const m_Mutex;
};

}  // namespace

// Above 48000 Hz the buffer holds 50 ms in whole frames: 96000 Hz with block 6 gives 576000 / 20 =
// 28800, / 6 = 4800 frames, × 6 = 28800 bytes. Otherwise, or when that comes to 0, it holds 1168
// frames. Needs nBlockAlign filled in, which ApplyFormat does before calling this.
ULONG AnalogRenderBufferBytes(const WAVEFORMATEX& format) {
  const ULONG blockAlign = format.nBlockAlign;
  ULONG size = 0;
  if (format.nSamplesPerSec > 48000 && blockAlign != 0) {
    // The product is taken in 64 bits so that high rates cannot wrap it.
    size = static_cast<ULONG>(static_cast<ULONGLONG>(blockAlign) * format.nSamplesPerSec / 20 / blockAlign) * blockAlign;
  }
  if (size == 0) size = format.wBitsPerSample / 8u * format.nChannels * kDefaultFrames;
  return size;
}

// Starts stopped with no pin, unity gains, a sensitivity window of 0 to 0xFFFF and a position
// delta of -1 ms.
CAnalogRenderStream::CAnalogRenderStream(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_pMiniport(nullptr),
      m_PinId(kNoPin),
      m_Kind(0),
      m_NotifyInterval(kNormalIntervalMs),
      m_State(KSSTATE_STOP),
      m_CopyProtect(FALSE),
      m_DigitalOutputDisable(FALSE),
      m_Format{},
      m_pVoice(nullptr),
      m_pAttachedVoice(nullptr),
      m_VoiceFlags(0),
      m_RequestedSize(0),
      m_TransferCount(ANALOG_RENDER_IDLE_TRANSFER),
      m_Frequency(0),
      m_ChannelGain{},
      m_MinSensGain(0),
      m_MaxSensGain(0xFFFF),
      m_ChannelVolume{},
      m_ChannelAttenuation{},
      m_PushedLevel{},
      m_BytesPulled(0),
      m_Counted(FALSE),
      m_InitDone(FALSE),
      m_pBlock(nullptr),
      m_pData(nullptr),
      m_pSharedRing(nullptr),
      m_AllocatedSize(0),
      m_ReadOffset(0),
      m_LastPullTime(0),
      m_RunTime(0),
      m_PositionDeltaMs(-1),
      m_VirtualMode(0),
      m_PositionValid(FALSE) {
  KeInitializeSpinLock(&m_PositionLock);
  for (ULONGLONG& gain : m_ChannelGain) gain = kUnityGain;
}

CAnalogRenderStream::~CAnalogRenderStream() {
  CWaveMiniport* miniport = m_pMiniport;
  if (miniport != nullptr) {
    // Undoes this stream's DRM counts; the last digital-disabled stream turns the digital output
    // mode off.
    if (m_CopyProtect) miniport->AdjustCopyProtectedStreams(-1);
    if (m_DigitalOutputDisable && miniport->AdjustDigitalDisabledStreams(-1) == 0) {
      miniport->ApplyDigitalOutputMode(FALSE);
    }
    PKMUTEX mutex = miniport->GetMutex();
    // Under the miniport mutex, the voice, the counts, the engine and the buffer go down together,
    // so the service tick, which skips while the mutex is held, never pulls from a half-closed
    // stream.
    KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
    if (m_pAttachedVoice != nullptr) {
      m_pAttachedVoice->Stop();
      m_pAttachedVoice->Release();
      m_pAttachedVoice = nullptr;
    }
    if (IsPinKind(m_Kind)) miniport->RemoveAnalogRenderStream();
    if (m_Counted) {
      m_Counted = FALSE;
      // Closing the last open render stream while the engine runs stops the engine and releases
      // the stream option Init kept.
      if (miniport->RemoveOpenRenderStream() == 0 && miniport->IsEngineRunning()) {
        miniport->SetEngineRunning(FALSE);
        miniport->ReleaseStreamOption();
        if (miniport->Engine() != nullptr) miniport->Engine()->Shutdown();
      }
    }
    ReleaseVoice();
    FreeBuffer();
    KeReleaseMutex(mutex, FALSE);
    // StreamClosed only follows a successful Init; streams with no pin report the internal kind.
    if (m_InitDone) {
      miniport->StreamClosed(WaveStreamAnalogRender,
                             m_PinId == kNoPin ? WAVE_PIN_KIND_INTERNAL : miniport->WavePinKind(m_PinId));
    }
    // Matches the AddRef in Init, which only pinned streams take.
    if (m_PinId != kNoPin) miniport->Release();
  } else {
    // With no miniport, Init never got past its first check, so only the voice and buffer need
    // undoing.
    ReleaseVoice();
    FreeBuffer();
  }
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  // IUnknown is given out through the IMiniportWaveCyclicStream base.
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<PUNKNOWN>(static_cast<IMiniportWaveCyclicStream*>(this));
  } else if (IsEqualGUID(iid, IID_IMiniportWaveCyclicStream)) {
    *object = static_cast<IMiniportWaveCyclicStream*>(this);
  } else if (IsEqualGUID(iid, IID_IDrmAudioStream)) {
    *object = static_cast<IDrmAudioStream*>(this);
  } else if (IsEqualGUID(iid, IID_IDmaChannel)) {
    *object = static_cast<IDmaChannel*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamLevelControl)) {
    *object = static_cast<IStreamLevelControl*>(this);
  } else if (IsEqualGUID(iid, IID_IStream3DControl)) {
    *object = static_cast<IStream3DControl*>(this);
  } else if (IsEqualGUID(iid, IID_ISharedRing) && m_pSharedRing != nullptr) {
    // The shared-DMA kinds hand out the ring of the mapping that owns their data.
    m_pSharedRing->AddRef();
    *object = m_pSharedRing;
    // The ring's own reference is the one handed out, so the stream's count is not raised.
    return STATUS_SUCCESS;
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// ---- Init and format ---------------------------------------------------------------------------

NTSTATUS CAnalogRenderStream::Init(CWaveMiniport* Miniport, LONG PinId, PWAVEFORMATEX Format, ULONG Kind) {
  if (Miniport == nullptr || Format == nullptr) return STATUS_INVALID_PARAMETER;
  m_pMiniport = Miniport;
  m_PinId = PinId;
  // Only pinned streams hold a miniport reference; the destructor releases it on the same test.
  if (m_PinId != kNoPin) Miniport->AddRef();
  m_Kind = Kind;
  PDEVICE_OBJECT device = Miniport->RegistryDevice();
  m_VirtualMode = ReadSettingOr(device, u"VirtModeAnalogRender", 0);
  if (m_VirtualMode != 0) {
    // The delta is read only in virtual mode, defaulting to -1 ms; GetPosition uses it only in
    // virtual mode.
    m_PositionDeltaMs = static_cast<LONG>(ReadSettingOr(device, u"VirtModePosDeltaRend", static_cast<ULONG>(-1)));
  }
  // Added before any failure can return; the destructor removes it by m_Kind whatever happened
  // later.
  if (IsPinKind(m_Kind)) Miniport->AddAnalogRenderStream();
  for (ULONGLONG& gain : m_ChannelGain) gain = kUnityGain;
  // Validates and copies the format and allocates the buffer for non-shared kinds; a failure here
  // leaves m_InitDone FALSE.
  NTSTATUS status = ApplyFormat(Format);
  if (!NT_SUCCESS(status)) return status;
  // The window PushChannelLevels clamps each channel level into.
  m_MinSensGain = ReadSettingOr(device, u"MinSensGain", 0);
  m_MaxSensGain = ReadSettingOr(device, u"MaxSensGain", 0xFFFF);
  m_State = KSSTATE_STOP;
  m_ReadOffset = 0;
  m_BytesPulled = 0;
  m_VoiceFlags = 0;
  m_TransferCount = ANALOG_RENDER_IDLE_TRANSFER;
  // Virtual mode notifies every 2 ms so that the interpolated position is sampled finely.
  m_NotifyInterval = m_VirtualMode != 0 ? kVirtualIntervalMs : kNormalIntervalMs;
  m_Counted = TRUE;

  PKMUTEX mutex = Miniport->GetMutex();
  // Starting the engine and counting the stream happen under the graph mutex, which the destructor
  // also takes.
  KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
  status = STATUS_SUCCESS;
  IEffectsEngine* engine = Miniport->Engine();
  // The first stream starts the engine at the digital output's rate and speaker code.
  if (!Miniport->IsEngineRunning() && engine != nullptr) {
    WAVEFORMATEX output;
    ULONG speakerCode = Miniport->m_SpeakerConfig;
    Miniport->GetDigitalOutputFormat(&output, &speakerCode);
    ULONG sampleFormat = 2;
    // Sample format code: 1 for 24-bit PCM, 0 for other PCM, 2 for any other tag.
    if (output.wFormatTag == WAVE_FORMAT_PCM) sampleFormat = output.wBitsPerSample == 24 ? 1 : 0;
    engine->SetOutputSampleFormat(sampleFormat);
    HRESULT result = engine->Initialize(output.nSamplesPerSec, speakerCode, 0);
    // A failed HRESULT is returned unchanged as the NTSTATUS.
    status = SUCCEEDED(result) ? STATUS_SUCCESS : static_cast<NTSTATUS>(result);
    if (NT_SUCCESS(status)) {
      Miniport->SetEngineRunning(TRUE);
      IEngineStreamOption* option = nullptr;
      if (SUCCEEDED(engine->QueryInterface(IID_IEngineStreamOption, reinterpret_cast<void**>(&option))) &&
          option != nullptr) {
        // The option stays with the miniport until the last render stream closes and the
        // destructor releases it.
        option->SetOption(1);
        Miniport->KeepStreamOption(option);
      }
    }
  } else if (engine == nullptr) {
    // With no engine at all, Init fails even if the engine is marked running.
    status = STATUS_UNSUCCESSFUL;
  }
  // Counted whatever the engine start's outcome; m_Counted was set above, so the destructor
  // removes this count.
  Miniport->AddOpenRenderStream();
  KeReleaseMutex(mutex, FALSE);
  if (NT_SUCCESS(status)) m_InitDone = TRUE;
  return status;
}

// The engine reads whole frames of 1 to 8 channels of 8 to 32 bits; a zero
// block align stands for the whole frame.
bool CAnalogRenderStream::IsPlayable(const WAVEFORMATEX& Format) {
  // Example: 6 channels of 24 bits make an 18-byte frame, so a block align of 0 or 18 passes and
  // 24 fails.
  const USHORT bits = Format.wBitsPerSample;
  const ULONG frame = ULONG{Format.nChannels} * bits / 8u;
  return Format.nChannels >= 1 && Format.nChannels <= 8 && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
         Format.nSamplesPerSec != 0 && (Format.nBlockAlign == 0 || Format.nBlockAlign == frame);
}

NTSTATUS CAnalogRenderStream::ApplyFormat(PWAVEFORMATEX Format) {
  if (!IsPlayable(*Format)) return STATUS_INVALID_PARAMETER;
  // The caller's format is completed in place: a zero block align becomes channels × bits / 8.
  if (Format->nBlockAlign == 0) Format->nBlockAlign = static_cast<WORD>(ULONG{Format->wBitsPerSample} * Format->nChannels / 8);
  RtlZeroMemory(&m_Format, sizeof(m_Format));
  // The extensible layout is copied only when cbSize is exactly the extra 22 bytes; otherwise only
  // the base record is copied and the rest stays zero.
  const bool extensible = Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
                          Format->cbSize == sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  std::memcpy(&m_Format, Format, extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
  // Shared kinds get no buffer here; their mapping is made when AllocateBuffer is called.
  if (OwnsSharedMapping(m_Kind)) return STATUS_SUCCESS;
  return AllocateBuffer(AnalogRenderBufferBytes(m_Format.Format), nullptr);
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::SetFormat(PKSDATAFORMAT DataFormat) {
  // Format changes are refused while running.
  if (m_State == KSSTATE_RUN || m_pMiniport == nullptr) return STATUS_UNSUCCESSFUL;
  PWAVEFORMATEX format = nullptr;
  // Refused before the voice hears of it, so voice and stream keep one format.
  if (!NT_SUCCESS(m_pMiniport->ValidateFormat(FALSE, DataFormat, &format)) || format == nullptr ||
      !IsPlayable(*format)) {
    return STATUS_UNSUCCESSFUL;
  }
  const WAVEFORMATEX& current = m_Format.Format;
  // Only rate, channels and sample size are compared; when they match nothing changes, not even
  // the tag.
  if (format->nSamplesPerSec == current.nSamplesPerSec && format->nChannels == current.nChannels &&
      format->wBitsPerSample == current.wBitsPerSample) {
    return STATUS_SUCCESS;
  }
  if (m_pVoice != nullptr) {
    IVoiceOutput* output = nullptr;
    // The voice must accept the format first, with exactly S_OK.
    if (FAILED(m_pVoice->QueryInterface(IID_IVoiceOutput, reinterpret_cast<void**>(&output))) || output == nullptr) {
      return STATUS_UNSUCCESSFUL;
    }
    EngineWaveFormat engineFormat;
    // Only the first sizeof(EngineWaveFormat) bytes of the format go to the voice.
    std::memcpy(&engineFormat, format, sizeof(engineFormat));
    HRESULT result = output->SetFormat(&engineFormat);
    output->Release();
    if (result != S_OK) return STATUS_UNSUCCESSFUL;
    // The old samples are silenced so that the voice does not read them in the new format.
    if (m_pData != nullptr) std::memset(m_pData, SilenceByte(), m_AllocatedSize);
  }
  // The buffer is then reallocated at the new format's size, silent and with the read offset at 0.
  return ApplyFormat(format);
}

STDMETHODIMP_(ULONG) CAnalogRenderStream::SetNotificationFreq(ULONG, PULONG FramingSize) {
  const WAVEFORMATEX& f = m_Format.Format;
  // Example: 44100 Hz at 10 ms is 441 frames, or 1764 bytes in 16-bit stereo; in virtual mode,
  // 48000 Hz at 2 ms gives 96 × 4 = 384 bytes.
  if (FramingSize != nullptr) *FramingSize = f.nSamplesPerSec * m_NotifyInterval / 1000 * (f.wBitsPerSample / 8) * f.nChannels;
  return m_NotifyInterval;
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::NormalizePhysicalPosition(PLONGLONG PhysicalPosition) {
  const WAVEFORMATEX& f = m_Format.Format;
  const ULONG frameBytes = f.wBitsPerSample / 8u * f.nChannels;
  // Same conversion as the capture stream; when it cannot be done the value is left as it was and
  // success is still returned.
  if (PhysicalPosition != nullptr && frameBytes != 0 && f.nSamplesPerSec != 0) {
    *PhysicalPosition = static_cast<LONGLONG>(10000000 / frameBytes) * *PhysicalPosition / f.nSamplesPerSec;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CAnalogRenderStream::Silence(PVOID Buffer, ULONG ByteCount) {
  auto* start = static_cast<PUCHAR>(Buffer);
  // The range must lie inside the data; the offset is compared by subtraction so that start +
  // ByteCount cannot wrap.
  if (m_pData == nullptr || start < m_pData || ByteCount > m_AllocatedSize ||
      static_cast<ULONG>(start - m_pData) > m_AllocatedSize - ByteCount) {
    return;
  }
  std::memset(start, SilenceByte(), ByteCount);
}

// ---- Buffer ------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::AllocateBuffer(ULONG Size, PPHYSICAL_ADDRESS) {
  // An empty buffer is refused: ReadData's wrap would run over it and GetPosition
  // would take its offset modulo 0.
  if (Size == 0) return STATUS_INSUFFICIENT_RESOURCES;
  if (OwnsSharedMapping(m_Kind)) {
    // The data lives in a mapping shared with user mode, silent, position 0.
    PSHAREDRING ring = nullptr;
    // The mapping is made before the old buffer is freed, so a failure keeps the old buffer.
    NTSTATUS status = CreateSharedMapping(&ring, nullptr, Size);
    if (!NT_SUCCESS(status)) return status;
    FreeBuffer();
    m_pSharedRing = ring;
    m_pData = static_cast<PUCHAR>(ring->GetData());
    // The whole mapping starts silent, read from offset 0.
    std::memset(m_pData, SilenceByte(), Size);
    m_ReadOffset = 0;
    m_AllocatedSize = Size;
    return STATUS_SUCCESS;
  }
  // ASIO channels carry a header in front of the data.
  const ULONG header = m_Kind == KindAsioChannel ? ASIO_CHANNEL_HEADER_BYTES : 0;
  if (Size > static_cast<ULONG>(-1) - header) return STATUS_INSUFFICIENT_RESOURCES;  // the header must not wrap the size
  // A kind-6 block is mapped into the ASIO program: shareable pool.
  const POOL_TYPE pool = header != 0 ? NonPagedPoolCacheAligned : NonPagedPool;
  auto* block = static_cast<PUCHAR>(ExAllocatePoolWithTag(pool, Size + header, STREAM_BUFFER_TAG));
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(block, Size + header);
  std::memset(block + header, SilenceByte(), Size);
  if (header != 0) {
    // Header words: the data size, then the read offset, which Read updates and a stop zeroes.
    const ULONG words[2] = {Size, 0};
    std::memcpy(block, words, sizeof(words));
  }
  // The old pool block is freed only once the new one is ready.
  if (m_pBlock != nullptr) ExFreePool(m_pBlock);
  m_pBlock = block;
  m_pData = block + header;
  m_ReadOffset = 0;
  m_AllocatedSize = Size;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CAnalogRenderStream::FreeBuffer() {
  // Releases the shared mapping or the pool block; size and read offset drop to 0.
  if (m_pSharedRing != nullptr) m_pSharedRing->Release();
  m_pSharedRing = nullptr;
  if (m_pBlock != nullptr) ExFreePool(m_pBlock);
  m_pBlock = nullptr;
  m_pData = nullptr;
  m_AllocatedSize = 0;
  m_ReadOffset = 0;
}

STDMETHODIMP_(void) CAnalogRenderStream::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
  auto* destination = static_cast<PUCHAR>(Destination);
  // The destination range must lie inside the data, checked the same way as in Silence.
  if (Destination == nullptr || Source == nullptr || m_pData == nullptr || destination < m_pData ||
      ByteCount > m_AllocatedSize || static_cast<ULONG>(destination - m_pData) > m_AllocatedSize - ByteCount) {
    return;
  }
  std::memcpy(Destination, Source, ByteCount);
}

// ---- The engine's pull -------------------------------------------------------------------------

LONGLONG CAnalogRenderStream::Now() const {
  LARGE_INTEGER frequency = {};
  LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
  if (frequency.QuadPart == 0) return 0;
  // In two parts so the product cannot overflow.
  const LONGLONG whole = counter.QuadPart / frequency.QuadPart;
  const LONGLONG rest = counter.QuadPart % frequency.QuadPart;
  return whole * 10000000 + rest * 10000000 / frequency.QuadPart;
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::Read(PVOID Destination, ULONG Frames, ULONG) {
  auto* destination = static_cast<PUCHAR>(Destination);
  const ULONG blockAlign = m_Format.Format.nBlockAlign;
  // Computed in 64 bits so that Frames × block cannot wrap.
  ULONGLONG wanted = static_cast<ULONGLONG>(Frames) * blockAlign;
  KIRQL irql = PASSIVE_LEVEL;
  // The lock is taken only in virtual mode, pairing with GetPosition, which interpolates from the
  // same stamps.
  if (m_VirtualMode != 0) KeAcquireSpinLock(&m_PositionLock, &irql);
  const ULONG size = m_AllocatedSize;
  if (destination != nullptr && m_pData != nullptr && size != 0) {
    // Example: with a size of 4672, an offset of 4000 and a 4672-byte pull, 672 bytes are read,
    // then the offset wraps to 0, 4000 more are read, and the read ends at offset 4000.
    ULONG offset = m_ReadOffset % size;
    // A pull longer than the buffer reads it around as often as needed.
    while (wanted > 0) {
      ULONG piece = static_cast<ULONG>(std::min<ULONGLONG>(wanted, size - offset));
      std::memcpy(destination, m_pData + offset, piece);
      destination += piece;
      wanted -= piece;
      offset += piece;
      if (offset >= size) offset -= size;
    }
    m_ReadOffset = offset;
    // Publishes the read offset in the ASIO header's second word.
    if (m_Kind == KindAsioChannel) std::memcpy(m_pBlock + sizeof(ULONG), &offset, sizeof(offset));
    // The shared ring takes its position in frames: offset 4000 at block 4 becomes 1000.
    if (m_pSharedRing != nullptr && blockAlign != 0) m_pSharedRing->SetPosition(offset / blockAlign);
    m_BytesPulled += Frames * blockAlign;
  }
  if (m_VirtualMode != 0) {
    // Stamped under the lock alongside the offset.
    m_LastPullTime = Now();
    KeReleaseSpinLock(&m_PositionLock, irql);
  }
  // Success is returned even when there is no buffer; the destination is then left untouched.
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::SetVoice(IVoiceControl* Voice) {
  if (Voice != nullptr) {
    // AddRef comes before Release, so setting the same voice again keeps it alive.
    Voice->AddRef();
    if (m_pAttachedVoice != nullptr) m_pAttachedVoice->Release();
    m_pAttachedVoice = Voice;
  } else if (m_pAttachedVoice != nullptr) {
    m_pAttachedVoice->Release();
    m_pAttachedVoice = nullptr;
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::GetPosition(PULONG Position) {
  if (Position == nullptr) return STATUS_INVALID_PARAMETER;
  // Outside virtual mode, or when not running, the answer is the engine's read offset.
  if (m_VirtualMode == 0 || m_State != KSSTATE_RUN || m_pData == nullptr) {
    *Position = m_ReadOffset;
    return STATUS_SUCCESS;
  }
  const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_PositionLock);
  const LONGLONG now = Now();
  const ULONG size = m_AllocatedSize;
  // Example: 44100 Hz 16-bit stereo is 176400 B/s; 0.5 s minus the 1 ms delta is 4,990,000 → 4990
  // × 176400 / 10000 = 88023 bytes, which is 3927 in a 4672-byte buffer.
  const LONGLONG elapsed = static_cast<LONGLONG>(m_PositionDeltaMs) * 10000 + now - m_RunTime;
  const LONGLONG bytes = (elapsed / 1000) * static_cast<LONGLONG>(m_Format.Format.nAvgBytesPerSec) / 10000;
  ULONG interpolated = size != 0 ? (static_cast<ULONG>(bytes) + size) % size : 0;
  if (!m_PositionValid) {
    // Warm-up: with the -1 ms delta, the first 10000 units after run report 0; the first call past
    // that marks the position valid until the next stop.
    if (m_PositionDeltaMs < 0 && now - m_RunTime <= -static_cast<LONGLONG>(m_PositionDeltaMs) * 10000) {
      interpolated = 0;
    } else {
      m_PositionValid = TRUE;
    }
  }
  KeReleaseSpinLock(&m_PositionLock, irql);
  // Rounded down to a whole frame: 3927 at block 4 becomes 3924.
  const ULONG blockAlign = m_Format.Format.nBlockAlign;
  *Position = blockAlign != 0 ? interpolated - interpolated % blockAlign : interpolated;
  return STATUS_SUCCESS;
}

// ---- State -------------------------------------------------------------------------------------

NTSTATUS CAnalogRenderStream::CreateVoice() {
  // The unlocked check spares the mutex when a voice already exists; the second check under the
  // lock covers a voice another thread made while this one waited.
  if (m_pVoice != nullptr) return STATUS_SUCCESS;
  const CEngineGraphLock graph(m_pMiniport);
  if (m_pVoice != nullptr) return STATUS_SUCCESS;
  IEffectsEngine* engine = m_pMiniport != nullptr ? m_pMiniport->Engine() : nullptr;
  if (engine == nullptr) return STATUS_UNSUCCESSFUL;
  // The whole 40-byte record: the engine reads the extensible part when the tag says it is there.
  static_assert(sizeof(EngineWaveFormatExtensible) == sizeof(m_Format), "the engine's and the stream's format records");
  EngineWaveFormatExtensible whole;
  // The whole 40-byte record is copied into the engine's layout.
  std::memcpy(&whole, &m_Format, sizeof(whole));
  const EngineWaveFormat& format = whole.Format;
  IVoiceReader* reader = static_cast<IVoiceReader*>(this);
  IUnknown* created = nullptr;
  HRESULT result = E_FAIL;
  // Kind picks the engine's factory: stereo source for the stereo capture monitor, multichannel
  // source for multichannel pins, and a buffer for everything else.
  if (m_Kind == KindCaptureMonitorStereo) {
    IVoiceControl* source = nullptr;
    result = engine->CreateStereoSource(&source, reader, &format);
    created = source;
  } else if (m_Kind == KindMultichannelPin) {
    IVoiceControl* voice = nullptr;
    result = engine->CreateMultichannelSource(&voice, reader, &format, nullptr);
    created = voice;
  } else {
    // The device kind tries a device source first; any result other than S_OK falls back to
    // CreateBuffer.
    if (m_Kind == KindSharedDmaDevice) {
      IVoiceControl* source = nullptr;
      result = engine->CreateDeviceSource(&source, reader, &format);
      created = source;
    }
    if (result != S_OK) {
      IVoiceControl* voice = nullptr;
      // The 3D flag is passed when VoiceFlags is non-zero.
      result = engine->CreateBuffer(&voice, reader, &format, m_VoiceFlags != 0 ? 1 : 0, m_VoiceFlags, nullptr);
      created = voice;
    }
  }
  // Any result other than S_OK is returned cast to an NTSTATUS.
  if (result != S_OK) return static_cast<NTSTATUS>(result);
  if (created == nullptr) return STATUS_UNSUCCESSFUL;
  IVoiceControl* control = nullptr;
  // The stream keeps the IVoiceControl reference; the creation reference is dropped.
  HRESULT query = created->QueryInterface(IID_IVoiceControl, reinterpret_cast<void**>(&control));
  created->Release();
  if (FAILED(query) || control == nullptr) return STATUS_UNSUCCESSFUL;
  m_pVoice = control;
  // The stored levels are sent to the new voice.
  PushChannelLevels();
  return STATUS_SUCCESS;
}

void CAnalogRenderStream::ReleaseVoice() {
  if (m_pVoice != nullptr) {
    m_pVoice->Stop();
    m_pVoice->Release();
    m_pVoice = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::SetState(KSSTATE State) {
  // Acquire is treated as pause.
  if (State == KSSTATE_ACQUIRE) State = KSSTATE_PAUSE;
  if (State == m_State) return STATUS_SUCCESS;
  const KSSTATE previous = m_State;
  // The new state is recorded before the work below.
  m_State = State;
  NTSTATUS status = STATUS_SUCCESS;
  switch (State) {
    case KSSTATE_STOP:
      // Stop rewinds the read offset, the ASIO header's offset word and the shared ring's
      // position.
      m_ReadOffset = 0;
      if (m_Kind == KindAsioChannel && m_pBlock != nullptr) RtlZeroMemory(m_pBlock + sizeof(ULONG), sizeof(ULONG));
      if (m_pSharedRing != nullptr) m_pSharedRing->SetPosition(0);
      m_PositionValid = FALSE;
      break;
    case KSSTATE_PAUSE:
      // Pausing from run restores the idle transfer count and stops the voice, which is kept for
      // the next run; the pulled byte count resets only when a voice exists.
      if (previous == KSSTATE_RUN) {
        m_TransferCount = ANALOG_RENDER_IDLE_TRANSFER;
        if (m_pVoice != nullptr) {
          m_pVoice->Stop();
          m_BytesPulled = 0;
        }
      }
      break;
    case KSSTATE_RUN:
      // While running, the transfer count is the whole buffer.
      m_TransferCount = BufferSize();
      if (m_pData == nullptr) return STATUS_UNSUCCESSFUL;
      // The voice is made at the first run and played; the run time is stamped for GetPosition
      // whatever the outcome.
      status = CreateVoice();
      if (NT_SUCCESS(status)) status = m_pVoice->Play();
      m_RunTime = Now();
      m_LastPullTime = m_RunTime;
      break;
    default:
      break;
  }
  return status;
}

// ---- Digital rights ----------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::SetContentId(ULONG ContentId, PCDRMRIGHTS DrmRights) {
  // With no rights or no miniport there is nothing to apply, and success is returned.
  if (DrmRights == nullptr || m_pMiniport == nullptr) return STATUS_SUCCESS;
  const BOOL copyProtect = DrmRights->CopyProtect ? TRUE : FALSE;
  if (copyProtect != m_CopyProtect) {
    // Per-stream flags make each stream change the miniport's counts only once per transition.
    m_pMiniport->AdjustCopyProtectedStreams(copyProtect ? 1 : -1);
    m_CopyProtect = copyProtect;
  }
  const BOOL disable = DrmRights->DigitalOutputDisable ? TRUE : FALSE;
  if (disable != m_DigitalOutputDisable) {
    LONG count = m_pMiniport->AdjustDigitalDisabledStreams(disable ? 1 : -1);
    // The first disabling stream (count 1) switches the digital output mode on, and the last
    // (count 0) switches it off.
    if (disable && count == 1) m_pMiniport->ApplyDigitalOutputMode(TRUE);
    if (!disable && count == 0) m_pMiniport->ApplyDigitalOutputMode(FALSE);
    m_DigitalOutputDisable = disable;
  }
  DRMFORWARD forward = {};
  forward.Flags = 0;
  PDEVICE_OBJECT device = m_pMiniport->RegistryDevice();
  // The content is forwarded to the adapter's lower device when the extension is there.
  if (device != nullptr && device->DeviceExtension != nullptr) forward.DeviceObject = GetAdapterExtension(device)->LowerDevice;
  PcForwardContentToDeviceObject(ContentId, nullptr, &forward);
  return STATUS_SUCCESS;
}

// ---- Levels ------------------------------------------------------------------------------------

ULONG CAnalogRenderStream::ChannelCount() const { return std::max<ULONG>(m_Format.Format.nChannels, 2); }

// Levels beyond the 8 slots read as 0.
ULONG CAnalogRenderStream::ChannelLevel(ULONG Channel) const { return Channel < 8 ? m_PushedLevel[Channel] : 0; }

void CAnalogRenderStream::PushChannelLevels() {
  // ChannelCount is at least 2, so mono streams still carry left and right levels; the slots stop
  // at 8.
  const ULONG count = std::min<ULONG>(ChannelCount(), 8);
  for (ULONG i = 0; i < count; ++i) {
    ULONGLONG level = VolumeDbToAttenuation16(m_ChannelVolume[i], m_ChannelAttenuation[i]);
    // 16.16 gain: a level of 0x8000 with a gain of 0x8000 becomes 0x4000.
    if (m_ChannelGain[i] != kUnityGain) level = (level * m_ChannelGain[i]) >> 16;
    ULONG value = static_cast<ULONG>(std::min<ULONGLONG>(level, 0xFFFFFFFFull));
    // Clamped into the sensitivity window from the registry.
    if (value > m_MaxSensGain) {
      value = m_MaxSensGain;
    } else if (value < m_MinSensGain) {
      value = m_MinSensGain;
    }
    // Kept for ChannelLevel, and sent to the voice when one exists.
    m_PushedLevel[i] = value;
    if (m_pVoice != nullptr) m_pVoice->SetChannelVolume(static_cast<LONG>(i), value);
  }
}

// For 4, 6 and 8 channels, copies channels 0 and 1 to the others; other layouts are untouched.
// Example, 6 channels with levels -10 and -20: channel 4 gets -10, channel 5 gets -20, and
// channels 2 and 3 get -10, the larger. Because the copies come from channels 0 and 1, a value
// written to channels 2 to 7 in these layouts is replaced.
void CAnalogRenderStream::FanOut(LONG* levels, ULONGLONG* gains) {
  switch (m_Format.Format.nChannels) {
    case 4:
      levels[2] = levels[0];
      levels[3] = levels[1];
      if (gains != nullptr) {
        gains[2] = gains[0];
        gains[3] = gains[1];
      }
      break;
    case 6:
      levels[4] = levels[0];
      levels[5] = levels[1];
      levels[2] = levels[3] = std::max(levels[0], levels[1]);
      if (gains != nullptr) {
        gains[2] = gains[4] = gains[0];
        gains[3] = gains[5] = gains[1];
      }
      break;
    case 8:
      levels[4] = levels[6] = levels[0];
      levels[5] = levels[7] = levels[1];
      levels[2] = levels[3] = std::max(levels[0], levels[1]);
      if (gains != nullptr) {
        gains[2] = gains[4] = gains[6] = gains[0];
        gains[3] = gains[5] = gains[7] = gains[1];
      }
      break;
    default:
      break;
  }
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::SetChannelVolume(ULONG Verb, LONG Channel, PLONG Level, ULONGLONG Gain) {
  if (Level == nullptr || (Verb != STREAM_VERB_READ && Verb != STREAM_VERB_WRITE)) return STATUS_INVALID_PARAMETER;
  const ULONG count = ChannelCount();
  if (Verb == STREAM_VERB_READ) {
    // A read of channel -1 answers channel 0.
    const ULONG channel = Channel == -1 ? 0 : static_cast<ULONG>(Channel);
    if (channel >= count || channel >= 8) return STATUS_INVALID_PARAMETER;
    *Level = m_ChannelVolume[channel];
    return STATUS_SUCCESS;
  }
  // Channel -1 writes all 8 slots, whatever the channel count.
  if (Channel == -1) {
    for (ULONG i = 0; i < 8; ++i) {
      m_ChannelVolume[i] = *Level;
      m_ChannelGain[i] = Gain;
    }
  } else if (Channel >= 0 && static_cast<ULONG>(Channel) < count && Channel < 8) {
    m_ChannelVolume[Channel] = *Level;
    m_ChannelGain[Channel] = Gain;
    FanOut(m_ChannelVolume, m_ChannelGain);
  }
  // An out-of-range channel changes nothing, but the levels are still pushed and success returned.
  PushChannelLevels();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::SetChannelAttenuation(ULONG Verb, LONG Channel, PLONG Level) {
  if (Level == nullptr || (Verb != STREAM_VERB_READ && Verb != STREAM_VERB_WRITE)) return STATUS_INVALID_PARAMETER;
  const ULONG count = ChannelCount();
  if (Verb == STREAM_VERB_READ) {
    const ULONG channel = Channel == -1 ? 0 : static_cast<ULONG>(Channel);
    if (channel >= count || channel >= 8) return STATUS_INVALID_PARAMETER;
    *Level = m_ChannelAttenuation[channel];
    return STATUS_SUCCESS;
  }
  if (Channel == -1) {
    // Channel -1 sets every attenuation slot; attenuation carries no gain.
    for (LONG& level : m_ChannelAttenuation) level = *Level;
  } else if (Channel >= 0 && static_cast<ULONG>(Channel) < count && Channel < 8) {
    m_ChannelAttenuation[Channel] = *Level;
    FanOut(m_ChannelAttenuation, nullptr);
  }
  PushChannelLevels();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::Frequency(ULONG Verb, PULONG Hertz) {
  if (Hertz == nullptr) return STATUS_INVALID_PARAMETER;
  if (Verb == STREAM_VERB_READ) {
    // The first read defaults to the format's rate.
    if (m_Frequency == 0) m_Frequency = m_Format.Format.nSamplesPerSec;
    *Hertz = m_Frequency;
    return STATUS_SUCCESS;
  }
  if (Verb != STREAM_VERB_WRITE) return STATUS_INVALID_PARAMETER;
  // A write makes the voice first; the rate is stored only when a voice exists, and success is
  // returned either way.
  CreateVoice();
  if (m_pVoice != nullptr) {
    m_Frequency = *Hertz;
    m_pVoice->SetFrequency(*Hertz);
  }
  return STATUS_SUCCESS;
}

// ---- 3D and reverb properties ------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::VoiceFlags(ULONG Verb, PULONG Value) {
  // A null value is accepted with success and no change.
  if (Value == nullptr) return STATUS_SUCCESS;
  if (Verb == STREAM_VERB_READ) {
    *Value = m_VoiceFlags;
  } else if (Verb == STREAM_VERB_WRITE) {
    m_VoiceFlags = *Value;
    // Non-zero flags make the voice at once, so CreateBuffer gets the 3D flag; a voice that
    // already exists is kept as built.
    if (m_VoiceFlags != 0) CreateVoice();
  }
  return STATUS_SUCCESS;
}

NTSTATUS CAnalogRenderStream::ForwardVoice3D(PPCPROPERTY_REQUEST Request, const GUID& Set) {
  // Needs a voice with IVoice3D; that interface is released on the single exit below.
  if (m_pVoice == nullptr) return STATUS_UNSUCCESSFUL;
  IVoice3D* voice3d = nullptr;
  if (FAILED(m_pVoice->QueryInterface(IID_IVoice3D, reinterpret_cast<void**>(&voice3d))) || voice3d == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  // Engine properties walk the voices, so they run under the graph lock.
  const CEngineGraphLock graph(m_pMiniport);
  EnginePropertyRequest request = {};
  request.Set = Set;
  request.Id = Request->PropertyItem->Id;
  request.Flags = Request->PropertyItem->Flags;
  // The first ULONG of the instance, when present, becomes the listener key.
  if (Request->Instance != nullptr && Request->InstanceSize >= sizeof(ULONG)) {
    std::memcpy(&request.ListenerKey, Request->Instance, sizeof(ULONG));
  }
  const bool isDs3d = IsEqualGUID(Set, PROPSETID_DirectSound3DBuffer) || IsEqualGUID(Set, PROPSETID_DirectSound3DListener);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  // Item 0 of either 3D set: a get copies words 1 to 15 of the record out, and a set copies the
  // caller's 60 bytes into them.
  if (isDs3d && request.Id == 0) {
    // All parameters travel as the body of a 64-byte record whose first word is its size.
    ULONG record[kAllParametersRecord / sizeof(ULONG)] = {kAllParametersRecord};
    const ULONG body = kAllParametersRecord - sizeof(ULONG);
    // A value shorter than the 60-byte body is refused.
    if (Request->Value == nullptr || Request->ValueSize < body) {
      status = STATUS_INVALID_PARAMETER;
    } else if (Request->Verb & KSPROPERTY_TYPE_GET) {
      ULONG returned = 0;
      status = StatusOf(voice3d->EngineGetProperty(&request, nullptr, nullptr, record, sizeof(record), &returned));
      if (NT_SUCCESS(status)) {
        std::memcpy(Request->Value, record + 1, body);
        Request->ValueSize = body;
      }
    } else if (Request->Verb & KSPROPERTY_TYPE_SET) {
      std::memcpy(record + 1, Request->Value, body);
      status = StatusOf(voice3d->EngineSetProperty(&request, nullptr, nullptr, record, sizeof(record)));
    }
  } else if (Request->Verb & KSPROPERTY_TYPE_GET) {
    ULONG returned = 0;
    status = StatusOf(
        voice3d->EngineGetProperty(&request, nullptr, nullptr, Request->Value, Request->ValueSize, &returned));
    // On a get, ValueSize becomes the engine's returned count.
    if (NT_SUCCESS(status)) Request->ValueSize = returned;
  } else if (Request->Verb & KSPROPERTY_TYPE_SET) {
    status = StatusOf(voice3d->EngineSetProperty(&request, nullptr, nullptr, Request->Value, Request->ValueSize));
  }
  voice3d->Release();
  return status;
}

NTSTATUS CAnalogRenderStream::DirectSound3DProperty(PPCPROPERTY_REQUEST Request, const GUID& Set) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  // The 3D flag is set before the voice is made, so CreateBuffer asks for a 3D voice.
  m_VoiceFlags = 1;
  CreateVoice();
  // Every request of the two sets, basic support included, needs a 3D voice.
  IVoice3D* voice3d = nullptr;
  if (m_pVoice == nullptr ||
      FAILED(m_pVoice->QueryInterface(IID_IVoice3D, reinterpret_cast<void**>(&voice3d))) || voice3d == nullptr) {
    return STATUS_UNSUCCESSFUL;
  }
  voice3d->Release();
  // Basic support is answered here, without the engine.
  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) return BasicSupport(Request);
  // Items above 8 are refused.
  if (Request->PropertyItem->Id > kLastDs3dItem) return STATUS_UNSUCCESSFUL;
  return ForwardVoice3D(Request, Set);
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::Buffer3DProperty(PPCPROPERTY_REQUEST Request) {
  return DirectSound3DProperty(Request, PROPSETID_DirectSound3DBuffer);
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::Listener3DProperty(PPCPROPERTY_REQUEST Request) {
  return DirectSound3DProperty(Request, PROPSETID_DirectSound3DListener);
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::OtherProperty(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr || Request->PropertyItem->Set == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Needs VoiceFlags set by an earlier request.
  if (m_VoiceFlags == 0) return STATUS_UNSUCCESSFUL;
  const GUID& set = *Request->PropertyItem->Set;
  if (IsEqualGUID(set, PROPSETID_StreamGlobalReverb) && Request->PropertyItem->Id == kGlobalReverbItem) {
    if (!(Request->Verb & KSPROPERTY_TYPE_SET)) return STATUS_UNSUCCESSFUL;
    // At least 52 bytes: the record plus the switch word.
    if (Request->Value == nullptr || Request->ValueSize < kReverbRecordBytes) return STATUS_INVALID_PARAMETER;
    IEngineGlobalReverb* reverb = m_pMiniport != nullptr ? m_pMiniport->GlobalReverb() : nullptr;
    if (reverb == nullptr) return STATUS_UNSUCCESSFUL;
    // The reverb change walks the voices, so it runs under the graph lock.
    const CEngineGraphLock graph(m_pMiniport);
    I3dl2ListenerRecord record;
    std::memcpy(&record, Request->Value, sizeof(record));
    ULONG enabled = 0;
    std::memcpy(&enabled, static_cast<PUCHAR>(Request->Value) + sizeof(record), sizeof(enabled));
    // A non-zero switch word selects mode 3, zero selects mode 2.
    return StatusOf(reverb->SetReverb(&record, enabled != 0 ? 3 : 2));
  }
  // Other sets get basic support here, or are forwarded to the voice under their own GUID.
  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) return BasicSupport(Request);
  return ForwardVoice3D(Request, set);
}

STDMETHODIMP_(NTSTATUS) CAnalogRenderStream::BasicSupport(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  // With VoiceFlags at 0, the access word stays 0.
  ULONG access = 0;
  if (m_VoiceFlags != 0) {
    const GUID* set = Request->PropertyItem->Set;
    if (set != nullptr && IsEqualGUID(*set, PROPSETID_StreamGlobalReverb) &&
        Request->PropertyItem->Id == kGlobalReverbItem) {
      access = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_SET;
    } else if (set != nullptr && m_pVoice != nullptr) {
      IVoice3D* voice3d = nullptr;
      if (SUCCEEDED(m_pVoice->QueryInterface(IID_IVoice3D, reinterpret_cast<void**>(&voice3d))) && voice3d != nullptr) {
        ULONG support = 0;
        // Support bit 1 grants get and bit 2 grants set.
        voice3d->EngineQueryPropertySupport(set, Request->PropertyItem->Id, &support);
        access = KSPROPERTY_TYPE_BASICSUPPORT | ((support & 1) ? KSPROPERTY_TYPE_GET : 0) |
                 ((support & 2) ? KSPROPERTY_TYPE_SET : 0);
        voice3d->Release();
      }
    }
  }
  // Fewer than 4 bytes cannot hold the access word.
  if (Request->Value == nullptr || Request->ValueSize < sizeof(ULONG)) return STATUS_UNSUCCESSFUL;
  // 40 bytes or more get the full description; 4 to 39 bytes get only the access word.
  if (Request->ValueSize >= kDescriptionBytes) {
    KSPROPERTY_DESCRIPTION description = {};
    description.AccessFlags = access;
    description.DescriptionSize = kDescriptionBytes;
    description.PropTypeSet.Set = KSPROPTYPESETID_StreamGeneral;
    description.PropTypeSet.Id = kVtBool;
    description.PropTypeSet.Flags = 0;
    description.MembersListCount = 0;
    description.Reserved = 0;
    std::memcpy(Request->Value, &description, kDescriptionBytes);
    Request->ValueSize = kDescriptionBytes;
  } else {
    std::memcpy(Request->Value, &access, sizeof(access));
    Request->ValueSize = sizeof(ULONG);
  }
  return STATUS_SUCCESS;
}

// ---- Factory -----------------------------------------------------------------------------------

NTSTATUS CreateAnalogRenderStream(CWaveMiniport* Miniport, const WaveStreamRequest* Request,
                                  PMINIPORTWAVECYCLICSTREAM* Stream) {
  if (Miniport == nullptr || Request == nullptr || Stream == nullptr || Request->WaveFormat == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *Stream = nullptr;
  ULONG kind = KindAnalogPin;
  LONG pinId = kNoPin;
  // Pinned streams take Mode 2 as multichannel and anything else as analog, and get their pin id
  // from the miniport.
  if (Request->PinKind != WAVE_PIN_KIND_INTERNAL) {
    kind = Request->Mode == 2 ? KindMultichannelPin : KindAnalogPin;
    pinId = Miniport->WavePinId(Request->PinKind);
  } else {
    // For internal streams, Mode is the kind itself, limited to the kinds listed; any other is not
    // implemented.
    kind = Request->Mode;
    if (kind != KindAnalogPin && kind != KindCaptureMonitor && kind != KindCaptureMonitorStereo &&
        kind != KindAsioChannel && !OwnsSharedMapping(kind)) {
      return STATUS_NOT_IMPLEMENTED;
    }
  }
  auto* stream = new (NonPagedPool, ANALOG_RENDER_STREAM_TAG) CAnalogRenderStream(Request->OuterUnknown);
  if (stream == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // This is the caller's reference; on failure, releasing it runs the destructor, which undoes the
  // partial Init.
  stream->NonDelegatingAddRef();
  NTSTATUS status = stream->Init(Miniport, pinId, Request->WaveFormat, kind);
  if (!NT_SUCCESS(status)) {
    stream->NonDelegatingRelease();
    return status;
  }
  *Stream = static_cast<IMiniportWaveCyclicStream*>(stream);
  return STATUS_SUCCESS;
}
