// The DxDiag provider object, for the dxdiagn.dll class object.
#pragma once
#include <unknwn.h>

namespace w32::dxdiag {

// A new provider with one reference.
IUnknown* CreateProvider();

}  // namespace w32::dxdiag
