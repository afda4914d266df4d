// Registers the maker's outside libraries (fakes of ours) in the machine's
// module table, in the folder of the running program, as an installer would.
#pragma once

namespace outside {

// "ZEVR.dll" and "flac.dll" beside the main module. Idempotent.
void RegisterOutsideModules();

// "flac.dll" with only these of its three functions (the others missing),
// for the binding's error path; RegisterOutsideModules puts all back.
void RegisterPartialFlac(bool init, bool stream, bool exit);

}  // namespace outside
