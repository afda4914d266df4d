// Installs a module file into the machine's state folder.
#include "tools/product-modules/module_file.h"

#include <ksim/files.h>

#include <cstdio>
#include <fstream>
#include <vector>

bool InstallModuleFile(const std::string& windowsPath, const std::string& hostFile) {
  if (windowsPath.size() < 3 || (windowsPath[0] != 'C' && windowsPath[0] != 'c') || windowsPath[1] != ':' ||
      windowsPath[2] != '\\') {
    return false;
  }
  std::ifstream in(hostFile, std::ios::binary | std::ios::ate);
  if (!in) return false;
  // Read in one piece: the module is megabytes, each program's start copies it.
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  std::vector<char> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return false;
  std::u16string ntPath = u"\\??\\";
  for (char c : windowsPath) ntPath += static_cast<char16_t>(static_cast<unsigned char>(c));
  // Written beside and then renamed into place: a program that has the old
  // file mapped keeps it, and none maps a half-written one.
  const std::u16string partPath = ntPath + u".installing";
  std::string part, whole;
  return NT_SUCCESS(ksim::WriteStateFile(partPath, bytes.data(), bytes.size())) &&
         NT_SUCCESS(ksim::NtPathToHostPath(partPath, &part)) && NT_SUCCESS(ksim::NtPathToHostPath(ntPath, &whole)) &&
         std::rename(part.c_str(), whole.c_str()) == 0;
}
