// The registry's text format: the store written out as text and text read
// back into the store, byte for byte (the format is described in
// ksim/registry.h). The file itself is read and written by the keeper
// (registry_keeper.cpp).
#include "registry_store.h"

#include <ksim/registry.h>
#include <ksim/unicode.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace ksim::registry {
namespace {

constexpr std::string_view kHandHeader = "; Kestrel registry 1";
constexpr std::string_view kPathsHeader = "; Kestrel registry 2";  // saved, every key line a whole path
constexpr std::string_view kHeader = "; Kestrel registry 3";       // saved, key lines by depth
constexpr char kEscape = '`';

uint32_t Crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char b : bytes) crc = table[(crc ^ static_cast<uint8_t>(b)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string EndLine(std::string_view body) {
  char line[64];
  std::snprintf(line, sizeof line, "; end %zu %08x\n", body.size(), static_cast<unsigned>(Crc32(body)));
  return line;
}

// The text before a saved file's end line, when that line is there, last,
// and matches it.
bool BodyOfSavedText(std::string_view text, std::string_view* body) {
  if (text.empty() || text.back() != '\n') return false;
  const size_t start = text.rfind('\n', text.size() - 2);
  if (start == std::string_view::npos) return false;
  *body = text.substr(0, start + 1);
  return text.substr(start + 1) == EndLine(*body);
}

// ---- Writing ------------------------------------------------------------------

void AppendEscape(char16_t unit, std::string* out) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "%c%04x", kEscape, static_cast<unsigned>(unit));
  *out += buf;
}

std::string Escape(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char16_t unit = s[i];
    char32_t cp = 0;
    // A lone surrogate, a control character, the escape and the quote are escaped; the rest is UTF-8.
    if (!NextUtf16(s, &i, &cp) || cp < 0x20 || cp == 0x7F || cp == kEscape || cp == u'"') {
      AppendEscape(unit, &out);
    } else {
      AppendUtf8(cp, &out);
    }
  }
  return out;
}

std::string Quote(std::u16string_view s) { return "\"" + Escape(s) + "\""; }

// Two digits a byte from a table: a save formats every byte of the store.
void AppendHex(const std::vector<uint8_t>& data, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (data.empty()) return;
  const size_t start = out->size();
  const size_t end = start + data.size() * 3 - 1;
  if (end > out->capacity()) out->reserve(std::max(end, 2 * out->capacity()));
  out->resize(end);
  char* p = out->data() + start;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i != 0) *p++ = ' ';
    *p++ = kDigits[data[i] >> 4];
    *p++ = kDigits[data[i] & 0x0F];
  }
}

std::u16string Units(const std::vector<uint8_t>& data) {
  std::u16string units(data.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * 2);
  return units;
}

std::vector<uint8_t> Bytes(std::u16string_view units) {
  std::vector<uint8_t> data(units.size() * 2);
  if (!data.empty()) std::memcpy(data.data(), units.data(), data.size());
  return data;
}

std::vector<uint8_t> MultiSzBytes(const std::vector<std::u16string>& strings) {
  std::u16string units;
  for (const std::u16string& s : strings) {
    units += s;
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  return Bytes(units);
}

// The typed form of a value when it reads back as the same bytes; else hex(N).
void AppendData(const Value& v, std::string* out) {
  const std::vector<uint8_t>& d = *v.data;
  char buf[40];
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && d.size() >= 2 && d.size() % 2 == 0) {
    const std::u16string units = Units(d);
    if (units.find(u'\0') == units.size() - 1) {
      *out += v.type == REG_SZ ? "sz:" : "expand_sz:";
      *out += Quote(std::u16string_view(units).substr(0, units.size() - 1));
      return;
    }
  }
  if (v.type == REG_MULTI_SZ && d.size() >= 2 && d.size() % 2 == 0) {
    const std::u16string units = Units(d);
    std::vector<std::u16string> strings;
    size_t start = 0;
    while (start < units.size() && units[start] != u'\0') {
      size_t end = units.find(u'\0', start);
      if (end == units.npos) end = units.size();
      strings.push_back(units.substr(start, end - start));
      start = end + 1;
    }
    if (MultiSzBytes(strings) == d) {
      *out += "multi_sz:";
      for (size_t i = 0; i < strings.size(); ++i) *out += (i ? "," : "") + Quote(strings[i]);
      return;
    }
  }
  if (v.type == REG_DWORD && d.size() == 4) {
    uint32_t x;
    std::memcpy(&x, d.data(), 4);
    std::snprintf(buf, sizeof(buf), "dword:%08x", x);
    *out += buf;
    return;
  }
  if (v.type == REG_QWORD && d.size() == 8) {
    uint64_t x;
    std::memcpy(&x, d.data(), 8);
    std::snprintf(buf, sizeof(buf), "qword:%016llx", static_cast<unsigned long long>(x));
    *out += buf;
    return;
  }
  if (v.type == REG_BINARY) {
    *out += "binary:";
  } else {
    std::snprintf(buf, sizeof(buf), "hex(%u):", static_cast<unsigned>(v.type));
    *out += buf;
  }
  AppendHex(d, out);
}

