// CUpmixNode: pulls its bus's block at the end of every bus pass, widens it
// (matrix decoder, filter-bank upmixer, fixed gain matrix or the multichannel
// extender) and hands the planes to the main bus.
#include "driver/engine/upmix_node.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/effects/upmix/filter_bank_upmixer.h"
#include "driver/effects/upmix/matrix_decoder.h"
#include "driver/engine/aligned_pool.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

enum : ULONG { L = 0, R, Ls, Rs, C, Lfe, Lb, Rb };
constexpr float kGuard = 1e-12f;

void Scale(float* plane, float gain, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) plane[i] *= gain;
}

void Zero(float* plane, ULONG frames) { std::memset(plane, 0, frames * sizeof(float)); }

// Adds (or, for an empty destination pair, copies) one source pair, and
// clears what a copy leaves beyond the node's block.
void StorePair(float* dl, float* dr, const float* sl, const float* sr, bool add, ULONG n, ULONG frames) {
  if (dl == nullptr || dr == nullptr) return;
  if (add) {
    for (ULONG i = 0; i < n; ++i) {
      dl[i] += sl[i];
      dr[i] += sr[i];
    }
    return;
  }
  std::memcpy(dl, sl, n * sizeof(float));
  std::memcpy(dr, sr, n * sizeof(float));
  if (frames > n) {
    Zero(dl + n, frames - n);
    Zero(dr + n, frames - n);
  }
}

}  // namespace

CUpmixNode::CUpmixNode()
    : CFxRefCounted(nullptr),
      upstream(nullptr),
      sink(nullptr),
      engine(nullptr),
      settings(nullptr),
      decoder(nullptr),
      filterBank(nullptr),
      decoderParams{},
      filterBankParams{},
      upmixParams{},
      pulled{},
      vectorPath(0),
      speakerConfig(0),
      mixChannels(0),
      variant(0),
      blockFrames(128),
      delayFrames(0),
      sampleRate(0),
      planeMemory(nullptr),
      planes{},
      delayed{},
      frontGain(0),
      centreGain(0),
      surroundGain(0),
      consumerBit(kConsumerStereoUpmix),
      attachedUpstream(false),
      destroying(false) {}

CUpmixNode* CUpmixNode::Create() {
  void* memory = AlignedNew(sizeof(CUpmixNode));
  if (memory == nullptr) return nullptr;
  return new (memory) CUpmixNode();
}

