// CArchive: values and strings through a buffer to or from a CFile, in MFC's
// byte layout. Lengths read from the data are checked against what is left
// before anything is allocated, so a damaged file fails with an exception.
#include <afx.h>

#include <algorithm>
#include <cstring>
#include <limits>

CArchive::CArchive(CFile* file, UINT mode, int bufferSize, void*)
    : m_pFile(file), m_nMode(mode), m_buffer(static_cast<size_t>(std::max(bufferSize, 128))) {}

CArchive::~CArchive() {
  if (m_closed || m_pFile == nullptr) return;
  // Storing archives flush when they go, unless told not to; errors then are lost as in MFC.
  if (IsStoring() && (m_nMode & bNoFlushOnDelete) == 0) {
    try {
      Flush();
    } catch (CException* e) {
      e->Delete();
    }
  }
}

void CArchive::Close() {
  if (!m_closed) Flush();
  m_closed = true;
}

void CArchive::Abort() { m_closed = true; }

void CArchive::Flush() {
  if (IsStoring()) {
    if (m_cur > 0) m_pFile->Write(m_buffer.data(), static_cast<UINT>(m_cur));
    m_cur = 0;
    m_pFile->Flush();
  } else if (m_cur < m_max) {
    // Give back what was read ahead, so the file stands after what the archive consumed.
    m_pFile->Seek(-static_cast<LONGLONG>(m_max - m_cur), CFile::current);
    m_cur = m_max = 0;
  }
}

void CArchive::Write(const void* buffer, UINT count) {
  if (IsLoading()) AfxThrowArchiveException(CArchiveException::readOnly);
  const BYTE* from = static_cast<const BYTE*>(buffer);
  while (count > 0) {
    if (m_cur == m_buffer.size()) {
      m_pFile->Write(m_buffer.data(), static_cast<UINT>(m_cur));
      m_cur = 0;
    }
    const size_t n = std::min<size_t>(count, m_buffer.size() - m_cur);
    std::memcpy(m_buffer.data() + m_cur, from, n);
    m_cur += n;
    from += n;
    count -= static_cast<UINT>(n);
  }
}

void CArchive::FillBuffer(UINT) {
  m_cur = m_max = 0;
  m_max = m_pFile->Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
}

UINT CArchive::Read(void* buffer, UINT count) {
  if (IsStoring()) AfxThrowArchiveException(CArchiveException::writeOnly);
  BYTE* to = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    if (m_cur == m_max) {
      FillBuffer(count - done);
      if (m_max == 0) break;
    }
    const size_t n = std::min<size_t>(count - done, m_max - m_cur);
    std::memcpy(to + done, m_buffer.data() + m_cur, n);
    m_cur += n;
    done += static_cast<UINT>(n);
  }
  return done;
}

ULONGLONG CArchive::BytesLeft() const {
  const ULONGLONG length = m_pFile->GetLength(), position = m_pFile->GetPosition();
  return (m_max - m_cur) + (length > position ? length - position : 0);
}

void CArchive::WriteCount(DWORD_PTR count) {
  if (count < 0xFFFF) {
    *this << static_cast<WORD>(count);
    return;
  }
  *this << static_cast<WORD>(0xFFFF);
  if (count < 0xFFFFFFFF) {
    *this << static_cast<DWORD>(count);
    return;
  }
  *this << static_cast<DWORD>(0xFFFFFFFF) << static_cast<ULONGLONG>(count);
}

DWORD_PTR CArchive::ReadCount() {
  WORD w = 0;
  *this >> w;
  if (w != 0xFFFF) return w;
  DWORD d = 0;
  *this >> d;
  if (d != 0xFFFFFFFF) return d;
  ULONGLONG q = 0;
  *this >> q;
  return static_cast<DWORD_PTR>(q);
}

void CArchive::WriteStringLength(ULONGLONG length, bool wide) {
  if (wide) *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFE);
  if (length < 0xFF) {
    *this << static_cast<BYTE>(length);
    return;
  }
  *this << static_cast<BYTE>(0xFF);
  // 0xFFFE is the UTF-16 marker, so a WORD length stops below it.
  if (length < 0xFFFE) {
    *this << static_cast<WORD>(length);
    return;
  }
  *this << static_cast<WORD>(0xFFFF);
  if (length < 0xFFFFFFFF) {
    *this << static_cast<DWORD>(length);
    return;
  }
  *this << static_cast<DWORD>(0xFFFFFFFF) << static_cast<ULONGLONG>(length);
}

ULONGLONG CArchive::ReadStringLength(bool& wide) {
  wide = false;
  BYTE b = 0;
  *this >> b;
  if (b < 0xFF) return b;
  WORD w = 0;
  *this >> w;
  if (w == 0xFFFE) {
    wide = true;
    *this >> b;
    if (b < 0xFF) return b;
    *this >> w;
  }
  if (w < 0xFFFF) return w;
  DWORD d = 0;
  *this >> d;
  if (d < 0xFFFFFFFF) return d;
  ULONGLONG q = 0;
  *this >> q;
  return q;
}

CArchive& operator<<(CArchive& ar, const CString& text) {
  ar.WriteStringLength(static_cast<ULONGLONG>(text.GetLength()), false);
  ar.Write(text.GetString(), static_cast<UINT>(text.GetLength()));
  return ar;
}

CArchive& operator>>(CArchive& ar, CString& text) {
  bool wide = false;
  const ULONGLONG length = ar.ReadStringLength(wide);
  const ULONGLONG bytes = wide ? length * 2 : length;
  if (length > static_cast<ULONGLONG>(std::numeric_limits<int>::max() / 2) || bytes > ar.BytesLeft()) {
    AfxThrowArchiveException(CArchiveException::endOfFile);
  }
  std::vector<BYTE> raw(static_cast<size_t>(bytes));
  if (ar.Read(raw.data(), static_cast<UINT>(bytes)) != bytes) AfxThrowArchiveException(CArchiveException::endOfFile);
  if (!wide) {
    text = CString(reinterpret_cast<const char*>(raw.data()), static_cast<int>(length));
    return ar;
  }
  // UTF-16 text becomes the ANSI code page's, as a multibyte program reads it.
  std::vector<WCHAR> units(static_cast<size_t>(length));
  if (!raw.empty()) std::memcpy(units.data(), raw.data(), raw.size());
  const int n = static_cast<int>(length);
  const int out = n == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, units.data(), n, nullptr, 0, nullptr, nullptr);
  CString converted;
  if (out > 0) WideCharToMultiByte(CP_ACP, 0, units.data(), n, converted.GetBufferSetLength(out), out, nullptr, nullptr);
  text = converted;
  return ar;
}

void CArchive::WriteString(LPCSTR text) {
  if (text != nullptr) Write(text, static_cast<UINT>(std::strlen(text)));
}

BOOL CArchive::ReadString(CString& line) {
  line.Empty();
  char c = 0;
  bool any = false;
  while (Read(&c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return any ? TRUE : FALSE;
}
