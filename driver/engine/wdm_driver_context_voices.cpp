// CWdmDriverContext: the books of the DirectSound-style voices (voice list,
// slot tables, counters), the choice of a voice's mix bus, voice stealing by
// the voice-manager mode, the 3D listener list, the reverb unit's creation
// and mode changes, and the engine side of the engine-information property.
#include <algorithm>
#include <cstring>
#include <new>

#include "driver/engine/channel_splitter.h"
#include "driver/engine/fx_mix_bus.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// A null voice counts as not playing, so the stealing scans can pass any table entry.
bool IsPlaying(const CFxVoice* voice) { return voice != nullptr && voice->PlayState == 1; }

}  // namespace

// ---- Voice list and slot accounting ----------------------------------------------------------

void CWdmDriverContext::AddVoice(CFxVoice* voice) {
  // A null voice is ignored. The voice goes at the head, so a walk of the list meets the newest
  // first.
  if (voice == nullptr) return;
  Voices.PushHead(&voice->EngineLink.Link);
}

void CWdmDriverContext::RemoveVoice(CFxVoice* voice) {
  LIST_ENTRY* link = voice != nullptr ? &voice->EngineLink.Link : nullptr;
  // A link that points to itself is not on the list. Relinking it to itself after removal makes a
  // second call a no-op.
  if (link == nullptr || link->Flink == link) return;
  Voices.Remove(link);
  link->Flink = link->Blink = link;
}

// Adjusts a voice's slot count by units. On the change from 0 to nonzero, the voice takes the
// first empty table entry; on the change back to 0, it leaves its entry. The counters change by
// the same amount either way. Example: old 0, add 2 → entry taken, counters +2.
void CWdmDriverContext::UpdateVoiceSlots(CFxVoice* voice, LONG units, ULONG add) {
  if (voice == nullptr) return;
  const LONG old = voice->Port.SlotCount;
  const LONG now = add ? old + units : old - units;
  CFxVoice** table = voice->Is3D ? Slot3DTable : Slot2DTable;
  const ULONG size = voice->Is3D ? Voice3DSlots : Voice2DSlots;
  if (table != nullptr) {
    if (now == 0) {
      for (ULONG i = 0; i < size; ++i) {
        if (table[i] == voice) {
          table[i] = nullptr;
          break;
        }
      }
    } else if (old == 0) {
      for (ULONG i = 0; i < size; ++i) {
        if (table[i] == nullptr) {
          table[i] = voice;
          break;
        }
      }
    }
  }
  // If no empty entry was found, the voice goes untabled but the counters still move.
  const LONG delta = add ? units : -units;
  if (voice->Is3D) {
    Voices3DInUse = static_cast<ULONG>(static_cast<LONG>(Voices3DInUse) + delta);
  } else {
    Voices2DInUse = static_cast<ULONG>(static_cast<LONG>(Voices2DInUse) + delta);
  }
  VoicesInUse = static_cast<ULONG>(static_cast<LONG>(VoicesInUse) + delta);
  voice->Port.SlotCount = now;
}

void CWdmDriverContext::ReleaseAllVoices() {
  for (LIST_ENTRY* link = Voices.First(); link != nullptr; link = Voices.Next()) {
    CFxVoice::FromLink(link)->ReleaseResources();
  }
}

// Each voice is readmitted with force 0, so admission may steal from other voices as AdmitVoice
// allows.
void CWdmDriverContext::ReadmitAllVoices() {
  // AdmitVoice walks the slot tables, not the voice list, so the list walk
  // keeps its iterator.
  for (LIST_ENTRY* link = Voices.First(); link != nullptr; link = Voices.Next()) {
    AdmitVoice(CFxVoice::FromLink(link), 0);
  }
}

// ---- Bus choice -------------------------------------------------------------------------------

