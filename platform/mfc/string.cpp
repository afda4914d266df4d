// CString's members that are more than one line: formatting, case, trimming,
// searching and the buffer hand-out.
#include <afxstr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Tests the same six characters that isspace accepts in the C locale, without depending on the
// current locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

char CString::GetAt(int index) const {
  // An out-of-range index yields '\0' instead of failing, and SetAt below ignores one.
  if (index < 0 || index >= GetLength()) return '\0';
  return m_text[static_cast<size_t>(index)];
}

void CString::SetAt(int index, char ch) {
  if (index >= 0 && index < GetLength()) m_text[static_cast<size_t>(index)] = ch;
}

int CString::Compare(LPCSTR other) const {
  // A null argument compares as the empty string, and the result is narrowed to -1, 0 or 1.
  const int r = std::strcmp(m_text.c_str(), other != nullptr ? other : "");
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CString::CompareNoCase(LPCSTR other) const {
  const int r = strcasecmp(m_text.c_str(), other != nullptr ? other : "");
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void CString::FormatV(LPCSTR format, va_list args) {
  if (format == nullptr) {
    m_text.clear();
    return;
  }
  // vsnprintf uses up a va_list, so the sizing pass works on a copy and leaves args intact for the
  // real pass.
  va_list copy;
  va_copy(copy, args);
  // With a null buffer this returns only the length, without the terminator: "%d" with 42 gives 2,
  // so the buffer below holds 3.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative result means formatting failed, and the string is emptied.
  if (n < 0) {
    m_text.clear();
    return;
  }
  std::vector<char> out(static_cast<size_t>(n) + 1);
  std::vsnprintf(out.data(), out.size(), format, args);
  // Only n characters are taken, so the terminator never becomes part of the text.
  m_text.assign(out.data(), static_cast<size_t>(n));
}

void CString::Format(LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(LPCSTR format, ...) {
  // Formatting into a temporary means a failed format appends nothing and leaves the existing text
  // as it was.
  CString tail;
  va_list args;
  va_start(args, format);
  tail.FormatV(format, args);
  va_end(args);
  m_text += tail.m_text;
}

CString& CString::MakeUpper() {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which is undefined.
  for (char& c : m_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::MakeLower() {
  for (char& c : m_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::MakeReverse() {
  std::reverse(m_text.begin(), m_text.end());
  return *this;
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < m_text.size() && IsSpace(m_text[i])) ++i;
  m_text.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = m_text.size();
  while (n > 0 && IsSpace(m_text[n - 1])) --n;
  m_text.resize(n);
  return *this;
}

CString& CString::TrimLeft(LPCSTR targets) {
  if (targets == nullptr) return *this;
  // npos means every character is a target, so everything is erased. With "xxab" and "x", i is 2
  // and two characters go.
  const size_t i = m_text.find_first_not_of(targets);
  m_text.erase(0, i == std::string::npos ? m_text.size() : i);
  return *this;
}

CString& CString::TrimRight(LPCSTR targets) {
  if (targets == nullptr) return *this;
  const size_t i = m_text.find_last_not_of(targets);
  // npos means nothing but targets remain, so the string is emptied. With "ab--" and "-", i is 1
  // and the size becomes 2.
  m_text.resize(i == std::string::npos ? 0 : i + 1);
  return *this;
}

CString& CString::TrimLeft(char target) {
  const char set[2] = {target, '\0'};
  return TrimLeft(set);
}
CString& CString::TrimRight(char target) {
  const char set[2] = {target, '\0'};
  return TrimRight(set);
}
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char target) { return TrimRight(target).TrimLeft(target); }
CString& CString::Trim(LPCSTR targets) { return TrimRight(targets).TrimLeft(targets); }

int CString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  // A negative start counts from 0, and a start at or past the end finds nothing.
  if (start >= GetLength()) return -1;
  const size_t i = m_text.find(ch, static_cast<size_t>(start));
  return i == std::string::npos ? -1 : static_cast<int>(i);
}

int CString::Find(LPCSTR sub, int start) const {
  // A start equal to the length is allowed, so an empty sub searched from there returns the
  // length.
  if (sub == nullptr || start < 0 || start > GetLength()) return -1;
  const size_t i = m_text.find(sub, static_cast<size_t>(start));
  return i == std::string::npos ? -1 : static_cast<int>(i);
}

int CString::ReverseFind(char ch) const {
  const size_t i = m_text.rfind(ch);
  return i == std::string::npos ? -1 : static_cast<int>(i);
}

int CString::FindOneOf(LPCSTR chars) const {
  if (chars == nullptr) return -1;
  const size_t i = m_text.find_first_of(chars);
  return i == std::string::npos ? -1 : static_cast<int>(i);
}

CString CString::Left(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(m_text.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  count = std::clamp(count, 0, GetLength());
  // count is clamped first, so Right(10) on "abc" returns "abc" and the subtraction cannot wrap.
  return CString(m_text.substr(m_text.size() - static_cast<size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  // count is limited to what remains after first, so Mid(1, 10) on "abc" gives "bc"; Mid(first)
  // passes the whole length and so runs to the end.
  count = std::clamp(count, 0, GetLength() - first);
  return CString(m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

int CString::Replace(char oldCh, char newCh) {
  int n = 0;
  for (char& c : m_text) {
    if (c == oldCh) c = newCh, ++n;
  }
  return n;
}

int CString::Replace(LPCSTR oldText, LPCSTR newText) {
  if (oldText == nullptr || *oldText == '\0') return 0;
  const std::string from(oldText), to(newText != nullptr ? newText : "");
  int n = 0;
  // The next search starts after the inserted text, so a replacement containing the old text is
  // not matched again. Replacing "a" with "aa" in "a" gives "aa" and returns 1.
  for (size_t i = m_text.find(from); i != std::string::npos; i = m_text.find(from, i + to.size())) {
    m_text.replace(i, from.size(), to);
    ++n;
  }
  return n;
}

int CString::Remove(char ch) {
  const size_t before = m_text.size();
  // Erase-remove shifts the kept characters forward, and the count is the size difference.
  m_text.erase(std::remove(m_text.begin(), m_text.end(), ch), m_text.end());
  return static_cast<int>(before - m_text.size());
}

int CString::Insert(int index, char ch) {
  index = std::clamp(index, 0, GetLength());
  m_text.insert(m_text.begin() + index, ch);
  return GetLength();
}

int CString::Insert(int index, LPCSTR text) {
  index = std::clamp(index, 0, GetLength());
  if (text != nullptr) m_text.insert(static_cast<size_t>(index), text);
  return GetLength();
}

int CString::Delete(int index, int count) {
  if (index < 0) index = 0;
  // erase clamps count to the characters remaining; an index at or past the end changes nothing.
  if (count > 0 && index < GetLength()) m_text.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  return GetLength();
}

LPSTR CString::GetBuffer(int minLength) {
  // The buffer only grows, padded with '\0', and never shrinks; the pointer stays valid only until
  // the string is next changed, and ReleaseBuffer sets the final length.
  if (minLength > GetLength()) m_text.resize(static_cast<size_t>(minLength), '\0');
  return m_text.data();
}

LPSTR CString::GetBufferSetLength(int length) {
  m_text.resize(static_cast<size_t>(std::max(length, 0)), '\0');
  return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    // A negative length takes the text up to the first '\0', cutting off GetBuffer's padding; a
    // length above the current size is ignored.
    m_text.resize(std::strlen(m_text.c_str()));
  } else if (static_cast<size_t>(newLength) <= m_text.size()) {
    m_text.resize(static_cast<size_t>(newLength));
  }
}
