// The SDK's code for the Windows it runs on: 6 XP, 7 Vista, 20 Windows 7 and
// later (earlier systems have their own codes); several paths switch on it.
#pragma once

namespace kvsdk {

enum OsCode : int { OS_CODE_XP = 6, OS_CODE_VISTA = 7, OS_CODE_LATER = 20 };

int GetOsCode();

}  // namespace kvsdk
