// LoadLibrary's side that reads a module from the machine's disk: the file is
// checked to be a shared library of this machine, mapped with its own symbols
// kept to itself (RTLD_LOCAL) and every call resolved at once (RTLD_NOW), and
// its module table read; nothing in the file is trusted beyond the loader's
// own checks.
#include "base/module_files.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ksim/files.h>

#include <cstdint>
#include <cstring>

#include "base/ansi_text.h"
#include "base/module_file_row.h"
#include "base/windows_path.h"

namespace w32::detail {
namespace {

constexpr char kTableSymbol[] = "kestrel_module_table";
// ERROR_BAD_EXE_FORMAT: not a module of this machine.
constexpr DWORD kBadExeFormat = 193;
// More rows than any module has: a table without its end is not read past this.
constexpr size_t kMaxRows = 4096;

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
#error "no ELF machine for this host"
#endif

bool HasFolder(const std::string& name) { return name.find_first_of("\\/") != std::string::npos; }

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare name as LoadLibrary searches for it ("dsound" means "dsound.dll").
std::string SearchModule(std::string name, const std::string& programPath) {
  if (name.find('.') == std::string::npos) name += ".dll";
  std::u16string current = CurrentDirectory();
  for (const std::string& folder : {Folder(programPath), std::string(kSystemFolder), WideToAnsi(current)}) {
    if (folder.empty()) continue;
    const std::string candidate = folder.back() == '\\' ? folder + name : folder + "\\" + name;
    if (IsFile(candidate)) return candidate;
  }
  return {};
}

// A shared library for this machine whose every loaded segment lies in the
// file: a mapping past the file's end would fault when touched.
DWORD CheckImage(int fd, uint64_t fileSize) {
  Elf64_Ehdr header{};
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN || header.e_machine != kMachine ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || header.e_phnum >= PN_XNUM ||
      header.e_phoff > fileSize || header.e_phnum * sizeof(Elf64_Phdr) > fileSize - header.e_phoff) {
    return kBadExeFormat;
  }
  for (uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (pread(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof segment)) !=
        static_cast<ssize_t>(sizeof segment)) {
      return kBadExeFormat;
    }
    if (segment.p_type == PT_LOAD && (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset)) {
      return kBadExeFormat;
    }
  }
  return ERROR_SUCCESS;
}

// The host file behind a Windows path, checked to be a regular file holding
// a shared library for this machine.
DWORD HostModuleFile(const std::string& fullPath, std::string* hostPath) {
  std::u16string ntPath;
  if (!ResolveWindowsPath(fullPath.c_str(), &ntPath) || !NT_SUCCESS(ksim::NtPathToHostPath(ntPath, hostPath))) {
    return ERROR_MOD_NOT_FOUND;
  }
  const int fd = open(hostPath->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ERROR_MOD_NOT_FOUND;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ERROR_MOD_NOT_FOUND;
  }
  const DWORD result = CheckImage(fd, static_cast<uint64_t>(st.st_size));
  close(fd);
  return result;
}

// True when `address` lies in the library `map`, not in one it depends on.
bool InLibrary(const void* address, const link_map* map) {
  Dl_info info{};
  link_map* owner = nullptr;
  return address != nullptr && dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) != 0 &&
         owner == map;
}

bool ParseVersion(const char* text, w32sim::FileVersion* version) {
  unsigned words[4] = {};
  char end = 0;
  if (std::sscanf(text, "%u.%u.%u.%u%c", &words[0], &words[1], &words[2], &words[3], &end) != 4) return false;
  for (unsigned word : words) {
    if (word > 0xFFFF) return false;
  }
  *version = w32sim::FileVersion{static_cast<uint16_t>(words[0]), static_cast<uint16_t>(words[1]),
                                 static_cast<uint16_t>(words[2]), static_cast<uint16_t>(words[3]), true,
                                 {{"FileVersion", text}}};
  return true;
}

// The module's table into `module`; false when the library has none or it is malformed.
bool ReadTable(void* library, w32sim::ModuleDefinition* module) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0) return false;
  const auto* rows = static_cast<const ModuleFileRow*>(dlsym(library, kTableSymbol));
  if (!InLibrary(rows, map)) return false;
  for (size_t i = 0;; ++i) {
    if (i == kMaxRows) return false;
    const ModuleFileRow& row = rows[i];
    if (row.name == nullptr) break;
    if (!InLibrary(row.name, map)) return false;
    if (row.kind == ModuleFileRowKind::kVersion) {
      if (!ParseVersion(row.name, &module->version.emplace())) return false;
      continue;
    }
    if (!InLibrary(row.address, map)) return false;
    const auto function = reinterpret_cast<FARPROC>(row.address);
    switch (row.kind) {
      case ModuleFileRowKind::kExport:
        module->exports.emplace_back(row.name, function);
        if (row.ordinal != 0) module->ordinals.emplace_back(row.ordinal, function);
        break;
      case ModuleFileRowKind::kProcedure:
        module->procedures.emplace_back(row.name, function);
        break;
      case ModuleFileRowKind::kEntry:
        module->dllMain = reinterpret_cast<w32sim::DllEntryPoint>(row.address);
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

void* OpenModuleFile(const std::string& fileName, const std::string& programPath, w32sim::ModuleDefinition* module,
                     DWORD* error) {
  const std::string found = HasFolder(fileName) ? fileName : SearchModule(fileName, programPath);
  std::u16string full;
  if (found.empty() || !FullWindowsPath(AnsiToWide(found), &full, error)) {
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  const std::string fullPath = WideToAnsi(full);
  std::string hostPath;
  *error = HostModuleFile(fullPath, &hostPath);
  if (*error != ERROR_SUCCESS) return nullptr;
  void* library = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr && std::strstr(why, "undefined symbol") != nullptr ? ERROR_PROC_NOT_FOUND
                                                                               : kBadExeFormat;
    return nullptr;
  }
  *module = w32sim::ModuleDefinition{};
  if (!ReadTable(library, module)) {
    dlclose(library);
    *module = w32sim::ModuleDefinition{};
    *error = kBadExeFormat;
    return nullptr;
  }
  module->path = fullPath;
  return library;
}

void CloseModuleFile(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace w32::detail
