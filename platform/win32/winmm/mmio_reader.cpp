// RIFF chunk reading over kernel32 files.
#include "winmm/mmio_reader.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "winmm/handle_table.h"

namespace w32::winmm {
namespace {

struct MmioFile {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::mutex lock;
};

HandleTable<MmioFile>& Files() {
  static HandleTable<MmioFile> table(0x4D000);
  return table;
}

int64_t Position(HANDLE file) {
  LONG high = 0;
  DWORD low = SetFilePointer(file, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return (static_cast<int64_t>(high) << 32) | low;
}

bool MoveTo(HANDLE file, int64_t at) {
  if (at < 0 || at > 0x7FFFFFFF) return false;
  return SetFilePointer(file, static_cast<LONG>(at), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool ReadExactly(HANDLE file, void* into, DWORD bytes) {
  DWORD read = 0;
  return ReadFile(file, into, bytes, &read, nullptr) && read == bytes;
}

}  // namespace

HMMIO MmioOpen(LPSTR fileName, LPMMIOINFO info, DWORD flags) {
  auto fail = [info](UINT error) {
    if (info != nullptr) info->wErrorRet = error;
    return static_cast<HMMIO>(nullptr);
  };
  if (fileName == nullptr) return fail(MMIOERR_FILENOTFOUND);
  if ((flags & (MMIO_WRITE | MMIO_READWRITE)) != 0) return fail(MMIOERR_CANNOTOPEN);
  auto opened = std::make_shared<MmioFile>();
  opened->file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened->file == INVALID_HANDLE_VALUE) return fail(MMIOERR_FILENOTFOUND);
  if (info != nullptr) info->wErrorRet = 0;
  return Files().Insert<HMMIO>(opened);
}

MMRESULT MmioClose(HMMIO file, UINT) {
  auto opened = Files().Remove(file);
  if (!opened) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> guard(opened->lock);
  return CloseHandle(opened->file) ? MMSYSERR_NOERROR : MMIOERR_CANNOTCLOSE;
}

LONG MmioRead(HMMIO file, LPSTR buffer, LONG bytes) {
  auto opened = Files().Find(file);
  if (!opened || bytes < 0 || (buffer == nullptr && bytes > 0)) return -1;
  std::lock_guard<std::mutex> guard(opened->lock);
  DWORD read = 0;
  if (!ReadFile(opened->file, buffer, static_cast<DWORD>(bytes), &read, nullptr)) return -1;
  return static_cast<LONG>(read);
}

LONG MmioSeek(HMMIO file, LONG offset, int origin) {
  auto opened = Files().Find(file);
  if (!opened) return -1;
  std::lock_guard<std::mutex> guard(opened->lock);
  const DWORD method = origin == SEEK_SET ? FILE_BEGIN : origin == SEEK_CUR ? FILE_CURRENT : FILE_END;
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
  DWORD at = SetFilePointer(opened->file, offset, nullptr, method);
  return at == INVALID_SET_FILE_POINTER || at > 0x7FFFFFFF ? -1 : static_cast<LONG>(at);
}

MMRESULT MmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags) {
  auto opened = Files().Find(file);
  if (!opened) return MMSYSERR_INVALHANDLE;
  if (chunk == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(opened->lock);
  const int64_t end = parent != nullptr ? int64_t{parent->dwDataOffset} + parent->cksize : INT64_MAX;
  const FOURCC wantedId = (flags & MMIO_FINDRIFF) ? FOURCC_RIFF : (flags & MMIO_FINDLIST) ? FOURCC_LIST : chunk->ckid;
  const bool find = (flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
  const FOURCC wantedType = chunk->fccType;
  for (;;) {
    const int64_t at = Position(opened->file);
    if (at < 0 || at + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    DWORD header[2];
    if (!ReadExactly(opened->file, header, sizeof header)) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO found = {};
    found.ckid = header[0];
    found.cksize = header[1];
    found.dwDataOffset = static_cast<DWORD>(at + 8);
    if (found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST) {
      if (!ReadExactly(opened->file, &found.fccType, sizeof found.fccType)) return MMIOERR_CHUNKNOTFOUND;
    }
    const bool match = !find || (found.ckid == wantedId &&
                                 ((flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) == 0 || found.fccType == wantedType));
    if (match) {
      *chunk = found;
      return MMSYSERR_NOERROR;
    }
    // Over this chunk (and its pad byte) to the next.
    if (!MoveTo(opened->file, int64_t{found.dwDataOffset} + found.cksize + (found.cksize & 1))) {
      return MMIOERR_CHUNKNOTFOUND;
    }
  }
}

MMRESULT MmioAscend(HMMIO file, LPMMCKINFO chunk, UINT) {
  auto opened = Files().Find(file);
  if (!opened) return MMSYSERR_INVALHANDLE;
  if (chunk == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(opened->lock);
  return MoveTo(opened->file, int64_t{chunk->dwDataOffset} + chunk->cksize + (chunk->cksize & 1))
             ? MMSYSERR_NOERROR
             : MMIOERR_CANNOTSEEK;
}

}  // namespace w32::winmm