HRESULT CUpmixNode::Init(CWdmDriverContext* owner, IUnknown* upstreamObject, ULONG code, ULONG rate, ULONG channels,
                         LONG nodeVariant) {
  if (owner == nullptr || owner->Settings == nullptr || upstreamObject == nullptr) return E_INVALIDARG;
  // The plane tables hold 8 channels, and the block and delay sizes come from
  // the rate: more channels would index past them, a rate of 0 gives empty sizes.
  if (channels < 2 || channels > kPlanes || (nodeVariant != kStereoVariant && nodeVariant != kMultichannelVariant) ||
      rate == 0 || rate > 192000) {
    return E_INVALIDARG;
  }
  engine = owner;
  settings = owner->Settings;
  mixChannels = channels;
  sampleRate = rate;
  variant = nodeVariant;
  vectorPath = static_cast<LONG>(owner->UpmixOptionWord);
  blockFrames = rate > 48000 ? rate / 48000 * 128 : 128;
  speakerConfig = code & 0xFF;
  consumerBit = variant == kStereoVariant ? kConsumerStereoUpmix : kConsumerMultiUpmix;
  settings->GetUpmixParams(upmixParams, consumerBit);
  ComputeGains();

  void* source = nullptr;
  const HRESULT hr = upstreamObject->QueryInterface(IID_IStreamSource, &source);
  if (FAILED(hr) || source == nullptr) {
    upstream = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  upstream = static_cast<IStreamSource*>(source);
  // The bus owns the node (as its sink), so the node keeps a plain pointer.
  upstream->Release();

  if (variant == kMultichannelVariant && speakerConfig == 7) {
    delayFrames = (rate * 5 / 1000 + 3) & ~3u;
  }
  // The planes come before the attach, so a failed Init leaves the bus untouched.
  const SIZE_T bytes = (static_cast<SIZE_T>(delayFrames + blockFrames) * kPlanes + 15) * sizeof(float);
  planeMemory = AlignedPoolAlloc(bytes);
  if (planeMemory == nullptr) return E_OUTOFMEMORY;
  std::memset(planeMemory, 0, bytes);
  float* base = reinterpret_cast<float*>((reinterpret_cast<ULONG_PTR>(planeMemory) + 15) & ~static_cast<ULONG_PTR>(15));
  for (ULONG i = 0; i < kPlanes; ++i) {
    delayed[i] = base + i * (delayFrames + blockFrames);
    planes[i] = delayed[i] + delayFrames;
  }

  upstream->AttachSink(static_cast<IStreamControl*>(this));
  attachedUpstream = true;

  StoreWord(settings->MatrixDecoderChanged, 0xFFFFFFFFu);
  StoreWord(settings->FilterBankUpmixerChanged, 0xFFFFFFFFu);
  StoreWord(settings->UpmixParamsChanged, 0xFFFFFFFFu);
  return S_OK;
}

void CUpmixNode::ComputeGains() {
  // Width 0..14 and centre 0..7 come from a property record: hold them in range
  // so that no square root sees a negative value.
  LONG w = upmixParams[1];
  LONG c = upmixParams[2];
  w = w < 0 ? 0 : (w > 14 ? 14 : w);
  c = c < 0 ? 0 : (c > 7 ? 7 : c);
  const double width = static_cast<double>(w) / 14.0;
  const double s = std::sqrt(width);
  const double t = std::sqrt(1.0 - width);
  const double h = static_cast<double>(static_cast<ULONG>(7 - c)) / 7.0;
  frontGain = static_cast<float>(s * std::sqrt(1.0 - h / 2.0));
  centreGain = static_cast<float>(s * std::sqrt(h));
  surroundGain = static_cast<float>(0.7079 * t);
}

STDMETHODIMP CUpmixNode::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown)) {
    *object = static_cast<CFxRefCounted*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamControl)) {
    *object = static_cast<IStreamControl*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamSource)) {
    *object = static_cast<IStreamSource*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

void CUpmixNode::DeletingDestructor(ULONG flags) {
  // The detach below may hand back the bus's reference to the node, and a bus
  // may release its sink before it forgets it: the destruction runs once.
  if (destroying) return;
  destroying = true;
  AddRef();
  if (attachedUpstream && upstream != nullptr) {
    // When the bus itself is releasing the node it has already let go of its sink.
    attachedUpstream = false;
    upstream->AttachSink(nullptr);
  }
  upstream = nullptr;
  DestroyDecoder();
  DestroyFilterBank();
  if (sink != nullptr) {
    IStreamControl* old = sink;
    sink = nullptr;
    old->Release();
  }
  AlignedPoolFree(planeMemory);
  planeMemory = nullptr;
  void* memory = this;
  this->~CUpmixNode();
  if (flags & 1) AlignedPoolFree(memory);
}

STDMETHODIMP_(NTSTATUS) CUpmixNode::AttachSink(IStreamControl* newSink) {
  IStreamControl* old = sink;
  sink = newSink;
  if (newSink != nullptr) newSink->AddRef();
  if (old != nullptr) old->Release();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUpmixNode::Play() { return sink != nullptr ? sink->Play() : STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUpmixNode::Stop() { return sink != nullptr ? sink->Stop() : STATUS_SUCCESS; }

STDMETHODIMP_(NTSTATUS) CUpmixNode::EndBlock() {
  if (planeMemory == nullptr) return STATUS_SUCCESS;
  RefreshParameters();
  Pull();
  if (pulled[0]) Upmix();
  if (sink != nullptr) sink->EndBlock();
  return STATUS_SUCCESS;
}

void CUpmixNode::RefreshParameters() {
  // Both variants follow the upmix switch, which changes at run time for all
  // consumers: read only at Init, a 7.1 mix would keep extending the sides
  // into the backs after the user switched upmix off. Only the stereo node
  // runs the filter bank, and the extender only with 7.1.
  if (settings->UpmixParamsChangedFor(consumerBit)) {
    settings->GetUpmixParams(upmixParams, consumerBit);
    ComputeGains();
  }
  if (variant == kMultichannelVariant && speakerConfig != 7) return;
  if (settings->MatrixDecoderChangedFor(consumerBit)) {
    settings->GetMatrixDecoderParams(decoderParams, consumerBit);
    SetUpDecoder();
  }
  if (variant == kStereoVariant && settings->FilterBankUpmixerChangedFor(consumerBit)) {
    settings->GetFilterBankUpmixerParams(&filterBankParams, consumerBit);
    SetUpFilterBank();
  }
}

void CUpmixNode::GuardPlanes() {
  for (ULONG i = 0; i < mixChannels; ++i) planes[i][0] += kGuard;
}

void CUpmixNode::Pull() {
  if (upstream == nullptr) return;
  const ULONG n = blockFrames;
  if (variant == kStereoVariant) {
    ULONG flag = 0;
    upstream->AddStereo(planes[L], planes[R], &flag, n, 0);
    pulled[0] = flag != 0;
    pulled[1] = pulled[2] = pulled[3] = 0;
    if (!pulled[0]) {
      for (ULONG i = 0; i < mixChannels; ++i) Zero(planes[i], n);
    }
  } else {
    ULONG f[4] = {0, 0, 0, 0};
    upstream->AddEight(planes[L], planes[R], &f[0], planes[C], planes[Lfe], &f[1], planes[Ls], planes[Rs], &f[2],
                       planes[Lb], planes[Rb], &f[3], n, 0);
    static constexpr ULONG kPairPlanes[4][2] = {{L, R}, {C, Lfe}, {Ls, Rs}, {Lb, Rb}};
    for (ULONG p = 0; p < 4; ++p) {
      pulled[p] = f[p] != 0;
      if (!pulled[p]) {
        Zero(planes[kPairPlanes[p][0]], n);
        Zero(planes[kPairPlanes[p][1]], n);
      }
    }
    if (UsesDelayedPlanes()) {
      // The delayed fronts and backs come down by 3 dB; the delayed surround
      // pair is replaced by the decoder's output.
      if (pulled[0]) {
        Scale(delayed[L], kDelayedLevel, n);
        Scale(delayed[R], kDelayedLevel, n);
      }
      if (pulled[2]) {
        Scale(delayed[C], kDelayedLevel, n);
        Scale(delayed[Lfe], kDelayedLevel, n);
      }
      if (pulled[3]) {
        Scale(delayed[Lb], kDelayedLevel, n);
        Scale(delayed[Rb], kDelayedLevel, n);
      }
    }
  }
  GuardPlanes();
}

bool CUpmixNode::UsesDelayedPlanes() const {
  return variant == kMultichannelVariant && speakerConfig == 7 && delayFrames > 0 &&
         settings->IsMatrixDecoderActive();
}

void CUpmixNode::Upmix() {
  const ULONG n = blockFrames;
  const bool downmix = LoadWord(settings->Downmix) != 0;
  const bool decoderVirtualizer = settings->DecoderFeedsVirtualizer() || settings->DecoderWithoutVirtualizer();
  if (variant == kStereoVariant) {
    if (decoder != nullptr && settings->IsMatrixDecoderActive()) {
      RunDecoder();
      GuardPlanes();
      return;
    }
    if (filterBank != nullptr && settings->IsFilterBankUpmixerActive()) {
      if (filterBankParams.Word0 != 0) {
        float* list[kPlanes] = {planes[L], planes[R], planes[Ls], planes[Rs], planes[C], planes[Lfe], nullptr, nullptr};
        if (mixChannels >= 8) {
          list[6] = planes[Lb];
          list[7] = planes[Rb];
        }
        filterBank->Process(list, list, n);
      }
      GuardPlanes();
      return;
    }
    if (upmixParams[0] == 0) {
      for (ULONG i = 2; i < mixChannels; ++i) {
        Zero(planes[i], n);
        planes[i][0] = kGuard;
      }
      const ULONG code = speakerConfig;
      if ((LoadWord(settings->VirtualizerFlags) & 1) != 0 && (code == 4 || code == 1) &&
          !settings->IsVirtualizerConfig() && downmix) {
        Scale(planes[L], kFrontDownmixBoost, n);
        Scale(planes[R], kFrontDownmixBoost, n);
      }
      return;
    }
    for (ULONG i = 0; i < n; ++i) {
      const float l = planes[L][i];
      const float r = planes[R][i];
      planes[Ls][i] = surroundGain * l;
      planes[Rs][i] = surroundGain * r;
      planes[C][i] = centreGain * (l + r);
      planes[L][i] = frontGain * l;
      planes[R][i] = frontGain * r;
      planes[Lb][i] = planes[Ls][i];
      planes[Rb][i] = planes[Rs][i];
    }
    // Nothing of a stereo bus belongs in the LFE; clear what an earlier upmixer left there.
    Zero(planes[Lfe], n);
    planes[Lfe][0] = kGuard;
    return;
  }

  const bool decoderActive = settings->IsMatrixDecoderActive();
  if (decoderActive && speakerConfig == 7 && decoder != nullptr) {
    RunDecoder();
  } else if (decoderActive && speakerConfig != 7) {
    if (decoderVirtualizer && downmix) {
      Scale(planes[Ls], kDecoderSurroundBoost, n);
      Scale(planes[Rs], kDecoderSurroundBoost, n);
    }
  } else if (upmixParams[0] != 0) {
    for (ULONG i = 0; i < n; ++i) {
      planes[Ls][i] *= kSurroundLevel;
      planes[Rs][i] *= kSurroundLevel;
      planes[Lb][i] += planes[Ls][i];
      planes[Rb][i] += planes[Rs][i];
    }
  } else if (decoderVirtualizer && downmix) {
    Scale(planes[Ls], kDecoderSurroundBoost, n);
    Scale(planes[Rs], kDecoderSurroundBoost, n);
  }
}

void CUpmixNode::RunDecoder() {
  if (decoder == nullptr) return;
  const ULONG n = blockFrames;
  if (variant == kStereoVariant) {
    float* input[2] = {planes[L], planes[R]};
    float* output[kPlanes] = {planes[L], planes[R], planes[Ls], planes[Rs], planes[C], planes[Lfe], nullptr, nullptr};
    if (mixChannels >= 8) {
      output[6] = planes[Lb];
      output[7] = planes[Rb];
    }
    decoder->Process(input, output, n, 0);
    if (speakerConfig != 7) {
      Zero(planes[Lb], n);
      Zero(planes[Rb], n);
      if (settings->DecoderFeedsVirtualizer() && LoadWord(settings->Downmix) != 0) {
        Scale(planes[Ls], kDecoderSurroundBoost, n);
        Scale(planes[Rs], kDecoderSurroundBoost, n);
      }
    }
    return;
  }
  float* input[4] = {planes[Ls], planes[Rs], planes[Lb], planes[Rb]};
  decoder->Process(input, delayed, n, 1);
}

void CUpmixNode::SetUpDecoder() {
  if (variant == kMultichannelVariant && speakerConfig != 7) return;
  if (decoderParams[0] == 0) {
    DestroyDecoder();
    return;
  }
  if (decoder == nullptr) {
    void* memory = AlignedPoolAlloc(sizeof(CMatrixDecoder));
    if (memory == nullptr) return;
    decoder = new (memory) CMatrixDecoder(engine);
    const LONG layout = variant == kMultichannelVariant ? 6 : (mixChannels == 6 ? 7 : 9);
    if (!decoder->Init(layout, variant, sampleRate)) {
      DestroyDecoder();
      return;
    }
  }
  decoder->SetEnable(decoderParams[0]);
  decoder->SetMode(decoderParams[1]);
  const CMatrixDecoder::Preset* preset = nullptr;
  if (decoderParams[1] == 2) {
    if (variant == kMultichannelVariant) {
      decoder->SetCenterWidth(3);
      decoder->SetDimension(3);
      decoder->SetPanorama(0);
      preset = &CMatrixDecoder::kPresetMusicExtender;
    } else {
      decoder->SetCenterWidth(decoderParams[3]);
      decoder->SetDimension(decoderParams[2]);
      decoder->SetPanorama(decoderParams[4]);
      preset = &CMatrixDecoder::kPresetMusic;
    }
  } else {
    decoder->SetCenterWidth(0);
    decoder->SetDimension(3);
    decoder->SetPanorama(0);
    if (decoderParams[1] == 3) {
      preset = variant == kMultichannelVariant ? &CMatrixDecoder::kPresetMovieExtender : &CMatrixDecoder::kPresetMovie;
    } else if (speakerConfig == 4) {
      preset = &CMatrixDecoder::kPresetSpeakers;
    } else if (speakerConfig == 1) {
      preset = &CMatrixDecoder::kPresetHeadphones;
    }
  }
  if (preset != nullptr) decoder->SetPreset(preset);
}

void CUpmixNode::SetUpFilterBank() {
  if (filterBankParams.Word0 == 0) {
    DestroyFilterBank();
    return;
  }
  if (filterBank == nullptr && variant == kStereoVariant && (mixChannels == 8 || mixChannels == 6)) {
    void* memory = AlignedPoolAlloc(sizeof(CFilterBankUpmixer));
    if (memory != nullptr) filterBank = new (memory) CFilterBankUpmixer(engine, mixChannels == 8 ? 7 : 5, sampleRate);
  }
  if (filterBank == nullptr) return;
  filterBank->SetGain(filterBankParams.Word2);
  filterBank->SetMode(filterBankParams.Word1);
  filterBank->SetPreset(filterBankParams.Word3);
}

void CUpmixNode::DestroyDecoder() {
  if (decoder == nullptr) return;
  decoder->Free();
  decoder->~CMatrixDecoder();
  AlignedPoolFree(decoder);
  decoder = nullptr;
}

void CUpmixNode::DestroyFilterBank() {
  if (filterBank == nullptr) return;
  filterBank->~CFilterBankUpmixer();
  AlignedPoolFree(filterBank);
  filterBank = nullptr;
}

void CUpmixNode::AddPlanes(FLOAT* const* out, PULONG const* flags, ULONG pairs, ULONG frames, bool delayedSource) {
  // Pairs as the bus stages name them: (L, R), (C, LFE), (Ls, Rs), (Lb, Rb).
  static constexpr ULONG kPairPlanes[4][2] = {{L, R}, {C, Lfe}, {Ls, Rs}, {Lb, Rb}};
  float* const* source = delayedSource ? delayed : planes;
  const ULONG n = frames < blockFrames ? frames : blockFrames;
  for (ULONG p = 0; p < pairs; ++p) {
    PULONG flag = flags[p];
    // A pair is added where the caller's own flag says it holds content.
    const bool add = flag != nullptr && *flag != 0;
    StorePair(out[2 * p], out[2 * p + 1], source[kPairPlanes[p][0]], source[kPairPlanes[p][1]], add, n, frames);
    if (flag != nullptr) *flag = 1;
  }
}

STDMETHODIMP_(NTSTATUS) CUpmixNode::AddSix(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe,
                                           PULONG centreWritten, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                           ULONG frames, ULONG) {
  if (planeMemory == nullptr) return STATUS_UNSUCCESSFUL;
  FLOAT* out[6] = {l, r, c, lfe, ls, rs};
  PULONG flags[3] = {written, centreWritten, surroundWritten};
  AddPlanes(out, flags, 3, frames, false);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUpmixNode::AddEight(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe,
                                             PULONG centreWritten, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                             FLOAT* lb, FLOAT* rb, PULONG backWritten, ULONG frames, ULONG) {
  if (planeMemory == nullptr) return STATUS_UNSUCCESSFUL;
  FLOAT* out[8] = {l, r, c, lfe, ls, rs, lb, rb};
  PULONG flags[4] = {written, centreWritten, surroundWritten, backWritten};
  const bool useDelayed = UsesDelayedPlanes();
  AddPlanes(out, flags, 4, frames, useDelayed);
  if (useDelayed) {
    // The last delayFrames samples of each region become the next block's history.
    for (ULONG i = 0; i < kPlanes; ++i) std::memmove(delayed[i], delayed[i] + blockFrames, delayFrames * sizeof(float));
  }
  return STATUS_SUCCESS;
}
