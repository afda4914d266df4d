// An INI file as lines, with the lookups of the profile functions and the
// edits that keep every other line as it was.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace w32::detail {

class ProfileFile {
 public:
  explicit ProfileFile(std::string_view text);
  std::string Text() const;  // CRLF line ends

  std::vector<std::string> SectionNames() const;
  // The section's key lines as (key, value); nullopt when there is no such section.
  std::optional<std::vector<std::pair<std::string, std::string>>> Entries(std::string_view section) const;
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

  void Set(std::string_view section, std::string_view key, std::string_view value);
  void RemoveKey(std::string_view section, std::string_view key);
  void RemoveSection(std::string_view section);

 private:
  // Line index of the section's header, or npos.
  size_t FindSection(std::string_view section) const;
  // One past the section's last line.
  size_t SectionEnd(size_t header) const;
  size_t FindKey(size_t header, std::string_view key) const;
  std::vector<std::string> lines_;
};

}  // namespace w32::detail
