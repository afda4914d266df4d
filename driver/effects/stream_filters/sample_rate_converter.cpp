// CSampleRateConverter: set-up of the stage chain for a rate pair, the
// equal-rate width conversion, and the block path from interleaved input
// through the stages into the host's ring.
#include "driver/effects/stream_filters/sample_rate_converter.h"

#include <cstring>

namespace {

struct ChainStep {
  SrcStageKind Kind;
  BOOLEAN Up;
};

struct ChainEntry {
  ULONG InputRate;
  ULONG RingRate;
  LONG Length;
  ChainStep Steps[2];  // first stage first
};

// Every pair of different rates the converter has a chain for.
constexpr ChainEntry kChains[] = {
    {8000, 48000, 1, {{SrcStageKind6, TRUE}}},
    {8000, 44100, 2, {{SrcStageKind6, TRUE}, {SrcStageKind147, FALSE}}},
    {44100, 48000, 1, {{SrcStageKind147, TRUE}}},
    {44100, 96000, 2, {{SrcStageKind147, TRUE}, {SrcStageKind2, TRUE}}},
    {44100, 192000, 2, {{SrcStageKind147, TRUE}, {SrcStageKind4, TRUE}}},
    {48000, 44100, 1, {{SrcStageKind147, FALSE}}},
    {48000, 96000, 1, {{SrcStageKind2, TRUE}}},
    {48000, 192000, 1, {{SrcStageKind4, TRUE}}},
    {96000, 192000, 1, {{SrcStageKind2, TRUE}}},
    {96000, 48000, 1, {{SrcStageKind2, FALSE}}},
    {96000, 44100, 2, {{SrcStageKind2, FALSE}, {SrcStageKind147, FALSE}}},
    {192000, 96000, 1, {{SrcStageKind2, FALSE}}},
    {192000, 48000, 1, {{SrcStageKind4, FALSE}}},
    {192000, 44100, 2, {{SrcStageKind4, FALSE}, {SrcStageKind147, FALSE}}},
};

bool IsConverterRate(ULONG rate) {
  return rate == 8000 || rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000;
}

bool IsConverterWidth(ULONG bits) { return bits == 16 || bits == 24 || bits == 32; }

const ChainEntry* FindChain(ULONG inputRate, ULONG ringRate) {
  for (const ChainEntry& entry : kChains) {
    if (entry.InputRate == inputRate && entry.RingRate == ringRate) return &entry;
  }
  return nullptr;
}

// A sample of 16, 24 (packed) or 32 bits, placed in the top bits of 32.
inline LONG ReadAligned(const UCHAR* p, ULONG bits) {
  switch (bits) {
    case 16: {
      SHORT s;
      std::memcpy(&s, p, sizeof(s));
      return static_cast<LONG>(static_cast<ULONG>(static_cast<LONG>(s)) << 16);
    }
    case 24:
      return static_cast<LONG>(static_cast<ULONG>(p[0]) << 8 | static_cast<ULONG>(p[1]) << 16 |
                               static_cast<ULONG>(p[2]) << 24);
    default: {
      LONG s;
      std::memcpy(&s, p, sizeof(s));
      return s;
    }
  }
}

// The top bits of a 32-bit aligned sample in the ring's width (truncation).
inline void WriteAligned(UCHAR* p, ULONG bits, LONG v) {
  switch (bits) {
    case 16: {
      const SHORT s = static_cast<SHORT>(v >> 16);
      std::memcpy(p, &s, sizeof(s));
      break;
    }
    case 24:
      p[0] = static_cast<UCHAR>(v >> 8);
      p[1] = static_cast<UCHAR>(v >> 16);
      p[2] = static_cast<UCHAR>(v >> 24);
      break;
    default:
      std::memcpy(p, &v, sizeof(v));
      break;
  }
}

inline float ReadScaled(const UCHAR* p, ULONG bits) {
  // The stages work at 16-bit scale whatever the input width.
  switch (bits) {
    case 16: {
      SHORT s;
      std::memcpy(&s, p, sizeof(s));
      return static_cast<float>(s);
    }
    case 24: {
      const LONG s = ReadAligned(p, 24) >> 8;
      return static_cast<float>(s) * (1.0f / 256.0f);
    }
    default: {
      LONG s;
      std::memcpy(&s, p, sizeof(s));
      return static_cast<float>(s) * (1.0f / 65536.0f);
    }
  }
}

inline void WriteRounded(UCHAR* p, ULONG bits, float y) {
  switch (bits) {
    case 16: {
      const LONG v = y >= 32767.0f    ? 32767
                     : y <= -32768.0f ? -32768
                     : y >= 0.0f      ? static_cast<LONG>(y + 0.5f)
                                      : static_cast<LONG>(y - 0.5f);
      const SHORT s = static_cast<SHORT>(v);
      std::memcpy(p, &s, sizeof(s));
      break;
    }
    case 24: {
      const LONG v = y >= 32768.0f ? 8388607 : y <= -32768.0f ? -8388608 : static_cast<LONG>(y * 256.0f);
      p[0] = static_cast<UCHAR>(v);
      p[1] = static_cast<UCHAR>(v >> 8);
      p[2] = static_cast<UCHAR>(v >> 16);
      break;
    }
    default: {
      // The negative limit stays symmetric with the positive one.
      const LONG v = y >= 32768.0f ? 2147483647 : y <= -32768.0f ? -2147483647 : static_cast<LONG>(y * 65536.0f);
      std::memcpy(p, &v, sizeof(v));
      break;
    }
  }
}

}  // namespace

