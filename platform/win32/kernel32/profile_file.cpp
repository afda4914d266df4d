// Parsing and editing INI text.
#include "kernel32/profile_file.h"

#include <cctype>

namespace w32::detail {
namespace {

// Spaces and tabs go from both ends, and a carriage return also goes from the end, so a line kept
// with CRLF compares like one without it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Sections and keys match whatever their case: lengths must agree, then each byte is compared
// after std::tolower.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The header's name, when the line is one.
std::optional<std::string_view> HeaderName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // With no closing bracket the name runs to the end of the line, so "[a" names "a"; anything
  // after the first ']' is ignored.
  size_t close = line.find(']');
  // Both the line and the name are trimmed, so "  [ Main ]" yields "Main".
  return Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// (key, value) of a key line.
std::optional<std::pair<std::string_view, std::string_view>> KeyLine(std::string_view line) {
  std::string_view trimmed = Trim(line);
  // A line starting with ';' is a comment and is never a key, even if it holds '='.
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view value = Trim(trimmed.substr(equals + 1));
  // One matching pair of quotes around the value is dropped, so k="x y" gives x y; a lone quote
  // character, one byte long, is kept.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  // The key is trimmed and may be empty, as in "=v".
  return std::make_pair(Trim(trimmed.substr(0, equals)), value);
}

}  // namespace

ProfileFile::ProfileFile(std::string_view text) {
  size_t start = 0;
  // A final newline adds no empty last line: "a\r\nb\n" gives the lines "a" and "b", and empty
  // text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    start = end + 1;
  }
}

std::string ProfileFile::Text() const {
  std::string text;
  // Every line, the last one included, ends with CRLF, whatever the input used.
  for (const std::string& line : lines_) text += line + "\r\n";
  return text;
}

size_t ProfileFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::optional<std::string_view> name = HeaderName(lines_[i]);
    // The first header with the name wins; a later section of the same name is never found by the
    // lookups or edits.
    if (name && SameText(*name, Trim(section))) return i;
  }
  return std::string::npos;
}

size_t ProfileFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && !HeaderName(lines_[i])) ++i;
  return i;
}

size_t ProfileFile::FindKey(size_t header, std::string_view key) const {
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    auto entry = KeyLine(lines_[i]);
    if (entry && SameText(entry->first, Trim(key))) return i;
  }
  return std::string::npos;
}

// Every header is listed in file order, a repeated name once per header.
std::vector<std::string> ProfileFile::SectionNames() const {
  std::vector<std::string> names;
  for (const std::string& line : lines_) {
    if (std::optional<std::string_view> name = HeaderName(line)) names.emplace_back(*name);
  }
  return names;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ProfileFile::Entries(std::string_view section) const {
  size_t header = FindSection(section);
  if (header == std::string::npos) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    if (auto entry = KeyLine(lines_[i])) entries.emplace_back(entry->first, entry->second);
  }
  return entries;
}

std::optional<std::string> ProfileFile::Value(std::string_view section, std::string_view key) const {
  size_t header = FindSection(section);
  if (header == std::string::npos) return std::nullopt;
  size_t line = FindKey(header, key);
  if (line == std::string::npos) return std::nullopt;
  // Dereferencing is sound because FindKey returns only indexes whose line KeyLine accepts.
  return std::string(KeyLine(lines_[line])->second);
}

void ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  // The key is trimmed but the value is written exactly as given, with no quotes added.
  std::string line = std::string(Trim(key)) + "=" + std::string(value);
  size_t header = FindSection(section);
  // A section that does not exist is appended at the end, its header followed by the key line.
  if (header == std::string::npos) {
    lines_.push_back("[" + std::string(Trim(section)) + "]");
    lines_.push_back(line);
    return;
  }
  size_t existing = FindKey(header, key);
  if (existing != std::string::npos) {
    lines_[existing] = line;
    return;
  }
  // After the section's last non-blank line, so blank separators stay between sections.
  size_t at = SectionEnd(header);
  while (at > header + 1 && Trim(lines_[at - 1]).empty()) --at;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

void ProfileFile::RemoveKey(std::string_view section, std::string_view key) {
  size_t header = FindSection(section);
  if (header == std::string::npos) return;
  size_t line = FindKey(header, key);
  // Only the first line with the key goes; a repeated key stays.
  if (line != std::string::npos) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
}

void ProfileFile::RemoveSection(std::string_view section) {
  size_t header = FindSection(section);
  if (header == std::string::npos) return;
  // Everything from the header up to the next header goes, comments and blank lines included.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
}

}  // namespace w32::detail
