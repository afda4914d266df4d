// The simulated machine's registry, as tests and tools reach it: load and
// save the store as a text file, reset it, and read or write values by path
// without handles. Paths are absolute ("\Registry\Machine\..."), any case.
//
// The text file (UTF-8, one item a line):
//   ; Kestrel registry 1              first line, required
//   ; any other line starting with ';' is a comment; blank lines are skipped
//   [\REGISTRY\MACHINE\SOFTWARE\Orvane]          a key (parents made as needed)
//   "Name"=sz:"text"                   REG_SZ (one terminating NUL, none inside)
//   "Path"=expand_sz:"%SystemRoot%\x"  REG_EXPAND_SZ, same shape
//   "List"=multi_sz:"one","two"        REG_MULTI_SZ (each string NUL-ended, then a NUL)
//   "Level"=dword:0000002a             REG_DWORD of exactly 4 bytes
//   "Big"=qword:000000010000002a       REG_QWORD of exactly 8 bytes
//   "Blob"=binary:00 01 ff             REG_BINARY, any length (also none)
//   "Odd"=hex(1):41 00 42              any type (decimal) with any bytes
// Values belong to the key line above them. Inside quotes and key names a
// backtick starts an escape of one UTF-16 code unit as four hex digits
// (`0022 is '"', `0060 is '`'); control characters, quotes, backticks and
// unpaired surrogates are written that way, everything else as UTF-8. The
// writer uses a typed form only when reading it back gives the same bytes,
// else hex(N), so every value survives byte for byte. Volatile keys are not
// written.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wdm.h>

namespace ksim {

struct RegistryValue {
  ULONG type = REG_NONE;
  std::vector<uint8_t> data;
};

// An empty machine: \REGISTRY\MACHINE with HARDWARE, SOFTWARE and
// SYSTEM\CurrentControlSet\{Control,Enum,Services}, and \REGISTRY\USER.
// Handles open on the old store fail with STATUS_KEY_DELETED from then on.
void ResetRegistry();

// Load replaces the whole store (as ResetRegistry, then the file); on an
// error the store is left as it was and `error` says which line.
bool LoadRegistry(const std::string& hostPath, std::string* error = nullptr);
// Written to a temporary file and renamed over the old one.
bool SaveRegistry(const std::string& hostPath, std::string* error = nullptr);
std::string RegistryToText();
bool RegistryFromText(const std::string& text, std::string* error = nullptr);

bool RegistryKeyExists(std::u16string_view keyPath);
// Makes the key and any missing parents (non-volatile).
bool CreateRegistryKey(std::u16string_view keyPath);
// Removes the key with everything below it.
bool DeleteRegistryKey(std::u16string_view keyPath);

// Setters make the key (and its parents) when missing.
bool SetRegistryValue(std::u16string_view keyPath, std::u16string_view name, ULONG type, const void* data,
                      size_t size);
bool SetRegistryDword(std::u16string_view keyPath, std::u16string_view name, uint32_t value);
// Stored with its terminating NUL, as Windows programs store strings.
bool SetRegistryString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text,
                       ULONG type = REG_SZ);
bool DeleteRegistryValue(std::u16string_view keyPath, std::u16string_view name);

std::optional<RegistryValue> GetRegistryValue(std::u16string_view keyPath, std::u16string_view name);
// Only a REG_DWORD of 4 bytes.
std::optional<uint32_t> GetRegistryDword(std::u16string_view keyPath, std::u16string_view name);
// Only REG_SZ / REG_EXPAND_SZ; the text up to the first NUL.
std::optional<std::u16string> GetRegistryString(std::u16string_view keyPath, std::u16string_view name);

// Names as stored: subkeys in enumeration order, values in the order first set.
std::vector<std::u16string> RegistrySubkeyNames(std::u16string_view keyPath);
std::vector<std::u16string> RegistryValueNames(std::u16string_view keyPath);

}  // namespace ksim