CSampleRateConverter::CSampleRateConverter(PUNKNOWN OuterUnknown)
    : CStreamFilter(OuterUnknown),
      m_pRing(nullptr),
      m_pStages{},
      m_InputFormat{},
      m_pInputLeft(nullptr),
      m_pInputRight(nullptr),
      m_pOutputPlanes(nullptr),
      m_InputCapacity(0),
      m_pChain{},
      m_ChainLength(0),
      m_RingFrames(0),
      m_RingBits(0),
      m_RingRate(0),
      m_InputBits(0),
      m_EqualRates(FALSE),
      m_Configured(0),
      m_DroppedFrames(0) {
  KeInitializeMutex(&m_Mutex, 0);
}

CSampleRateConverter::~CSampleRateConverter() {
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  FreeChain();
  KeReleaseMutex(&m_Mutex, FALSE);
}

NTSTATUS CSampleRateConverter::Create(IParameterBlock** Out, PUNKNOWN OuterUnknown) {
  if (Out == nullptr) return STATUS_INVALID_PARAMETER;
  *Out = nullptr;
  auto* converter = new (NonPagedPool, SRC_CONVERTER_POOL_TAG) CSampleRateConverter(OuterUnknown);
  if (converter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return QueryNewFilter(converter, Out);
}

void CSampleRateConverter::FreeChain() {
  for (SrcStage*& stage : m_pStages) {
    SrcStage::Free(stage);
    stage = nullptr;
  }
  if (m_pOutputPlanes != nullptr) {
    ExFreePoolWithTag(m_pOutputPlanes, SRC_PLANES_POOL_TAG);
    m_pOutputPlanes = nullptr;
  }
  m_pChain[0] = m_pChain[1] = nullptr;
  m_ChainLength = 0;
  m_pInputLeft = m_pInputRight = nullptr;
  m_InputCapacity = 0;
}

// Built from the last stage backwards: each stage's room is what the stage
// after it can take in one call.
NTSTATUS CSampleRateConverter::BuildChain(ULONG InputRate, ULONG RingRate) {
  const ChainEntry* entry = FindChain(InputRate, RingRate);
  if (entry == nullptr) return STATUS_SUCCESS;  // equal rates
  float* outLeft = m_pOutputPlanes;
  float* outRight = m_pOutputPlanes + m_RingFrames;
  LONG room = m_RingFrames;
  for (LONG i = entry->Length - 1; i >= 0; --i) {
    const ChainStep& step = entry->Steps[i];
    SrcStage* stage = nullptr;
    NTSTATUS status = SrcStage::Build(step.Kind, step.Up, room, outLeft, outRight, &stage);
    if (!NT_SUCCESS(status)) return status;
    m_pStages[step.Kind] = stage;
    m_pChain[i] = stage;
    outLeft = stage->InputLeft;
    outRight = stage->InputRight;
    room = stage->Capacity;
  }
  m_ChainLength = entry->Length;
  m_pInputLeft = m_pChain[0]->InputLeft;
  m_pInputRight = m_pChain[0]->InputRight;
  m_InputCapacity = m_pChain[0]->Capacity;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSampleRateConverter::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (Size < sizeof(SrcConfig)) return STATUS_INSUFFICIENT_RESOURCES;
  SrcConfig config;
  std::memcpy(&config, Buffer, sizeof(config));

  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  do {
    // A converter is built for one rate pair and one ring: the set-up it
    // has is confirmed, and any other refused rather than reported as done
    // while the converter keeps converting the first pair.
    if (m_Configured.load(std::memory_order_relaxed) != 0) {
      const PcmRingDescriptor* ring = config.Ring;
      const ULONG ringBytes = static_cast<ULONG>(m_RingFrames) * (m_RingBits / 8 * 2);
      const bool same = ring == m_pRing && ring != nullptr && ring->Format.nSamplesPerSec == m_RingRate &&
                        ring->Format.wBitsPerSample == m_RingBits && ring->Format.nChannels == 2 &&
                        ring->Size > 0 && static_cast<ULONG>(ring->Size) == ringBytes &&
                        config.InputFormat.wf.nSamplesPerSec == m_InputFormat.wf.nSamplesPerSec &&
                        config.InputFormat.wBitsPerSample == m_InputBits && config.InputFormat.wf.nChannels == 2;
      status = same ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
      break;
    }
    const PcmRingDescriptor* ring = config.Ring;
    if (ring == nullptr || ring->Base == nullptr || ring->Size <= 0) {
      status = STATUS_INVALID_PARAMETER;
      break;
    }
    const ULONG inputRate = config.InputFormat.wf.nSamplesPerSec;
    const ULONG ringRate = ring->Format.nSamplesPerSec;
    if (!IsConverterRate(inputRate)) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    const ULONG inputBits = config.InputFormat.wBitsPerSample;
    const ULONG ringBits = ring->Format.wBitsPerSample;
    if (config.InputFormat.wf.nChannels != 2 || ring->Format.nChannels != 2 || !IsConverterWidth(inputBits) ||
        !IsConverterWidth(ringBits) || !IsConverterRate(ringRate) ||
        (inputRate != ringRate && FindChain(inputRate, ringRate) == nullptr)) {
      status = STATUS_NOT_SUPPORTED;
      break;
    }
    const ULONG ringFrameBytes = ringBits / 8 * 2;
    const ULONG ringSize = static_cast<ULONG>(ring->Size);
    if (ringSize % ringFrameBytes != 0 || ringSize / ringFrameBytes > SRC_MAX_ROOM_FRAMES ||
        ring->WriteOffset >= ringSize || ring->WriteOffset % ringFrameBytes != 0) {
      status = STATUS_INVALID_PARAMETER;
      break;
    }

    m_RingFrames = static_cast<LONG>(ringSize / ringFrameBytes);
    m_RingBits = ringBits;
    m_RingRate = ringRate;
    m_InputBits = inputBits;
    m_EqualRates = inputRate == ringRate;
    const SIZE_T planeBytes = 2 * static_cast<SIZE_T>(m_RingFrames) * sizeof(float);
    m_pOutputPlanes =
        static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, planeBytes, SRC_PLANES_POOL_TAG));
    if (m_pOutputPlanes == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    RtlZeroMemory(m_pOutputPlanes, planeBytes);
    status = BuildChain(inputRate, ringRate);
    if (!NT_SUCCESS(status)) {
      // Leave nothing half built: the host may try again.
      FreeChain();
      break;
    }
    m_pRing = config.Ring;
    m_InputFormat = config.InputFormat;
    Reset();
    m_Configured.store(1, std::memory_order_release);
  } while (false);
  KeReleaseMutex(&m_Mutex, FALSE);
  return status;
}

