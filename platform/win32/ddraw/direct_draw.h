// The DirectDraw object and its primary surface, answering as the machine's
// DirectX level says: the interfaces a version probe asks for exist from the
// level that brought them.
#pragma once
#include <ddraw.h>

namespace w32::ddraw {

HRESULT WINAPI DirectDrawCreate(GUID* driver, LPDIRECTDRAW* object, IUnknown* outer);
HRESULT WINAPI DirectDrawCreateEx(GUID* driver, LPVOID* object, REFIID iid, IUnknown* outer);

}  // namespace w32::ddraw
