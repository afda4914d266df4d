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
// written. The writer starts with "; Kestrel registry 3", writes each key
// line by depth,
//   [3:Orvane]                         the key Orvane at depth 3 below \REGISTRY,
//                                      a child of the last key line at depth 2
// (MACHINE or USER at depth 1), so the file grows with the store however
// deep its keys go, and ends with
//   ; end BYTES CRC                    BYTES before this line, their CRC-32 (hex)
// which a saved file ("3", or "2" from before, whose key lines are whole
// paths) must have as its last line: one cut short or changed at any byte
// is refused whole. "1" files (written by hand) have no end line and load
// as they stand.
//
// Bounds (refused with STATUS_INSUFFICIENT_RESOURCES): 64 MiB and 200,000 keys
// in all; a program (RegistryCallerScope) 16 MiB and 50,000 keys of its own.
// Bytes count names, classes and data plus 96 per key and 48 per value.
// Loading holds a file to the same totals, counted as the store counts
// (each key once, the keys every store has included), so whatever the store
// held loads again whole.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <wdm.h>

namespace ksim {

// The user's hive, below \REGISTRY\USER (HKEY_CURRENT_USER).
inline constexpr char16_t kCurrentUserSid[] = u"S-1-5-21-1004336348-1177238915-682003330-1000";

// While one lives, the registry calls of this thread are a program's (the
// host serving a program): what they store counts against that program's
// bounds, they may not delete the keys the machine protects, and they may
// not make keys directly below \REGISTRY\MACHINE or \REGISTRY\USER.
class RegistryCallerScope {
 public:
  explicit RegistryCallerScope(uint32_t programId);
  ~RegistryCallerScope();
  RegistryCallerScope(const RegistryCallerScope&) = delete;
  RegistryCallerScope& operator=(const RegistryCallerScope&) = delete;

 private:
  bool hadProgram_;
  uint32_t previousId_;
};

// Makes the key if missing and protects it from programs, as the keys the
// machine makes at boot are (ResetRegistry's skeleton); false when it cannot.
bool ProtectRegistryKey(std::u16string_view keyPath);

// Keeps the store in a file of the state folder: loads it now (a missing
// file, or one cut short or damaged, leaves the machine's defaults; a
// damaged one is kept beside as FILE.damaged, or FILE.damaged.N, the first
// N free, never replacing an older one, and `error` says why), then
// writes it whole and atomically once changes settle (a second without
// one, or five after the first unsaved one) until StopKeepingRegistry,
// which writes it a last time. True when the file was loaded.
bool KeepRegistryIn(const std::string& hostPath, std::string* error = nullptr);
// False when the last write failed or nothing was kept.
bool StopKeepingRegistry();
// Waits up to `seconds` (host time) for every change so far to be written;
// false on time-out or when nothing is kept.
bool WaitForRegistrySaved(double seconds);

struct RegistryValue {
  ULONG type = REG_NONE;
  std::vector<uint8_t> data;
};

// An empty machine: \REGISTRY\MACHINE with HARDWARE, SOFTWARE and
// SYSTEM\CurrentControlSet\{Control,Enum,Services}, and \REGISTRY\USER with
// the user's hive; all of them protected.
// Handles open on the old store fail with STATUS_KEY_DELETED from then on.
void ResetRegistry();

// Load replaces the whole store (as ResetRegistry, then the file); on an
// error the store is left as it was and `error` says which line.
bool LoadRegistry(const std::string& hostPath, std::string* error = nullptr);
// Written to a temporary file and renamed over the old one.
bool SaveRegistry(const std::string& hostPath, std::string* error = nullptr);
std::string RegistryToText();
bool RegistryFromText(const std::string& text, std::string* error = nullptr);
// For tests: called by each formatting of the store (a save, RegistryToText)
// once its first key is written, with the store free; null for none.
void SetRegistryFormatHook(std::function<void()> hook);

bool RegistryKeyExists(std::u16string_view keyPath);
// Makes the key and any missing parents (non-volatile).
bool CreateRegistryKey(std::u16string_view keyPath);
// Removes the key with everything below it.
bool DeleteRegistryKey(std::u16string_view keyPath);

// ZwCreateKey that makes every missing key of the path, not only the last
// (as RegCreateKeyEx does): each one as ZwCreateKey would make it, with its
// checks, and the disposition says whether the last one was made. The path
// is walked once, under one hold of the store, however deep it goes; keys
// made before a refusal stay.
NTSTATUS CreateRegistryKeyPath(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                               ULONG createOptions, PULONG disposition);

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