STDMETHODIMP_(NTSTATUS) CSampleRateConverter::Reset() {
  for (SrcStage* stage : m_pStages) {
    if (stage != nullptr) stage->Reset();
  }
  return STATUS_SUCCESS;
}

void CSampleRateConverter::NoteDropped(ULONG Frames) {
  if (m_DroppedFrames.fetch_add(Frames, std::memory_order_relaxed) == 0) {
    DbgPrint("SampleRateConverter: %lu input frames dropped (more than one call can take)\n",
             static_cast<unsigned long>(Frames));
  }
}

// Same rate: only the width changes. A call longer than the ring leaves the
// ring as writing every frame in turn would: the newest ring-full, in place.
void CSampleRateConverter::CopyAtEqualRate(const UCHAR* Input, ULONG Frames, PUCHAR Base, ULONG Size,
                                           ULONG Offset) {
  const ULONG inFrameBytes = m_InputBits / 8 * 2;
  const ULONG ringFrameBytes = m_RingBits / 8 * 2;
  const ULONG ringFrames = Size / ringFrameBytes;
  ULONG skip = 0;
  if (Frames > ringFrames) {
    skip = Frames - ringFrames;
    NoteDropped(skip);
  }
  const ULONG frames = Frames - skip;
  ULONG pos = static_cast<ULONG>((Offset + static_cast<ULONGLONG>(skip) * ringFrameBytes) % Size);
  if (Input != nullptr) Input += static_cast<SIZE_T>(skip) * inFrameBytes;

  if (m_InputBits == m_RingBits) {
    const ULONG bytes = frames * ringFrameBytes;
    const ULONG first = bytes < Size - pos ? bytes : Size - pos;
    if (Input != nullptr) {
      std::memcpy(Base + pos, Input, first);
      std::memcpy(Base, Input + first, bytes - first);
    } else {
      RtlZeroMemory(Base + pos, first);
      RtlZeroMemory(Base, bytes - first);
    }
    return;
  }
  const ULONG inSampleBytes = m_InputBits / 8;
  const ULONG ringSampleBytes = m_RingBits / 8;
  for (ULONG i = 0; i < frames; ++i) {
    for (ULONG c = 0; c < 2; ++c) {
      const LONG v = Input != nullptr ? ReadAligned(Input + (2 * i + c) * inSampleBytes, m_InputBits) : 0;
      WriteAligned(Base + pos + c * ringSampleBytes, m_RingBits, v);
    }
    pos += ringFrameBytes;
    if (pos >= Size) pos = 0;
  }
}

