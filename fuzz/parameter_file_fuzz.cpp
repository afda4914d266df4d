// Parameter files and their INI export come from users and other copies of
// the program. The first byte chooses the surface: a parameter file read into
// a record (a damaged file may only end in CArchiveException; a record read
// stores and reads back to the same bytes), or INI text imported into a
// record (keys present set their fields, nothing else changes).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/device/device_parameters.h"
#include "fuzz/fuzz_machine.h"

namespace {

std::vector<BYTE> Store(CDeviceParameters& record) {
  CMemFile out;
  CArchive ar(&out, CArchive::store);
  record.Serialize(ar);
  ar.Close();
  return out.Data();
}

void ReadParameterFile(const uint8_t* data, size_t size) {
  CMemFile in(data, static_cast<UINT>(size));
  CDeviceParameters record;
  try {
    CArchive ar(&in, CArchive::load);
    record.Serialize(ar);
  } catch (CArchiveException* e) {
    if (e->m_cause != CArchiveException::endOfFile) std::abort();
    e->Delete();
    return;
  }
  // A record read is within the load's ranges, so storing it is a fixed point.
  const std::vector<BYTE> once = Store(record);
  CMemFile again(once.data(), static_cast<UINT>(once.size()));
  CDeviceParameters back;
  CArchive ar(&again, CArchive::load);
  back.Serialize(ar);
  if (Store(back) != once) std::abort();
}

void ImportIni(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  const char* path = "C:\\fuzz_params.dat.ini";
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  DWORD written = 0;
  WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  CDeviceParameters record;
  record.m_dwSpeakerConfig = 6;
  record.m_spk_nLoudness[3] = -7;
  record.ImportIni(path);
  if (record.m_dwSpeakerConfig != 6 || record.m_spk_nLoudness[3] != -7) std::abort();
  DeleteFileA(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  if (data[0] & 1) {
    ImportIni(data + 1, size - 1);
  } else {
    ReadParameterFile(data + 1, size - 1);
  }
  return 0;
}
