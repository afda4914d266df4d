// The status panel's two lists: the eight DSP modes whose names it shows
// while they are available and on, and the four application modes.
#pragma once
#include <afxwin.h>

class CDSPMode : public CObject {
  DECLARE_DYNAMIC(CDSPMode)

 public:
  CDSPMode(int id, const char* name) : m_nId(id), m_strName(name) {}

  int m_nId;
  int m_bAvailable = 0;
  int m_bOn = 0;
  CString m_strName;
};

class CAppMode : public CObject {
  DECLARE_DYNAMIC(CAppMode)

 public:
  CAppMode(int id, const CString& name, int enabled, int x, int y)
      : m_nId(id), m_strName(name), m_bEnabled(enabled), m_rcText(x, y, x, y) {}

  int m_nId;
  CString m_strName;
  int m_bEnabled;
  int m_bSelected = 0;
  // The entry's position twice until a paint measures the text.
  CRect m_rcText;
};