ULONG CSampleRateConverter::WritePlanes(LONG Frames, PUCHAR Base, ULONG Size, ULONG Offset) {
  const ULONG ringFrameBytes = m_RingBits / 8 * 2;
  const ULONG sampleBytes = m_RingBits / 8;
  const float* left = m_pOutputPlanes;
  const float* right = m_pOutputPlanes + m_RingFrames;
  ULONG pos = Offset;
  for (LONG i = 0; i < Frames; ++i) {
    WriteRounded(Base + pos, m_RingBits, left[i]);
    WriteRounded(Base + pos + sampleBytes, m_RingBits, right[i]);
    pos += ringFrameBytes;
    if (pos >= Size) pos = 0;
  }
  return pos;
}

STDMETHODIMP_(NTSTATUS) CSampleRateConverter::Process(PVOID Buffer, ULONG Frames) {
  if (m_Configured.load(std::memory_order_acquire) == 0) return STATUS_INVALID_DEVICE_REQUEST;
  PcmRingDescriptor* ring = m_pRing;
  PUCHAR base = ring->Base;
  const LONG size = ring->Size;
  const ULONG offset = ring->WriteOffset;
  const ULONG ringFrameBytes = m_RingBits / 8 * 2;
  // The host owns the ring and may have moved it: never write outside it.
  if (base == nullptr || size <= 0 || static_cast<ULONG>(size) % ringFrameBytes != 0 ||
      offset >= static_cast<ULONG>(size) || offset % ringFrameBytes != 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const auto* input = static_cast<const UCHAR*>(Buffer);

  if (m_EqualRates) {
    CopyAtEqualRate(input, Frames, base, static_cast<ULONG>(size), offset);
    ring->WriteOffset =
        static_cast<ULONG>((offset + static_cast<ULONGLONG>(Frames) * ringFrameBytes) % static_cast<ULONG>(size));
    return STATUS_SUCCESS;
  }

  const ULONG inSampleBytes = m_InputBits / 8;
  ULONG count = Frames;
  if (count > static_cast<ULONG>(m_InputCapacity)) {
    const ULONG skip = count - static_cast<ULONG>(m_InputCapacity);
    NoteDropped(skip);
    if (input != nullptr) input += static_cast<SIZE_T>(skip) * 2 * inSampleBytes;
    count = static_cast<ULONG>(m_InputCapacity);
  }
  if (input != nullptr) {
    for (ULONG i = 0; i < count; ++i) {
      m_pInputLeft[i] = ReadScaled(input + (2 * i) * inSampleBytes, m_InputBits);
      m_pInputRight[i] = ReadScaled(input + (2 * i + 1) * inSampleBytes, m_InputBits);
    }
  } else {
    RtlZeroMemory(m_pInputLeft, count * sizeof(float));
    RtlZeroMemory(m_pInputRight, count * sizeof(float));
  }

  LONG frames = static_cast<LONG>(count);
  for (LONG i = 0; i < m_ChainLength; ++i) frames = m_pChain[i]->Run(frames);
  ring->WriteOffset = WritePlanes(frames, base, static_cast<ULONG>(size), offset);
  return STATUS_SUCCESS;
}
