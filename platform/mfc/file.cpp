// CFile over kernel32's files (paths go through the machine's file system as
// every other program's do) and CMemFile, a file held in memory.
#include <afx.h>

#include <algorithm>
#include <cstring>

// The sentinel for no open file is the same value CreateFileA returns when it fails.
const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;
IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CMemFile, CFile)

CFile::CFile(LPCSTR fileName, UINT openFlags) {
  CFileException error;
  // The constructor throws where Open would return FALSE, carrying the cause and the OS error
  // code.
  if (!Open(fileName, openFlags, &error)) AfxThrowFileException(error.m_cause, error.m_lOsError, fileName);
}

CFile::~CFile() {
  if (m_hFile != hFileNull) CloseHandle(m_hFile);
}

BOOL CFile::Open(LPCSTR fileName, UINT openFlags, CFileException* error) {
  // An object that is already open, or a null name, is refused with ERROR_INVALID_PARAMETER.
  if (m_hFile != hFileNull || fileName == nullptr) {
    if (error != nullptr) *error = CFileException(CFileException::genericException, ERROR_INVALID_PARAMETER, fileName);
    return FALSE;
  }
  DWORD access = GENERIC_READ;
  // The low two bits pick the access: modeWrite gives write only, modeReadWrite gives both, and
  // anything else gives read only.
  switch (openFlags & 3) {
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: break;
  }
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // The bits under 0x70 pick the sharing, and by default both reading and writing are shared.
  switch (openFlags & 0x70) {
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    default: break;
  }
  DWORD disposition = OPEN_EXISTING;
  // With modeCreate, modeNoTruncate keeps an existing file's contents and creates the file if it
  // is missing; otherwise the file is truncated. Without modeCreate the file must already exist.
  if (openFlags & modeCreate) disposition = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  HANDLE file = CreateFileA(fileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const LONG os = static_cast<LONG>(GetLastError());
    if (error != nullptr) *error = CFileException(CFileException::OsErrorToException(os), os, fileName);
    return FALSE;
  }
  m_hFile = file;
  m_strFileName = fileName;
  return TRUE;
}

UINT CFile::Read(void* buffer, UINT count) {
  // A zero count returns without calling the OS. At end of file the read returns fewer bytes, or
  // 0, instead of throwing.
  if (count == 0) return 0;
  DWORD read = 0;
  if (!ReadFile(m_hFile, buffer, count, &read, nullptr)) {
    const LONG os = static_cast<LONG>(GetLastError());
    AfxThrowFileException(CFileException::OsErrorToException(os), os, m_strFileName);
  }
  return read;
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  DWORD written = 0;
  if (!WriteFile(m_hFile, buffer, count, &written, nullptr)) {
    const LONG os = static_cast<LONG>(GetLastError());
    AfxThrowFileException(CFileException::OsErrorToException(os), os, m_strFileName);
  }
  // A short write is reported as diskFull with -1 as the OS error.
  if (written != count) AfxThrowFileException(CFileException::diskFull, -1, m_strFileName);
}

// Splits the 64-bit offset into the halves SetFilePointer takes: 0x100000010 becomes high 1 and
// low 0x10. A valid position can have the same low half as INVALID_SET_FILE_POINTER, so the error
// code is cleared first and checked afterwards. from is passed on unchanged as the move method.
ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(ERROR_SUCCESS);
  const DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(offset & 0xFFFFFFFF), &high, from);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
    AfxThrowFileException(CFileException::badSeek, static_cast<LONG>(GetLastError()), m_strFileName);
  }
  return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

// A move of zero from the current position returns where the file is without moving it.
ULONGLONG CFile::GetPosition() const { return const_cast<CFile*>(this)->CFile::Seek(0, current); }

ULONGLONG CFile::GetLength() const {
  DWORD high = 0;
  const DWORD low = GetFileSize(m_hFile, &high);
  return (static_cast<ULONGLONG>(high) << 32) | low;
}

// Cuts or extends the file at length, then restores the old position but limits it to the new end:
// from position 100, SetLength(40) leaves the position at 40.
void CFile::SetLength(ULONGLONG length) {
  const ULONGLONG at = GetPosition();
  Seek(static_cast<LONGLONG>(length), begin);
  if (!SetEndOfFile(m_hFile)) AfxThrowFileException(CFileException::hardIO, static_cast<LONG>(GetLastError()), m_strFileName);
  Seek(static_cast<LONGLONG>(std::min(at, length)), begin);
}

void CFile::Flush() {
  if (m_hFile != hFileNull) FlushFileBuffers(m_hFile);
}

// The handle and the name are cleared before closing, so the object counts as closed even when
// CloseHandle fails and throws.
void CFile::Close() {
  HANDLE file = m_hFile;
  m_hFile = hFileNull;
  m_strFileName.Empty();
  if (file != hFileNull && !CloseHandle(file)) {
    AfxThrowFileException(CFileException::invalidFile, static_cast<LONG>(GetLastError()));
  }
}

// Unlike Close, Abort never throws and ignores the result of CloseHandle.
void CFile::Abort() {
  if (m_hFile != hFileNull) CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_strFileName.Empty();
}

CString CFile::GetFileName() const {
  // Takes the last part after either kind of separator. With no separator, ReverseFind gives -1
  // and Mid(0) returns the whole name: "C:\a\b.txt" gives "b.txt".
  const int slash = std::max(m_strFileName.ReverseFind('\\'), m_strFileName.ReverseFind('/'));
  return m_strFileName.Mid(slash + 1);
}

UINT CMemFile::Read(void* buffer, UINT count) {
  // Reads only what remains after the position. A position at or past the end reads nothing.
  const size_t n = m_position < m_data.size() ? std::min<size_t>(count, m_data.size() - m_position) : 0;
  if (n > 0) std::memcpy(buffer, m_data.data() + m_position, n);
  m_position += n;
  return static_cast<UINT>(n);
}

void CMemFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  // Writing past the end grows the buffer and zero-fills any gap: with a size of 10 and the
  // position at 20, writing 5 bytes makes the size 25 and bytes 10 to 19 zero.
  if (m_position + count > m_data.size()) m_data.resize(m_position + count);
  std::memcpy(m_data.data() + m_position, buffer, count);
  m_position += count;
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
  // The base is 0 for begin, the position for current, and the size for anything else.
  const LONGLONG base = from == begin ? 0 : from == current ? static_cast<LONGLONG>(m_position)
                                                            : static_cast<LONGLONG>(m_data.size());
  // A negative target throws. Seeking past the end is allowed, and a later Write fills the gap.
  if (base + offset < 0) AfxThrowFileException(CFileException::badSeek);
  m_position = static_cast<size_t>(base + offset);
  return m_position;
}

void CMemFile::SetLength(ULONGLONG length) {
  m_data.resize(static_cast<size_t>(length));
  // Shrinking pulls the position back to the new end.
  m_position = std::min<size_t>(m_position, m_data.size());
}