std::mutex& FormatHookMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::function<void()>& FormatHook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

std::mutex& SnapshotMutex() {
  static auto* m = new std::mutex;  // taken before StoreMutex
  return *m;
}

std::function<void()>& SliceHook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

// ---- Reading ------------------------------------------------------------------

// The keys right below the root, the only ones a file may start a path with.
constexpr const char* kTopKeysOnly = "keys live below \\REGISTRY\\MACHINE or \\REGISTRY\\USER";
bool IsTopKey(std::u16string_view name) {
  const std::u16string top = FoldName(name);
  return top == u"MACHINE" || top == u"USER";
}

// What a file loads: its keys as a tree of their own (each key once,
// however many lines name it or its children), built in the order the
// store will make them.
struct ParsedValue {
  std::u16string name;
  ULONG type = REG_NONE;
  std::vector<uint8_t> data;
  size_t line = 0;  // of the key line it was set below
};

struct ParsedKey {
  size_t parent = 0;
  std::u16string name;
  std::map<std::u16string, size_t> children;  // by folded name
  std::vector<ParsedValue> values;
  std::unordered_map<std::u16string, size_t> valueIndex;  // by folded name
};

class Parser {
 public:
  explicit Parser(std::string* error) : error_(error) {
    keys_.emplace_back();
    keys_[0].name = std::u16string(kRootName);
    keyCount_ = 1;
    bytes_ = KeyCharge(kRootName.size(), 0);
    std::vector<std::u16string_view> components;
    for (const std::u16string& path : SkeletonKeys()) {
      SplitKeyPath(path, &components);
      Walk(components);
    }
  }

  bool Fail(size_t line, const std::string& what) {
    if (error_) *error_ = "registry text line " + std::to_string(line) + ": " + what;
    return false;
  }

