// The IVoice3D property tables: listener level (3D listener, speaker
// configuration), then the voice level (3D buffer, EAX 2.0 listener and
// buffer, EAX 1.0 reverb and buffer, voice manager, engine information).
#include "driver/engine/fx_3d_properties.h"

#include <cmath>
#include <cstring>

#include "driver/engine/fx_3d_buffer.h"
#include "driver/engine/fx_listener.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// Returns true only when each of the n floats is finite, so a NaN or an infinity anywhere refuses
// the whole vector; n = 0 gives true.
bool Finite(const FLOAT* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Copies the bytes instead of dereferencing a cast pointer, so the caller's buffer needs no FLOAT
// alignment; callers must already have checked that offset + 4 bytes lie inside it.
FLOAT ReadFloat(const VOID* buffer, size_t offset = 0) {
  FLOAT v;
  std::memcpy(&v, static_cast<const UCHAR*>(buffer) + offset, sizeof(v));
  return v;
}
// The same byte copy as ReadFloat, for a 32-bit word; callers cast it to LONG where the property
// is signed.
ULONG ReadWord(const VOID* buffer, size_t offset = 0) {
  ULONG v;
  std::memcpy(&v, static_cast<const UCHAR*>(buffer) + offset, sizeof(v));
  return v;
}

// Writes `bytes` bytes when the caller's buffer holds them.
HRESULT Answer(PVOID buffer, ULONG size, const void* value, ULONG bytes, ULONG* returned) {
  // A null or short buffer gives E_INVALIDARG and leaves *returned as it was; a larger buffer gets
  // only `bytes` bytes, and the rest of it is left untouched. returned must not be null.
  if (buffer == nullptr || size < bytes) return E_INVALIDARG;
  std::memcpy(buffer, value, bytes);
  *returned = bytes;
  return S_OK;
}

// Non-finite values would make distances, angles and gains NaN, and their
// float-to-int rounding undefined. A negative distance factor would reach the
// front/rear weights as negative metres and give weights far outside 0..65536.
bool ValidListenerRecord(const Engine3DListenerRecord& r) {
  // A zero distance factor passes. A negative rolloff factor also passes here, and Update3DBuffer
  // treats it as 0.
  return Finite(r.Position, 3) && Finite(r.Velocity, 3) && Finite(r.Front, 3) && Finite(r.Top, 3) &&
         std::isfinite(r.DistanceFactor) && std::isfinite(r.RolloffFactor) && std::isfinite(r.DopplerFactor) &&
         r.DistanceFactor >= 0.0f;
}

// Non-finite values, as for the listener.
bool ValidBufferRecord(const Engine3DBufferRecord& r) {
  // The order of MinDistance and MaxDistance is not checked: when MaxDistance is not above the
  // minimum, UpdateRolloff gives no distance attenuation.
  return Finite(r.Position, 3) && Finite(r.Velocity, 3) && Finite(r.ConeOrientation, 3) &&
         std::isfinite(r.MinDistance) && std::isfinite(r.MaxDistance);
}

// ---- Listener level ----------------------------------------------------------------------------

HRESULT ListenerGet(CWdmDriverContext* e, const EnginePropertyRequest* q, PVOID buffer, ULONG size, ULONG* returned) {
  // Speaker configuration is answered before any listener lookup, so it needs no listener; only id
  // 0 is served.
  if (IsEqualGUID(q->Set, PROPSETID_EngineSpeakerConfig)) {
    if (q->Id != 0) return E_NOTIMPL;
    const ULONG config = e->SpeakerConfig;
    return Answer(buffer, size, &config, 4, returned);
  }
  if (!IsEqualGUID(q->Set, PROPSETID_Engine3DListener)) return E_NOTIMPL;
  // Ids 0 to 7 can be read; id 8 (create or delete) is SET-only.
  if (q->Id > 7) return E_NOTIMPL;
  CFxListener* l = e->FindListener(static_cast<LONG>(q->ListenerKey));
  // E_FAIL is not final, so VoicePropertyGet goes on to the voice-level sets; none of them matches
  // the listener set, so the caller gets E_NOTIMPL.
  if (l == nullptr) return E_FAIL;
  // GETs report the last written SetRecord, not AppliedRecord, so a value reads back at once even
  // before any update has applied it.
  const Engine3DListenerRecord& r = l->SetRecord;
  switch (q->Id) {
    case 0:
      return Answer(buffer, size, &r, sizeof(r), returned);
    case 1:
      return Answer(buffer, size, r.Position, 12, returned);
    case 2:
      return Answer(buffer, size, r.Velocity, 12, returned);
    case 3: {
      // Front and Top are packed as six floats (24 bytes), the same layout SET id 3 reads.
      FLOAT both[6];
      std::memcpy(both, r.Front, 12);
      std::memcpy(both + 3, r.Top, 12);
      return Answer(buffer, size, both, 24, returned);
    }
    case 4:
      return Answer(buffer, size, &r.DistanceFactor, 4, returned);
    case 5:
      return Answer(buffer, size, &r.RolloffFactor, 4, returned);
    case 6:
      return Answer(buffer, size, &r.DopplerFactor, 4, returned);
    default: {
      const LONG batch = l->Batch;
      return Answer(buffer, size, &batch, 4, returned);
    }
  }
}

HRESULT ListenerSet(CWdmDriverContext* e, const EnginePropertyRequest* q, const VOID* buffer, ULONG size) {
  if (IsEqualGUID(q->Set, PROPSETID_EngineSpeakerConfig)) {
    if (q->Id != 0) return E_NOTIMPL;
    if (buffer == nullptr || size < 4) return E_INVALIDARG;
    return e->m_xEffectsEngine.SetSpeakerConfig(ReadWord(buffer));
  }
  if (!IsEqualGUID(q->Set, PROPSETID_Engine3DListener)) return E_NOTIMPL;
  // Minimum byte counts, indexed by id: 0 is the whole record, 3 is front plus top, 7 the batch
  // word and 8 the create/delete word. A longer buffer is accepted and its extra bytes are
  // ignored.
  static constexpr ULONG kSizes[9] = {64, 12, 12, 24, 4, 4, 4, 4, 4};
  // This check comes before kSizes is indexed and keeps the index within its 9 entries.
  if (q->Id > 8) return E_NOTIMPL;
  // The buffer comes from user mode: it is never read past its end.
  if (buffer == nullptr || size < kSizes[q->Id]) return E_INVALIDARG;
  const LONG key = static_cast<LONG>(q->ListenerKey);
  // A nonzero word creates the listener with this key and zero deletes it; this runs before
  // FindListener, because creating needs no existing listener.
  if (q->Id == 8) {
    const int ok = ReadWord(buffer) != 0 ? e->CreateListener(key) : e->DeleteListener(key);
    return ok ? S_OK : E_FAIL;
  }
  CFxListener* l = e->FindListener(key);
  if (l == nullptr) return E_FAIL;
  // The batch word goes straight to the listener, with no validation and no commit here.
  if (q->Id == 7) {
    l->ListenerSetBatch(static_cast<LONG>(ReadWord(buffer)));
    return S_OK;
  }
  // Edits go to a copy, so a refused value leaves SetRecord unchanged; the whole record is
  // validated, so a single field is checked together with the fields already stored.
  Engine3DListenerRecord r = l->SetRecord;
  switch (q->Id) {
    case 0:
      std::memcpy(&r, buffer, sizeof(r));
      // The size word is forced, so the caller's own value is never kept.
      r.Size = sizeof(r);
      break;
    case 1:
      std::memcpy(r.Position, buffer, 12);
      break;
    case 2:
      std::memcpy(r.Velocity, buffer, 12);
      break;
    case 3:
      std::memcpy(r.Front, buffer, 12);
      std::memcpy(r.Top, static_cast<const UCHAR*>(buffer) + 12, 12);
      break;
    case 4:
      r.DistanceFactor = ReadFloat(buffer);
      break;
    case 5:
      r.RolloffFactor = ReadFloat(buffer);
      break;
    // Only id 6 can reach here, because ids 7 and 8 returned earlier and ids above 8 were refused.
    default:
      r.DopplerFactor = ReadFloat(buffer);
      break;
  }
  if (!ValidListenerRecord(r)) return E_INVALIDARG;
  // Only a record that passed validation is stored and committed.
  l->SetRecord = r;
  l->ListenerCommit();
  return S_OK;
}

// ---- Voice level -----------------------------------------------------------------------------------

HRESULT BufferGet(const VoicePropertyTarget& t, ULONG id, PVOID buffer, ULONG size, ULONG* returned) {
  // Reads Set, the requested values; Applied changes only when Update3DBuffer runs TakeChanges.
  const Engine3DBufferRecord& r = t.Buffer->Set;
  switch (id) {
    case 0:
      return Answer(buffer, size, &r, sizeof(r), returned);
    case 1:
      return Answer(buffer, size, r.Position, 12, returned);
    case 2:
      return Answer(buffer, size, r.Velocity, 12, returned);
    case 3:
      // Eight bytes from InsideConeAngle, so the inside and outside angles come back together, as
      // SET id 3 writes them.
      return Answer(buffer, size, &r.InsideConeAngle, 8, returned);
    case 4:
      return Answer(buffer, size, r.ConeOrientation, 12, returned);
    case 5:
      return Answer(buffer, size, &r.ConeOutsideVolume, 4, returned);
    case 6:
      return Answer(buffer, size, &r.MinDistance, 4, returned);
    case 7:
      return Answer(buffer, size, &r.MaxDistance, 4, returned);
    case 8:
      return Answer(buffer, size, &r.Mode, 4, returned);
    default:
      return E_NOTIMPL;
  }
}

HRESULT BufferSet(const VoicePropertyTarget& t, const EnginePropertyRequest* q, const VOID* buffer, ULONG size) {
  // Unlike the listener table, these sizes must match exactly: a 16-byte position is refused.
  static constexpr ULONG kSizes[9] = {64, 12, 12, 8, 12, 4, 4, 4, 4};
  if (q->Id > 8) return E_NOTIMPL;
  if (buffer == nullptr || size != kSizes[q->Id]) return E_INVALIDARG;
  Engine3DBufferRecord r = t.Buffer->Set;
  switch (q->Id) {
    case 0:
      // Size is not fixed here; SetRecord overwrites it.
      std::memcpy(&r, buffer, sizeof(r));
      break;
    case 1:
      std::memcpy(r.Position, buffer, 12);
      break;
    case 2:
      std::memcpy(r.Velocity, buffer, 12);
      break;
    case 3:
      std::memcpy(&r.InsideConeAngle, buffer, 8);
      break;
    case 4:
      std::memcpy(r.ConeOrientation, buffer, 12);
      break;
    case 5: {
      const LONG v = static_cast<LONG>(ReadWord(buffer));
      // Only the lower bound is checked: -10001 is refused, while -10000 and any value above it,
      // positive ones included, are stored.
      if (v < -10000) return E_INVALIDARG;
      r.ConeOutsideVolume = v;
      break;
    }
    case 6:
      r.MinDistance = ReadFloat(buffer);
      break;
    case 7:
      r.MaxDistance = ReadFloat(buffer);
      break;
    default:
      // Any mode word is stored; TakeChanges marks nothing for modes other than 0, 1 and 2.
      r.Mode = ReadWord(buffer);
      break;
  }
  if (!ValidBufferRecord(r)) return E_INVALIDARG;
  // Stores the record, then lets the voice re-apply its 3D state against this request's listener
  // key, if a callback is set.
  t.Buffer->SetRecord(r);
  if (t.Apply3D != nullptr) t.Apply3D(t.Context, static_cast<LONG>(q->ListenerKey));
  return S_OK;
}

// The engine's reverb unit at the level an EAX set needs, or null (E_NOTIMPL).
CReverbUnit* EaxUnit(CWdmDriverContext* e, bool eax2) {
  // With no MainNode, or when raising the unit to the needed level fails, this gives null, and
  // every EAX handler then answers E_NOTIMPL.
  if (e->MainNode == nullptr) return nullptr;
  if (FAILED(eax2 ? e->UseEaxListener() : e->UseEaxReverb())) return nullptr;
  return e->ReverbUnit;
}

// Every EAX request first brings the reverb unit to the level its set needs,
// then looks at the property id.
HRESULT Eax2ListenerGet(CWdmDriverContext* e, ULONG id, PVOID buffer, ULONG size, ULONG* returned) {
  CReverbUnit* unit = EaxUnit(e, true);
  if (unit == nullptr) return E_NOTIMPL;
  // The deferred bit is refused on a GET; the id is in the low 16 bits.
  if (id & kEaxDeferred) return E_NOTIMPL;
  id &= 0xFFFF;
  if (id > 15) return E_NOTIMPL;
  // Id 0 succeeds with no data, so *returned stays 0.
  if (id == 0) return S_OK;
  const EaxListenerRecord r = unit->GetEax2Record();
  if (id == 1) return Answer(buffer, size, &r, sizeof(r), returned);
  // Ids 2 to 15 each give one 4-byte field at (id - 2) * 4 bytes: id 5 reads the word at byte 12,
  // the record's fourth field.
  return Answer(buffer, size, reinterpret_cast<const UCHAR*>(&r) + (id - 2) * 4, 4, returned);
}

HRESULT Eax2ListenerSet(CWdmDriverContext* e, const EnginePropertyRequest* q, const VOID* buffer, ULONG size) {
  const ULONG id = q->Id & 0xFFFF;
  // The deferred bit is kept apart before it is masked off; the unit's level is raised before the
  // id is checked, so even a refused id changes it.
  const bool deferred = (q->Id & kEaxDeferred) != 0;
  CReverbUnit* unit = EaxUnit(e, true);
  if (unit == nullptr) return E_NOTIMPL;
  if (id > 15) return E_NOTIMPL;
  // Id 1 needs exactly one whole record; id 0 stores nothing but still commits and propagates
  // unless it is deferred.
  if (id == 1) {
    if (buffer == nullptr || size != sizeof(EaxListenerRecord)) return E_INVALIDARG;
    EaxListenerRecord r;
    std::memcpy(&r, buffer, sizeof(r));
    unit->SetEax2Record(r);
  } else if (id >= 2) {
    if (buffer == nullptr || size != 4) return E_INVALIDARG;
    // The same four bytes are read as a signed, an unsigned and a float value; the switch uses the
    // one the id needs.
    const LONG l = static_cast<LONG>(ReadWord(buffer));
    const ULONG u = ReadWord(buffer);
    const FLOAT f = ReadFloat(buffer);
    // Non-finite values are refused before any store, but only for float ids; integer words are
    // passed on as they are.
    const bool isFloat = id == 4 || id == 5 || id == 6 || id == 8 || id == 10 || (id >= 12 && id <= 14);
    if (isFloat && !std::isfinite(f)) return E_INVALIDARG;
    switch (id) {
      case 2: unit->SetEax2Room(l); break;
      case 3: unit->SetEax2RoomHF(l); break;
      case 4: unit->SetEax2RoomRolloffFactor(f); break;
      case 5: unit->SetEax2DecayTime(f); break;
      case 6: unit->SetEax2DecayHFRatio(f); break;
      case 7: unit->SetEax2Reflections(l); break;
      case 8: unit->SetEax2ReflectionsDelay(f); break;
      case 9: unit->SetEax2Reverb(l); break;
      case 10: unit->SetEax2ReverbDelay(f); break;
      case 11: unit->SetEax2Environment(u); break;
      case 12: unit->SetEax2EnvironmentSize(f); break;
      case 13: unit->SetEax2EnvironmentDiffusion(f); break;
      case 14: unit->SetEax2AirAbsorptionHF(f); break;
      default: unit->SetEax2Flags(u); break;
    }
  }
  // With the deferred bit, the value is stored, and none of these three follow-up calls runs.
  if (!deferred) {
    unit->CommitEax2();
    e->ApplyListenerToVoices(static_cast<LONG>(q->ListenerKey));
    unit->UpdateEax2();
  }
  return S_OK;
}

HRESULT Eax2BufferGet(const VoicePropertyTarget& t, ULONG id, PVOID buffer, ULONG size, ULONG* returned) {
  // Needs both the EAX 2 level and a source unit on this voice.
  if (EaxUnit(t.Engine, true) == nullptr || t.SourceUnit == nullptr) return E_NOTIMPL;
  if (id & kEaxDeferred) return E_NOTIMPL;
  id &= 0xFFFF;
  if (id > 14) return E_NOTIMPL;
  if (id == 0) return S_OK;
  const EaxBufferRecord r = t.SourceUnit->GetEax2Record();
  if (id == 1) return Answer(buffer, size, &r, sizeof(r), returned);
  // Ids 2 to 14 map to 4-byte fields at (id - 2) * 4, as for the listener record.
  return Answer(buffer, size, reinterpret_cast<const UCHAR*>(&r) + (id - 2) * 4, 4, returned);
}

HRESULT Eax2BufferSet(const VoicePropertyTarget& t, const EnginePropertyRequest* q, const VOID* buffer, ULONG size) {
  const ULONG id = q->Id & 0xFFFF;
  const bool deferred = (q->Id & kEaxDeferred) != 0;
  if (EaxUnit(t.Engine, true) == nullptr || t.SourceUnit == nullptr) return E_NOTIMPL;
  if (id > 14) return E_NOTIMPL;
  CFxSourceUnit* s = t.SourceUnit;
  HRESULT hr = S_OK;
  if (id == 1) {
    if (buffer == nullptr || size != sizeof(EaxBufferRecord)) return E_INVALIDARG;
    EaxBufferRecord r;
    std::memcpy(&r, buffer, sizeof(r));
    // The unit's result is kept; a refusal is mapped to E_INVALIDARG at the end.
    hr = s->SetEax2Record(r);
  } else if (id >= 2) {
    if (buffer == nullptr || size != 4) return E_INVALIDARG;
    const LONG l = static_cast<LONG>(ReadWord(buffer));
    const FLOAT f = ReadFloat(buffer);
    switch (id) {
      case 2: hr = s->SetDirect(l); break;
      case 3: hr = s->SetDirectHF(l); break;
      case 4: hr = s->SetRoom(l); break;
      case 5: hr = s->SetRoomHF(l); break;
      case 6: hr = s->SetRoomRolloffFactor(f); break;
      case 7: hr = s->SetObstruction(l); break;
      case 8: hr = s->SetObstructionLFRatio(f); break;
      case 9: hr = s->SetOcclusion(l); break;
      case 10: hr = s->SetOcclusionLFRatio(f); break;
      case 11: hr = s->SetOcclusionRoomRatio(f); break;
      case 12: hr = s->SetOutsideVolumeHF(l); break;
      case 13: hr = s->SetAirAbsorptionFactor(f); break;
      default: hr = s->SetFlags(ReadWord(buffer)); break;
    }
  }
  // Only the commit depends on the deferred bit: Apply3D below runs in every case, even after a
  // refused value.
  if (!deferred) s->CommitEax2Source();
  if (t.Apply3D != nullptr) t.Apply3D(t.Context, static_cast<LONG>(q->ListenerKey));
  // A refused value is not stored, and the caller hears so.
  return FAILED(hr) ? E_INVALIDARG : S_OK;
}

HRESULT Eax1ReverbGet(CWdmDriverContext* e, ULONG id, PVOID buffer, ULONG size, ULONG* returned) {
  CReverbUnit* unit = EaxUnit(e, false);
  if (unit == nullptr) return E_NOTIMPL;
  if (id > 4) return E_NOTIMPL;
  const Eax1ReverbRecord r = unit->GetEax1Record();
  // This set has no deferred bit and no id 0 no-op: id 0 is the whole record, and ids 1 to 4 are
  // fields at (id - 1) * 4.
  if (id == 0) return Answer(buffer, size, &r, sizeof(r), returned);
  return Answer(buffer, size, reinterpret_cast<const UCHAR*>(&r) + (id - 1) * 4, 4, returned);
}

HRESULT Eax1ReverbSet(CWdmDriverContext* e, const EnginePropertyRequest* q, const VOID* buffer, ULONG size) {
  CReverbUnit* unit = EaxUnit(e, false);
  if (unit == nullptr) return E_NOTIMPL;
  if (q->Id > 4) return E_NOTIMPL;
  // Exact sizes only: the record for id 0 and one 4-byte word for the others.
  const ULONG need = q->Id == 0 ? sizeof(Eax1ReverbRecord) : 4;
  if (buffer == nullptr || size != need) return E_INVALIDARG;
  if (q->Id == 0) {
    Eax1ReverbRecord r;
    std::memcpy(&r, buffer, sizeof(r));
    // The unit's range clamps pass NaN on into the reverb block: NaN audio.
    if (!std::isfinite(r.Volume) || !std::isfinite(r.DecayTime) || !std::isfinite(r.Damping)) return E_INVALIDARG;
    unit->SetEax1Record(r);
  } else if (q->Id == 1) {
    // The environment is an integer word, so no finiteness check applies.
    unit->SetEax1Environment(ReadWord(buffer));
  } else {
    const FLOAT f = ReadFloat(buffer);
    if (!std::isfinite(f)) return E_INVALIDARG;  // as for the record
    if (q->Id == 2) unit->SetEax1Volume(f);
    else if (q->Id == 3) unit->SetEax1DecayTime(f);
    else
      unit->SetEax1Damping(f);
  }
  // Every accepted EAX 1 change is applied to the unit and sent to the listener's voices at once.
  unit->Update();
  e->ApplyListenerToVoices(static_cast<LONG>(q->ListenerKey));
  return S_OK;
}

HRESULT Eax1BufferGet(const VoicePropertyTarget& t, ULONG id, PVOID buffer, ULONG size, ULONG* returned) {
  if (EaxUnit(t.Engine, false) == nullptr || t.SourceUnit == nullptr) return E_NOTIMPL;
  if (id > 1) return E_NOTIMPL;
  // Ids 0 and 1 both answer the same reverb mix value.
  const FLOAT mix = t.SourceUnit->ReverbMix();
  return Answer(buffer, size, &mix, 4, returned);
}

HRESULT Eax1BufferSet(const VoicePropertyTarget& t, const EnginePropertyRequest* q, const VOID* buffer, ULONG size) {
  if (EaxUnit(t.Engine, false) == nullptr || t.SourceUnit == nullptr) return E_NOTIMPL;
  if (q->Id > 1) return E_NOTIMPL;
  if (buffer == nullptr || size != 4) return E_INVALIDARG;
  // Apply3D runs even when SetReverbMix refuses the value.
  const HRESULT hr = t.SourceUnit->SetReverbMix(ReadFloat(buffer));
  if (t.Apply3D != nullptr) t.Apply3D(t.Context, static_cast<LONG>(q->ListenerKey));
  return FAILED(hr) ? E_INVALIDARG : S_OK;
}

HRESULT VoiceManagerGet(const VoicePropertyTarget& t, ULONG id, PVOID buffer, ULONG size, ULONG* returned) {
  switch (id) {
    case 0: {
      const ULONG mode = t.Engine->VoiceManagerMode;
      // Exactly one byte gets the mode as a byte; any other size goes to Answer, so 2 or 3 bytes
      // give E_INVALIDARG.
      if (size == 1 && buffer != nullptr) {
        *static_cast<UCHAR*>(buffer) = static_cast<UCHAR>(mode);
        *returned = 1;
        return S_OK;
      }
      return Answer(buffer, size, &mode, 4, returned);
    }
    case 1:
      return Answer(buffer, size, t.Priority, 4, returned);
    case 2:
      return Answer(buffer, size, t.VoiceManagerState, 4, returned);
    default:
      return E_NOTIMPL;
  }
}

HRESULT VoiceManagerSet(const VoicePropertyTarget& t, ULONG id, const VOID* buffer, ULONG size) {
  if (id == 0) {
    if (buffer == nullptr || size == 0) return E_INVALIDARG;
    // A 4-byte buffer is read as a word; any other nonzero size reads only its first byte, so a
    // 2-byte value is cut to its low byte.
    const ULONG mode = size == 4 ? ReadWord(buffer) : *static_cast<const UCHAR*>(buffer);
    if (mode > 3) return E_INVALIDARG;
    t.Engine->VoiceManagerMode = mode;
    return S_OK;
  }
  // Any priority is taken. Id 2, the state, has no SET, which matches its GET-only support flag.
  if (id == 1) {
    if (buffer == nullptr || size != 4) return E_INVALIDARG;
    *t.Priority = static_cast<LONG>(ReadWord(buffer));
    return S_OK;
  }
  return E_NOTIMPL;
}

HRESULT EngineInfoGet(CWdmDriverContext* e, ULONG id, PVOID buffer, ULONG size, ULONG* returned) {
  switch (id) {
    case 0:
      // GET needs at least kEngineInfoBytes and SET exactly that many; *returned is set only on
      // success.
      if (buffer == nullptr || size < CWdmDriverContext::kEngineInfoBytes) return E_INVALIDARG;
      e->GetEngineInfo(buffer);
      *returned = CWdmDriverContext::kEngineInfoBytes;
      return S_OK;
    case 1: {
      // A relaxed atomic load; SET stores any float, NaN included, unchecked.
      const FLOAT v = e->EngineInfoValue.load(std::memory_order_relaxed);
      return Answer(buffer, size, &v, 4, returned);
    }
    case 9: {
      // Id 9 reads the same value as the speaker-configuration set.
      const ULONG config = e->SpeakerConfig;
      return Answer(buffer, size, &config, 4, returned);
    }
    default:
      return E_NOTIMPL;
  }
}

HRESULT EngineInfoSet(CWdmDriverContext* e, ULONG id, const VOID* buffer, ULONG size) {
  switch (id) {
    case 0:
      if (buffer == nullptr || size != CWdmDriverContext::kEngineInfoBytes) return E_INVALIDARG;
      e->SetEngineInfoAccess(buffer, size);
      return S_OK;
    case 1: {
      if (buffer == nullptr || size != 4) return E_INVALIDARG;
      e->EngineInfoValue.store(ReadFloat(buffer), std::memory_order_relaxed);
      return S_OK;
    }
    case 9:
      if (buffer == nullptr || size != 4) return E_INVALIDARG;
      // The same call as the speaker-configuration SET, and its result is returned unchanged.
      return e->m_xEffectsEngine.SetSpeakerConfig(ReadWord(buffer));
    default:
      return E_NOTIMPL;
  }
}

// Listener-level results that are final: success and refused input. A
// missing listener (E_FAIL) or a set it does not serve falls through.
bool Final(HRESULT hr) { return hr != E_FAIL && hr != E_NOTIMPL; }

}  // namespace

