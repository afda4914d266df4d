// CVoiceProcessor: 3:1 resampling around one voice core, mode switching,
// dumps, and the processor's creator.
#include "driver/voice/voice_processor.h"

#include "driver/core/registry_settings.h"
#include "driver/voice/array_echo_canceller.h"
#include "driver/voice/broadside_beamformer.h"
#include "driver/voice/echo_canceller.h"
#include "driver/voice/endfire_beamformer.h"
#include "driver/voice/kernel_file.h"
#include "driver/voice/noise_reducer.h"
#include "driver/voice/pcm_dump_file.h"

namespace {

constexpr float kFrameMs = 32.0f;
constexpr float kHopMs = 16.0f;
constexpr float kEchoNlmsMs = 32.0f;
constexpr int kDecimatorMic0 = 0;
constexpr int kDecimatorMic1 = 1;
constexpr int kDecimatorReference = 2;
constexpr int kInterpolator = 3;

const WCHAR kDumpPaths[3][40] = {
    u"\\DosDevices\\C:\\DualMic_Record.pcm",
    u"\\DosDevices\\C:\\Ref_AEC.pcm",
    u"\\DosDevices\\C:\\out.pcm",
};

SHORT ToSample(float v) {
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return static_cast<SHORT>(static_cast<LONG>(v));  // toward zero
}

}  // namespace

CVoiceProcessor::CVoiceProcessor(PUNKNOWN outerUnknown, ULONG, const VoiceProcessorConfig& config)
    : CUnknown(outerUnknown),
      m_Rate(kLowRate),
      m_FullScale(32768.0f),
      m_SpacingMm(static_cast<float>(config.SpacingMm)),
      m_ArrayType(config.ArrayType),
      m_DumpFlag(config.DumpFlag),
      m_EndfireCriteria(config.EndfireCriteria),
      m_BroadsideCriteria(config.BroadsideCriteria),
      m_ReducedRate(FALSE),
      m_EchoMode(config.EchoMode),
      m_HighPassOption(1),
      m_CalibrationOption(1),
      m_PostFilterOption(1),
      m_AecSwitch(0),
      m_ArraySwitch(0),
      m_NoiseSwitch(0),
      m_Changed(0),
      m_Running(0),
      m_ApplyPending(0),
      m_FormatAccepted(0),
      m_Mode(VOICE_MODE_NONE),
      m_CoreKind(VoiceCoreKind::None),
      m_pCore(nullptr),
      m_Phase(2),
      m_pDumps{nullptr, nullptr, nullptr} {
  for (ResampleHistory& history : m_Histories) ResetSampleBlock(&history, kThirdBandTaps);
  MakeThirdBandFilter(m_Taps);
  // Stored 0 -> 1, 1 -> 2, 2 -> 2 at the reduced rate, others as they are.
  if (config.BroadsideCriteria == 0) {
    m_BroadsideCriteria = 1;
  } else if (config.BroadsideCriteria == 1) {
    m_BroadsideCriteria = 2;
  } else if (config.BroadsideCriteria == 2) {
    m_BroadsideCriteria = 2;
    m_ReducedRate = TRUE;
  }
  if (m_DumpFlag) {
    for (int i = 0; i < 3; ++i) {
      m_pDumps[i] = new (NonPagedPool, kVoicePoolTag) CPcmDumpFile();
      if (m_pDumps[i] != nullptr) m_pDumps[i]->Open(kDumpPaths[i]);
    }
  }
  SetMode(VOICE_MODE_NONE);
  m_Phase = 2;
}

CVoiceProcessor::~CVoiceProcessor() {
  DestroyCore();
  for (CPcmDumpFile*& dump : m_pDumps) {
    if (dump != nullptr) dump->Close();
    dump = nullptr;
  }
}

STDMETHODIMP_(NTSTATUS) CVoiceProcessor::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP_(NTSTATUS) CVoiceProcessor::Set(PVOID, ULONG) { return STATUS_UNSUCCESSFUL; }
STDMETHODIMP_(NTSTATUS) CVoiceProcessor::Get(PVOID, ULONG) { return STATUS_UNSUCCESSFUL; }

