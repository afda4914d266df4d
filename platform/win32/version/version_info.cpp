// Version resources: each module's FileVersion laid out in one block, which
// VerQueryValue answers from by pointers into it.
//
// Block layout (ours, read only through VerQueryValue): a 4-byte magic and
// size, the VS_FIXEDFILEINFO, the translation pair, then the strings as
// "name\0value\0" pairs ending with an empty name.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/module_table.h"

namespace {

constexpr DWORD kBlockMagic = 0x4B565652;  // "RVVK"
constexpr DWORD kTranslation = 0x04B00409;  // US English, Unicode code page
constexpr size_t kFixedOffset = 8;
constexpr size_t kTranslationOffset = kFixedOffset + sizeof(VS_FIXEDFILEINFO);
constexpr size_t kStringsOffset = kTranslationOffset + sizeof(DWORD);

std::vector<uint8_t> BuildBlock(const w32sim::FileVersion& version) {
  VS_FIXEDFILEINFO fixed = {};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = (static_cast<DWORD>(version.major) << 16) | version.minor;
  fixed.dwFileVersionLS = (static_cast<DWORD>(version.build) << 16) | version.revision;
  fixed.dwProductVersionMS = fixed.dwFileVersionMS;
  fixed.dwProductVersionLS = fixed.dwFileVersionLS;
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = version.isDll ? VFT_DLL : VFT_APP;
  std::vector<uint8_t> block(kStringsOffset);
  std::memcpy(block.data() + kFixedOffset, &fixed, sizeof fixed);
  std::memcpy(block.data() + kTranslationOffset, &kTranslation, sizeof kTranslation);
  for (const auto& [name, value] : version.strings) {
    block.insert(block.end(), name.begin(), name.end());
    block.push_back(0);
    block.insert(block.end(), value.begin(), value.end());
    block.push_back(0);
  }
  block.push_back(0);
  DWORD size = static_cast<DWORD>(block.size());
  std::memcpy(block.data(), &kBlockMagic, 4);
  std::memcpy(block.data() + 4, &size, 4);
  return block;
}

bool BlockOf(LPCSTR fileName, std::vector<uint8_t>* block) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (auto version = w32::detail::ModuleVersion(fileName)) {
    *block = BuildBlock(*version);
    return true;
  }
  // A plain file of the machine has no version resource; a missing one is not found.
  SetLastError(GetFileAttributesA(fileName) == INVALID_FILE_ATTRIBUTES ? ERROR_FILE_NOT_FOUND
                                                                        : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return false;
}

bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  std::vector<uint8_t> block;
  return BlockOf(fileName, &block) ? static_cast<DWORD>(block.size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  std::vector<uint8_t> block;
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!BlockOf(fileName, &block)) return FALSE;
  if (length < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  DWORD magic = 0, size = 0;
  if (bytes == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) return FALSE;
  std::memcpy(&magic, bytes, 4);
  std::memcpy(&size, bytes + 4, 4);
  if (magic != kBlockMagic || size < kStringsOffset + 1) return FALSE;
  auto* base = const_cast<uint8_t*>(bytes);
  if (std::strcmp(subBlock, "\\") == 0 || std::strcmp(subBlock, "") == 0) {
    *buffer = base + kFixedOffset;
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (SameText(subBlock, "\\VarFileInfo\\Translation")) {
    *buffer = base + kTranslationOffset;
    *length = sizeof(DWORD);
    return TRUE;
  }
  constexpr char kStrings[] = "\\StringFileInfo\\040904B0\\";
  if (std::strlen(subBlock) <= sizeof kStrings - 1 ||
      !SameText(std::string(subBlock, sizeof kStrings - 1).c_str(), kStrings)) {
    return FALSE;
  }
  const char* wanted = subBlock + sizeof kStrings - 1;
  for (size_t at = kStringsOffset; at < size && bytes[at] != 0;) {
    const char* name = reinterpret_cast<const char*>(bytes + at);
    size_t nameLength = std::strlen(name);
    char* value = reinterpret_cast<char*>(base + at + nameLength + 1);
    size_t valueLength = std::strlen(value);
    if (SameText(name, wanted)) {
      *buffer = value;
      *length = static_cast<UINT>(valueLength + 1);
      return TRUE;
    }
    at += nameLength + 1 + valueLength + 1;
  }
  return FALSE;
}