  // Decodes text with escapes, stopping at `stop` (or the end when 0).
  // `pos` moves past what was read (not past the stop character).
  static bool Unescape(std::string_view s, size_t* pos, char stop, std::u16string* out) {
    out->clear();
    std::string plain;
    auto flush = [&] {
      std::u16string part;
      if (!Utf8ToUtf16Exact(plain, &part)) return false;
      *out += part;
      plain.clear();
      return true;
    };
    while (*pos < s.size() && (stop == 0 || s[*pos] != stop)) {
      if (s[*pos] == kEscape) {
        if (*pos + 5 > s.size() || !flush()) return false;
        unsigned value = 0;
        for (size_t k = 1; k <= 4; ++k) {
          const int d = HexDigit(s[*pos + k]);
          if (d < 0) return false;
          value = value * 16 + static_cast<unsigned>(d);
        }
        out->push_back(static_cast<char16_t>(value));
        *pos += 5;
      } else {
        plain.push_back(s[(*pos)++]);
      }
    }
    return flush();
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  static void SkipSpace(std::string_view s, size_t* pos) {
    while (*pos < s.size() && (s[*pos] == ' ' || s[*pos] == '\t')) ++*pos;
  }

  static bool ReadQuoted(std::string_view s, size_t* pos, std::u16string* out) {
    if (*pos >= s.size() || s[*pos] != '"') return false;
    ++*pos;
    if (!Unescape(s, pos, '"', out) || *pos >= s.size()) return false;
    ++*pos;
    return true;
  }

  static bool ReadBytes(std::string_view s, size_t pos, std::vector<uint8_t>* out) {
    // Digits by table into room for the most bytes the text could hold.
    static const auto digits = [] {
      std::array<int8_t, 256> t{};
      for (int c = 0; c < 256; ++c) t[c] = static_cast<int8_t>(HexDigit(static_cast<char>(c)));
      return t;
    }();
    pos = std::min(pos, s.size());
    out->resize((s.size() - pos) / 2);
    uint8_t* next = out->data();
    for (;;) {
      while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == ',')) ++pos;
      if (pos >= s.size()) break;
      if (pos + 1 >= s.size()) return false;
      const int hi = digits[static_cast<uint8_t>(s[pos])];
      const int lo = digits[static_cast<uint8_t>(s[pos + 1])];
      if (hi < 0 || lo < 0) return false;
      *next++ = static_cast<uint8_t>(hi * 16 + lo);
      pos += 2;
    }
    out->resize(static_cast<size_t>(next - out->data()));
    return true;
  }

  static bool ReadNumber(std::string_view s, size_t pos, size_t maxDigits, uint64_t* value) {
    SkipSpace(s, &pos);
    size_t digits = 0;
    *value = 0;
    for (; pos < s.size() && HexDigit(s[pos]) >= 0; ++pos, ++digits) {
      *value = *value * 16 + static_cast<uint64_t>(HexDigit(s[pos]));
    }
    SkipSpace(s, &pos);
    return digits > 0 && digits <= maxDigits && pos == s.size();
  }

  bool ParseKeyLine(size_t lineNo, std::string_view line) {
    const size_t close = line.rfind(']');
    if (close == line.npos) return Fail(lineNo, "key line without ']'");
    for (size_t i = close + 1; i < line.size(); ++i) {
      if (line[i] != ' ' && line[i] != '\t') return Fail(lineNo, "text after the key name");
    }
    if (byDepth_ && line.size() > 1 && line[1] >= '0' && line[1] <= '9') {
      return ParseDepthKeyLine(lineNo, line.substr(0, close));
    }
    std::u16string path;
    size_t pos = 1;
    if (!Unescape(line.substr(0, close), &pos, 0, &path)) return Fail(lineNo, "bad escape or UTF-8 in key name");
    std::u16string_view rest;
    std::vector<std::u16string_view> components;
    if (!StripRegistryPrefix(path, &rest) || !SplitKeyPath(rest, &components) || components.empty()) {
      return Fail(lineNo, "key path must be \\REGISTRY\\MACHINE\\... or \\REGISTRY\\USER\\...");
    }
    if (!IsTopKey(components[0])) return Fail(lineNo, kTopKeysOnly);
    if (!Walk(components)) return Fail(lineNo, "more than the registry holds");
    keyLine_ = lineNo;
    return true;
  }

  // "[D:NAME]": the key NAME at depth D below the root, a child of the key
  // at depth D-1 of the last key line (MACHINE or USER at depth 1).
  bool ParseDepthKeyLine(size_t lineNo, std::string_view line) {
    size_t pos = 1;
    size_t depth = 0;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
      if (depth > kMaxTotalKeys) return Fail(lineNo, "depth too large");
      depth = depth * 10 + static_cast<size_t>(line[pos] - '0');
    }
    if (pos >= line.size() || line[pos] != ':') return Fail(lineNo, "expected ':' after the key's depth");
    ++pos;
    if (depth == 0 || depth > lastKeys_.size() + 1) return Fail(lineNo, "a key's depth goes past its parent's");
    std::u16string name;
    if (!Unescape(line, &pos, 0, &name)) return Fail(lineNo, "bad escape or UTF-8 in key name");
    std::vector<std::u16string_view> components;
    if (!SplitKeyPath(name, &components) || components.size() != 1) return Fail(lineNo, "bad key name");
    if (depth == 1 && !IsTopKey(name)) return Fail(lineNo, kTopKeysOnly);
    lastPath_.resize(depth - 1);
    lastKeys_.resize(depth - 1);
    if (!Step(depth == 1 ? 0 : lastKeys_.back(), name)) return Fail(lineNo, "more than the registry holds");
    keyLine_ = lineNo;
    return true;
  }

  bool ParseValueLine(size_t lineNo, std::string_view line) {
    if (keyLine_ == 0) return Fail(lineNo, "value before any key line");
    size_t pos = 0;
    ParsedValue v;
    if (!ReadQuoted(line, &pos, &v.name)) return Fail(lineNo, "bad value name");
    if (v.name.size() > kMaxValueNameChars) return Fail(lineNo, "value name too long");
    SkipSpace(line, &pos);
    if (pos >= line.size() || line[pos] != '=') return Fail(lineNo, "expected '=' after the value name");
    ++pos;
    SkipSpace(line, &pos);
    const size_t colon = line.find(':', pos);
    if (colon == line.npos) return Fail(lineNo, "expected a type and ':'");
    const std::string_view kind = line.substr(pos, colon - pos);
    const std::string_view data = line.substr(colon + 1);
    pos = colon + 1;
    if (kind == "sz" || kind == "expand_sz") {
      v.type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
      std::u16string text;
      SkipSpace(line, &pos);
      if (!ReadQuoted(line, &pos, &text)) return Fail(lineNo, "bad string");
      SkipSpace(line, &pos);
      if (pos != line.size()) return Fail(lineNo, "text after the string");
      text.push_back(u'\0');
      v.data = Bytes(text);
    } else if (kind == "multi_sz") {
      v.type = REG_MULTI_SZ;
      std::vector<std::u16string> strings;
      SkipSpace(line, &pos);
      while (pos < line.size()) {
        std::u16string s;
        if (!ReadQuoted(line, &pos, &s)) return Fail(lineNo, "bad string in list");
        if (s.empty()) return Fail(lineNo, "empty string inside a multi_sz list");
        strings.push_back(std::move(s));
        SkipSpace(line, &pos);
        if (pos < line.size()) {
          if (line[pos] != ',') return Fail(lineNo, "expected ',' between strings");
          ++pos;
          SkipSpace(line, &pos);
        }
      }
      v.data = MultiSzBytes(strings);
    } else if (kind == "dword" || kind == "qword") {
      const bool dword = kind == "dword";
      uint64_t x;
      if (!ReadNumber(data, 0, dword ? 8 : 16, &x)) return Fail(lineNo, "bad number");
      v.type = dword ? REG_DWORD : REG_QWORD;
      v.data.resize(dword ? 4 : 8);
      if (dword) {
        const auto x32 = static_cast<uint32_t>(x);
        std::memcpy(v.data.data(), &x32, 4);
      } else {
        std::memcpy(v.data.data(), &x, 8);
      }
    } else if (kind == "binary") {
      v.type = REG_BINARY;
      if (!ReadBytes(data, 0, &v.data)) return Fail(lineNo, "bad hex bytes");
    } else if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
      const std::string_view number = kind.substr(4, kind.size() - 5);
      uint64_t type = 0;
      for (char c : number) {
        if (c < '0' || c > '9' || type > 0xFFFFFFFFull / 10) return Fail(lineNo, "bad type number");
        type = type * 10 + static_cast<uint64_t>(c - '0');
      }
      if (type > 0xFFFFFFFFull) return Fail(lineNo, "bad type number");
      v.type = static_cast<ULONG>(type);
      if (!ReadBytes(data, 0, &v.data)) return Fail(lineNo, "bad hex bytes");
    } else {
      return Fail(lineNo, "unknown value type '" + std::string(kind) + "'");
    }
    if (v.data.size() > kMaxValueBytes) return Fail(lineNo, "value too large");
    // As the store sets it: a name set again below a later line of the same
    // key keeps its place and takes the new data.
    ParsedKey& key = keys_[current_];
    v.line = keyLine_;
    std::u16string folded = FoldName(v.name);
    auto it = key.valueIndex.find(folded);
    if (it != key.valueIndex.end()) {
      ParsedValue& old = key.values[it->second];
      if (old.line == keyLine_) return Fail(lineNo, "value named twice in one key");
      bytes_ -= ValueCharge(old.name.size(), old.data.size());
      bytes_ += ValueCharge(old.name.size(), v.data.size());
      old.type = v.type;
      old.data = std::move(v.data);
      old.line = keyLine_;
    } else {
      bytes_ += ValueCharge(v.name.size(), v.data.size());
      key.valueIndex.emplace(std::move(folded), key.values.size());
      key.values.push_back(std::move(v));
    }
    if (bytes_ > kMaxTotalBytes) return Fail(lineNo, "more than the registry holds");
    return true;
  }

  // The key at `components` below the root, made in the tree when missing and
  // counted as the store counts it; false past the store's bounds.
  bool Walk(const std::vector<std::u16string_view>& components) {
    // Files list a key after its parent: the part of the path the last key
    // line shares is found already.
    size_t same = 0;
    while (same < components.size() && same < lastPath_.size() && components[same] == lastPath_[same]) ++same;
    lastPath_.resize(same);
    lastKeys_.resize(same);
    current_ = same == 0 ? 0 : lastKeys_.back();
    for (size_t i = same; i < components.size(); ++i) {
      if (!Step(current_, components[i])) return false;
    }
    return keyCount_ <= kMaxTotalKeys && bytes_ <= kMaxTotalBytes;
  }

  // The child `c` of the key at `at`, made when missing and counted, becomes
  // the current key and the last of the path walked; false past the bounds.
  bool Step(size_t at, std::u16string_view c) {
    std::u16string folded = FoldName(c);
    auto it = keys_[at].children.find(folded);
    if (it != keys_[at].children.end()) {
      at = it->second;
    } else {
      const size_t made = keys_.size();
      keys_[at].children.emplace(std::move(folded), made);
      ParsedKey key;
      key.parent = at;
      key.name = std::u16string(c);
      keys_.push_back(std::move(key));
      at = made;
      ++keyCount_;
      bytes_ += KeyCharge(c.size(), 0);
    }
    lastPath_.emplace_back(c);
    lastKeys_.push_back(at);
    current_ = at;
    return keyCount_ <= kMaxTotalKeys && bytes_ <= kMaxTotalBytes;
  }

  bool Parse(const std::string& whole) {
    if (whole.empty()) return Fail(1, "empty file");
    std::string_view header = std::string_view(whole).substr(0, whole.find('\n'));
    if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    if (header != kHeader && header != kPathsHeader && header != kHandHeader) {
      return Fail(1, "not a Kestrel registry file (first line must be '" + std::string(kHeader) + "')");
    }
    // The files the host writes end with their length and checksum.
    std::string_view body = whole;
    if (header != kHandHeader && !BodyOfSavedText(whole, &body)) {
      return Fail(1, "the file is cut short or damaged (its end line is missing or does not match)");
    }
    byDepth_ = header == kHeader;
    size_t lineNo = 1;
    const size_t headerEnd = body.find('\n');
    for (size_t next = headerEnd == body.npos ? body.size() : headerEnd + 1; next < body.size();) {
      size_t end = body.find('\n', next);
      if (end == body.npos) end = body.size();
      std::string_view line = body.substr(next, end - next);
      next = end + 1;
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t indent = 0;
      SkipSpace(line, &indent);
      if (indent == line.size() || line[indent] == ';') continue;
      if (indent != 0) return Fail(lineNo, "lines start in the first column");
      if (line[0] == '[') {
        if (!ParseKeyLine(lineNo, line)) return false;
      } else if (line[0] == '"') {
        if (!ParseValueLine(lineNo, line)) return false;
      } else {
        return Fail(lineNo, "expected a key line '[...]' or a value line '\"name\"=...'");
      }
    }
    return true;
  }

  // The tree; the root first, every key after its parent.
  const std::vector<ParsedKey>& keys() const { return keys_; }

 private:
  std::string* error_;
  std::vector<ParsedKey> keys_;
  size_t current_ = 0;  // the key of the last key line
  size_t keyLine_ = 0;  // its line number
  std::vector<std::u16string> lastPath_;  // the components of the last path walked
  std::vector<size_t> lastKeys_;          // and the key at each
  // What the store will hold once loaded, counted as it counts (the root
  // and the keys every store has included), held to the same bounds.
  uint64_t keyCount_ = 0;
  uint64_t bytes_ = 0;
  bool byDepth_ = false;  // a version 3 file: a key line may give a depth and a name
};

}  // namespace