STDMETHODIMP_(NTSTATUS) CVoiceProcessor::SetValues(PLONG Left, PLONG, ULONG) { return SetRunState(Left); }

STDMETHODIMP_(NTSTATUS) CVoiceProcessor::Process(PVOID Buffer, ULONG Size) {
  return ProcessBlock(static_cast<const VoiceBlock*>(Buffer), Size);
}

STDMETHODIMP_(NTSTATUS) CVoiceProcessor::Reset() {
  // The core may be rebuilt by Process on another processor right now: the
  // settings are applied there, at the start of the next block.
  m_ApplyPending.store(1, std::memory_order_release);
  return STATUS_SUCCESS;
}

NTSTATUS CVoiceProcessor::SetRunState(const LONG* value) {
  if (value == nullptr) return STATUS_SUCCESS;
  if (*value == VOICE_RUN_SELECTOR) {
    if (m_Running.load(std::memory_order_acquire) != 1) {
      m_ApplyPending.store(1, std::memory_order_release);
      m_Running.store(1, std::memory_order_release);
    }
  } else {
    m_Running.store(0, std::memory_order_release);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CVoiceProcessor::SetCaptureFormat(ULONG, ULONG bitsPerSample, ULONG channels) {
  // Any rate is taken as 48000 Hz (the cores see a third of it); only the
  // frame layout must be the one Process reads and writes.
  const bool handled = bitsPerSample == 16 && channels == 2;
  m_FormatAccepted.store(handled ? 1 : 0, std::memory_order_release);
  return handled ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

void CVoiceProcessor::SetAecProp(ULONG value) {
  m_AecSwitch.store(static_cast<LONG>(value), std::memory_order_release);
  m_Changed.store(1, std::memory_order_release);
}

void CVoiceProcessor::SetMicArrayProp(ULONG value) {
  m_ArraySwitch.store(static_cast<LONG>(value), std::memory_order_release);
  m_Changed.store(1, std::memory_order_release);
}

void CVoiceProcessor::SetNoiseReductionProp(ULONG value) {
  m_NoiseSwitch.store(static_cast<LONG>(value), std::memory_order_release);
  m_Changed.store(1, std::memory_order_release);
}

void CVoiceProcessor::DestroyCore() {
  delete m_pCore;
  m_pCore = nullptr;
  m_CoreKind = VoiceCoreKind::None;
}

void CVoiceProcessor::ApplyProps() {
  const bool echo = m_AecSwitch.load(std::memory_order_acquire) != 0;
  const bool array = m_ArraySwitch.load(std::memory_order_acquire) != 0;
  const bool noise = m_NoiseSwitch.load(std::memory_order_acquire) != 0;
  const LONG mode = echo ? (array ? VOICE_MODE_ARRAY_ECHO : VOICE_MODE_ECHO)
                         : (array ? VOICE_MODE_ARRAY : (noise ? VOICE_MODE_NOISE : VOICE_MODE_NONE));
  if (mode == m_Mode) return;
  DestroyCore();
  SetMode(mode);
}

void CVoiceProcessor::SetMode(LONG mode) {
  m_Mode = mode;
  const bool broadside = m_ArrayType == 1;
  CFrameProcessor* core = nullptr;
  VoiceCoreKind kind = VoiceCoreKind::None;
  switch (mode) {
    case VOICE_MODE_ARRAY_ECHO:
      core = new (NonPagedPool, kVoicePoolTag) CArrayEchoCanceller(
          broadside ? FALSE : TRUE, m_EchoMode, kLowRate, kFrameMs, kHopMs, kEchoNlmsMs, m_SpacingMm, FALSE, m_FullScale);
      kind = VoiceCoreKind::ArrayEchoCanceller;
      break;
    case VOICE_MODE_ECHO:
      core = new (NonPagedPool, kVoicePoolTag)
          CEchoCanceller(m_EchoMode, kLowRate, kFrameMs, kHopMs, kEchoNlmsMs, m_ReducedRate, m_FullScale);
      kind = VoiceCoreKind::EchoCanceller;
      break;
    case VOICE_MODE_ARRAY:
      if (broadside) {
        core = new (NonPagedPool, kVoicePoolTag)
            CBroadsideBeamformer(kLowRate, 6.0f, kFrameMs, kHopMs, m_ReducedRate, m_FullScale);
        kind = VoiceCoreKind::BroadsideBeamformer;
      } else {
        core = new (NonPagedPool, kVoicePoolTag)
            CEndfireBeamformer(kLowRate, 8.0f, kFrameMs, kHopMs, m_ReducedRate, m_SpacingMm, m_FullScale);
        kind = VoiceCoreKind::EndfireBeamformer;
      }
      break;
    default:
      core = new (NonPagedPool, kVoicePoolTag) CNoiseReducer(kLowRate, kFrameMs, kHopMs, m_FullScale);
      kind = VoiceCoreKind::NoiseReducer;
      break;
  }
  if (core != nullptr && !core->IsValid()) {
    // A core that could not get all its memory is absent: resampling only.
    delete core;
    core = nullptr;
  }
  m_pCore = core;
  m_CoreKind = core != nullptr ? kind : VoiceCoreKind::None;
  ApplySettings();
  SetCriteria(broadside ? m_BroadsideCriteria : m_EndfireCriteria);
}

void CVoiceProcessor::ApplySettings() {
  if (m_pCore == nullptr) return;
  switch (m_CoreKind) {
    case VoiceCoreKind::ArrayEchoCanceller: {
      auto* core = static_cast<CArrayEchoCanceller*>(m_pCore);
      core->SetEchoMode(m_EchoMode);
      core->Beamformer()->m_CalibrationOn = m_CalibrationOption;
      core->m_PostFilterOn = m_PostFilterOption;
      break;
    }
    case VoiceCoreKind::EchoCanceller:
      static_cast<CEchoCanceller*>(m_pCore)->SetEchoMode(m_EchoMode);
      m_pCore->m_PostFilterOn = m_PostFilterOption;
      break;
    case VoiceCoreKind::EndfireBeamformer:
    case VoiceCoreKind::BroadsideBeamformer:
      static_cast<CBeamformer*>(m_pCore)->m_CalibrationOn = m_CalibrationOption;
      m_pCore->m_PostFilterOn = m_PostFilterOption;
      break;
    default:
      break;
  }
  m_pCore->m_HighPassOn = m_HighPassOption;
}

void CVoiceProcessor::SetCriteria(LONG criteria) {
  if (m_pCore == nullptr) return;
  if (m_CoreKind == VoiceCoreKind::ArrayEchoCanceller) {
    static_cast<CArrayEchoCanceller*>(m_pCore)->SetCriteria(criteria);
  } else if (m_CoreKind == VoiceCoreKind::EndfireBeamformer || m_CoreKind == VoiceCoreKind::BroadsideBeamformer) {
    static_cast<CBeamformer*>(m_pCore)->SetCriteria(criteria);
  }
}

NTSTATUS CVoiceProcessor::ProcessBlock(const VoiceBlock* block, ULONG frames) {
  if (m_Changed.exchange(0, std::memory_order_acq_rel) != 0) ApplyProps();
  if (m_ApplyPending.exchange(0, std::memory_order_acq_rel) != 0) ApplySettings();
  if (m_Running.load(std::memory_order_acquire) == 0) return STATUS_SUCCESS;
  if (m_AecSwitch.load(std::memory_order_acquire) == 0 && m_ArraySwitch.load(std::memory_order_acquire) == 0 &&
      m_NoiseSwitch.load(std::memory_order_acquire) == 0) {
    return STATUS_SUCCESS;
  }
  // Frames of another layout would be read and written past their buffer.
  if (m_FormatAccepted.load(std::memory_order_acquire) == 0) return STATUS_SUCCESS;
  // A null block or capture buffer would be dereferenced below; a null reference reads as silence.
  if (block == nullptr || block->Captured == nullptr) return STATUS_INVALID_PARAMETER;
  SHORT* captured = block->Captured;
  const SHORT* reference = block->Reference;
  ULONG remaining = frames;
  while (remaining > 0) {
    const ULONG k = remaining < kChunkFrames ? remaining : kChunkFrames;
    ProcessChunk(captured, reference, k);
    captured += 2 * k;
    if (reference != nullptr) reference += 2 * k;
    remaining -= k;
  }
  return STATUS_SUCCESS;
}

void CVoiceProcessor::AppendDump(CPcmDumpFile* file, const float* left, const float* right, int m) {
  if (file == nullptr) return;
  if (right != nullptr) {
    for (int i = 0; i < m; ++i) {
      m_DumpStage[2 * i] = ToSample(left[i]);
      m_DumpStage[2 * i + 1] = ToSample(right[i]);
    }
    file->Append(m_DumpStage, static_cast<ULONG>(m) * 4);
  } else {
    for (int i = 0; i < m; ++i) m_DumpStage[i] = ToSample(left[i]);
    file->Append(m_DumpStage, static_cast<ULONG>(m) * 2);
  }
}

void CVoiceProcessor::ProcessChunk(SHORT* captured, const SHORT* reference, ULONG k) {
  const bool useReference = m_pCore != nullptr && (m_CoreKind == VoiceCoreKind::ArrayEchoCanceller ||
                                                   m_CoreKind == VoiceCoreKind::EchoCanceller);
  float* mic0 = m_Stage[0];
  float* mic1 = m_Stage[1];
  float* ref = m_Stage[2];
  for (ULONG i = 0; i < k; ++i) {
    mic0[2 + i] = static_cast<float>(captured[2 * i]);
    mic1[2 + i] = static_cast<float>(captured[2 * i + 1]);
  }
  if (useReference) {
    for (ULONG i = 0; i < k; ++i) ref[2 + i] = reference != nullptr ? static_cast<float>(reference[2 * i]) : 0.0f;
  }
  // Keeps the filters out of denormals on silence.
  mic0[0] += 1e-12f;
  mic1[0] += 1e-12f;
  if (useReference) ref[0] += 1e-12f;

  const int m = (static_cast<int>(k) - m_Phase + 2) / 3;
  const int length = 3 * m;
  float* low0 = m_Low[0];
  float* low1 = m_Low[1];
  float* lowRef = m_Low[2];
  Decimate3(m_Taps, &m_Histories[kDecimatorMic0], mic0 + m_Phase, low0, length);
  Decimate3(m_Taps, &m_Histories[kDecimatorMic1], mic1 + m_Phase, low1, length);
  if (useReference) Decimate3(m_Taps, &m_Histories[kDecimatorReference], ref + m_Phase, lowRef, length);

  if (m_DumpFlag) {
    AppendDump(m_pDumps[0], low0, low1, m);
    if (useReference) AppendDump(m_pDumps[1], lowRef, nullptr, m);
  }

  if (m_pCore != nullptr) {
    const ULONG count = static_cast<ULONG>(m);
    switch (m_CoreKind) {
      case VoiceCoreKind::ArrayEchoCanceller:
        m_pCore->Process(count, low0, lowRef, low0, low1);
        break;
      case VoiceCoreKind::EchoCanceller:
        m_pCore->Process(count, low0, lowRef, low0, nullptr);
        break;
      case VoiceCoreKind::NoiseReducer:
        m_pCore->Process(count, low0, low0, nullptr, nullptr);
        break;
      default:
        m_pCore->Process(count, low0, low0, low1, nullptr);
        break;
    }
  }

  if (m_DumpFlag) AppendDump(m_pDumps[2], low0, low1, m);

  Interpolate3(m_Taps, &m_Histories[kInterpolator], low0, mic0 + m_Phase, m);
  for (ULONG i = 0; i < k; ++i) {
    const SHORT sample = ToSample(mic0[i]);
    captured[2 * i] = sample;
    captured[2 * i + 1] = sample;
  }
  for (int c = 0; c < 3; ++c) {
    m_Stage[c][0] = m_Stage[c][k];
    m_Stage[c][1] = m_Stage[c][k + 1];
  }
  m_Phase = m_Phase + length - static_cast<LONG>(k);
}

// ---- Creation ---------------------------------------------------------------------------------

namespace {

const WCHAR kConfigFilePath[] = u"\\DosDevices\\C:\\AEC_MA_Coefs.ccs";

// The low 16 bits of a 4-byte "Settings" value, or the default.
SHORT ReadSettingWord(PDEVICE_OBJECT deviceObject, PCWSTR name, ULONG defaultValue) {
  ULONG value = defaultValue;
  if (deviceObject != nullptr) RegistryBinaryValue(deviceObject, REGISTRY_OPERATION_READ, &value, sizeof(value), name);
  return static_cast<SHORT>(value & 0xFFFF);
}

SHORT CheckedSpacing(SHORT spacing, bool broadside) {
  const SHORT low = broadside ? 40 : 20;
  const SHORT high = broadside ? 100 : 42;
  if (spacing < low || spacing > high) return broadside ? 70 : 21;
  return spacing;
}

}  // namespace

void ReadVoiceProcessorConfig(PDEVICE_OBJECT deviceObject, ULONG arrayType, VoiceProcessorConfig* config) {
  RtlZeroMemory(config, sizeof(*config));
  HANDLE file = nullptr;
  if (NT_SUCCESS(OpenKernelFile(kConfigFilePath, TRUE, &file))) {
    // Words 0 to 3; a short file leaves the missing words 0.
    SHORT words[4] = {0, 0, 0, 0};
    ULONG read = 0;
    ReadKernelFile(file, words, sizeof(words), &read);
    CloseKernelFile(file);
    // The file gets the same ranges as the registry values.
    config->ArrayType = words[1];
    config->SpacingMm = CheckedSpacing(words[0], words[1] == 1);
    config->DumpFlag = words[2];
    config->Reserved1 = words[3];
  } else {
    const SHORT endfire = CheckedSpacing(ReadSettingWord(deviceObject, u"MicArrayEFInterSpaceInMM", 21), false);
    const SHORT broadside = CheckedSpacing(ReadSettingWord(deviceObject, u"MicArrayBSInterSpaceInMM", 70), true);
    if (arrayType == 1) {
      config->SpacingMm = broadside;
      config->ArrayType = 1;
    } else {
      config->SpacingMm = endfire;
      config->ArrayType = 0;
    }
  }
  // Kernel file writing must be asked for by an administrator too, not by a
  // file on the system drive alone.
  if (config->DumpFlag != 0 && ReadSettingWord(deviceObject, u"VoiceDebugDumps", 0) == 0) config->DumpFlag = 0;
  config->EndfireCriteria = ReadSettingWord(deviceObject, u"MicArrayEFCriteria", 0);
  config->BroadsideCriteria = ReadSettingWord(deviceObject, u"MicArrayBSCriteria", 1);
  config->EchoMode = ReadSettingWord(deviceObject, u"MicAECMode", 0);
}

NTSTATUS CreateVoiceProcessorForDevice(IParameterBlock** place, IMiniportPrivate* miniport, ULONG arrayType,
                                       PDEVICE_OBJECT deviceObject) {
  if (place == nullptr) return STATUS_INVALID_PARAMETER;
  *place = nullptr;
  VoiceProcessorConfig config;
  ReadVoiceProcessorConfig(deviceObject, arrayType, &config);
  auto* processor = new (NonPagedPool, kVoicePoolTag) CVoiceProcessor(nullptr, CVoiceProcessor::kLowRate, config);
  if (processor == nullptr) return STATUS_NOT_SUPPORTED;
  NTSTATUS status = processor->NonDelegatingQueryInterface(IID_IParameterBlock, reinterpret_cast<PVOID*>(place));
  if (!NT_SUCCESS(status)) {
    delete processor;
    *place = nullptr;
    return status;
  }
  // It listens to the record-selector node value, which decides whether it runs.
  if (miniport != nullptr) miniport->RegisterPropertyHandler(22, *place, 0);
  return STATUS_SUCCESS;
}

NTSTATUS CreateVoiceProcessor(IParameterBlock** place, IMiniportPrivate* miniport, ULONG arrayType,
                              IAdapterCommonUsb* adapter) {
  PDEVICE_OBJECT deviceObject = adapter != nullptr ? adapter->GetDeviceObject() : nullptr;
  return CreateVoiceProcessorForDevice(place, miniport, arrayType, deviceObject);
}
