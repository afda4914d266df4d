// The output the engine renders for: the device's output format (AC-3 or
// DTS bursts in those digital modes, else PCM at the configured rate and the
// device's width), the engine's output channel order, and the reconfiguration
// that hands both to the engine after a change of format, layout or mode.
#include <portcls.h>

#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_filter_tables.h"
#include "driver/core/wave_miniport.h"

namespace {

constexpr ULONG kPrivateCommandChannelMap = 14;
constexpr ULONG kOutputWidth32 = 0x8;
constexpr ULONG kOutputWidth24 = 0x4;

// Engine output sample formats.
constexpr ULONG kSampleFormat16 = 0;
constexpr ULONG kSampleFormat24 = 1;
constexpr ULONG kSampleFormat32 = 2;  // 32-bit containers, also for encoded output

ULONG ChannelsOfSpeakerCode(ULONG code) {
  switch (code) {
    case 3:
    case 5:
      return 4;
    case 6:
    case 19:
    case 20:
      return 6;
    case 7:
      return 8;
    default:
      return 2;
  }
}

ULONG RateOfMode(ULONG mode, ULONG configured) {
  switch (mode) {
    case DIGITAL_MODE_PCM_48000:
      return 48000;
    case DIGITAL_MODE_PCM_44100:
      return 44100;
    case DIGITAL_MODE_PCM_96000:
      return 96000;
    case DIGITAL_MODE_PCM_192000:
      return 192000;
    default:
      return configured;
  }
}

// Swaps the entries holding a and b; a map that lacks either stays as it is.
void SwapValues(LONG map[8], LONG a, LONG b) {
  int at = -1, bt = -1;
  for (int i = 0; i < 8; ++i) {
    if (map[i] == a && at < 0) at = i;
    if (map[i] == b && bt < 0) bt = i;
  }
  if (at < 0 || bt < 0) return;
  map[at] = b;
  map[bt] = a;
}

}  // namespace

NTSTATUS CWaveMiniport::GetDigitalOutputFormat(PWAVEFORMATEX Format, PULONG SpeakerCode) {
  if (Format == nullptr) return STATUS_INVALID_PARAMETER;
  ULONG code = SpeakerCode != nullptr ? *SpeakerCode : m_SpeakerConfig;
  const bool encoded = (m_DigitalMode == DIGITAL_MODE_AC3 || m_DigitalMode == DIGITAL_MODE_DTS) &&
                       !(m_UnavailableModes[0] & m_DigitalMode);
  RtlZeroMemory(Format, sizeof(WAVEFORMATEX));
  if (encoded) {
    Format->wFormatTag = m_DigitalMode == DIGITAL_MODE_AC3 ? WAVE_FORMAT_DOLBY_AC3_SPDIF : WAVE_FORMAT_DTS;
    Format->nChannels = 2;
    Format->nSamplesPerSec = 48000;
    Format->wBitsPerSample = 16;
    code = SPEAKER_CODE_DIGITAL;
  } else {
    const ULONG widths = m_FunctionInfo.Words[FUNCTION_WORD_OUTPUT_WIDTHS];
    Format->wFormatTag = WAVE_FORMAT_PCM;
    Format->wBitsPerSample = (widths & kOutputWidth32) ? 32 : (widths & kOutputWidth24) ? 24 : 16;
    Format->nSamplesPerSec = RateOfMode(m_DigitalMode, m_OutputFormat);
    Format->nChannels = static_cast<WORD>(ChannelsOfSpeakerCode(code));
  }
  Format->nBlockAlign = static_cast<WORD>(Format->wBitsPerSample / 8 * Format->nChannels);
  Format->nAvgBytesPerSec = Format->nBlockAlign * Format->nSamplesPerSec;
  Format->cbSize = 0;
  if (SpeakerCode != nullptr) *SpeakerCode = code;
  return STATUS_SUCCESS;
}