// A saved key's children's records as a tree of nodes of at most kFanOut
// entries each, every leaf at the same depth: the records successive saves
// make of a key share it, and a save puts in or takes out a child by
// copying only the nodes on its way. A parent of any number of children
// costs a save a few nodes for each child that changed.
struct SavedChildren {
  // A leaf's records, or an inner node's nodes; never both, never neither.
  std::vector<std::shared_ptr<const SavedKey>> records;
  std::vector<std::shared_ptr<const SavedChildren>> nodes;
  // The key of the first record below it, held there.
  const Key* first = nullptr;
};

namespace {

using Record = std::shared_ptr<const SavedKey>;
using Node = std::shared_ptr<const SavedChildren>;
constexpr size_t kFanOut = 32;

SnapshotWork g_lastSnapshot;  // guarded by StoreMutex

// The store's order of subkeys (by upper-cased name, as its maps compare
// them): below zero when `folded` comes before `name`.
int CompareFolded(std::u16string_view folded, std::u16string_view name) {
  const size_t common = std::min(folded.size(), name.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t c = FoldChar(name[i]);
    if (folded[i] != c) return folded[i] < c ? -1 : 1;
  }
  return folded.size() == name.size() ? 0 : folded.size() < name.size() ? -1 : 1;
}

bool IsLeaf(const SavedChildren& node) { return node.nodes.empty(); }
const Key* FirstKey(const Record& record) { return record->key.get(); }
const Key* FirstKey(const Node& node) { return node->first; }
std::vector<Record>& EntriesOf(SavedChildren& node, const Record*) { return node.records; }
std::vector<Node>& EntriesOf(SavedChildren& node, const Node*) { return node.nodes; }

// `entries`, in order, into as few nodes as hold them, each about as full.
template <typename Entry>
void Pack(std::vector<Entry>& entries, std::vector<Node>* out, SnapshotWork* work) {
  const size_t count = (entries.size() + kFanOut - 1) / kFanOut;
  for (size_t i = 1, at = 0; i <= count; ++i) {
    const size_t end = entries.size() * i / count;
    SavedChildren node;
    node.first = FirstKey(entries[at]);
    EntriesOf(node, &entries[at])
        .assign(std::make_move_iterator(entries.begin() + static_cast<ptrdiff_t>(at)),
                std::make_move_iterator(entries.begin() + static_cast<ptrdiff_t>(end)));
    work->childLinks += end - at;
    out->push_back(std::make_shared<const SavedChildren>(std::move(node)));
    at = end;
  }
}

// One root over the nodes of a level, with as many levels above as that
// takes; null for none.
Node Rooted(std::vector<Node>&& level, SnapshotWork* work) {
  while (level.size() > 1) {
    std::vector<Node> above;
    Pack(level, &above, work);
    level = std::move(above);
  }
  Node root = level.empty() ? nullptr : level.front();
  while (root && !IsLeaf(*root) && root->nodes.size() == 1) root = root->nodes.front();
  return root;
}

// A child put in (its record, in place of one of its name) or taken out
// (null), by upper-cased name.
struct Patch {
  std::u16string folded;
  Record record;
};

// The nodes that replace `node` once `patches` (in order, none before an
// earlier node's or after a later node's records) are applied: one node
// each part of them touches is copied, the others are shared. Each patch
// finds its place by halves: the names are compared a few times a level.
void Apply(const SavedChildren& node, const Patch* patches, size_t count, std::vector<Node>* out,
           SnapshotWork* work) {
  if (IsLeaf(node)) {
    std::vector<Record> records;
    records.reserve(node.records.size() + count);
    auto kept = node.records.begin();
    for (const Patch* patch = patches; patch != patches + count; ++patch) {
      const auto at = std::partition_point(kept, node.records.end(), [&](const Record& r) {
        return CompareFolded(patch->folded, r->key->name) > 0;
      });
      records.insert(records.end(), kept, at);
      kept = at;
      if (at != node.records.end() && CompareFolded(patch->folded, (*at)->key->name) == 0) ++kept;
      if (patch->record) records.push_back(patch->record);
    }
    records.insert(records.end(), kept, node.records.end());
    Pack(records, out, work);
    return;
  }
  std::vector<Node> nodes;
  nodes.reserve(node.nodes.size() + 1);
  size_t next = 0;  // the first node not yet passed on
  for (size_t p = 0; p < count;) {
    // The last node whose first record is not after the patch (else the first) takes it.
    const auto after =
        std::partition_point(node.nodes.begin() + static_cast<ptrdiff_t>(next) + 1, node.nodes.end(),
                             [&](const Node& n) { return CompareFolded(patches[p].folded, n->first->name) >= 0; });
    const auto at = static_cast<size_t>(after - node.nodes.begin()) - 1;
    nodes.insert(nodes.end(), node.nodes.begin() + static_cast<ptrdiff_t>(next), after - 1);
    // And the patches after it up to the next node's first record.
    size_t end = p + 1;
    if (at + 1 == node.nodes.size()) {
      end = count;
    } else {
      while (end < count && CompareFolded(patches[end].folded, node.nodes[at + 1]->first->name) < 0) ++end;
    }
    Apply(*node.nodes[at], patches + p, end - p, &nodes, work);
    p = end;
    next = at + 1;
  }
  nodes.insert(nodes.end(), node.nodes.begin() + static_cast<ptrdiff_t>(next), node.nodes.end());
  Pack(nodes, out, work);
}

Node Patched(const Node& root, const std::vector<Patch>& patches, SnapshotWork* work) {
  if (patches.empty()) return root;
  std::vector<Node> level;
  if (root) {
    Apply(*root, patches.data(), patches.size(), &level, work);
  } else {
    std::vector<Record> records;
    for (const Patch& patch : patches) {
      if (patch.record) records.push_back(patch.record);
    }
    Pack(records, &level, work);
  }
  return Rooted(std::move(level), work);
}

// Calls `visit` with each record of the tree in enumeration order.
template <typename Visit>
void ForEachChild(const SavedChildren* node, Visit&& visit) {
  if (node == nullptr) return;
  for (const Record& record : node->records) visit(*record);
  for (const Node& below : node->nodes) ForEachChild(below.get(), visit);
}

// The store's keys that are not volatile, as records it shares with the
// store: only what changed since the last save is taken again, so holding
// the store for it costs what changed, not what the store holds.
struct Snapshot {
  std::shared_ptr<const SavedKey> root;
  uint64_t changes = 0;  // the store's change count when taken
  // The records it replaced, and the names of the changed children it went
  // over, let go with it once the store is free.
  std::vector<std::shared_ptr<const SavedKey>> replaced;
  std::vector<std::set<std::u16string>> names;
};

bool NeedsTaking(const Key& key) { return !key.isVolatile && (key.changedSinceSave || key.saved == nullptr); }

// The keys a snapshot is taking, a stack, not recursion, however deep a
// chain of keys goes: a key's record is made once its changed children's
// are. A key saved before keeps its record's children and puts in or takes
// out only those it noted as changed; one never saved takes them all. Each
// step looks at one child or makes one record, so the store can be let go
// between any two: from a key's first step on, a change at it or below
// marks it again and notes it in its parent (ForgetSaved), and a key taken
// stays marked when something changed meanwhile, so what a slice took
// that changed after is taken again by a later one. The caller holds
// StoreMutex for each step.
class Taking {
 public:
  Taking(SnapshotWork* work, Snapshot* snapshot) : work_(work), snapshot_(snapshot) {}

