// CString: MFC's multibyte string (ANSI code page), as the application's
// texts, paths and language tables use it. Value semantics; the buffer calls
// hand out the character array for C-style writers.
#pragma once
#include <windows.h>

#include <cstdarg>
#include <string>

class CString {
 public:
  CString() = default;
  // A null pointer is taken as the empty string.
  CString(LPCSTR text) : m_text(text != nullptr ? text : "") {}
  // Copies exactly length bytes, NULs included, without stopping early, so text must hold that
  // many; a null text or a length of zero or less gives the empty string.
  CString(LPCSTR text, int length) : m_text(text != nullptr && length > 0 ? std::string(text, length) : std::string()) {}
  // A repeat of zero or less gives the empty string; CString('-', 3) holds "---".
  CString(char ch, int repeat = 1) : m_text(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}
  CString(const std::string& text) : m_text(text) {}

  int GetLength() const { return static_cast<int>(m_text.size()); }
  BOOL IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  // The pointer comes from the std::string, so it lasts only until the next change to this CString
  // or its destruction.
  operator LPCSTR() const { return m_text.c_str(); }
  LPCSTR GetString() const { return m_text.c_str(); }
  const std::string& str() const { return m_text; }

  char GetAt(int index) const;
  void SetAt(int index, char ch);
  char operator[](int index) const { return GetAt(index); }

  // A null pointer empties the string, as the constructor does.
  CString& operator=(LPCSTR text) {
    m_text = text != nullptr ? text : "";
    return *this;
  }
  CString& operator=(char ch) {
    m_text.assign(1, ch);
    return *this;
  }
  CString& operator+=(const CString& other) {
    m_text += other.m_text;
    return *this;
  }
  // A null text appends nothing.
  CString& operator+=(LPCSTR text) {
    if (text != nullptr) m_text += text;
    return *this;
  }
  CString& operator+=(char ch) {
    m_text += ch;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
  friend CString operator+(const CString& a, LPCSTR b) { return a + CString(b); }
  friend CString operator+(LPCSTR a, const CString& b) { return CString(a) + b; }
  friend CString operator+(const CString& a, char b) { return CString(a.m_text + b); }
  // A char joins as one character: 'x' + CString("yz") is "xyz", not a number added to a pointer.
  friend CString operator+(char a, const CString& b) { return CString(a + b.m_text); }
  // Compares the whole stored text, bytes after an embedded NUL included, while the LPCSTR form
  // goes through Compare.
  friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
  friend bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, LPCSTR b) { return !(a == b); }
  // Plain byte order of std::string, which is the ordering CMap's std::map uses when a CString is
  // its key.
  friend bool operator<(const CString& a, const CString& b) { return a.m_text < b.m_text; }

  int Compare(LPCSTR other) const;
  int CompareNoCase(LPCSTR other) const;

  void Format(LPCSTR format, ...);
  void AppendFormat(LPCSTR format, ...);
  void FormatV(LPCSTR format, va_list args);
  BOOL LoadString(UINT id);

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  CString& Trim();
  CString& Trim(char target);
  CString& Trim(LPCSTR targets);
  CString& TrimLeft();
  CString& TrimLeft(char target);
  CString& TrimLeft(LPCSTR targets);
  CString& TrimRight();
  CString& TrimRight(char target);
  CString& TrimRight(LPCSTR targets);

  // -1 when absent; `start` past the end finds nothing.
  int Find(char ch, int start = 0) const;
  int Find(LPCSTR sub, int start = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCSTR chars) const;
  // Counts are clamped to the string, as MFC does.
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  int Replace(char oldCh, char newCh);
  int Replace(LPCSTR oldText, LPCSTR newText);
  int Remove(char ch);
  int Insert(int index, char ch);
  int Insert(int index, LPCSTR text);
  int Delete(int index, int count = 1);

  // The writable array of at least `minLength` characters (plus the
  // terminator); ReleaseBuffer takes the length back (-1: up to the NUL).
  LPSTR GetBuffer(int minLength = 0);
  LPSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  // The text itself; c_str supplies the terminating NUL that the LPCSTR forms need.
  std::string m_text;
};

// CStringA is the same type, so overloading one function on both CString and CStringA would clash.
typedef CString CStringA;
