// The station's atom table: registered window messages and class names get
// their numbers here (0xC000 to 0xFFFF), the same for a name in any case and
// in every process.
#pragma once
#include <windows.h>

#include <string>

namespace w32::user {

// 0 when the table is full (ERROR_NOT_ENOUGH_MEMORY) or the name is empty or too long (ERROR_INVALID_PARAMETER).
ATOM AddUserAtom(const std::string& name);
// The name of an atom, or empty.
std::string UserAtomName(ATOM atom);

}  // namespace w32::user