  // Takes the key from now on.
  void Begin(const std::shared_ptr<Key>& key) {
    Frame frame;
    frame.key = key;
    frame.whole = key->saved == nullptr;
    if (!frame.whole) {
      frame.names.swap(key->changedChildren);
      frame.children = key->saved->children;
    }
    key->changedChildren.clear();
    key->changedSinceSave = false;
    key->taking = true;
    frames_.push_back(std::move(frame));
  }

  bool Done() const { return frames_.empty(); }

  void Step() {
    Frame& frame = frames_.back();
    Key& key = *frame.key;
    if (key.deleted) {  // with everything below it, since it was begun
      key.taking = false;
      Pop();
      if (!frames_.empty()) Put(frames_.back(), Patch{frames_.back().after, nullptr});
      return;
    }
    // The next child by name, of all of them or of those noted as changed.
    const std::u16string* name = nullptr;
    std::shared_ptr<Key> child;
    if (frame.whole) {
      const auto it = frame.started ? key.subkeys.upper_bound(frame.after) : key.subkeys.begin();
      if (it != key.subkeys.end()) {
        name = &it->first;
        child = it->second;
      }
    } else {
      const auto it = frame.started ? frame.names.upper_bound(frame.after) : frame.names.begin();
      if (it != frame.names.end()) {
        name = &*it;
        const auto found = key.subkeys.find(*it);
        if (found != key.subkeys.end()) child = found->second;
      }
    }
    if (name != nullptr) {
      frame.after = *name;
      frame.started = true;
      if (child && NeedsTaking(*child)) {
        Begin(child);  // its record is put in once made
      } else if (!frame.whole || (child && !child->isVolatile)) {
        Put(frame, Patch{*name, child && !child->isVolatile ? child->saved : nullptr});
      }
      return;
    }
    Flush(frame);
    auto record = std::make_shared<SavedKey>();
    record->key = frame.key;
    record->values = key.values;
    record->children = std::move(frame.children);
    if (key.saved != nullptr) snapshot_->replaced.push_back(std::move(key.saved));
    key.saved = record;
    key.taking = false;
    ++work_->records;
    Pop();
    if (!frames_.empty()) Put(frames_.back(), Patch{frames_.back().after, std::move(record)});
  }

