// Effect items of the private property set: global reverb and its level,
// both equalizer items and the band meter, the virtual speaker geometry,
// karaoke, the matrix decoder and the virtualizers, bass management and the
// dipole. Each goes through the settings setters of wave_miniport_settings.cpp.
#include "driver/core/private_property_items.h"
#include "driver/core/private_property_set.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"

namespace {

// Serves the effect items of the private property set; PrivatePropertyHandler calls each after its
// entry checks. A GET builds a fixed record from m_Settings, the engine objects or a setter called
// with SETTING_READ and answers it with AnswerRecord. A SET reads the caller's record and applies
// it through the same setter with SETTING_APPLY or through the engine, writing some values to the
// registry. Items with a selector use the pending-query protocol: a SET whose selector has bit 31
// set primes a record, and the next GET answers for that selector.
constexpr ULONG kGeometryHead = 9;
constexpr ULONG kGeometryGlobal = 8;
constexpr ULONG kLfeWord = 3;
// The channel volume object's record as Set3DEnable reads it: ten LONG words, 40 bytes, with the
// LFE level at word kLfeWord.
constexpr ULONG kChannelVolumeWords = 10;

bool IsGet(PPCPROPERTY_REQUEST r) { return r->Verb == KSPROPERTY_TYPE_GET; }

// Reads the index-th 32-bit word of the caller's buffer by copy, so an unaligned buffer is read
// correctly. Only the dispatcher's minimum size keeps index inside the buffer: index 2, for
// example, needs 12 bytes, the minimum of EQUALIZER2.
ULONG Word(PPCPROPERTY_REQUEST r, ULONG index) {
  ULONG w = 0;
  RtlCopyMemory(&w, static_cast<PUCHAR>(r->Value) + index * sizeof(ULONG), sizeof(w));
  return w;
}

// Persists a value as a binary registry value of the device under the given name.
NTSTATUS Write(CWaveMiniport* m, PCWSTR name, const void* data, ULONG size) {
  return RegistryBinaryValue(m->RegistryDevice(), REGISTRY_OPERATION_WRITE, const_cast<PVOID>(data), size, name);
}

// Item ids of 1000 and above select SETTING_VARIANT_1 and the others SETTING_VARIANT_0, so a
// handler listed for two ids in kDirectItems tells them apart by the id alone.
ULONG VariantOf(PPCPROPERTY_REQUEST r) { return r->PropertyItem->Id >= 1000 ? SETTING_VARIANT_1 : SETTING_VARIANT_0; }

// {BYTE enable, 3 reserved, ULONG word}: the virtualizers' record.
struct SwitchRecord {
  UCHAR Enable;
  UCHAR Reserved[3];
  // The virtualizers' second word: the room for the headphone virtualizer, the mode for the
  // virtual speaker, and zero in HeadphoneV2's answer.
  ULONG Value;
};
static_assert(sizeof(SwitchRecord) == 8, "switch record is 8 bytes");

}  // namespace

// Answers or applies two words through ReverbSetter. Without a global reverb object both verbs
// fail with STATUS_UNSUCCESSFUL, and a GET answers zero bytes.
NTSTATUS RoomReverbItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (Miniport->GlobalReverb() == nullptr) return FailGet(Request, STATUS_UNSUCCESSFUL);
  ULONG record[2];
  if (IsGet(Request)) {
    ReverbSetter(Miniport, SETTING_READ, &record[0], &record[1]);
    return AnswerRecord(Request, record, sizeof(record));
  }
  ReadRecord(Request, record, sizeof(record));
  return ReverbSetter(Miniport, SETTING_APPLY, &record[0], &record[1]);
}

// Same shape as RoomReverbItem, with two signed levels going through ReverbLevelSetter.
NTSTATUS ReverbLevelItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  if (Miniport->GlobalReverb() == nullptr) return FailGet(Request, STATUS_UNSUCCESSFUL);
  LONG levels[2];
  if (IsGet(Request)) {
    ReverbLevelSetter(Miniport, SETTING_READ, levels);
    return AnswerRecord(Request, levels, sizeof(levels));
  }
  ReadRecord(Request, levels, sizeof(levels));
  return ReverbLevelSetter(Miniport, SETTING_APPLY, levels);
}

