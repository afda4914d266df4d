// The skin's face: a system face renamed in its 'name' table, the rebuilt
// table appended at the end of the file and the directory pointed at it.
#include "tools/default-skin/skin_font.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>
#include <utility>

namespace skin {
namespace {

// SkinFontBytes takes fontconfig's match only when its family is exactly this name, so a
// substituted fallback face is refused instead of being renamed.
constexpr char kNarrowFamily[] = "Liberation Sans Narrow";

// Reads `bytes` bytes at `at` as one big-endian number, the byte order of every font table; 0x01
// 0x2C read with 2 gives 300. There is no bounds check, so callers first make sure the range lies
// inside `b`.
uint32_t Get(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + i];
  return v;
}

// Appends `v` big-endian in `bytes` bytes; bits above that width are dropped.
void Put(std::vector<uint8_t>* b, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites bytes that already exist, in the same order as Get and Put.
void Set(std::vector<uint8_t>* b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Sums the range as big-endian 32-bit words with wrap-around, padding a last partial word with
// zeros; a length of 6 adds one full word and one word holding two bytes and two zeros.
uint32_t Checksum(const std::vector<uint8_t>& b, size_t at, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = word << 8 | (i + k < length ? b[at + i + k] : 0);
    sum += word;
  }
  return sum;
}

// Each character becomes a two-byte code unit with a zero high byte, which is right only for
// characters below 0x80.
std::string Utf16Be(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// Ordering ignores `text`, so std::sort below puts records in order of platform, encoding,
// language and name id, the order a name table keeps.
struct NameRecord {
  uint16_t platform, encoding, language, id;
  std::string text;
  bool operator<(const NameRecord& o) const {
    return std::tie(platform, encoding, language, id) < std::tie(o.platform, o.encoding, o.language, o.id);
  }
};

// The table directory's entry for `tag`, 0 when there is none or it lies outside the file.
size_t TableEntry(const std::vector<uint8_t>& font, uint32_t tag) {
  // The directory has a 12-byte header with the table count at offset 4, then 16-byte entries:
  // tag, checksum, offset and length.
  if (font.size() < 12) return 0;
  const size_t tables = Get(font, 4, 2);
  if (12 + tables * 16 > font.size()) return 0;
  for (size_t i = 0; i < tables; ++i) {
    const size_t entry = 12 + i * 16;
    if (Get(font, entry, 4) != tag) continue;
    const size_t at = Get(font, entry + 8, 4), length = Get(font, entry + 12, 4);
    // Only the first entry with the tag is checked. `at` is compared first so that `font.size() -
    // at` cannot wrap. Entries start at 12, so 0 never names a real entry.
    return at <= font.size() && length <= font.size() - at ? entry : 0;
  }
  return 0;
}

// The names a face is found and shown by: family, style, unique, full,
// PostScript, and the typographic and WWS families and styles.
bool IsFaceName(uint16_t id) { return (id >= 1 && id <= 4) || id == 6 || (id >= 16 && id <= 18) || id == 21 || id == 22; }

}  // namespace

bool RenameFont(const std::vector<uint8_t>& font, const std::string& family, std::vector<uint8_t>* renamed) {
  const size_t entry = TableEntry(font, 0x6E616D65);  // 'name'
  if (entry == 0) return false;
  const size_t at = Get(font, entry + 8, 4), length = Get(font, entry + 12, 4);
  // A name table header holds format, count at +2 and the storage offset at +4, followed by
  // 12-byte records: platform, encoding, language, id, length and offset.
  if (length < 6) return false;
  const size_t count = Get(font, at + 2, 2), storage = at + Get(font, at + 4, 2);
  if (6 + count * 12 > length) return false;

  std::vector<NameRecord> names;
  for (size_t i = 0; i < count; ++i) {
    const size_t r = at + 6 + i * 12;
    NameRecord record{static_cast<uint16_t>(Get(font, r, 2)), static_cast<uint16_t>(Get(font, r + 2, 2)),
                      static_cast<uint16_t>(Get(font, r + 4, 2)), static_cast<uint16_t>(Get(font, r + 6, 2)), {}};
    const size_t textAt = storage + Get(font, r + 10, 2), textLength = Get(font, r + 8, 2);
    // Every record's text must lie inside the table, dropped records included; one record outside
    // it fails the whole rename.
    if (textAt > at + length || textLength > at + length - textAt) return false;
    // Face names are dropped here and written again below for Macintosh and Windows only, so face
    // names kept under other platforms or languages disappear.
    if (IsFaceName(record.id)) continue;
    record.text.assign(font.begin() + static_cast<ptrdiff_t>(textAt),
                       font.begin() + static_cast<ptrdiff_t>(textAt + textLength));
    names.push_back(std::move(record));
  }
  // The PostScript name loses its spaces: "standard 07_57" becomes "standard07_57".
  std::string postscript = family;
  postscript.erase(std::remove(postscript.begin(), postscript.end(), ' '), postscript.end());
  const std::pair<uint16_t, std::string> faceNames[] = {
      {1, family}, {2, "Regular"}, {3, family}, {4, family}, {6, postscript}};
  for (const auto& [id, text] : faceNames) {
    names.push_back({1, 0, 0, id, text});               // Macintosh, Roman, English
    names.push_back({3, 1, 0x409, id, Utf16Be(text)});  // Windows, Unicode, US English
  }
  std::sort(names.begin(), names.end());

  std::vector<uint8_t> table;
  Put(&table, 0, 2);
  Put(&table, static_cast<uint32_t>(names.size()), 2);
  // Storage begins just after the records; with 20 records it starts at 6 + 20 * 12 = 246.
  Put(&table, static_cast<uint32_t>(6 + names.size() * 12), 2);
  std::string texts;
  for (const NameRecord& record : names) {
    for (uint16_t v : {record.platform, record.encoding, record.language, record.id}) Put(&table, v, 2);
    Put(&table, static_cast<uint32_t>(record.text.size()), 2);
    // Each text offset is relative to storage, and each record's text follows the previous one's.
    Put(&table, static_cast<uint32_t>(texts.size()), 2);
    texts += record.text;
  }
  table.insert(table.end(), texts.begin(), texts.end());

  *renamed = font;
  while (renamed->size() % 4 != 0) renamed->push_back(0);
  // The old name table stays in the file without a reference. The new one goes on a 4-byte
  // boundary after zero padding, and the directory entry's checksum, offset and length are pointed
  // at it.
  const size_t newAt = renamed->size();
  renamed->insert(renamed->end(), table.begin(), table.end());
  Set(renamed, entry + 4, Checksum(*renamed, newAt, table.size()), 4);
  Set(renamed, entry + 8, static_cast<uint32_t>(newAt), 4);
  Set(renamed, entry + 12, static_cast<uint32_t>(table.size()), 4);
  while (renamed->size() % 4 != 0) renamed->push_back(0);
  return true;
}

bool WidenAdvances(std::vector<uint8_t>* font, uint32_t units) {
  const size_t hhea = TableEntry(*font, 0x68686561), hmtx = TableEntry(*font, 0x686D7478);  // 'hhea', 'hmtx'
  // hhea must hold at least 36 bytes, which covers advanceWidthMax at offset 10 and the count of
  // long metrics at 34.
  if (hhea == 0 || hmtx == 0 || Get(*font, hhea + 12, 4) < 36) return false;
  const size_t header = Get(*font, hhea + 8, 4), metrics = Get(*font, hmtx + 8, 4);
  const size_t count = Get(*font, header + 34, 2);
  // Each long metric is 4 bytes, an advance and then a side bearing, and only the advance is
  // widened.
  if (count * 4 > Get(*font, hmtx + 12, 4)) return false;
  // Sums are clamped at 0xFFFF so that a widened advance does not wrap.
  auto widen = [&](size_t at) { Set(font, at, std::min<uint32_t>(0xFFFF, Get(*font, at, 2) + units), 2); };
  widen(header + 10);  // advanceWidthMax
  for (size_t i = 0; i < count; ++i) widen(metrics + i * 4);
  return true;
}

bool ShapeAsPixelFace(std::vector<uint8_t>* font) {
  const size_t head = TableEntry(*font, 0x68656164), os2 = TableEntry(*font, 0x4F532F32);  // 'head', 'OS/2'
  // head's unitsPerEm is at 18, and OS/2 keeps usWinAscent at 74 and usWinDescent at 76.
  if (head == 0 || os2 == 0 || Get(*font, head + 12, 4) < 54 || Get(*font, os2 + 12, 4) < 78) return false;
  const uint32_t unitsPerEm = Get(*font, Get(*font, head + 8, 4) + 18, 2);
  const size_t metrics = Get(*font, os2 + 8, 4);
  const uint32_t ascent = Get(*font, metrics + 74, 2), descent = Get(*font, metrics + 76, 2);
  if (unitsPerEm == 0 || ascent + descent == 0) return false;
  // The cell a third taller than the em: a 12-pixel cell holds a 9-pixel em.
  const uint32_t cell = unitsPerEm * 4 / 3, cellAscent = cell * ascent / (ascent + descent);
  Set(font, metrics + 74, cellAscent, 2);  // usWinAscent
  Set(font, metrics + 76, cell - cellAscent, 2);  // usWinDescent
  // 1000 / 9 gives 111 units, and 2048 / 9 gives 227.
  return WidenAdvances(font, unitsPerEm / 9);  // a pixel at that em
}

bool SkinFontBytes(std::vector<uint8_t>* bytes, std::string* error) {
  // The parsed name gets config and default substitutions before matching, so the match may be
  // another family, which the checks below refuse.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kNarrowFamily));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  FcChar8* value = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch &&
      std::string(reinterpret_cast<const char*>(value)) == kNarrowFamily &&
      FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch) {
    file = reinterpret_cast<const char*>(value);
  }
  // `value` points into `match`, so the file name is copied before `match` is freed.
  if (match != nullptr) FcPatternDestroy(match);
  if (file.empty()) {
    *error = std::string("no \"") + kNarrowFamily + "\" face for the skin's font (scripts/bootstrap installs it)";
    return false;
  }
  // An unreadable file gives an empty vector, which ShapeAsPixelFace rejects because TableEntry
  // finds no table there.
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Shaping edits `font` in place, then RenameFont writes `bytes` only once its checks pass, so on
  // failure `bytes` is left as it was.
  if (!ShapeAsPixelFace(&font) || !RenameFont(font, kSkinFontFamily, bytes)) {
    *error = file + ": not a font file whose names can be replaced";
    return false;
  }
  return true;
}

}  // namespace skin
