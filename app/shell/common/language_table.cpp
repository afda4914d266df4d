// Language codes (the suffix of each language file) and the locale map.
#include "app/shell/common/language_table.h"

// Indexed by language index. The order must match the indexes in kLocaleRows and the values
// LanguageIndexForLocale returns, so inserting a code shifts every later language.
const char* const kLanguageCodes[kLanguageCount] = {
    "Enu",       "Chs",      "Cht",       "Fra",       "Deu",       "Ita",     "Jpn",     "Esp",
    "EspLat",    "Ara",      "Dan",       "Dut",       "Kor",       "Ptg",     "Ptb",     "Sve",
    "Tha",       "Trk",      "Ind",       "Rus",       "Bulgarian", "Croatian", "Czech",  "Finnish",
    "Greek",     "Hungarian", "Norwegian", "Polish",   "Serbian",   "Slovak",  "Slovenian",
};

namespace {

struct LocaleRow {
  unsigned primaryLanguage;
  int index;
};

// Searched front to back, and the first match wins. For example, primary id 0x07 gives index 4,
// which is "Deu". Indexes 8, 14 and 20 to 30 have no row, so no locale selects them.
constexpr LocaleRow kLocaleRows[] = {
    {0x01, 9},  {0x06, 10}, {0x07, 4},  {0x0A, 7},  {0x0C, 3},  {0x10, 5},  {0x11, 6},  {0x12, 12},
    {0x13, 11}, {0x16, 13}, {0x19, 19}, {0x1D, 15}, {0x1E, 16}, {0x1F, 17}, {0x21, 18},
};

constexpr unsigned kChinese = 0x04;

}  // namespace

int LanguageIndexForLocale(unsigned primaryLanguage, unsigned subLanguage) {
  // Traditional script for Taiwan, Hong Kong and Macao.
  if (primaryLanguage == kChinese) return (subLanguage == 1 || subLanguage == 3 || subLanguage == 5) ? 2 : 1;
  for (const LocaleRow& row : kLocaleRows) {
    if (row.primaryLanguage == primaryLanguage) return row.index;
  }
  // Any primary id without a row falls back to index 0, "Enu".
  return 0;
}
