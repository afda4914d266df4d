// The kernel's driver interface: everything a WDM driver calls in ntoskrnl.
#pragma once
#include "ntdef.h"
#include "kernel/ke_base.h"
#include "kernel/ke_sync.h"
#include "kernel/rtl.h"
#include "kernel/zw.h"
#include "kernel/io.h"
#include "kernel/ps.h"
