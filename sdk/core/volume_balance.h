// Volume and balance of a two-channel mixer control (balance 0-100, 50 the
// centre; -1 for a one-channel control), and the 0-25 scale of the
// per-source volumes.
#pragma once
#include <windows.h>

namespace kvsdk {

void BalanceToChannels(DWORD volume, int balance, DWORD* left, DWORD* right);
void ChannelsToBalance(DWORD left, DWORD right, DWORD* volume, int* balance);

DWORD ScaleToLevel(int value);  // 0-25 -> device level
int LevelToScale(DWORD level);  // device level -> 0-25, rounded to nearest

}  // namespace kvsdk
