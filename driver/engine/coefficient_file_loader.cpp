// The coefficient file loader. Every size in the file is checked before it
// is used: a header that cannot be read in full, a record size below the
// header or above kCoefficientMaxRecordBytes, or a body that ends early makes
// the whole load fail, exactly as a missing file does.
#include "driver/engine/coefficient_file_loader.h"

#include <cstring>

#include "driver/engine/aligned_pool.h"

namespace {

// The driver's one file-name buffer; the wave miniport may rename the file
// before it creates the engine.
char g_FilterFileName[kFilterFileNameBytes] = "KviFltr.dll";

constexpr char kSystemRoot[] = "\\SystemRoot\\";

bool ValidName(const char* name) { return name != nullptr && strnlen(name, kFilterFileNameBytes) < kFilterFileNameBytes; }

// Opens "\SystemRoot\<folder><name>" for reading; false when it cannot.
bool OpenCoefficientFile(const char* folder, const char* name, HANDLE* file) {
  char path[sizeof(kSystemRoot) + 16 + kFilterFileNameBytes];
  size_t rootLength = sizeof(kSystemRoot) - 1;
  size_t folderLength = std::strlen(folder);
  size_t nameLength = std::strlen(name);
  if (rootLength + folderLength + nameLength + 1 > sizeof(path)) return false;
  std::memcpy(path, kSystemRoot, rootLength);
  std::memcpy(path + rootLength, folder, folderLength);
  std::memcpy(path + rootLength + folderLength, name, nameLength + 1);

  ANSI_STRING ansi;
  RtlInitAnsiString(&ansi, path);
  UNICODE_STRING unicode;
  if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&unicode, &ansi, TRUE))) return false;

  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK io;
  NTSTATUS status = ZwCreateFile(file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  RtlFreeUnicodeString(&unicode);
  return NT_SUCCESS(status);
}

// Reads up to length bytes at the file position; returns how many arrived.
ULONG ReadAtPosition(HANDLE file, UCHAR* buffer, ULONG length) {
  ULONG total = 0;
  while (total < length) {
    IO_STATUS_BLOCK io;
    io.Information = 0;
    NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer + total, length - total, nullptr, nullptr);
    if (!NT_SUCCESS(status) || io.Information == 0) break;
    total += static_cast<ULONG>(io.Information > length - total ? length - total : io.Information);
  }
  return total;
}

// Reads and descrambles the 13 records into table; 0 on any damage.
LONG ReadRecords(HANDLE file, UCHAR** table) {
  FILE_POSITION_INFORMATION position;
  position.CurrentByteOffset.QuadPart = kCoefficientFileDataOffset;
  IO_STATUS_BLOCK io;
  if (!NT_SUCCESS(ZwSetInformationFile(file, &io, &position, sizeof(position), FilePositionInformation))) return 0;

  uint64_t keyPosition = 0;
  for (ULONG i = 0; i < kCoefficientRecordCount; ++i) {
    UCHAR header[kCoefficientHeaderBytes];
    ULONG got = ReadAtPosition(file, header, sizeof(header));
    keyPosition = ApplyCoefficientKeyStream(kCoefficientFileKey, keyPosition, header, got);
    if (got < sizeof(header)) return 0;
    ULONG size = CoefficientRecordSize(header);
    if (size < kCoefficientHeaderBytes || size > kCoefficientMaxRecordBytes) return 0;

    auto* record = static_cast<UCHAR*>(AlignedPoolAlloc(size));
    if (record == nullptr) return 0;
    std::memcpy(record, header, sizeof(header));
    table[i] = record;

    ULONG bodyBytes = size - kCoefficientHeaderBytes;
    got = ReadAtPosition(file, record + kCoefficientHeaderBytes, bodyBytes);
    keyPosition = ApplyCoefficientKeyStream(kCoefficientFileKey, keyPosition, record + kCoefficientHeaderBytes, got);
    // A record cut short would hand uninitialised pool to the virtualizer's parser.
    if (got < bodyBytes) return 0;
  }
  return 1;
}

}  // namespace

HRESULT SetFilterFileName(const char* name) {
  if (!ValidName(name)) return E_INVALIDARG;
  std::memcpy(g_FilterFileName, name, std::strlen(name) + 1);
  return S_OK;
}

const char* FilterFileName() { return g_FilterFileName; }

ULONG CoefficientRecordSize(const UCHAR* header) {
  return static_cast<ULONG>(header[1]) | static_cast<ULONG>(header[2]) << 8 | static_cast<ULONG>(header[3]) << 16 |
         static_cast<ULONG>(header[4]) << 24;
}

LONG CoefficientFileLoader(UCHAR** table, const char* name) {
  PAGED_CODE();
  if (table == nullptr) return 0;
  if (table[0] != nullptr) return 1;
  if (!ValidName(name)) return 0;

  HANDLE file;
  if (!OpenCoefficientFile("System\\", name, &file) && !OpenCoefficientFile("System32\\", name, &file)) return 0;
  LONG loaded = ReadRecords(file, table);
  ZwClose(file);
  if (!loaded) FreeCoefficientRecords(table);
  return loaded;
}

LONG CopyCoefficientBlobs(UCHAR* const* source, UCHAR** destination) {
  if (destination == nullptr) return 0;
  if (source == nullptr || source[0] == nullptr) {
    for (ULONG i = 0; i < kCoefficientRecordCount; ++i) destination[i] = nullptr;
    return 0;
  }
  for (ULONG i = 0; i < kCoefficientRecordCount; ++i) destination[i] = source[i];
  return 1;
}

void FreeCoefficientRecords(UCHAR** table) {
  if (table == nullptr) return;
  for (ULONG i = 0; i < kCoefficientRecordCount; ++i) {
    if (table[i] != nullptr) {
      AlignedPoolFree(table[i]);
      table[i] = nullptr;
    }
  }
}