 private:
  // Patches go in a few dozen at a time, so each step stays short.
  static constexpr size_t kBatch = 32;

  struct Frame {
    std::shared_ptr<Key> key;
    bool whole = false;              // never saved: every child is looked at
    std::set<std::u16string> names;  // else those noted as changed before it began
    std::u16string after;            // the last child looked at
    bool started = false;
    Node children;                   // the record's children so far
    std::vector<Patch> batch;        // and the patches still to put in, by name
  };

  void Put(Frame& frame, Patch patch) {
    frame.batch.push_back(std::move(patch));
    if (frame.batch.size() >= kBatch) Flush(frame);
  }

  void Flush(Frame& frame) {
    frame.children = Patched(frame.children, frame.batch, work_);
    frame.batch.clear();
  }

  // Its names (of any number of children) are let go once the store is free.
  void Pop() {
    if (!frames_.back().names.empty()) snapshot_->names.push_back(std::move(frames_.back().names));
    frames_.pop_back();
  }

  SnapshotWork* work_;
  Snapshot* snapshot_;
  std::vector<Frame> frames_;
};

// The store's lock as a snapshot holds it: offered to a waiting thread
// between slices of its steps, when it has one to let go (a load holds it
// throughout).
class Hold {
 public:
  Hold(std::unique_lock<StoreLock>* lock, SnapshotWork* work) : lock_(lock), work_(work) { work_->slices = 1; }

