// user32.dll in the module table: loaded into the process with its first
// USER call, so it hears of every thread that ends.
#pragma once

namespace w32::user {

void LoadUser32();

}  // namespace w32::user
