// CEqData: one user equalizer preset (a name and ten band values), and the
// two operations the equalizer page uses on its ordered preset list.
#pragma once
#include <afxcoll.h>
#include <afxtempl.h>

class CEqData {
 public:
  CEqData() = default;
  virtual ~CEqData() = default;
  CString m_strName;
  int m_nBands[10] = {};
};

using CEqDataList = CTypedPtrArray<CPtrArray, CEqData*>;

// The first preset named `name` regardless of case, or -1.
int FindEqData(CEqDataList* list, const CString& name);
// Removes and deletes the first such preset.
BOOL RemoveEqData(CEqDataList* list, const CString& name);