  uint64_t steps() const { return steps_; }
  void Count() { work_->mostStepsInOneSlice = std::max(work_->mostStepsInOneSlice, ++steps_); }
  // Ends this slice, if it made any step: the store goes to a thread
  // waiting for it, and is taken again once that thread had it.
  void EndSlice() {
    if (lock_ == nullptr || steps_ == 0) return;
    steps_ = 0;
    ++work_->slices;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(FormatHookMutex());
      hook = SliceHook();
    }
    if (!hook) {
      lock_->mutex()->PassToWaiting();
      return;
    }
    lock_->unlock();
    hook();
    lock_->lock();
  }

 private:
  std::unique_lock<StoreLock>* lock_;
  SnapshotWork* work_;
  uint64_t steps_ = 0;
};

// Takes again every key marked since it was last taken, `slice` steps a
// hold (0: all in this one) until `most` steps, then the rest in one hold:
// a store changed faster than a save takes it still ends in a snapshot.
void TakeMarked(Hold* hold, uint64_t slice, uint64_t most, SnapshotWork* work, Snapshot* snapshot) {
  Taking taking(work, snapshot);
  if (NeedsTaking(*Root())) taking.Begin(Root());
  for (uint64_t steps = 0; !taking.Done(); ++steps) {
    if (slice != 0 && hold->steps() >= slice && steps < most) hold->EndSlice();
    taking.Step();
    hold->Count();
  }
}

uint64_t g_marksWhenLastTaken = 0;  // guarded by StoreMutex

