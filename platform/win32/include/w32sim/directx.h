// DirectX on the simulated machine: the version the DxDiag provider reports
// and the system folder's DirectX files with their version resources.
#pragma once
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

}  // namespace w32sim