HRESULT CWdmDriverContext::ChooseVoiceNode(CFxVoicePort* port, EngineWaveFormat* format, ULONG is3D,
                                           ULONG* connected, ULONG split, ULONG forceHighRate) {
  // Cleared first, so every failure path reports not connected.
  if (connected != nullptr) *connected = 0;
  if (port == nullptr || format == nullptr) return E_INVALIDARG;
  EngineWaveFormat adjusted = *format;
  // Example: a 6-channel 24-bit voice on a stereo output with float mixing off becomes 2 channels
  // of 32 bits. BlockAlign is then 8, and at 48000 Hz AvgBytesPerSec is 384000.
  const ULONG width = format->BitsPerSample > 16 || FloatMixing != 0 ? 32 : 16;
  ULONG channels = std::min<ULONG>(format->Channels, OutputChannels != 0 ? OutputChannels : 2);
  adjusted.Channels = static_cast<USHORT>(channels);
  adjusted.BitsPerSample = static_cast<USHORT>(width);
  adjusted.BlockAlign = static_cast<USHORT>(channels * width / 8);
  adjusted.AvgBytesPerSec = adjusted.SamplesPerSec * adjusted.BlockAlign;

  // The split path is taken only for a non-3D voice, when the caller asks for it, both buses exist
  // and there is a free 2D slot.
  if (MainNode != nullptr && StereoNode != nullptr && split != 0 && is3D == 0 && Voices2DInUse < Voice2DSlots) {
    // The front pair through the stereo bus and its upmix node, the rest straight to the main bus.
    CChannelSplitter* splitter = CChannelSplitter::Create(Settings);
    if (splitter == nullptr) return E_OUTOFMEMORY;
    splitter->AddRef();
    HRESULT hr = E_OUTOFMEMORY;
    // The splitter is set up for the voice's (adjusted) planes, so it never
    // fills more planes than its main-bus input hands it.
    if (splitter->Init(static_cast<IVoicePort*>(port), adjusted.SamplesPerSec, channels, width,
                       static_cast<LONG>(SpeakerConfig))) {
      // Outputs of fewer than seven channels take the rest of the planes on the main bus; wider
      // ones use MultiNode6.
      CFxMixBus* rest = OutputChannels < 7 ? MainNode : MultiNode6;
      hr = rest != nullptr ? rest->ConnectVoice(nullptr, static_cast<IVoicePort*>(splitter), &adjusted, 0,
                                                SpeakerConfig)
                           : ENGINE_E_NO_RESOURCES;
      if (SUCCEEDED(hr)) {
        *format = adjusted;
        // The stereo bus gets a two-channel copy of the adjusted format with its own block
        // alignment and byte rate.
        EngineWaveFormat pair = adjusted;
        pair.Channels = 2;
        pair.BlockAlign = static_cast<USHORT>(2 * width / 8);
        pair.AvgBytesPerSec = pair.SamplesPerSec * pair.BlockAlign;
        hr = StereoNode->ConnectVoice(nullptr, static_cast<IVoicePort*>(splitter), &pair, 0, SpeakerConfig);
      }
    }
    if (FAILED(hr)) {
      // The splitter's Init already made itself the port's consumer: left
      // there, the voice would look connected with no slot counted, and a
      // later Play would skip admission.
      port->Connect(nullptr);
      splitter->Release();
      return E_OUTOFMEMORY;
    }
    // From here the port holds the splitter.
    splitter->Release();
    if (connected != nullptr) *connected = 1;
    return S_OK;
  }

  CFxMixBus* bus = nullptr;
  // Shared by the two non-3D branches below. A voice must fit both the total limit and the 2D
  // table.
  const bool room2D = VoicesInUse < VoiceLimitTotal && Voices2DInUse < Voice2DSlots;
  // Without a high-rate bus a forced voice takes the ordinary choice below.
  if ((forceHighRate != 0 && HighRateNode != nullptr) ||
      (MainNode != nullptr && HighRateNode != nullptr && format->SamplesPerSec >= 96000 && format->Channels == 2 &&
       is3D == 0 && Voices2DInUse < Voice2DSlots && LoadWord(Settings->HighRateVoicePath) != 0)) {
    bus = HighRateNode;
  } else if (is3D == 0 && format->Channels > 2 && MainNode != nullptr && room2D && channels > 2) {
    // Up to six source channels use MultiNode6, wider sources MultiNode8, and the main bus stands
    // in for a missing node.
    bus = format->Channels <= 6 ? MultiNode6 : MultiNode8;
    if (bus == nullptr) bus = MainNode;
  } else if (is3D == 0 && room2D) {
    // Voices of at most two channels, and wider ones mixed down to a stereo output.
    bus = StereoNode;
  } else if (is3D != 0 && VoicesInUse < VoiceLimitTotal && Voices3DInUse < Voice3DSlots) {
    bus = VoiceNode44k;
  }
  if (bus == nullptr) return ENGINE_E_NO_RESOURCES;
  const HRESULT hr = bus->ConnectVoice(nullptr, static_cast<IVoicePort*>(port), &adjusted, is3D, SpeakerConfig);
  // Every connect failure is reported as a lack of resources, and the port is detached first.
  if (FAILED(hr)) {
    port->Connect(nullptr);
    return ENGINE_E_NO_RESOURCES;
  }
  if (connected != nullptr) *connected = 1;
  *format = adjusted;
  return S_OK;
}

