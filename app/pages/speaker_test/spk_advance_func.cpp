// The speaker levels and the speaker map over the SDK wrapper.
#include "app/pages/speaker_test/spk_advance_func.h"

#include "app/device/driver_instance2.h"

namespace {

constexpr int kOneDb = 65536;

bool ValidSlot(int slot) { return slot >= 0 && slot < kSpeakerSlots; }

// The speaker set of a configuration code, 0 for none.
int SpeakerSet(int configuration) {
  if (configuration == 20) return 3;
  switch (configuration & 0xFF) {
    case 1: return 1;
    case 3:
    case 5: return 4;
    case 4: return 2;
    case 6: return 6;
    case 7: return 8;
    default: return 0;
  }
}

bool SlotPresent(int slot, int set) {
  switch (slot) {
    case 0:
    case 1: return true;
    case 2: return set > 5;
    case 3: return set == 3 || set > 4;
    case 4:
    case 5: return set > 3;
    default: return set > 7;
  }
}

}  // namespace

CSpkAdvanceFunc::CSpkAdvanceFunc() {
  for (int& entry : m_nMap) entry = -1;
}

BOOL CSpkAdvanceFunc::ReadLevels() {
  BOOL result = FALSE;
  for (int slot = 0; slot < kSpeakerSlots; ++slot) {
    int db = 0;
    result = CDriverInstance2::GetInstance()->KVSUP_W_GetSpkLoudness(slot, &db);
    if (db < kFloorDb) db = kFloorDb;
    m_nLevel[slot] = db * kOneDb;
  }
  return result;
}

BOOL CSpkAdvanceFunc::WriteLevels() {
  BOOL result = FALSE;
  for (int slot = 0; slot < kSpeakerSlots; ++slot) {
    int db = m_nLevel[slot] / kOneDb;  // truncated toward zero
    if (db <= kFloorDb) db = kMutedDb;
    result = CDriverInstance2::GetInstance()->KVSUP_W_SetSpkLoudness(slot, db);
  }
  return result;
}

BOOL CSpkAdvanceFunc::SetLevelDb(int slot, int db) {
  if (!ValidSlot(slot)) return FALSE;
  m_nLevel[slot] = (db > kFloorDb ? db : kMutedDb) * kOneDb;
  return WriteLevels();
}

BOOL CSpkAdvanceFunc::RebuildMap(int configuration) {
  const int set = SpeakerSet(configuration);
  if (set == 0) return FALSE;
  int count = 0;
  for (int slot = 0; slot < kSpeakerSlots; ++slot) {
    m_bPresent[slot] = SlotPresent(slot, set) ? TRUE : FALSE;
    if (m_bPresent[slot]) m_nMap[count++] = slot;
  }
  for (int i = count; i < kSpeakerSlots; ++i) m_nMap[i] = -1;
  return TRUE;
}

void CSpkAdvanceFunc::ReadSpeakerLevels() {
  ReadLevels();
  int configuration = 0;
  if (CDriverInstance2::GetInstance()->KVSUP_W_GetSpkData(&configuration)) RebuildMap(configuration);
}

int CSpkAdvanceFunc::GetSpeakerCount() {
  int count = 0;
  while (count < kSpeakerSlots && ValidSlot(m_nMap[count])) ++count;
  return count;
}

int CSpkAdvanceFunc::GetSpeakerMap(int index) { return index >= 0 && index < kSpeakerSlots ? m_nMap[index] : -1; }

int CSpkAdvanceFunc::GetSpeakerLevelDb(int slot) {
  if (!ValidSlot(slot)) return 0;
  // Nearest whole dB, halves away from zero.
  const int level = m_nLevel[slot];
  return level >= 0 ? (level + kOneDb / 2) / kOneDb : -((-level + kOneDb / 2) / kOneDb);
}

void CSpkAdvanceFunc::SetSpeakerLevelDb(int slot, int db) { SetLevelDb(slot, db); }

void CSpkAdvanceFunc::ResetSpeakerLevels() {
  for (int& level : m_nLevel) level = 0;
  WriteLevels();
}

std::string CSpkAdvanceFunc::GetSpeakerName(int slot) { return ValidSlot(slot) ? kSpeakerSlotTable[slot].Name : ""; }
