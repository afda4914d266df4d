// The per-device list of voice-chat programs the hook library reads: REG_SZ
// values "VOIPList<n>" (full executable paths) under HKCU
// "Software\DurerUZ\VoiceEX\<hardware id>". Without a readable hardware id
// there is no key: reads give nothing, writes write nothing.
#pragma once
#include <afx.h>
#include <afxcoll.h>

// "Software\DurerUZ\VoiceEX\" + the device's hardware id; empty when the id
// cannot be read.
CString GetVoiceExKeyPath();
// Appends every "VOIPList" value's data in the key's order.
void LoadVoipAppList(CStringArray& paths);
// Writes VOIPList<n> = path, creating the key when needed.
BOOL SetVoipAppListValue(int n, const CString& path);
// The lowest n >= 1 with no VOIPList<n> value (any case) in the key.
int FirstFreeVoipListNumber();
// Deletes every "VOIPList" value and writes VOIPList1..N from `paths`.
void SaveVoipAppList(const CStringArray* paths);
// Deletes the device's key (never the parent); TRUE when it went.
BOOL DeleteVoipAppListKey();
// The file name of an executable path without ".exe" (C:\Apps\Tool.exe: Tool).
BOOL ParseShortName(const CString& path, CString& shortName);