// Record {band, value}. On SET, band EQ_ENABLE_BAND switches the equalizer with the low byte of
// word 1, and a band below EQ_BANDS sets that gain with EQ_CHANNELS as the channel. A GET needs a
// primed query and answers from the settings, taking the gain from row 0 of EqGain. Example: SET
// {0x80000003, x} only primes, and the next GET is answered {3, EqGain[0][3]}.
NTSTATUS EqualizerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  if (Miniport->Equalizer() == nullptr) return FailGet(Request, STATUS_INVALID_PARAMETER);
  if (!IsGet(Request)) {
    // A priming SET returns here without applying anything; its record waits in PendingEqualizer
    // for the next GET.
    if (PrimeQuery(Request, s.PendingEqualizer, sizeof(s.PendingEqualizer), 0)) return STATUS_SUCCESS;
    const ULONG band = Word(Request, 0);
    if (band == EQ_ENABLE_BAND) return EqualizerEnableSetter(Miniport, static_cast<UCHAR>(Word(Request, 1)));
    if (band >= EQ_BANDS) return STATUS_INVALID_PARAMETER;
    return EqualizerBandSetter(Miniport, EQ_CHANNELS, band, static_cast<LONG>(Word(Request, 1)));
  }
  // TakeQuery copies the primed record over the caller's buffer with bit 31 cleared, so
  // Word(Request, 0) below reads the primed band, not the caller's. With nothing primed the GET
  // fails.
  if (!TakeQuery(Request, s.PendingEqualizer, sizeof(s.PendingEqualizer), 0)) {
    return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  ULONG record[2] = {Word(Request, 0), 0};
  if (record[0] == EQ_ENABLE_BAND) {
    record[1] = s.EqEnable;
  } else if (record[0] < EQ_BANDS) {
    record[1] = static_cast<ULONG>(s.EqGain[0][record[0]]);
  } else {
    return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  return AnswerRecord(Request, record, sizeof(record));
}

// Record {channel, band, value}, with the query bit in the band word at offset 4. Example: SET {2,
// 0x80000005, x} primes, and the next GET answers {2, 5, EqGain[2][5]}. The enable band takes no
// channel: it switches the whole equalizer and answers s.EqEnable.
NTSTATUS ChannelEqualizerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  if (Miniport->Equalizer() == nullptr) return FailGet(Request, STATUS_INVALID_PARAMETER);
  if (!IsGet(Request)) {
    if (PrimeQuery(Request, s.PendingEqualizer2, sizeof(s.PendingEqualizer2), sizeof(ULONG))) return STATUS_SUCCESS;
    const ULONG channel = Word(Request, 0), band = Word(Request, 1);
    // Rows exist for the listed channels only (no LFE row, nothing above 7).
    if (EqualizerEngineChannel(channel) < 0) return STATUS_INVALID_PARAMETER;
    if (band == EQ_ENABLE_BAND) return EqualizerEnableSetter(Miniport, static_cast<UCHAR>(Word(Request, 2)));
    if (band >= EQ_BANDS) return STATUS_INVALID_PARAMETER;
    return EqualizerBandSetter(Miniport, channel, band, static_cast<LONG>(Word(Request, 2)));
  }
  if (!TakeQuery(Request, s.PendingEqualizer2, sizeof(s.PendingEqualizer2), sizeof(ULONG))) {
    return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  ULONG record[3] = {Word(Request, 0), Word(Request, 1), 0};
  // The channel is checked again on GET because the priming SET stored its record before reaching
  // the channel check.
  if (EqualizerEngineChannel(record[0]) < 0) return FailGet(Request, STATUS_INVALID_PARAMETER);
  if (record[1] == EQ_ENABLE_BAND) {
    record[2] = s.EqEnable;
  } else if (record[1] < EQ_BANDS) {
    record[2] = static_cast<ULONG>(s.EqGain[record[0]][record[1]]);
  } else {
    return FailGet(Request, STATUS_INVALID_PARAMETER);
  }
  return AnswerRecord(Request, record, sizeof(record));
}

// SET passes word 0 to the engine's SetEqMetering. GET answers EQ_BANDS signed levels, zeroed
// before the engine fills them. A failure in either engine call gives STATUS_UNSUCCESSFUL.
NTSTATUS EqualizerMeterItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  IEffectsEngine* engine = Miniport->Engine();
  if (engine == nullptr) return FailGet(Request, STATUS_UNSUCCESSFUL);
  if (!IsGet(Request)) return SUCCEEDED(engine->SetEqMetering(Word(Request, 0))) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  LONG levels[EQ_BANDS] = {};
  if (FAILED(engine->GetEqLevels(levels))) return FailGet(Request, STATUS_UNSUCCESSFUL);
  return AnswerRecord(Request, levels, sizeof(levels));
}

