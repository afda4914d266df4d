// The library's class table (application build): each class it makes, by
// CLSID, with its ProgIDs, description and creation routine.
#pragma once
#include <cstddef>

#include "divo/divo_interfaces.h"

namespace divo {

struct DivoClassEntry {
  const CLSID* Clsid;
  const char* ProgId;
  const char* VersionIndependentProgId;
  const char* Description;
  HRESULT (*Create)(IUnknown** object);
};

// The table's entries; `count` receives their number.
const DivoClassEntry* DivoClassTable(size_t* count);
// Makes the class `clsid` and asks it for `iid`: CLASS_E_CLASSNOTAVAILABLE
// for a class not in the table.
HRESULT DivoCreateInstance(REFCLSID clsid, REFIID iid, void** object);

}  // namespace divo
