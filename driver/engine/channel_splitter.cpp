// CChannelSplitter: set-up, the two pulls (front pair, delayed rest) and the
// voice-control calls passed on to both bus inputs.
#include "driver/engine/channel_splitter.h"

#include <cstring>
#include <new>

#include "driver/engine/engine_interfaces.h"
#include "driver/engine/engine_settings.h"

namespace {

// Level corrections: float factor and its Q15 form for 16-bit mixing.
constexpr float kFrontDownmix = 0.376f;
constexpr LONG kFrontDownmixQ15 = 12321;
constexpr float kDecoderVirtualized = 0.30016902f;
constexpr LONG kDecoderVirtualizedQ15 = 9836;
constexpr float kDecoder = 0.70794576f;
constexpr LONG kDecoderQ15 = 23197;
constexpr float kDecoderFeedsVirtualizer = 0.424f;
constexpr LONG kDecoderFeedsVirtualizerQ15 = 13894;

}  // namespace

CChannelSplitter::CChannelSplitter(CEngineSettings* settings_, IUnknown* outer)
    : CFxRefCounted(outer),
      settings(settings_),
      firstConsumer(nullptr),
      secondConsumer(nullptr),
      port(nullptr),
      channels(0),
      sampleBytes(0),
      delayFrames(0),
      blockFrames(0),
      buffer(nullptr),
      blocks{},
      histories{},
      speakerConfig(0) {}

CChannelSplitter* CChannelSplitter::Create(CEngineSettings* settings) {
  void* memory = AlignedNew(sizeof(CChannelSplitter));
  if (memory == nullptr) return nullptr;
  return new (memory) CChannelSplitter(settings, nullptr);
}

int CChannelSplitter::Init(IVoicePort* port_, ULONG rate, ULONG channels_, ULONG bits, LONG speakerConfig_) {
  if (port_ == nullptr || buffer != nullptr || rate == 0 || channels_ < 2 || channels_ > kMaxChannels) return 0;
  if (bits != 16 && bits != 32) return 0;
  sampleBytes = bits / 8;
  blockFrames = rate <= 48000 ? 256 : static_cast<ULONG>(static_cast<ULONGLONG>(rate) * 256 / 48000);
  delayFrames = static_cast<ULONG>(static_cast<ULONGLONG>(rate) * 5 / 1000);
  // The voice renders float planes at either width: every sample takes a float.
  const SIZE_T perChannel = static_cast<SIZE_T>(delayFrames) + blockFrames;
  const SIZE_T bytes = channels_ * perChannel * sizeof(float);
  buffer = static_cast<float*>(AlignedPoolAlloc(bytes));
  if (buffer == nullptr) return 0;
  std::memset(buffer, 0, bytes);
  channels = channels_;
  for (ULONG i = 0; i < channels; ++i) {
    histories[i] = buffer + i * perChannel;
    blocks[i] = histories[i] + delayFrames;
  }
  speakerConfig = speakerConfig_;
  port = port_;
  if (FAILED(port->Connect(static_cast<IVoiceControl*>(this)))) {
    port = nullptr;
    return 0;
  }
  return 1;
}

