/*
 * Thin Xlib wrappers with no shared state. ReadProperty32 copies a format-32 property into a
 * vector and frees Xlib's buffer on every path. SendToRoot builds a format-32 client message and
 * sends it to the default root with the substructure redirect and notify masks. SetName writes the
 * name twice: as Latin-1 WM_NAME and as UTF-8 _NET_WM_NAME.
 */
#include "presenter/x_properties.h"

#include <ksim/unicode.h>

#include <algorithm>

#include <X11/Xatom.h>

namespace w32::presenter {

std::vector<long> ReadProperty32(Display* display, ::Window window, ::Atom property, ::Atom type, long most) {
  ::Atom actual = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<long> items;
  if (XGetWindowProperty(display, window, property, 0, most, False, type, &actual, &format, &count, &left, &data) ==
          Success &&
      data != nullptr && format == 32 && (type == AnyPropertyType || actual == type)) {
    // Xlib hands format-32 items back as longs, so `count` items are read as long, not as 32-bit
    // words.
    const long* begin = reinterpret_cast<const long*>(data);
    items.assign(begin, begin + count);
  }
  // Freed even when the checks above fail, since Xlib may still have returned data of another
  // format or type.
  if (data != nullptr) XFree(data);
  return items;
}

void SendToRoot(Display* display, ::Window window, ::Atom message, std::initializer_list<long> items) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = message;
  e.xclient.format = 32;
  // Items past the fifth are dropped; unused slots stay zero from the value-initialised event.
  std::copy_n(items.begin(), std::min<size_t>(items.size(), 5), e.xclient.data.l);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void SetName(Display* display, ::Window window, const std::string& utf8) {
  std::string latin1;
  const std::u16string text = ksim::Utf8ToUtf16(utf8);
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    // A character that fails to decode or lies above 0xFF becomes '?': 'é' (0xE9) is kept, '€'
    // (0x20AC) is replaced.
    latin1 += ksim::NextUtf16(text, &i, &c) && c <= 0xFF ? static_cast<char>(c) : '?';
  }
  XStoreName(display, window, latin1.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

}  // namespace w32::presenter
