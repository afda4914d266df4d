// Reads the linked device's XML user data into the settings record: a tag
// extractor (not a general XML parser), the system and wireless sections,
// and the site survey. Every value is cut to its field; the survey to 32.
#pragma once
#include <cstddef>
#include <string_view>

namespace kvwireless {

// The extractor's value buffer; longer values are cut to it.
struct TagValue {
  char text[256];
};

// Finds tag `index` in `text`: -1 when its open tag, the ">" after it or its
// close tag is missing, else the value's length (0 for empty) with the value
// in `value`. `end`, when given, receives the offset just past the close tag.
int ExtractTag(std::string_view text, int index, TagValue* value, size_t* end = nullptr);

// The whole user data as received (`length` bytes, need not be terminated).
// Ignored (0) without the XML declaration. A system section is read into the
// record; the result is the site survey's when the text holds one, else 0.
int ParseUserData(const char* text, size_t length);

// Each 0 on success, -1 at the first missing or unreadable element (fields
// read before it keep their new values). The caller holds the record's lock.
int ParseSystemSection(std::string_view text);
int ParseSiteSurveyXml(std::string_view text);

}  // namespace kvwireless
