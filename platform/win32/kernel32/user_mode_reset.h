// kernel32's settings that a machine's reset puts back to its defaults.
#pragma once

namespace w32::detail {

// The reported Windows version, processors and DirectX level.
void ResetSystemInfo();
// The process's environment block.
void ResetEnvironment();

}  // namespace w32::detail
