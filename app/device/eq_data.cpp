// Preset lookup by name, compared without regard to case.
#include "app/device/eq_data.h"

int FindEqData(CEqDataList* list, const CString& name) {
  if (list == nullptr || name.IsEmpty()) return -1;
  for (INT_PTR i = 0; i < list->GetSize(); ++i) {
    CEqData* data = list->GetAt(i);
    if (data != nullptr && data->m_strName.CompareNoCase(name) == 0) return static_cast<int>(i);
  }
  return -1;
}

BOOL RemoveEqData(CEqDataList* list, const CString& name) {
  const int index = FindEqData(list, name);
  if (index < 0) return FALSE;
  CEqData* data = list->GetAt(index);
  list->RemoveAt(index);
  delete data;
  return TRUE;
}
