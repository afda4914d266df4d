// Controls of the user-mode world of the simulated machine, for tests and
// tools: which Windows it reports, its names and folders, the identity of the
// process, and counts for leak checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace w32sim {

enum class WindowsVersion { XP, Vista, Seven, Eight };

// GetVersion(Ex) reports it, and the kernel's WDM version follows it
// (Windows 7 by default).
void SetWindowsVersion(WindowsVersion version);
WindowsVersion CurrentWindowsVersion();

// The ANSI code page CP_ACP stands for (1252 by default; 65001 is UTF-8).
void SetAnsiCodePage(uint32_t codePage);

// GetComputerName's answer ("KESTREL-PC" by default).
void SetComputerName(const std::string& name);

// GetSystemDefaultLCID's answer (English, United States, by default).
void SetSystemDefaultLcid(uint32_t lcid);

// GetTickCount counts from boot plus this offset, so a test can start it
// just before its 32-bit wrap.
void SetTickCountOffset(uint64_t milliseconds);

// The process id GetCurrentProcessId reports for this process.
void SetProcessId(uint32_t id);

// How this process reaches the machine's drivers (CreateFile on device
// paths): in this process (the default), or in `kestrel-host` at a socket.
// False when the host cannot be reached. Either closes the current link,
// which ends this process's part of the machine (its device files close).
bool UseHostMachine(const std::string& socketPath);
// How the host answered the last UseHostMachine: 0 when it took this process,
// else its refusal (STATUS_INSUFFICIENT_RESOURCES: it serves all the programs
// it can) or STATUS_PIPE_BROKEN when nobody answered.
uint32_t HostMachineStatus();
void UseInProcessMachine();
// Returns once the driver signals the host wrote for this process before the
// call (sets and resets of its events) have reached their events here.
void SettleDriverSignals();
// Told (outside any lock) when this process starts using kestrel-host at a
// socket, or stops (empty); the window station (user32) follows the machine.
void SetHostMachineObserver(void (*observer)(const std::string& socketPath));

// The machine in this process serves kestrel-host's programs: their render
// streams (a program's DirectSound mix) join this process's audio engine and
// its capture engine records for them. Without it they are refused and such
// a program's DirectSound can neither play nor record.
void ServeProgramAudio();

// The process environment back to the machine's defaults (SystemRoot, windir,
// TEMP, TMP, APPDATA, USERPROFILE, ...), the version and names back to theirs.
void ResetUserMode();

// Handles of the user-mode table not yet closed, and named objects alive.
size_t OpenUserHandleCount();
size_t NamedObjectCount();
// Blocks of GlobalAlloc/LocalAlloc not yet freed.
size_t LiveGlobalBlocks();

}  // namespace w32sim
