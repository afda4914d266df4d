// [vista-device]: "Record"/"Playback" counts and dense GUID_/Name_ entries;
// the record list is written only when the INI held no list at load.
#include "app/device/vista_record_func.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>

#include "app/device/tarnel_func.h"
#include "app/shell/common/kv_log.h"

namespace {

// Keeps two lists of GUID and name pairs mirrored in one INI section. LoadFromIni reads the
// Playback and Record lists when either count is positive. Otherwise it marks the object as
// needing a save and reads nothing. Only in that needs-save state do SetRecordList and
// SaveRecordToIni act: the first replaces the record list, the second writes its count and keys.
// FindName searches the record list first, then playback. Each INI read and write uses the path
// given to SetIniPath, so that path is set first.
constexpr char kSection[] = "vista-device";
// Endpoints a list holds at most, as the mixer page's tables.
constexpr int kListedEntries = 30;

GUID ParseGuidText(std::string text) {
  // CLSIDFromString takes the braced form, so bare text is wrapped: "abc" becomes "{abc}", fails
  // to parse, and yields GUID_NULL.
  if (text.empty() || text[0] != '{') text = "{" + text + "}";
  // The first call measures the wide length including the terminator. The buffer keeps at least
  // one element, so data() points at storage even when that measure fails.
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::vector<WCHAR> buffer(wide > 0 ? wide : 1, 0);
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer.data(), wide);
  GUID guid = GUID_NULL;
  if (FAILED(CLSIDFromString(reinterpret_cast<LPCOLESTR>(buffer.data()), &guid))) guid = GUID_NULL;
  return guid;
}

}  // namespace

std::vector<CVistaRecordFunc::Entry> CVistaRecordFunc::ReadList(const char* countKey, const char* guidKey,
                                                               const char* nameKey) const {
  std::vector<Entry> list;
  // The count is the file's word: no more entries are read than the endpoint
  // tables hold, so a damaged count cannot exhaust memory.
  const int count = std::min(static_cast<int>(GetPrivateProfileIntA(kSection, countKey, 0, m_strIniPath)),
                             kListedEntries);
  for (int i = 0; i < count; ++i) {
    char key[32], guid[260] = {}, name[260] = {};
    // guidKey and nameKey are printf formats such as "GUID_Rec_%d", and the 32-byte key buffer
    // holds them.
    std::snprintf(key, sizeof key, guidKey, i);
    GetPrivateProfileStringA(kSection, key, "", guid, sizeof guid, m_strIniPath);
    std::snprintf(key, sizeof key, nameKey, i);
    GetPrivateProfileStringA(kSection, key, "", name, sizeof name, m_strIniPath);
    // Missing keys read as empty text, giving GUID_NULL and an empty name. Such an entry still
    // takes its place, so list positions keep matching the INI indexes.
    list.push_back({ParseGuidText(guid), name});
  }
  return list;
}

void CVistaRecordFunc::LoadFromIni() {
  const int record = static_cast<int>(GetPrivateProfileIntA(kSection, "Record", 0, m_strIniPath));
  const int playback = static_cast<int>(GetPrivateProfileIntA(kSection, "Playback", 0, m_strIniPath));
  // Absent keys read as 0, so a fresh INI, or one with both counts at zero or below, counts as
  // having no saved list yet.
  m_bNeedSave = record <= 0 && playback <= 0;
  if (m_bNeedSave) return;
  m_playback = ReadList("Playback", "GUID_PB_%d", "Name_PB_%d");
  m_record = ReadList("Record", "GUID_Rec_%d", "Name_Rec_%d");
}

BOOL CVistaRecordFunc::SetRecordList(const GUID* guids, const CString* names, int count) {
  if (!m_bNeedSave) {
    KvLogLine("not need to save Guid and name for wirting into ini\n");
    return FALSE;
  }
  m_record.clear();
  // Reads count items from both arrays, so each must hold at least that many. A count of zero or
  // less leaves the record list empty.
  for (int i = 0; i < count; ++i) m_record.push_back({guids[i], names[i]});
  return TRUE;
}

BOOL CVistaRecordFunc::SaveRecordToIni() {
  if (!m_bNeedSave) {
    KvLogLine("not need to save to ini\n");
    return FALSE;
  }
  char key[32], value[32];
  // The count is written as decimal text before the entries it describes.
  std::snprintf(value, sizeof value, "%d", static_cast<int>(m_record.size()));
  WritePrivateProfileStringA(kSection, "Record", value, m_strIniPath);
  for (size_t i = 0; i < m_record.size(); ++i) {
    std::snprintf(key, sizeof key, "GUID_Rec_%d", static_cast<int>(i));
    WritePrivateProfileStringA(kSection, key, CTarnelFunc::FormatGuid(m_record[i].guid).c_str(), m_strIniPath);
    std::snprintf(key, sizeof key, "Name_Rec_%d", static_cast<int>(i));
    WritePrivateProfileStringA(kSection, key, m_record[i].name, m_strIniPath);
  }
  return TRUE;
}

BOOL CVistaRecordFunc::FindName(const GUID& endpoint, CString& name) const {
  // Record entries take precedence over playback entries when the same GUID appears in both lists.
  for (const std::vector<Entry>* list : {&m_record, &m_playback}) {
    for (const Entry& e : *list) {
      if (IsEqualGUID(e.guid, endpoint)) {
        name = e.name;
        return TRUE;
      }
    }
  }
  return FALSE;
}
