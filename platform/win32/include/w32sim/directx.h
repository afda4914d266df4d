// DirectX on the simulated machine: the version the DxDiag provider reports,
// the system folder's DirectX files with their version resources, and the
// level DirectDraw's objects answer for.
#pragma once
#include <w32sim/modules.h>

#include <optional>

namespace w32sim {

struct DirectXVersion {
  unsigned major = 9, minor = 0;
  char letter = 'c';  // 0: none; DxDiag then reports " "
};

// What DxDiag's "DxDiag_SystemInfo" reports (9.0c, as Windows 7 does, by
// default and after ResetUserMode); nullopt: its version properties are missing.
void SetDxDiagDirectXVersion(std::optional<DirectXVersion> version);
std::optional<DirectXVersion> DxDiagDirectXVersion();

// The system folder's DirectX files back to Windows 7's (a test that
// re-registers them restores them with this).
void RegisterDirectXFiles();

// The DirectX level DirectDraw answers for (9.0c by default and after
// ResetUserMode): no DirectDraw object below 1.0; IDirectDraw2 from 2.0,
// IDirectDrawSurface3 on the primary surface from 5.0, IDirectDrawSurface4
// from 6.0.
void SetDirectXLevel(DirectXVersion level);
DirectXVersion DirectXLevel();
// ddraw.dll in the system folder with `version` (none: its version resource
// cannot be read); it exports DirectDrawCreateEx when the level set now is
// 7.0 or more.
void RegisterDirectDrawModule(std::optional<FileVersion> version);

}  // namespace w32sim
