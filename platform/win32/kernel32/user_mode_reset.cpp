// Puts the user-mode world's settings back to the machine's defaults.
#include <w32sim/entry_tables.h>
#include <w32sim/machine.h>

#include "kernel32/user_mode_reset.h"

void w32sim::ResetUserMode() {
  w32::detail::ResetSystemInfo();
  w32::detail::ResetEnvironment();
  SetAnsiCodePage(1252);
  SetTickCountOffset(0);
  RestoreEntries();  // no detour outlives its process
}
