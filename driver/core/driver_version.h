// The driver's version: what it answers for its version text, and the
// DriverVer of its installation package.
#pragma once

#define KESTREL_DRIVER_VERSION_TEXT "8.0.8.2159"