namespace {
// The 20-byte record of the VIRTUAL_3D item, matching that item's minimum in kDirectItems.
// Selector picks a speaker (below SPEAKER_RECORDS), the global settings (kGeometryGlobal) or the
// head (kGeometryHead), and Sub picks the value. Integer values travel as raw bytes in the X slot.
struct GeometryRecord {
  LONG Selector;
  ULONG Sub;
  FLOAT X, Y, Z;
};
static_assert(sizeof(GeometryRecord) == 20, "geometry record is 20 bytes");

void ResendSpeakers(CWaveMiniport* m) {
  WaveSettings& s = m->m_Settings;
  for (ULONG i = 0; i < SPEAKER_RECORDS; ++i) {
    const SpeakerRecord& r = s.Speakers[i];
    m->SpeakerLayout()->SetSpeakerPosition(i, r.X - s.Head.X, r.Y - s.Head.Y, r.Z - s.Head.Z);
  }
}

// The engine is switched first; if it refuses, neither the setting nor the registry changes.
NTSTATUS Set3DEnable(CWaveMiniport* m, UCHAR enable) {
  WaveSettings& s = m->m_Settings;
  if (FAILED(m->SpeakerLayout()->Enable(enable))) return STATUS_UNSUCCESSFUL;
  s.Enable3D = enable;
  Write(m, u"EnableVexaro3D", &s.Enable3D, sizeof(s.Enable3D));
  // The LFE level stays out of the virtual speakers while 3D runs.
  if (IParameterBlock* volume = m->ChannelVolumeObject()) {
    LONG record[kChannelVolumeWords] = {};
    if (NT_SUCCESS(volume->Get(record, sizeof(record)))) {
      // Enabling saves the current LFE word. Disabling puts the saved word back and sets the
      // record, leaving the other nine words as the object returned them. Nothing is saved or
      // restored when the object is absent or its Get fails.
      if (enable) {
        s.RememberedLfeVolume = record[kLfeWord];
      } else {
        record[kLfeWord] = s.RememberedLfeVolume;
        volume->Set(record, sizeof(record));
      }
    }
  }
  return STATUS_SUCCESS;
}
}  // namespace

