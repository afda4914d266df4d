// The simulated machine's files: the host folder its NT paths live in, and
// direct access to files by NT path for tests and tools.
//
// Mapping (names are matched without regard to case; new entries keep the
// case they are first created with):
//   \SystemRoot\...                    <state folder>/SystemRoot/...
//   \DosDevices\C:\..., \??\C:\...,
//   \GLOBAL??\C:\...                   <state folder>/C/...
// Refused: relative or non-'\' paths (STATUS_OBJECT_PATH_SYNTAX_BAD); empty,
// ".", ".." or all-dot components, NUL, control characters and any of
// " * / : < > ? | (STATUS_OBJECT_NAME_INVALID); other drives and devices
// (STATUS_OBJECT_NAME_NOT_FOUND / STATUS_OBJECT_PATH_NOT_FOUND, as for
// names that do not exist); links, devices, pipes and sockets found on the
// host (STATUS_ACCESS_DENIED). Nothing outside the state folder is ever
// reached: every component is opened relative to its directory, links not
// followed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <wdm.h>

namespace ksim {

// Until a folder is set: a new <system temp dir>/kestrel-state-<process id>-XXXXXX,
// made on first use. Temp-dir folders the process made (this one and those
// of UseTemporaryStateFolder) are removed when it exits normally. The folder
// must be there already (it is never made here); false when it is not a folder.
bool SetStateFolder(const std::string& hostPath, std::string* error = nullptr);
std::string StateFolder();

// A new empty folder under the system temp dir, set as the state folder.
std::string UseTemporaryStateFolder();
// Removes the folder UseTemporaryStateFolder made last, with everything in
// it; if the state folder was it or inside it, goes back to the default.
// False if there is none.
bool RemoveTemporaryStateFolder();

// The host path an NT path leads to, by the rules of ZwCreateFile; the last
// component need not exist (its directory must).
NTSTATUS NtPathToHostPath(std::u16string_view ntPath, std::string* hostPath);

// Writes a whole file, making missing directories on the way.
NTSTATUS WriteStateFile(std::u16string_view ntPath, const void* data, size_t size);
NTSTATUS ReadStateFile(std::u16string_view ntPath, std::vector<uint8_t>* data);
// True when a file or a directory is there.
bool StateFileExists(std::u16string_view ntPath);
// Makes a directory and its missing parents.
NTSTATUS CreateStateDirectory(std::u16string_view ntPath);

// File objects made by ZwCreateFile and not yet closed.
size_t OpenFileObjectCount();

// Write faults: the next `count` ZwWriteFile calls that reach a writable
// file fail with `status`, writing nothing (a full or failing disk).
// ClearWriteFaults ends them early.
void FailNextWrites(size_t count, NTSTATUS status = STATUS_DISK_FULL);
void ClearWriteFaults();

}  // namespace ksim