HRESULT VoicePropertyGet(const VoicePropertyTarget& t, const EnginePropertyRequest* q, PVOID buffer, ULONG size,
                         ULONG* bytesReturned) {
  ULONG ignored = 0;
  // A null bytesReturned is replaced by a local, so every helper can write through returned
  // without checking it.
  ULONG* returned = bytesReturned != nullptr ? bytesReturned : &ignored;
  *returned = 0;
  if (q == nullptr || t.Engine == nullptr || t.Buffer == nullptr) return E_INVALIDARG;
  // Every request tries the listener level first; a voice-level GUID gets E_NOTIMPL there and
  // falls through.
  HRESULT hr = ListenerGet(t.Engine, q, buffer, size, returned);
  if (Final(hr)) return hr;
  const GUID& set = q->Set;
  if (IsEqualGUID(set, PROPSETID_Engine3DBuffer)) hr = BufferGet(t, q->Id, buffer, size, returned);
  else if (IsEqualGUID(set, DSPROPSETID_EAX20_ListenerProperties)) hr = Eax2ListenerGet(t.Engine, q->Id, buffer, size, returned);
  else if (IsEqualGUID(set, DSPROPSETID_EAX20_BufferProperties)) hr = Eax2BufferGet(t, q->Id, buffer, size, returned);
  else if (IsEqualGUID(set, DSPROPSETID_EAX_ReverbProperties)) hr = Eax1ReverbGet(t.Engine, q->Id, buffer, size, returned);
  else if (IsEqualGUID(set, DSPROPSETID_EAXBUFFER_ReverbProperties)) hr = Eax1BufferGet(t, q->Id, buffer, size, returned);
  else if (IsEqualGUID(set, PROPSETID_VoiceManager)) hr = VoiceManagerGet(t, q->Id, buffer, size, returned);
  else if (IsEqualGUID(set, PROPSETID_EngineInfo)) hr = EngineInfoGet(t.Engine, q->Id, buffer, size, returned);
  else
    hr = E_NOTIMPL;
  // A failure reports 0 bytes even if a helper had set a count before failing.
  if (FAILED(hr)) *returned = 0;
  return hr;
}

