// The binary dialog template (DLGTEMPLATE, DLGITEMTEMPLATE): texts in UTF-16,
// the header's fields WORD aligned, each item DWORD aligned.
#include "user32/dialog_template.h"

#include <cstring>

namespace w32::user {

namespace {

// Writes the WORD low byte first, so the template is little-endian on any host.
void PutWord(std::vector<BYTE>& out, WORD w) {
  out.push_back(static_cast<BYTE>(w));
  out.push_back(static_cast<BYTE>(w >> 8));
}

// Converts ANSI text to UTF-16 and writes its units followed by one zero WORD. Null or empty text
// writes only that zero, which reads back as no text. The count n includes the converted
// terminator, so the loop's i + 1 < n leaves it out and it is not written twice.
void PutText(std::vector<BYTE>& out, LPCSTR text) {
  if (text != nullptr && *text != '\0') {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::vector<WCHAR> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    for (int i = 0; i + 1 < n; ++i) PutWord(out, static_cast<WORD>(wide[static_cast<size_t>(i)]));
  }
  PutWord(out, 0);
}

// Copies the record's bytes exactly as they lie in memory, padding included, so T must be a struct
// whose layout is the template's own, as DLGTEMPLATE and DLGITEMTEMPLATE are.
template <typename T>
void PutRecord(std::vector<BYTE>& out, const T& record) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&record);
  out.insert(out.end(), p, p + sizeof record);
}

// Reads a string or an ordinal (0xFFFF, n) and steps past it.
std::string TakeText(const WORD*& p) {
  // An ordinal becomes "#" and its decimal value, for example 0xFFFF, 0x0080 gives "#128".
  if (*p == 0xFFFF) {
    const WORD ordinal = p[1];
    p += 2;
    return "#" + std::to_string(ordinal);
  }
  std::u16string wide;
  while (*p != 0) wide.push_back(static_cast<char16_t>(*p++));
  // Steps past the terminator; an empty string comes back empty without any conversion.
  ++p;
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

// Alignment is counted from the template's start, not from the address. The pointer is always WORD
// aligned, so one WORD step is enough: an offset of 18 moves to 20, while 20 stays where it is.
const WORD* AlignDword(const WORD* p, const void* base) {
  const auto offset = reinterpret_cast<const BYTE*>(p) - static_cast<const BYTE*>(base);
  return offset % 4 != 0 ? p + 1 : p;
}

// The predefined classes a template may name by ordinal.
std::string OrdinalClass(const std::string& name) {
  if (name == "#128") return "BUTTON";
  if (name == "#129") return "EDIT";
  if (name == "#130") return "STATIC";
  if (name == "#133") return "COMBOBOX";
  return name;
}

}  // namespace

// Writes the header, empty menu and class words, the caption, the font when one is set, and then
// each control.
std::vector<BYTE> BuildDialogTemplate(const rc::Dialog& dialog) {
  std::vector<BYTE> out;
  DWORD style = dialog.style;
  if (dialog.fontFace != nullptr) style |= DS_SETFONT;
  PutRecord(out, DLGTEMPLATE{style, dialog.exStyle, static_cast<WORD>(dialog.controls.size()), dialog.x, dialog.y,
                             dialog.cx, dialog.cy});
  PutWord(out, 0);  // no menu
  PutWord(out, 0);  // the dialog class
  PutText(out, dialog.caption);
  if (style & DS_SETFONT) {
    PutWord(out, dialog.pointSize);
    PutText(out, dialog.fontFace);
  }
  for (const rc::Control& c : dialog.controls) {
    while (out.size() % 4 != 0) out.push_back(0);
    // WS_CHILD is added to every control's style, whatever the script gave.
    PutRecord(out, DLGITEMTEMPLATE{static_cast<DWORD>(c.style | WS_CHILD), c.exStyle, c.x, c.y, c.cx, c.cy, static_cast<WORD>(c.id)});
    // The class is written as text, never as an ordinal, so OrdinalClass leaves it as it stands
    // when it is read back.
    PutText(out, c.className);
    PutText(out, c.text);
    PutWord(out, 0);  // no creation data
  }
  return out;
}

// Reads the fields in the order BuildDialogTemplate writes them: menu (discarded), class, caption,
// the font only under DS_SETFONT, then cdit items.
DialogLayout ReadDialogTemplate(const DLGTEMPLATE* t) {
  DialogLayout layout;
  layout.Style = t->style;
  layout.ExStyle = t->dwExtendedStyle;
  layout.X = t->x, layout.Y = t->y, layout.Cx = t->cx, layout.Cy = t->cy;
  const WORD* p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(t) + sizeof(DLGTEMPLATE));
  TakeText(p);  // menu
  layout.ClassName = TakeText(p);
  layout.Caption = TakeText(p);
  if (t->style & DS_SETFONT) {
    layout.PointSize = *p++;
    layout.FontFace = TakeText(p);
  }
  for (WORD i = 0; i < t->cdit; ++i) {
    p = AlignDword(p, t);
    DLGITEMTEMPLATE item;
    // Copies the item out rather than reading it in place, so the struct is never accessed through
    // a WORD pointer.
    std::memcpy(&item, p, sizeof item);
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + sizeof item);
    DialogItem d;
    d.Style = item.style, d.ExStyle = item.dwExtendedStyle;
    d.X = item.x, d.Y = item.y, d.Cx = item.cx, d.Cy = item.cy;
    // Through short, an id of 0xFFFF becomes -1.
    d.Id = static_cast<short>(item.id);
    d.ClassName = OrdinalClass(TakeText(p));
    d.Text = TakeText(p);
    // A byte count of creation data follows the texts; the data is skipped unread.
    const WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
    layout.Items.push_back(std::move(d));
  }
  return layout;
}

}  // namespace w32::user
