// mmio: reading RIFF files (WAV) by chunks through the machine's file
// system. Read-only; a file asked for writing is refused (MMIOERR_CANNOTOPEN).
#pragma once
#include <mmsystem.h>

namespace w32::winmm {

HMMIO MmioOpen(LPSTR fileName, LPMMIOINFO info, DWORD flags);
MMRESULT MmioClose(HMMIO file, UINT flags);
// Bytes read, 0 at the end, -1 on error.
LONG MmioRead(HMMIO file, LPSTR buffer, LONG bytes);
// The new position, or -1.
LONG MmioSeek(HMMIO file, LONG offset, int origin);
MMRESULT MmioDescend(HMMIO file, LPMMCKINFO chunk, const MMCKINFO* parent, UINT flags);
MMRESULT MmioAscend(HMMIO file, LPMMCKINFO chunk, UINT flags);

}  // namespace w32::winmm