// The store as one snapshot. With a lock to let go (a save), the keys
// changed are taken in slices of kSaveSlice steps, the store let go
// between them; a change meanwhile marks its key again, so a later pass
// takes it, and the last, in one hold, takes what is left: the snapshot is
// the store at the end of that hold, whatever changed during the slices.
// The passes before it are few (each takes what changed during the one
// before), and end once what changed is at most half a slice.
Snapshot SnapshotLocked(std::unique_lock<StoreLock>* lock) {
  constexpr int kSlicedPasses = 3;
  Snapshot snapshot;
  SnapshotWork work;
  {
    Hold hold(lock, &work);
    uint64_t since = g_marksWhenLastTaken;
    // Room for a record replaced each key marked, so no slice moves them all.
    snapshot.replaced.reserve(std::min<uint64_t>(MarksLocked() - since, kMaxTotalKeys));
    for (int pass = 0; lock != nullptr && pass < kSlicedPasses; ++pass) {
      const uint64_t marks = MarksLocked() - since;
      if (pass > 0 && marks <= kSaveSlice / 2) break;
      since = MarksLocked();
      TakeMarked(&hold, kSaveSlice, 4 * marks + kSaveSlice, &work, &snapshot);
      hold.EndSlice();
    }
    TakeMarked(&hold, 0, 0, &work, &snapshot);
  }
  g_marksWhenLastTaken = MarksLocked();
  snapshot.root = Root()->saved;
  snapshot.changes = ChangeCountLocked();
  g_lastSnapshot = work;
  return snapshot;
}

// Calls `visit` with every key below the root, in the file's order (depth
// first, in enumeration order), and its depth below the root.
template <typename Visit>
void ForEachSavedKey(const SavedKey& root, Visit visit) {
  std::vector<std::pair<const SavedKey*, size_t>> pending;
  std::vector<const SavedKey*> children;
  const auto pushChildren = [&](const SavedKey& key, size_t depth) {
    children.clear();
    ForEachChild(key.children.get(), [&](const SavedKey& child) { children.push_back(&child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, depth);
  };
  pushChildren(root, 1);
  while (!pending.empty()) {
    const auto [key, depth] = pending.back();
    pending.pop_back();
    visit(*key, depth);
    pushChildren(*key, depth + 1);
  }
}

// The file's text: each key line gives the key's depth below the root and
// its own name (its parent is the key above it one level up), so the text
// grows with the store however deep its keys go.
std::string FormatSnapshot(const Snapshot& snapshot) {
  size_t estimate = kHeader.size() + 64;
  ForEachSavedKey(*snapshot.root, [&](const SavedKey& key, size_t) {
    estimate += 16 + 4 * key.key->name.size();
    for (const Value& v : *key.values) estimate += 24 + 4 * v.name.size() + 3 * v.data->size();
  });
  std::string out;
  out.reserve(estimate);
  out += kHeader;
  out += "\n";
  // Tests stop here once, after the first key, to change the store meanwhile.
  std::function<void()> afterFirstKey;
  {
    std::lock_guard<std::mutex> lock(FormatHookMutex());
    afterFirstKey = FormatHook();
  }
  ForEachSavedKey(*snapshot.root, [&](const SavedKey& key, size_t depth) {
    out += "\n[";
    out += std::to_string(depth);
    out += ':';
    out += Escape(key.key->name);
    out += "]\n";
    for (const Value& v : *key.values) {
      out += Quote(v.name);
      out += '=';
      AppendData(v, &out);
      out += '\n';
    }
    if (afterFirstKey) std::exchange(afterFirstKey, nullptr)();
  });
  out += EndLine(out);
  return out;
}

}  // namespace

SnapshotWork LastSnapshotWorkLocked() { return g_lastSnapshot; }

// The store is held only while its snapshot is taken, a slice at a time:
// formatting leaves every registry call free.
std::string ToText(uint64_t* changes) {
  Snapshot snapshot;
  {
    // One snapshot at a time: another's slices would take the keys this one is taking.
    std::lock_guard<std::mutex> saving(SnapshotMutex());
    std::unique_lock<StoreLock> lock(StoreMutex());
    snapshot = SnapshotLocked(&lock);
  }
  if (changes != nullptr) *changes = snapshot.changes;
  return FormatSnapshot(snapshot);
}

bool FromText(const std::string& text, std::string* error) {
  Parser parser(error);
  if (!parser.Parse(text)) return false;
  std::lock_guard<StoreLock> lock(StoreMutex());
  ResetLocked();
  // Parents come before their children; the parser held the tree to the
  // store's bounds, so every key and value fits.
  const std::vector<ParsedKey>& parsed = parser.keys();
  std::vector<std::shared_ptr<Key>> made(parsed.size());
  made[0] = Root();
  for (size_t i = 1; i < parsed.size(); ++i) {
    const std::shared_ptr<Key>& parent = made[parsed[i].parent];
    std::shared_ptr<Key> key = FindSubkey(*parent, parsed[i].name);
    made[i] = key ? key : AddSubkey(parent, parsed[i].name, false);
    if (!made[i]) return false;  // not reached
    for (const ParsedValue& v : parsed[i].values) SetValue(*made[i], v.name, v.type, v.data.data(), v.data.size());
  }
  // The records the first save would take, taken while loading holds the store anyway.
  SnapshotLocked(nullptr);
  return true;
}

void SetSnapshotSliceHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(FormatHookMutex());
  SliceHook() = std::move(hook);
}

}  // namespace ksim::registry

namespace ksim {

void SetRegistryFormatHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(registry::FormatHookMutex());
  registry::FormatHook() = std::move(hook);
}

}  // namespace ksim