HRESULT CWdmDriverContext::ConnectReverbSend(IStreamSource* node, ULONG rate) {
  // Reports E_NOTIMPL when either end is missing, as ConnectReverbReturn does.
  if (ReverbNode == nullptr || node == nullptr) return E_NOTIMPL;
  return ReverbNode->ConnectNode(node, rate, 0, 0);
}

HRESULT CWdmDriverContext::ConnectReverbReturn(IStreamSource* mixer, ULONG rate) {
  if (MainNode == nullptr || mixer == nullptr) return E_NOTIMPL;
  return MainNode->ConnectNode(mixer, rate, 0, 0);
}

// ---- Admission and stealing ----------------------------------------------------------------------

HRESULT CWdmDriverContext::AdmitVoice(CFxVoice* voice, ULONG force) {
  if (voice == nullptr) return E_INVALIDARG;
  CFxVoice** table = voice->Is3D ? Slot3DTable : Slot2DTable;
  const ULONG size = voice->Is3D ? Voice3DSlots : Voice2DSlots;
  // Each round frees one slot or gives up, so the table size bounds the rounds.
  for (ULONG round = 0; round <= size + 1; ++round) {
    const HRESULT hr = voice->AcquireResources(force);
    if (SUCCEEDED(hr)) return S_OK;
    // Stealing frees a slot; it cannot help a voice that is out of memory.
    if (hr != ENGINE_E_NO_RESOURCES) return hr;
    // A 2D voice may steal only when the option bit is set, and even then only from voices in
    // VoiceManagerState 2.
    if (!voice->Is3D && (Config.OptionFlags & kOptionThird) == 0) return ENGINE_E_NO_RESOURCES;
    if (table == nullptr) return ENGINE_E_NO_RESOURCES;

    CFxVoice* evicted = nullptr;
    for (ULONG i = 0; i < size && evicted == nullptr; ++i) {
      if (table[i] != nullptr && table[i] != voice && table[i]->VoiceManagerState == 2) evicted = table[i];
    }
    if (evicted != nullptr) {
      evicted->ReleaseResources();
      continue;
    }
    // A 2D voice stops here: the priority modes below only ever steal from 3D voices.
    if (!voice->Is3D) return ENGINE_E_NO_RESOURCES;

    CFxVoice* candidate = nullptr;
    switch (VoiceManagerMode) {
      case 0:
      case 2:
        return ENGINE_E_NO_RESOURCES;
      case 1: {
        // Picks the playing voice with the lowest PriorityValue, and stops at once on a value of
        // 0. The newcomer wins only with at least best + best/8: if best is 80, it needs 90.
        ULONG best = 0;
        for (ULONG i = 0; i < size; ++i) {
          CFxVoice* v = table[i];
          if (v == nullptr || v == voice || !IsPlaying(v)) continue;
          const ULONG value = v->PriorityValue();
          if (value == 0) {
            candidate = v;
            best = 0;
            break;
          }
          // A later voice wins a tie.
          if (candidate == nullptr || value <= best) {
            candidate = v;
            best = value;
          }
        }
        if (candidate == nullptr || voice->PriorityValue() < best + best / 8) return ENGINE_E_NO_RESOURCES;
        break;
      }
      case 3: {
        // Starting from the newcomer's own priority, the victim must have a higher Priority, or an
        // equal one with a PriorityValue no greater than the current best.
        LONG p = voice->Priority;
        ULONG v = voice->PriorityValue();
        for (ULONG i = 0; i < size; ++i) {
          CFxVoice* other = table[i];
          if (other == nullptr || other == voice || !IsPlaying(other)) continue;
          if (other->Priority > p) {
            candidate = other;
            p = other->Priority;
            v = other->PriorityValue();
          } else if (other->Priority == p && other->PriorityValue() <= v) {
            candidate = other;
            v = other->PriorityValue();
          }
        }
        if (candidate == nullptr) return ENGINE_E_NO_RESOURCES;
        break;
      }
      default:
        return E_FAIL;
    }
    // The victim is evicted before its resources are freed, then the next round retries the
    // newcomer.
    candidate->Evict();
    candidate->ReleaseResources();
  }
  return ENGINE_E_NO_RESOURCES;
}