// A GET answers only for a primed query: the primed record, copied into the caller's buffer,
// supplies Selector and Sub. A SET either primes or, only in listener mode 1, writes the value the
// pair names. Subs 2 and 5 are read-only and end in STATUS_INVALID_PARAMETER on SET.
NTSTATUS Virtual3DItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  IEngineSpeakerLayout* layout = Miniport->SpeakerLayout();
  if (layout == nullptr) return FailGet(Request, STATUS_INVALID_PARAMETER);
  GeometryRecord r;
  if (IsGet(Request)) {
    if (!TakeQuery(Request, s.PendingGeometry, sizeof(s.PendingGeometry), 0)) {
      return FailGet(Request, STATUS_INVALID_PARAMETER);
    }
    ReadRecord(Request, &r, sizeof(r));
    // A negative Selector becomes a large ULONG here, matches no branch and fails.
    const ULONG sel = static_cast<ULONG>(r.Selector);
    if (sel < SPEAKER_RECORDS && r.Sub == 0) {
      r.X = s.Speakers[sel].X;
      r.Y = s.Speakers[sel].Y;
      r.Z = s.Speakers[sel].Z;
    } else if (sel < SPEAKER_RECORDS && r.Sub == 1) {
      const ULONG flag = s.Speakers[sel].Flag;
      // Integers are copied into X byte for byte, not converted to float.
      RtlCopyMemory(&r.X, &flag, sizeof(flag));
    } else if (sel < SPEAKER_RECORDS && r.Sub == 2) {
      LONG gain = 0;
      if (FAILED(layout->GetSpeakerGain(sel, &gain))) return FailGet(Request, STATUS_UNSUCCESSFUL);
      RtlCopyMemory(&r.X, &gain, sizeof(gain));
    } else if (sel == kGeometryGlobal && r.Sub == 3) {
      RtlCopyMemory(&r.X, &s.Enable3D, sizeof(ULONG));
    } else if (sel == kGeometryGlobal && r.Sub == 4) {
      r.X = s.Distance0dB;
    } else if (sel == kGeometryGlobal && r.Sub == 5) {
      const ULONG channels = Miniport->MaxOutputChannels();
      RtlCopyMemory(&r.X, &channels, sizeof(channels));
    } else if (sel == kGeometryHead && r.Sub == 0) {
      r.X = s.Head.X;
      r.Y = s.Head.Y;
      r.Z = s.Head.Z;
    } else {
      return FailGet(Request, STATUS_INVALID_PARAMETER);
    }
    return AnswerRecord(Request, &r, sizeof(r));
  }
  // A query is primed even outside listener mode, because the mode check comes after it.
  if (PrimeQuery(Request, s.PendingGeometry, sizeof(s.PendingGeometry), 0)) return STATUS_SUCCESS;
  if (Miniport->m_ListenerMode != 1) return STATUS_INVALID_PARAMETER;
  ReadRecord(Request, &r, sizeof(r));
  const ULONG sel = static_cast<ULONG>(r.Selector);
  if (sel < SPEAKER_RECORDS && r.Sub == 0) {
    // The engine gets the position relative to the head before the absolute position is stored and
    // the whole speaker array is written under VSpeakerPos.
    layout->SetSpeakerPosition(sel, r.X - s.Head.X, r.Y - s.Head.Y, r.Z - s.Head.Z);
    s.Speakers[sel].X = r.X;
    s.Speakers[sel].Y = r.Y;
    s.Speakers[sel].Z = r.Z;
    return Write(Miniport, u"VSpeakerPos", s.Speakers, sizeof(s.Speakers));
  }
  if (sel < SPEAKER_RECORDS && r.Sub == 1) {
    UCHAR flag = 0;
    // Only the low byte of X is taken as the flag. The flag is kept in the settings but not
    // written to the registry.
    RtlCopyMemory(&flag, &r.X, sizeof(flag));
    if (FAILED(layout->SetSpeakerFlag(sel, flag))) return STATUS_UNSUCCESSFUL;
    s.Speakers[sel].Flag = flag;
    return STATUS_SUCCESS;
  }
  if (sel == kGeometryGlobal && r.Sub == 3) {
    UCHAR enable = 0;
    RtlCopyMemory(&enable, &r.X, sizeof(enable));
    return Set3DEnable(Miniport, enable);
  }
  if (sel == kGeometryGlobal && r.Sub == 4) {
    // The distance goes to the engine first and is stored and written only once the engine accepts
    // it.
    if (FAILED(layout->SetDistance0dB(r.X))) return STATUS_UNSUCCESSFUL;
    s.Distance0dB = r.X;
    Write(Miniport, u"VexaroDist0dB", &s.Distance0dB, sizeof(s.Distance0dB));
    return STATUS_SUCCESS;
  }
  if (sel == kGeometryHead && r.Sub == 0) {
    // The head is stored before ResendSpeakers, which reads s.Head to recompute every speaker's
    // relative position.
    s.Head.X = r.X;
    s.Head.Y = r.Y;
    s.Head.Z = r.Z;
    ResendSpeakers(Miniport);
    return Write(Miniport, u"HeadPos", &s.Head, sizeof(s.Head));
  }
  return STATUS_INVALID_PARAMETER;
}

// Record {selector, value}; KaraokeSetter picks the parameter by word 0. A GET answers {selector,
// value}, and on failure it passes the setter's status on with zero bytes.
NTSTATUS KaraokeItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  WaveSettings& s = Miniport->m_Settings;
  if (Miniport->KaraokeEngine() == nullptr) return FailGet(Request, STATUS_UNSUCCESSFUL);
  if (!IsGet(Request)) {
    if (PrimeQuery(Request, s.PendingKaraoke, sizeof(s.PendingKaraoke), 0)) return STATUS_SUCCESS;
    LONG value = static_cast<LONG>(Word(Request, 1));
    return KaraokeSetter(Miniport, SETTING_APPLY, Word(Request, 0), &value);
  }
  // Without a primed query the caller's own selector is answered.
  TakeQuery(Request, s.PendingKaraoke, sizeof(s.PendingKaraoke), 0);
  ULONG record[2] = {Word(Request, 0), 0};
  LONG value = 0;
  const NTSTATUS status = KaraokeSetter(Miniport, SETTING_READ, record[0], &value);
  if (!NT_SUCCESS(status)) return FailGet(Request, status);
  record[1] = static_cast<ULONG>(value);
  return AnswerRecord(Request, record, sizeof(record));
}

