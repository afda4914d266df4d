// INI settings import: at every start of the adapter device the driver may
// copy factory settings into its "Settings" from the plain file
// "\SystemRoot\Kestrel.ini" or from the INI text embedded, scrambled, in
// "\SystemRoot\system32\Kestrel.dll" -- whichever carries the higher version,
// and only when that version is newer than the stored "IniVersion". The
// section imported is the one the "KELVRA" section maps the device's hardware
// ids to.
#pragma once
#include <wdm.h>

#include "driver/core/adapter_extension.h"

// The one-byte key the INI text inside Kestrel.dll is scrambled with (each
// byte of the block XOR the key). The tool that embeds the text must use the
// same key; the build sets it with -DKESTREL_INI_CONTAINER_KEY=0x.. .
#ifndef INI_CONTAINER_KEY
#define INI_CONTAINER_KEY 0x5C
#endif

// The embedded block: the marker, a 10-byte length field (decimal, or
// hexadecimal after "0x"), 2 further bytes, then the INI text.
#define INI_CONTAINER_MARKER "IniLength="
#define INI_CONTAINER_MARKER_SIZE 10
#define INI_CONTAINER_LENGTH_SIZE 10
#define INI_CONTAINER_HEADER_SIZE 22

#define INI_PLAIN_FILE_PATH u"\\SystemRoot\\Kestrel.ini"
#define INI_EMBEDDED_FILE_PATH u"\\SystemRoot\\system32\\Kestrel.dll"

// Lines are handed out in pieces of at most this many bytes (plus CR LF).
#define INI_MAX_LINE 4096
// Numeric data of one setting.
#define INI_MAX_NUMERIC_DATA 1024

// Every failure just ends the import; start-device goes on.
void ImportIniSettings(PDEVICE_OBJECT DeviceObject, const HardwareIds* Ids);