HRESULT VoicePropertySet(const VoicePropertyTarget& t, const EnginePropertyRequest* q, const VOID* buffer,
                         ULONG size) {
  if (q == nullptr || t.Engine == nullptr || t.Buffer == nullptr) return E_INVALIDARG;
  // Same order as the GET: listener level first, and only E_FAIL or E_NOTIMPL falls through to the
  // voice sets.
  const HRESULT hr = ListenerSet(t.Engine, q, buffer, size);
  if (Final(hr)) return hr;
  const GUID& set = q->Set;
  if (IsEqualGUID(set, PROPSETID_Engine3DBuffer)) return BufferSet(t, q, buffer, size);
  if (IsEqualGUID(set, DSPROPSETID_EAX20_ListenerProperties)) return Eax2ListenerSet(t.Engine, q, buffer, size);
  if (IsEqualGUID(set, DSPROPSETID_EAX20_BufferProperties)) return Eax2BufferSet(t, q, buffer, size);
  if (IsEqualGUID(set, DSPROPSETID_EAX_ReverbProperties)) return Eax1ReverbSet(t.Engine, q, buffer, size);
  if (IsEqualGUID(set, DSPROPSETID_EAXBUFFER_ReverbProperties)) return Eax1BufferSet(t, q, buffer, size);
  if (IsEqualGUID(set, PROPSETID_EngineInfo)) return EngineInfoSet(t.Engine, q->Id, buffer, size);
  if (IsEqualGUID(set, PROPSETID_VoiceManager)) return VoiceManagerSet(t, q->Id, buffer, size);
  return E_NOTIMPL;
}

