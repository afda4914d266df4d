// The INI reader behind ImportIniSettings: byte-at-a-time reads of the plain
// file or of the scrambled text in the driver's DLL, sections and settings as
// the reader's grammar takes them, and the registry writes.
#include "driver/core/ini_import.h"

#include "driver/core/registry_settings.h"

namespace {

constexpr ULONG kReaderTag = 'INIP';  // "PINI"
constexpr ULONG kLineTag = 'INI ';    // " INI"
constexpr ULONG kSectionNameMax = 63;
constexpr ULONG kHeaderLineMax = 127;
constexpr ULONG kSubkeyMax = 79;
// A long line comes in pieces of 4096 bytes: with its CR LF a piece fills the
// 4098-byte buffer exactly (one byte more would run past it).
constexpr ULONG kLineBufferSize = INI_MAX_LINE + 2;
constexpr ULONG kDataBufferSize = INI_MAX_NUMERIC_DATA + 2 * INI_MAX_LINE;
constexpr ULONG kNoEnd = 0xFFFFFFFF;

struct IniReader {
  HANDLE File;
  IO_STATUS_BLOCK Io;
  PUCHAR Line;  // kLineBufferSize bytes, paged
  CHAR Section[kSectionNameMax + 1];
  PDEVICE_OBJECT Device;
  ULONG Offset;
  ULONG Start;
  ULONG End;
  BOOLEAN PlainFile;
  // A line read by one import step and left over for the next.
  BOOLEAN HaveLeftover;
  LONG LeftoverLength;
};

struct Setting {
  WCHAR Name[INI_MAX_LINE + 1];  // as long as a line piece: the registry decides what it takes
  PUCHAR Data;  // kDataBufferSize bytes, paged
  ULONG Size;
  ULONG Type;
  ULONG FirstValue;  // the line's first number token (0 when it starts with text)
};

bool IsBlank(UCHAR c) { return c == ' ' || c == '\t'; }
bool IsDigit(UCHAR c) { return c >= '0' && c <= '9'; }
int HexValue(UCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
UCHAR Upper(UCHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<UCHAR>(c - 'a' + 'A') : c; }

// A number token: "0x"/"0X" and hexadecimal digits, else decimal digits
// (32-bit, wrapping). *valid is false when a character does not belong.
ULONG ReadNumber(const UCHAR* text, ULONG length, bool* valid) {
  ULONG value = 0;
  *valid = true;
  if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (length == 2) *valid = false;
    for (ULONG i = 2; i < length; ++i) {
      int digit = HexValue(text[i]);
      if (digit < 0) {
        *valid = false;
        break;
      }
      value = value * 16 + static_cast<ULONG>(digit);
    }
    return value;
  }
  if (length == 0 || !IsDigit(text[0])) {
    *valid = false;
    return 0;
  }
  for (ULONG i = 0; i < length; ++i) {
    if (!IsDigit(text[i])) {
      *valid = false;
      break;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// ---- Sources ----------------------------------------------------------------------

NTSTATUS OpenFile(IniReader* reader, PCWSTR path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  return ZwCreateFile(&reader->File, GENERIC_READ, &attributes, &reader->Io, nullptr, FILE_ATTRIBUTE_NORMAL,
                      FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

void CloseSource(IniReader* reader) {
  if (reader->File != nullptr) ZwClose(reader->File);
  reader->File = nullptr;
  reader->HaveLeftover = FALSE;
}

// Reads `length` bytes at `offset`; false for a failing or short read.
bool ReadAt(IniReader* reader, ULONG offset, PVOID buffer, ULONG length) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  NTSTATUS status = ZwReadFile(reader->File, nullptr, nullptr, nullptr, &reader->Io, buffer, length, &at, nullptr);
  return NT_SUCCESS(status) && reader->Io.Information == length;
}

// Finds the embedded block: the scrambled marker at some offset k, the text's
// length in the 10 bytes after it, the text from k + 22.
bool LocateEmbeddedText(IniReader* reader) {
  UCHAR marker[INI_CONTAINER_MARKER_SIZE];
  for (ULONG i = 0; i < INI_CONTAINER_MARKER_SIZE; ++i) {
    marker[i] = static_cast<UCHAR>(INI_CONTAINER_MARKER[i] ^ INI_CONTAINER_KEY);
  }
  UCHAR window[INI_CONTAINER_MARKER_SIZE];
  for (ULONG k = 0; k < kNoEnd - INI_CONTAINER_HEADER_SIZE; ++k) {
    if (!ReadAt(reader, k, window, sizeof(window))) return false;
    if (!RtlEqualMemory(window, marker, sizeof(marker))) continue;
    UCHAR field[INI_CONTAINER_LENGTH_SIZE];
    if (!ReadAt(reader, k + INI_CONTAINER_MARKER_SIZE, field, sizeof(field))) return false;
    ULONG digits = 0;
    for (ULONG i = 0; i < sizeof(field); ++i) field[i] ^= INI_CONTAINER_KEY;
    // The number ends at the first character that does not belong to it.
    bool hex = field[0] == '0' && (field[1] == 'x' || field[1] == 'X');
    digits = hex ? 2 : 0;
    while (digits < sizeof(field) && (hex ? HexValue(field[digits]) >= 0 : IsDigit(field[digits]))) ++digits;
    bool valid;
    ULONG length = ReadNumber(field, digits, &valid);
    if (!valid) length = 0;
    reader->Start = k + INI_CONTAINER_HEADER_SIZE;
    reader->End = length > kNoEnd - reader->Start ? kNoEnd : reader->Start + length;
    return true;
  }
  return false;
}

bool OpenSource(IniReader* reader, bool plain) {
  CloseSource(reader);
  reader->PlainFile = plain ? TRUE : FALSE;
  if (!NT_SUCCESS(OpenFile(reader, plain ? INI_PLAIN_FILE_PATH : INI_EMBEDDED_FILE_PATH))) {
    reader->File = nullptr;
    return false;
  }
  if (plain) {
    reader->Start = 0;
    reader->End = kNoEnd;
  } else if (!LocateEmbeddedText(reader)) {
    CloseSource(reader);
    return false;
  }
  reader->Offset = reader->Start;
  return true;
}

// ---- Lines -------------------------------------------------------------------------

// The next line into reader->Line followed by CR LF; the bytes before the CR,
// or -1 when nothing is left.
LONG ReadLine(IniReader* reader) {
  if (reader->HaveLeftover) {
    reader->HaveLeftover = FALSE;
    return reader->LeftoverLength;
  }
  ULONG n = 0;
  bool endedByCr = false;
  while (reader->Offset < reader->End && n < INI_MAX_LINE) {
    UCHAR byte;
    if (!ReadAt(reader, reader->Offset, &byte, 1)) return -1;  // the end of a plain file
    if (!reader->PlainFile) byte ^= INI_CONTAINER_KEY;
    if (byte == '\r') {
      reader->Offset = reader->Offset + 2 > reader->Offset ? reader->Offset + 2 : kNoEnd;  // CR and its LF
      endedByCr = true;
      break;
    }
    reader->Line[n++] = byte;
    ++reader->Offset;
  }
  if (n == 0 && !endedByCr) return -1;
  reader->Line[n] = '\r';
  reader->Line[n + 1] = '\n';
  return static_cast<LONG>(n);
}

void KeepLeftover(IniReader* reader, LONG length) {
  if (length < 0) return;
  reader->HaveLeftover = TRUE;
  reader->LeftoverLength = length;
}

bool StartsWith(const UCHAR* line, LONG length, const char* prefix) {
  LONG n = static_cast<LONG>(strlen(prefix));
  return length >= n && RtlEqualMemory(line, prefix, static_cast<SIZE_T>(n));
}

bool FindSection(IniReader* reader, const char* name) {
  CHAR header[kSectionNameMax + 3];
  const SIZE_T nameLength = strlen(name);
  if (nameLength > kSectionNameMax) return false;
  header[0] = '[';
  RtlCopyMemory(header + 1, name, nameLength);
  header[nameLength + 1] = ']';
  header[nameLength + 2] = 0;
  for (;;) {
    LONG length = ReadLine(reader);
    if (length < 0) return false;
    if (reader->Line[0] == '[' && StartsWith(reader->Line, length, header)) return true;
  }
}

// ---- Settings ----------------------------------------------------------------------

// A setting line: name, "=", one or more value tokens; false for anything
// else (empty and comment lines, no value, bad numbers, too much data).
bool ParseSetting(const UCHAR* line, LONG length, Setting* setting) {
  LONG i = 0;
  while (i < length && IsBlank(line[i])) ++i;
  if (i == length || line[i] == ';') return false;
  LONG nameStart = i;
  while (i < length && line[i] != '\t' && line[i] != ' ' && line[i] != '=') ++i;
  LONG nameLength = i - nameStart;
  if (nameLength == 0 || nameLength > static_cast<LONG>(INI_MAX_LINE)) return false;
  for (LONG k = 0; k < nameLength; ++k) setting->Name[k] = static_cast<WCHAR>(line[nameStart + k]);
  setting->Name[nameLength] = 0;
  while (i < length && IsBlank(line[i])) ++i;
  if (i == length || line[i] != '=') return false;
  ++i;

  ULONG size = 0;
  ULONG numericSize = 0;
  ULONG type = REG_NONE;
  bool haveText = false;
  setting->FirstValue = 0;
  for (;;) {
    while (i < length && (IsBlank(line[i]) || line[i] == ',')) ++i;
    if (i == length || line[i] == ';') break;
    LONG tokenStart = i;
    while (i < length && line[i] != '\t' && line[i] != ' ' && line[i] != ';' && line[i] != ',') ++i;
    const UCHAR* token = line + tokenStart;
    ULONG tokenLength = static_cast<ULONG>(i - tokenStart);
    bool valid = true;
    if (tokenLength == 4 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
      ULONG value = ReadNumber(token, tokenLength, &valid);
      if (!valid || numericSize + 1 > INI_MAX_NUMERIC_DATA) return false;
      if (size == 0) setting->FirstValue = value;
      setting->Data[size++] = static_cast<UCHAR>(value);
      numericSize += 1;
      type = REG_BINARY;
    } else if (IsDigit(token[0])) {
      ULONG value = ReadNumber(token, tokenLength, &valid);
      if (!valid || numericSize + 4 > INI_MAX_NUMERIC_DATA) return false;
      if (size == 0) setting->FirstValue = value;
      for (int b = 0; b < 4; ++b) setting->Data[size++] = static_cast<UCHAR>(value >> (8 * b));
      numericSize += 4;
      type = REG_BINARY;
    } else {
      if (haveText) return false;  // one text token per line
      haveText = true;
      for (ULONG k = 0; k < tokenLength; ++k) {
        setting->Data[size++] = token[k];
        setting->Data[size++] = 0;
      }
      type = REG_SZ;
    }
  }
  if (type == REG_NONE) return false;
  setting->Size = size;
  setting->Type = type;
  return true;
}

// The first value of the first setting line after the "VERSION" header.
ULONG ReadVersion(IniReader* reader, Setting* setting) {
  if (!FindSection(reader, "VERSION")) return 0;
  for (;;) {
    LONG length = ReadLine(reader);
    if (length < 0 || reader->Line[0] == '[') return 0;
    if (ParseSetting(reader->Line, length, setting)) return setting->FirstValue;
  }
}

// "PCI\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx", lowercase hexadecimal.
void HardwareKey(const HardwareIds* ids, CHAR key[40]) {
  static const char kDigits[] = "0123456789abcdef";
  const char* kTemplate = "PCI\\VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx";
  RtlCopyMemory(key, kTemplate, strlen(kTemplate) + 1);
  for (int i = 0; i < 4; ++i) key[8 + i] = kDigits[(ids->VendorId >> (12 - 4 * i)) & 0xF];
  for (int i = 0; i < 4; ++i) key[17 + i] = kDigits[(ids->DeviceId >> (12 - 4 * i)) & 0xF];
  for (int i = 0; i < 8; ++i) key[29 + i] = kDigits[(ids->SubsystemId >> (28 - 4 * i)) & 0xF];
}

// Finds the device's line in "KELVRA" and keeps the section name it maps to;
// the source stays open after that line.
bool LookupSection(IniReader* reader, const HardwareIds* ids) {
  CHAR key[40];
  HardwareKey(ids, key);
  const LONG keyLength = static_cast<LONG>(strlen(key));
  if (FindSection(reader, "KELVRA")) {
    for (;;) {
      LONG length = ReadLine(reader);
      if (length < 0 || reader->Line[0] == '[') break;
      if (length < keyLength) continue;
      bool match = true;
      for (LONG i = 0; i < keyLength && match; ++i) match = Upper(reader->Line[i]) == Upper(key[i]);
      if (!match) continue;
      LONG i = keyLength;
      while (i < length && IsBlank(reader->Line[i])) ++i;
      ++i;  // the "="
      while (i < length && IsBlank(reader->Line[i])) ++i;
      ULONG n = 0;
      bool tooLong = false;
      while (i < length && !IsBlank(reader->Line[i]) && reader->Line[i] != ';') {
        if (n == kSectionNameMax) {
          tooLong = true;  // longer than any section name can be
          break;
        }
        reader->Section[n++] = static_cast<CHAR>(reader->Line[i++]);
      }
      reader->Section[n] = 0;
      if (tooLong) break;
      return true;  // an empty name too: only "[]" headers match it
    }
  }
  CloseSource(reader);
  return false;
}

// One import step: the next header of the mapped section, then its settings.
bool ImportSection(IniReader* reader, Setting* setting) {
  CHAR prefix[kSectionNameMax + 2];
  const SIZE_T nameLength = strlen(reader->Section);
  prefix[0] = '[';
  RtlCopyMemory(prefix + 1, reader->Section, nameLength + 1);
  WCHAR subkey[kSubkeyMax + 1];
  bool haveSubkey = false;
  for (;;) {
    LONG length = ReadLine(reader);
    if (length < 0) return false;
    if (length > static_cast<LONG>(kHeaderLineMax) || !StartsWith(reader->Line, length, prefix)) continue;
    LONG at = static_cast<LONG>(nameLength) + 1;
    if (at < length && reader->Line[at] == ']') {
      haveSubkey = false;
      break;
    }
    if (at < length && reader->Line[at] == ':') {
      LONG end = at + 1;
      while (end < length && reader->Line[end] != ']') ++end;
      LONG subkeyLength = end - (at + 1);
      if (end == length || subkeyLength == 0 || subkeyLength > static_cast<LONG>(kSubkeyMax)) continue;
      for (LONG k = 0; k < subkeyLength; ++k) subkey[k] = static_cast<WCHAR>(reader->Line[at + 1 + k]);
      subkey[subkeyLength] = 0;
      haveSubkey = true;
      break;
    }
  }
  for (;;) {
    LONG length = ReadLine(reader);
    if (length < 0) return true;
    if (reader->Line[0] == '[') {
      KeepLeftover(reader, length);
      return true;
    }
    if (!ParseSetting(reader->Line, length, setting)) {
      // The section's settings end here; the next line is left for the next step.
      KeepLeftover(reader, ReadLine(reader));
      return true;
    }
    RegistryValue(reader->Device, REGISTRY_OPERATION_WRITE, haveSubkey ? subkey : nullptr, setting->Name,
                  setting->Type, setting->Data, setting->Size);
  }
}

}  // namespace

void ImportIniSettings(PDEVICE_OBJECT DeviceObject, const HardwareIds* Ids) {
  PAGED_CODE();
  if (Ids == nullptr) return;
  auto* reader = static_cast<IniReader*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IniReader), kReaderTag));
  if (reader == nullptr) return;
  RtlZeroMemory(reader, sizeof(*reader));
  reader->Device = DeviceObject;
  reader->Line = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, kLineBufferSize, kLineTag));
  Setting* setting = static_cast<Setting*>(ExAllocatePoolWithTag(PagedPool, sizeof(Setting), kLineTag));
  PUCHAR data = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, kDataBufferSize, kLineTag));
  if (reader->Line != nullptr && setting != nullptr && data != nullptr) {
    setting->Data = data;
    ULONG plainVersion = 0;
    ULONG embeddedVersion = 0;
    if (OpenSource(reader, true)) plainVersion = ReadVersion(reader, setting);
    const bool embedded = OpenSource(reader, false);
    if (embedded) embeddedVersion = ReadVersion(reader, setting);
    CloseSource(reader);
    const bool useEmbedded = embedded && plainVersion < embeddedVersion;
    const ULONG version = useEmbedded ? embeddedVersion : plainVersion;

    ULONG stored = 0;
    RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_READ, &stored, sizeof(stored), u"IniVersion");
    if (stored < version && OpenSource(reader, !useEmbedded) && LookupSection(reader, Ids)) {
      while (ImportSection(reader, setting)) {
      }
      ULONG imported = version;
      RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_WRITE, &imported, sizeof(imported), u"IniVersion");
    }
    CloseSource(reader);
  }
  if (data != nullptr) ExFreePoolWithTag(data, kLineTag);
  if (setting != nullptr) ExFreePoolWithTag(setting, kLineTag);
  if (reader->Line != nullptr) ExFreePoolWithTag(reader->Line, kLineTag);
  ExFreePoolWithTag(reader, kReaderTag);
}