STDMETHODIMP CChannelSplitter::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IChannelSplit)) {
    *object = static_cast<IVoicePort*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamControl) || IsEqualGUID(iid, IID_IVoiceControl)) {
    *object = static_cast<IVoiceControl*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

void CChannelSplitter::DeletingDestructor(ULONG flags) {
  IVoiceControl* first = firstConsumer;
  IVoiceControl* second = secondConsumer;
  firstConsumer = secondConsumer = nullptr;
  if (first != nullptr) first->Release();
  if (second != nullptr) second->Release();
  AlignedPoolFree(buffer);
  buffer = nullptr;
  void* memory = this;
  this->~CChannelSplitter();
  if (flags & 1) AlignedPoolFree(memory);
}

HRESULT CChannelSplitter::AttachConsumer(IVoiceControl* consumer) {
  if (consumer == nullptr) return E_INVALIDARG;
  if (firstConsumer == nullptr) {
    firstConsumer = consumer;
  } else if (secondConsumer == nullptr) {
    secondConsumer = consumer;
  } else {
    return ENGINE_E_NO_RESOURCES;
  }
  consumer->AddRef();
  return S_OK;
}

STDMETHODIMP CChannelSplitter::Connect(IVoiceControl* consumer) {
  // A mix input that gives up detaches with null; the splitter keeps its
  // consumers until it goes (it is released as a whole).
  if (consumer == nullptr) return S_OK;
  return AttachConsumer(consumer);
}

void CChannelSplitter::Scale(float* samples, ULONG count, float factor, LONG q15) const {
  if (sampleBytes == 2) {
    // 16-bit mixing: the Q15 product rounded as (s x k + 0x4000) >> 15.
    for (ULONG i = 0; i < count; ++i) {
      const LONGLONG s = static_cast<LONGLONG>(samples[i]);
      samples[i] = static_cast<float>((s * q15 + 0x4000) >> 15);
    }
  } else {
    for (ULONG i = 0; i < count; ++i) samples[i] *= factor;
  }
}

HRESULT CChannelSplitter::PullFront(float* first, float* second, float* third, ULONG frames) {
  if (buffer == nullptr || port == nullptr || first == nullptr || second == nullptr || third == nullptr) return S_OK;
  // The buffer holds one block per channel: a longer pass would write past it.
  if (frames > blockFrames) frames = blockFrames;
  port->Render(blocks, frames, 0);
  if (settings != nullptr) {
    const ULONG code = static_cast<ULONG>(speakerConfig) & 0xFF;
    if ((LoadWord(settings->VirtualizerFlags) & 1) != 0 && (code == 4 || code == 1) &&
        !settings->IsVirtualizerConfig() && !settings->IsMatrixDecoderActive() &&
        !settings->IsFilterBankUpmixerActive() && LoadWord(settings->UpmixParams[0]) == 0 &&
        LoadWord(settings->Downmix) != 0) {
      Scale(blocks[0], frames, kFrontDownmix, kFrontDownmixQ15);
      Scale(blocks[1], frames, kFrontDownmix, kFrontDownmixQ15);
    }
  }
  std::memcpy(second, blocks[0], frames * sizeof(float));
  std::memcpy(third, blocks[1], frames * sizeof(float));
  std::memset(first, 0, frames * sizeof(float));
  return S_OK;
}

HRESULT CChannelSplitter::PullRest(float* const* planes, ULONG frames) {
  if (buffer == nullptr || planes == nullptr) return S_OK;
  if (frames > blockFrames) frames = blockFrames;  // as in PullFront
  std::memset(planes[0], 0, frames * sizeof(float));
  std::memset(planes[1], 0, frames * sizeof(float));
  const ULONG code = static_cast<ULONG>(speakerConfig) & 0xFF;
  if (settings != nullptr && settings->IsMatrixDecoderActive() && code != 7) {
    const bool virtualized = (LoadWord(settings->VirtualizerFlags) & 1) != 0;
    for (ULONG i = 2; i < channels; ++i) {
      const bool pair = i == 2 || i == 3;
      if (virtualized && pair) {
        Scale(histories[i], frames, kDecoderVirtualized, kDecoderVirtualizedQ15);
      } else {
        Scale(histories[i], frames, kDecoder, kDecoderQ15);
      }
      std::memcpy(planes[i], histories[i], frames * sizeof(float));
      // The region moves on by one call: its last delayFrames samples are the new history.
      std::memmove(histories[i], histories[i] + frames, delayFrames * sizeof(float));
    }
    return S_OK;
  }
  const bool feeds = settings != nullptr && settings->DecoderFeedsVirtualizer();
  for (ULONG i = 2; i < channels; ++i) {
    if (feeds && (i == 2 || i == 3)) Scale(blocks[i], frames, kDecoderFeedsVirtualizer, kDecoderFeedsVirtualizerQ15);
    std::memcpy(planes[i], blocks[i], frames * sizeof(float));
  }
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CChannelSplitter::Play() {
  if (firstConsumer != nullptr) firstConsumer->Play();
  if (secondConsumer != nullptr) secondConsumer->Play();
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CChannelSplitter::Stop() {
  if (firstConsumer != nullptr) firstConsumer->Stop();
  if (secondConsumer != nullptr) secondConsumer->Stop();
  return S_OK;
}

STDMETHODIMP_(NTSTATUS) CChannelSplitter::SetVolume(const LONG* gains) {
  NTSTATUS result = S_OK;
  if (firstConsumer != nullptr) result = firstConsumer->SetVolume(gains);
  if (secondConsumer != nullptr) result = secondConsumer->SetVolume(gains);
  return result;
}

STDMETHODIMP CChannelSplitter::SetChannelVolume(LONG channel, ULONG gain) {
  HRESULT result = S_OK;
  if (firstConsumer != nullptr) result = firstConsumer->SetChannelVolume(channel, gain);
  if (secondConsumer != nullptr) result = secondConsumer->SetChannelVolume(channel, gain);
  return result;
}