// In the flags, 3 means both GET and SET, 2 means SET only (listener id 8) and 1 means GET only
// (voice manager id 2); an unknown set gives 0.
HRESULT VoicePropertySupport(const VoicePropertyTarget& t, const GUID* set, ULONG id, ULONG* support) {
  // A null support pointer returns S_OK without writing anything.
  if (support == nullptr) return S_OK;
  *support = 0;
  if (set == nullptr) return S_OK;
  // This looks only at MainNode and does not call UseEaxListener or UseEaxReverb, so a set
  // reported as supported can still answer E_NOTIMPL when that call fails.
  const bool graph = t.Engine != nullptr && t.Engine->MainNode != nullptr;
  ULONG flags = 0;
  if (IsEqualGUID(*set, PROPSETID_Engine3DListener)) {
    flags = id <= 7 ? 3 : (id == 8 ? 2 : 0);
  } else if (IsEqualGUID(*set, PROPSETID_EngineSpeakerConfig)) {
    flags = id == 0 ? 3 : 0;
  } else if (IsEqualGUID(*set, PROPSETID_Engine3DBuffer)) {
    flags = id <= 8 ? 3 : 0;
  } else if (IsEqualGUID(*set, DSPROPSETID_EAX20_ListenerProperties)) {
    flags = graph && id <= 15 ? 3 : 0;
  } else if (IsEqualGUID(*set, DSPROPSETID_EAX20_BufferProperties)) {
    flags = graph && id <= 14 ? 3 : 0;
  } else if (IsEqualGUID(*set, DSPROPSETID_EAX_ReverbProperties)) {
    flags = graph && id <= 4 ? 3 : 0;
  } else if (IsEqualGUID(*set, DSPROPSETID_EAXBUFFER_ReverbProperties)) {
    flags = graph && id <= 1 ? 3 : 0;
  } else if (IsEqualGUID(*set, PROPSETID_EngineInfo)) {
    // Only what GET and SET really serve (ids 2, 3 and 5 serve nothing).
    flags = (id == 0 || id == 1 || id == 9) ? 3 : 0;
  } else if (IsEqualGUID(*set, PROPSETID_VoiceManager)) {
    flags = id <= 1 ? 3 : (id == 2 ? 1 : 0);
  }
  *support = flags;
  return S_OK;
}