// ---- Reverb unit ---------------------------------------------------------------------------------

CReverbUnit* CWdmDriverContext::GetReverbUnit(ULONG minimumMode) const {
  // Returns the unit only when its level reaches minimumMode; otherwise null.
  return ReverbUnit != nullptr && ReverbUnit->Level() >= minimumMode ? ReverbUnit : nullptr;
}

ULONG CWdmDriverContext::GetReverbMode() const { return ReverbUnit != nullptr ? ReverbUnit->Level() : 0; }

HRESULT CWdmDriverContext::EnsureReverbUnit(ULONG mode) {
  // The pause object lives until return, so all paths below, failures included, run with the
  // engine paused.
  if (MainNode == nullptr) return E_NOTIMPL;
  // Held until every exit: a failed request must not leave the tick idle.
  CEnginePause pause(this);
  bool created = false;
  if (ReverbUnit != nullptr) {
    // With a unit already present, voices only release their resources. They are readmitted,
    // rather than the graph rebuilt, at the end.
    ReleaseAllVoices();
  } else {
    StopStreams();
    CReverbUnit* unit = new CReverbUnit(this);
    if (unit == nullptr) {
      // Without a unit the old graph comes back, so the engine keeps playing.
      BuildGraph();
      return E_OUTOFMEMORY;
    }
    ReverbUnit = unit;
    created = true;
  }
  ReverbUnit->SetLevel(mode);
  // Source units are prepared only while global reverb is off. The loop stops at the first voice
  // that fails.
  if (LoadWord(ReverbEnable) == 0) {
    HRESULT failure = S_OK;
    for (LIST_ENTRY* link = Voices.First(); link != nullptr && SUCCEEDED(failure); link = Voices.Next()) {
      failure = CFxVoice::FromLink(link)->PrepareSourceUnit(mode);
    }
    if (FAILED(failure)) {
      // A new unit rebuilds the graph, and an existing one readmits its voices, so a failure still
      // leaves voices playing.
      if (created) {
        BuildGraph();
      } else {
        ReadmitAllVoices();
      }
      return failure;
    }
  }
  if (created) return BuildGraph();
  ReadmitAllVoices();
  return S_OK;
}

HRESULT CWdmDriverContext::UseEaxReverb() {
  if (MainNode == nullptr) return E_NOTIMPL;
  // Returns success without change if the unit is already at the EAX 1 level or global reverb is
  // on. Defaults are applied only after EnsureReverbUnit succeeds.
  if ((ReverbUnit != nullptr && ReverbUnit->Level() == kReverbLevelEax1) || LoadWord(ReverbEnable) != 0) return S_OK;
  const HRESULT hr = EnsureReverbUnit(kReverbLevelEax1);
  if (FAILED(hr)) return hr;
  if (ReverbUnit != nullptr) ReverbUnit->SetEax1Defaults();
  return S_OK;
}

HRESULT CWdmDriverContext::UseEaxListener() {
  if (MainNode == nullptr) return E_NOTIMPL;
  // The same as UseEaxReverb, for the EAX 2 level and its defaults.
  if ((ReverbUnit != nullptr && ReverbUnit->Level() == kReverbLevelEax2) || LoadWord(ReverbEnable) != 0) return S_OK;
  const HRESULT hr = EnsureReverbUnit(kReverbLevelEax2);
  if (FAILED(hr)) return hr;
  if (ReverbUnit != nullptr) ReverbUnit->SetEax2Defaults();
  return S_OK;
}

// ---- Listeners ---------------------------------------------------------------------------------------

CFxListener* CWdmDriverContext::FindListener(LONG key) {
  // Listeners are pushed at the head, so with duplicate keys the most recently created one is
  // found.
  for (LIST_ENTRY* link = Listeners.First(); link != nullptr; link = Listeners.Next()) {
    CFxListener* listener = CFxListener::FromLink(link);
    if (listener->Key == key) return listener;
  }
  return nullptr;
}

int CWdmDriverContext::CreateListener(LONG key) {
  // The listener is built in place in aligned pool memory. DeleteListener destroys it explicitly
  // and frees the pool block.
  void* memory = AlignedPoolAlloc(sizeof(CFxListener));
  if (memory == nullptr) return 0;
  CFxListener* listener = new (memory) CFxListener(this, key);
  Listeners.PushHead(&listener->Link);
  // The listener is listed and updated before ActiveListenerKey changes and before any 3D voice
  // applies the key.
  listener->ListenerUpdate(1);
  ActiveListenerKey = key;
  for (LIST_ENTRY* link = Voices.First(); link != nullptr; link = Voices.Next()) {
    CFxVoice* voice = CFxVoice::FromLink(link);
    if (voice->Is3D) voice->ApplyListener(key);
  }
  return 1;
}

