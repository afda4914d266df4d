// The few ways the presenter reads and writes what other X clients see:
// a property of 32-bit items, a request to the root's window manager, a
// window's name. Used on the presenter thread.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace w32::presenter {

// The window's property of 32-bit items of `type`, at most `most` of them,
// as Xlib hands them (a long each); empty when it is absent or of another
// type (AnyPropertyType: any) or format.
std::vector<long> ReadProperty32(Display* display, ::Window window, ::Atom property, ::Atom type, long most);

// A client message about `window` to the root, where a window manager takes
// its requests (EWMH): up to five items.
void SendToRoot(Display* display, ::Window window, ::Atom message, std::initializer_list<long> items);

// The window's name: _NET_WM_NAME the UTF-8 text, WM_NAME (which is
// Latin-1) what Latin-1 holds of it, "?" for each other character.
void SetName(Display* display, ::Window window, const std::string& utf8);

}  // namespace w32::presenter
