// CVistaRecordFunc: the GUIDs and names of the device's record endpoints as
// the application first saw them, kept in the settings INI's [vista-device]
// so the mixer page keeps showing those names.
#pragma once
#include <afx.h>
#include <windows.h>

#include <string>
#include <vector>

class CVistaRecordFunc {
 public:
  CVistaRecordFunc() = default;
  virtual ~CVistaRecordFunc() = default;

  void SetIniPath(const CString& path) { m_strIniPath = path; }
  void LoadFromIni();
  BOOL SetRecordList(const GUID* guids, const CString* names, int count);
  BOOL SaveRecordToIni();
  BOOL FindName(const GUID& endpoint, CString& name) const;
  BOOL NeedSave() const { return m_bNeedSave; }

 private:
  struct Entry {
    GUID guid;
    CString name;
  };
  std::vector<Entry> ReadList(const char* countKey, const char* guidKey, const char* nameKey) const;

  CString m_strIniPath;
  BOOL m_bNeedSave = FALSE;
  std::vector<Entry> m_record;
  std::vector<Entry> m_playback;
};