// Serves two ids, with VariantOf picking the settings variant. The record of MATRIX_DECODER_WORDS
// signed words is read from the caller on SET and answered from the setter on GET.
NTSTATUS MatrixDecoderItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  LONG record[MATRIX_DECODER_WORDS];
  if (IsGet(Request)) {
    const NTSTATUS status = MatrixDecoderSetter(Miniport, SETTING_READ, VariantOf(Request), record);
    if (!NT_SUCCESS(status)) return FailGet(Request, status);
    return AnswerRecord(Request, record, sizeof(record));
  }
  ReadRecord(Request, record, sizeof(record));
  return MatrixDecoderSetter(Miniport, SETTING_APPLY, VariantOf(Request), record);
}

// The caller's record is read for both verbs, so on GET the setter receives the caller's enable
// and room as the starting values of its in-out words. Only the low byte of enable is answered,
// and the three reserved bytes answer as zero.
NTSTATUS HeadphoneVirtualizerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  SwitchRecord r;
  ReadRecord(Request, &r, sizeof(r));
  ULONG enable = r.Enable, room = r.Value;
  if (IsGet(Request)) {
    const NTSTATUS status = HeadphoneSetter(Miniport, SETTING_READ, VariantOf(Request), &enable, &room);
    if (!NT_SUCCESS(status)) return FailGet(Request, status);
    r = {static_cast<UCHAR>(enable), {}, room};
    return AnswerRecord(Request, &r, sizeof(r));
  }
  return HeadphoneSetter(Miniport, SETTING_APPLY, VariantOf(Request), &enable, &room);
}

// Same as HeadphoneVirtualizerItem, with a mode word in place of the room.
NTSTATUS VirtualSpeakerItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  SwitchRecord r;
  ReadRecord(Request, &r, sizeof(r));
  ULONG enable = r.Enable, mode = r.Value;
  if (IsGet(Request)) {
    const NTSTATUS status = SpeakerVirtualizerSetter(Miniport, SETTING_READ, VariantOf(Request), &enable, &mode);
    if (!NT_SUCCESS(status)) return FailGet(Request, status);
    r = {static_cast<UCHAR>(enable), {}, mode};
    return AnswerRecord(Request, &r, sizeof(r));
  }
  return SpeakerVirtualizerSetter(Miniport, SETTING_APPLY, VariantOf(Request), &enable, &mode);
}

// Only the enable byte is used, and the answered value word is always zero.
NTSTATUS HeadphoneV2Item(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  SwitchRecord r;
  ReadRecord(Request, &r, sizeof(r));
  ULONG enable = r.Enable;
  if (IsGet(Request)) {
    const NTSTATUS status = HeadphoneV2Setter(Miniport, SETTING_READ, &enable);
    if (!NT_SUCCESS(status)) return FailGet(Request, status);
    r = {static_cast<UCHAR>(enable), {}, 0};
    return AnswerRecord(Request, &r, sizeof(r));
  }
  return HeadphoneV2Setter(Miniport, SETTING_APPLY, &enable);
}

NTSTATUS BassManagementItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  // With the bass-management object the group is served through its own item only.
  if (Miniport->BassManagementObject() != nullptr) return FailGet(Request, STATUS_INVALID_PARAMETER);
  // Five words, of which the setter owns words 0, 2 and 4. A GET answers word 1 as 1 and word 3 as
  // 0, and a SET ignores what the caller puts there.
  ULONG record[5];
  ReadRecord(Request, record, sizeof(record));
  if (IsGet(Request)) {
    BassSetter(Miniport, SETTING_READ, &record[0], &record[2], &record[4]);
    record[1] = 1;
    record[3] = 0;
    return AnswerRecord(Request, record, sizeof(record));
  }
  return BassSetter(Miniport, SETTING_APPLY, &record[0], &record[2], &record[4]);
}

// Two words go in and out through DipoleSetter; on GET the caller's words are the setter's
// starting values as well.
NTSTATUS DipoleItem(CWaveMiniport* Miniport, PPCPROPERTY_REQUEST Request) {
  ULONG record[2];
  ReadRecord(Request, record, sizeof(record));
  if (IsGet(Request)) {
    const NTSTATUS status = DipoleSetter(Miniport, SETTING_READ, &record[0], &record[1]);
    if (!NT_SUCCESS(status)) return FailGet(Request, status);
    return AnswerRecord(Request, record, sizeof(record));
  }
  return DipoleSetter(Miniport, SETTING_APPLY, &record[0], &record[1]);
}