int CWdmDriverContext::DeleteListener(LONG key) {
  CFxListener* listener = FindListener(key);
  if (listener == nullptr) return 0;
  Listeners.Remove(&listener->Link);
  // Bound voices drop the freed listener (a later 3D update would read freed
  // pool); they find it again by key.
  for (LIST_ENTRY* link = Voices.First(); link != nullptr; link = Voices.Next()) {
    CFxVoice* voice = CFxVoice::FromLink(link);
    if (voice->Listener == listener) voice->Listener = nullptr;
  }
  listener->~CFxListener();
  AlignedPoolFree(listener);
  // Deleting a listener that is not the last one ends here. Only the last deletion resets the
  // reverb and readmits the voices.
  if (!Listeners.IsEmpty()) return 1;

  if (ReverbUnit != nullptr) {
    // The unit gets the global reverb record back and drops to the quad level. Voices then release
    // and readmit under a pause.
    if (MainNode != nullptr) ReverbUnit->SetProperties(ReverbRecord.Load(), LoadWord(ReverbEnable));
    ReverbUnit->SetLevel(kReverbLevelQuad);
  }
  {
    CEnginePause pause(this);
    ReleaseAllVoices();
    ReadmitAllVoices();
  }
  // Set with the key cleared, for a later pass to reapply the global reverb.
  ReverbReapply.store(1, std::memory_order_relaxed);
  ActiveListenerKey = 0;
  return 1;
}

void CWdmDriverContext::ApplyListenerToVoices(LONG key) {
  for (LIST_ENTRY* link = Voices.First(); link != nullptr; link = Voices.Next()) {
    CFxVoice* voice = CFxVoice::FromLink(link);
    // Only 3D voices bound to this key are updated.
    if (voice->Is3D && voice->ListenerKey == key) voice->ApplyListener(key);
  }
}

// ---- Engine information ------------------------------------------------------------------------------

void CWdmDriverContext::SetEngineInfoAccess(const void* record, ULONG size) {
  ULONG word = 0;
  // Reads the word at bytes 12 to 15 only when the record is at least 16 bytes long. memcpy avoids
  // an unaligned load; a short or null record locks access.
  if (record != nullptr && size >= 16) std::memcpy(&word, static_cast<const UCHAR*>(record) + 12, 4);
  EngineInfoUnlocked.store(word == kEngineInfoAccessWord ? kEngineInfoMarker : 0, std::memory_order_relaxed);
}

void CWdmDriverContext::GetEngineInfo(void* record84) {
  if (record84 == nullptr) return;
  UCHAR* out = static_cast<UCHAR*>(record84);
  // While locked, the whole record is filled with a fixed byte instead of the information.
  if (EngineInfoUnlocked.load(std::memory_order_relaxed) != kEngineInfoMarker) {
    std::memset(out, 0x42, kEngineInfoBytes);
    return;
  }
  // When unlocked, the record is zeroed first, then filled: five words at offset 0,
  // EngineInfoBytes at offset 20, and the version string with its terminator at offset 52.
  std::memset(out, 0, kEngineInfoBytes);
  const ULONG words[5] = {1, 10, 2216, 0, 0};
  std::memcpy(out, words, sizeof(words));
  std::memcpy(out + 20, EngineInfoBytes, sizeof(EngineInfoBytes));
  static const char kVersion[] = "4.12.01.2216";
  std::memcpy(out + 52, kVersion, sizeof(kVersion));
}

// ---- Stream sources ----------------------------------------------------------------------------------

void CWdmDriverContext::ClearStereoSource(CFxRefCounted*, ULONG, ULONG) {
  // The arguments are ignored. The engine's pointer is cleared before the stream detaches its
  // copy.
  StereoSource = nullptr;
  if (RenderStream != nullptr) RenderStream->DetachStereoSource();
}

void CWdmDriverContext::ClearDeviceSource(CFxRefCounted*, ULONG, ULONG) {
  // The same order as ClearStereoSource, for the device source.
  DeviceSource = nullptr;
  if (RenderStream != nullptr) RenderStream->DetachDeviceSource();
}