NTSTATUS CWaveMiniport::GetOutputChannelMap(LONG Map[8]) {
  if (Map == nullptr) return STATUS_INVALID_PARAMETER;
  // The engine's planes are L, R, Ls, Rs, C, LFE, Lb, Rb; the device orders its slots its own way.
  static const LONG kDefaultMap[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  for (int i = 0; i < 8; ++i) Map[i] = kDefaultMap[i];
  if (m_pFunctionInfo != nullptr) m_pFunctionInfo->SendPrivateCommand(kPrivateCommandChannelMap, Map);
  WAVEFORMATEX format;
  ULONG code = m_SpeakerConfig;
  GetDigitalOutputFormat(&format, &code);
  // Decided by the format sent: an encoded mode the device lacks plays PCM, so the exchange applies.
  if (m_CenterBassXchg && format.wFormatTag == WAVE_FORMAT_PCM) SwapValues(Map, 4, 5);
  if (m_SideRearXchg) {
    SwapValues(Map, 2, 6);
    SwapValues(Map, 3, 7);
  }
  if (m_HeadphoneLRXchg && m_SpeakerConfig == SPEAKER_CODE_HEADPHONES) SwapValues(Map, 0, 1);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::ApplyOutputFormat() {
  PAGED_CODE();
  if (m_pEngine == nullptr) return STATUS_UNSUCCESSFUL;
  KeWaitForSingleObject(&m_SettingsMutex, Executive, KernelMode, FALSE, nullptr);
  WAVEFORMATEX format;
  ULONG code = m_SpeakerConfig;
  GetDigitalOutputFormat(&format, &code);
  ULONG sampleFormat = kSampleFormat16;
  if (format.wFormatTag != WAVE_FORMAT_PCM) {
    sampleFormat = kSampleFormat32;
  } else if (format.wBitsPerSample == 24) {
    sampleFormat = kSampleFormat24;
  }
  m_pEngine->SetOutputSampleFormat(sampleFormat);
  LONG map[8];
  GetOutputChannelMap(map);
  m_pEngine->SetChannelMap(map);
  const HRESULT hr = m_pEngine->SetSampleRate(code, format.nSamplesPerSec);
  KeReleaseMutex(&m_SettingsMutex, FALSE);
  return SUCCEEDED(hr) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CWaveMiniport::ReapplyOutputFormat() {
  PAGED_CODE();
  // The monitor pauses around the change when one runs on a monitored input;
  // the output is reconfigured whatever the selector says.
  const LONG key = MonitorSwitchKey(SelectedInput());
  CNodeValue* monitorSwitch = nullptr;
  if (m_pMonitorStream == nullptr || key <= 0 ||
      !NT_SUCCESS(m_pNodeValues->FindByKey(static_cast<ULONG>(key), &monitorSwitch))) {
    return ApplyOutputFormat();
  }
  const LONG previous = monitorSwitch->Get(NODE_CHANNEL_LEFT);
  monitorSwitch->Set(0, NODE_CHANNEL_LEFT);
  UpdateCaptureMonitor();
  const NTSTATUS status = ApplyOutputFormat();
  // Restored, not set to 1: a reconfiguration must not switch on a monitor the user had off.
  monitorSwitch->Set(previous, NODE_CHANNEL_LEFT);
  UpdateCaptureMonitor();
  return status;
}

NTSTATUS CWaveMiniport::ApplyDigitalOutputMode(BOOLEAN ForceOff) {
  if (m_pNodeValues == nullptr) return STATUS_UNSUCCESSFUL;
  CNodeValue* value = nullptr;
  NTSTATUS status = m_pNodeValues->FindByKey(KEY_DIGITAL_SWITCH, &value);
  if (!NT_SUCCESS(status) || value == nullptr) return status;
  // While a stream forbids the digital output, a new mode must not switch it back on.
  const LONG on = (!ForceOff && m_DigitalDisabledStreams == 0 && m_DigitalMode != 0) ? 1 : 0;
  return value->Set(on, 0);
}

void CWaveMiniport::KeepStreamOption(IEngineStreamOption* Option) {
  // The caller's reference becomes ours.
  if (m_pStreamOption != nullptr) m_pStreamOption->Release();
  m_pStreamOption = Option;
}

void CWaveMiniport::ReleaseStreamOption() { ReleaseInterface(m_pStreamOption); }
