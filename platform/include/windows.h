// The user-mode Windows API, as our programs and libraries include it.
#pragma once
#include "windef.h"
#include "winnt.h"
#include "winbase.h"
#include "winnls.h"
#include "winuser.h"
#include "wingdi.h"
#include "winreg.h"
#include "winver.h"
