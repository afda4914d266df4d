// The notification area on X (see x_notification_area.h). The tray
// is found through its selection and followed: its MANAGER broadcast on the
// root window when one starts, its window's destruction when it ends; either
// moves every icon between the tray and our own window.
#include "presenter/x_notification_area.h"

#include "presenter/x_properties.h"
#include "presenter/x_window_icon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace w32::presenter {
namespace {

constexpr int kCell = 24;  // an icon's window in our own area
constexpr int kGap = 2;
constexpr unsigned long kAreaColour = 0x303030;
constexpr unsigned long kTipColour = 0xFFFFE1;
constexpr char kAreaClass[] = "KestrelNotificationArea";
// As the shell makes them: a second press of the same button soon after and
// near the first is a double click.
constexpr Time kDoubleClickMs = 500;
constexpr int kDoubleClickReach = 4;
// The freedesktop system-tray protocol.
constexpr long kRequestDock = 0;
constexpr long kXEmbedMapped = 1;

unsigned long PixelOf(uint32_t argb) { return argb & 0xFFFFFF; }

}  // namespace

struct XNotificationArea::Icon {
  w32::display::NotifyIcon data;
  ::Window x = 0;
  int width = kCell, height = kCell;
  unsigned lastButton = 0;  // the last press, for double clicks
  Time lastTime = 0;
  int lastX = 0, lastY = 0;
};

XNotificationArea::XNotificationArea(Display* display)
    : display_(display), screen_(DefaultScreen(display)), root_(DefaultRootWindow(display)) {
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_);
  selection_ = XInternAtom(display_, selection.c_str(), False);
  opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
  tray_started_ = XInternAtom(display_, "MANAGER", False);
  xembed_info_ = XInternAtom(display_, "_XEMBED_INFO", False);
  // A tray starting announces itself to the root's structure listeners.
  XSelectInput(display_, root_, StructureNotifyMask);
  FindTray();
}

XNotificationArea::~XNotificationArea() {
  for (auto& icon : icons_) DestroyWindow(*icon);
  if (standalone_ != 0) XDestroyWindow(display_, standalone_);
  if (tip_ != 0) XDestroyWindow(display_, tip_);
}

void XNotificationArea::FindTray() {
  tray_ = XGetSelectionOwner(display_, selection_);
  // Told when it ends (an error, should it end first, goes to the presenter's handler).
  if (tray_ != 0) XSelectInput(display_, tray_, StructureNotifyMask);
}

XNotificationArea::Icon* XNotificationArea::IconOf(::Window window) {
  for (auto& icon : icons_) {
    if (icon->x == window && window != 0) return icon.get();
  }
  return nullptr;
}

bool XNotificationArea::Sync(const std::vector<w32::display::NotifyIcon>& icons) {
  bool idle = true;
  if (rebuild_) {
    rebuild_ = false;
    Rebuild();
    idle = false;
  }
  auto same = [](const w32::display::NotifyIcon& a, const w32::display::NotifyIcon& b) {
    return a.window == b.window && a.id == b.id;
  };
  for (auto it = icons_.begin(); it != icons_.end();) {
    const bool kept = std::any_of(icons.begin(), icons.end(), [&](const auto& i) { return same(i, (*it)->data); });
    if (kept) {
      ++it;
      continue;
    }
    DestroyWindow(**it);
    it = icons_.erase(it);
    idle = false;
  }
  for (const w32::display::NotifyIcon& wanted : icons) {
    auto it = std::find_if(icons_.begin(), icons_.end(), [&](const auto& i) { return same(i->data, wanted); });
    if (it == icons_.end()) {
      icons_.push_back(std::make_unique<Icon>());
      icons_.back()->data = wanted;
      MakeWindow(*icons_.back());
      idle = false;
      continue;
    }
    Icon& icon = **it;
    const bool look = icon.data.icon != wanted.icon, named = icon.data.tip != wanted.tip;
    icon.data = wanted;
    if (named) Name(icon);
    if (look) Paint(icon);
    idle &= !look && !named;
  }
  if (!idle) LayOutStandalone();
  return idle;
}

void XNotificationArea::Rebuild() {
  for (auto& icon : icons_) DestroyWindow(*icon);
  FindTray();
  for (auto& icon : icons_) MakeWindow(*icon);
  LayOutStandalone();
}

void XNotificationArea::MakeWindow(Icon& icon) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kAreaColour;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                          LeaveWindowMask | StructureNotifyMask;
  if (tray_ == 0 && standalone_ == 0) {
    XSetWindowAttributes area{};
    area.override_redirect = True;
    area.background_pixel = kAreaColour;
    standalone_ = XCreateWindow(display_, root_, 0, 0, kCell + 2 * kGap, kCell + 2 * kGap, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &area);
    XStoreName(display_, standalone_, "Notification area");
    XClassHint hint{const_cast<char*>("notification-area"), const_cast<char*>(kAreaClass)};
    XSetClassHint(display_, standalone_, &hint);
  }
  const ::Window parent = tray_ != 0 ? root_ : standalone_;
  icon.width = icon.height = kCell;
  icon.x = XCreateWindow(display_, parent, 0, 0, kCell, kCell, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWBackPixel | CWEventMask, &attributes);
  XClassHint hint{const_cast<char*>("notification-icon"), const_cast<char*>("KestrelNotificationIcon")};
  XSetClassHint(display_, icon.x, &hint);
  // A tray sizes what it docks by these (without them some make it one
  // pixel wide); it gives the icon its own icon size, which we follow.
  XSizeHints* size = XAllocSizeHints();
  if (size != nullptr) {
    size->flags = PMinSize | PBaseSize;
    size->min_width = size->base_width = kCell;
    size->min_height = size->base_height = kCell;
    XSetWMNormalHints(display_, icon.x, size);
    XFree(size);
  }
  Name(icon);
  if (tray_ == 0) {
    XMapWindow(display_, icon.x);
    return;
  }
  // Docked: the tray reparents the window into its tray and maps it, as XEmbed's flag asks.
  const long info[2] = {0, kXEmbedMapped};
  XChangeProperty(display_, icon.x, xembed_info_, xembed_info_, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(info), 2);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = tray_;
  request.xclient.message_type = opcode_;
  request.xclient.format = 32;
  request.xclient.data.l[0] = CurrentTime;
  request.xclient.data.l[1] = kRequestDock;
  request.xclient.data.l[2] = static_cast<long>(icon.x);
  XSendEvent(display_, tray_, False, NoEventMask, &request);
}

void XNotificationArea::DestroyWindow(Icon& icon) {
  if (icon.x == 0) return;
  HideTip();
  XDestroyWindow(display_, icon.x);
  icon.x = 0;
  icon.lastButton = 0;
}

// Our own area: one cell per icon, in the program's order, at the screen's
// bottom-right corner left of any other program's area.
void XNotificationArea::LayOutStandalone() {
  if (tray_ != 0 || icons_.empty()) {
    if (standalone_ != 0) XDestroyWindow(display_, standalone_);
    standalone_ = 0;
    return;
  }
  if (standalone_ == 0) return;
  const int count = static_cast<int>(icons_.size());
  const int width = count * (kCell + kGap) + kGap, height = kCell + 2 * kGap;
  for (int i = 0; i < count; ++i) {
    if (icons_[i]->x != 0) XMoveWindow(display_, icons_[i]->x, kGap + i * (kCell + kGap), kGap);
  }
  // Other programs' areas on the bottom row.
  std::vector<std::pair<int, int>> taken;
  ::Window rootReturn = 0, parentReturn = 0, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(display_, root_, &rootReturn, &parentReturn, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      if (children[i] == standalone_) continue;
      XClassHint hint{};
      if (!XGetClassHint(display_, children[i], &hint)) continue;
      const bool area = hint.res_class != nullptr && std::strcmp(hint.res_class, kAreaClass) == 0;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      XWindowAttributes a;
      if (area && XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable) {
        taken.push_back({a.x, a.x + a.width});
      }
    }
    if (children != nullptr) XFree(children);
  }
  int right = DisplayWidth(display_, screen_);
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [left, end] : taken) {
      if (left < right && end > right - width) {
        right = left - kGap;
        moved = true;
      }
    }
  }
  XMoveResizeWindow(display_, standalone_, right - width, DisplayHeight(display_, screen_) - height, width, height);
  XMapRaised(display_, standalone_);
}

void XNotificationArea::Name(const Icon& icon) {
  if (icon.x == 0) return;
  SetName(display_, icon.x, icon.data.tip);
}

// The icon centred in its window, no larger than the window leaves room
// for: its picture scaled to that square over the area's colour, or a flat
// icon's colour.
void XNotificationArea::Paint(const Icon& icon) {
  if (icon.x == 0) return;
  GC gc = XCreateGC(display_, icon.x, 0, nullptr);
  XSetForeground(display_, gc, kAreaColour);
  XFillRectangle(display_, icon.x, gc, 0, 0, icon.width, icon.height);
  const std::optional<w32::display::IconLook> look = w32::display::IconLookOf(icon.data.icon);
  const int room = std::max(1, std::min(icon.width, icon.height) - 2 * kGap);
  if (look.has_value() && !look->pixels.empty()) {
    const int side = std::min(room, std::max(look->width, look->height));
    PaintPicture(icon.x, gc, ScaledIconPixels(*look, side, side), side, (icon.width - side) / 2, (icon.height - side) / 2);
  } else if (look.has_value() && (look->argb >> 24) != 0) {
    const int w = std::clamp(look->width, 1, room), h = std::clamp(look->height, 1, room);
    XSetForeground(display_, gc, PixelOf(look->argb));
    XFillRectangle(display_, icon.x, gc, (icon.width - w) / 2, (icon.height - h) / 2, w, h);
  }
  XFreeGC(display_, gc);
}

// A square picture at (left, top) of an icon's window, blended over the area's colour.
void XNotificationArea::PaintPicture(::Window window, GC gc, const std::vector<uint32_t>& argb, int side, int left, int top) {
  // Icon windows take the root's visual; 24-bit TrueColor is what X servers give today.
  XImage* image = XCreateImage(display_, DefaultVisual(display_, screen_), DefaultDepth(display_, screen_), ZPixmap,
                               0, nullptr, side, side, 32, 0);
  if (image == nullptr) return;
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * side));
  if (image->data == nullptr) {
    XDestroyImage(image);
    return;
  }
  const uint32_t ground = kAreaColour;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      XPutPixel(image, x, y, w32::display::BlendOver(argb[static_cast<size_t>(y) * side + x], ground));
    }
  }
  XPutImage(display_, window, gc, image, 0, 0, left, top, side, side);
  XDestroyImage(image);  // frees the data too
}

void XNotificationArea::Mouse(Icon& icon, const XEvent& e) {
  UINT message = WM_MOUSEMOVE;
  int rootX = e.xmotion.x_root, rootY = e.xmotion.y_root;
  if (e.type == ButtonPress || e.type == ButtonRelease) {
    const unsigned button = e.xbutton.button;
    if (button < Button1 || button > Button3) return;  // the wheel
    const UINT down[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    const UINT up[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
    const UINT twice[] = {WM_LBUTTONDBLCLK, WM_MBUTTONDOWN, WM_RBUTTONDBLCLK};  // no middle double click
    rootX = e.xbutton.x_root;
    rootY = e.xbutton.y_root;
    if (e.type == ButtonRelease) {
      message = up[button - 1];
    } else {
      HideTip();
      const bool again = icon.lastButton == button && e.xbutton.time - icon.lastTime <= kDoubleClickMs &&
                         std::abs(rootX - icon.lastX) <= kDoubleClickReach &&
                         std::abs(rootY - icon.lastY) <= kDoubleClickReach;
      message = again ? twice[button - 1] : down[button - 1];
      icon.lastButton = again ? 0 : button;
      icon.lastTime = e.xbutton.time;
      icon.lastX = rootX;
      icon.lastY = rootY;
    }
  }
  w32::display::DeliverNotifyIconMouse(icon.data.window, icon.data.id, message, POINT{rootX, rootY});
}

// The tip in a small window above the pointer, as the shell shows it.
void XNotificationArea::ShowTip(const Icon& icon, int rootX, int rootY) {
  if (icon.data.tip.empty()) return;
  XFontStruct* font = XQueryFont(display_, XGContextFromGC(DefaultGC(display_, screen_)));
  if (font == nullptr) return;
  const std::string& text = icon.data.tip;
  const int width = XTextWidth(font, text.c_str(), static_cast<int>(text.size())) + 8;
  const int height = font->ascent + font->descent + 6;
  const int screenWidth = DisplayWidth(display_, screen_);
  const int x = std::clamp(rootX - width / 2, 0, std::max(0, screenWidth - width));
  const int y = rootY - height - 12 >= 0 ? rootY - height - 12 : rootY + 20;
  if (tip_ == 0) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kTipColour;
    attributes.border_pixel = BlackPixel(display_, screen_);
    tip_ = XCreateWindow(display_, root_, x, y, width, height, 1, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
  }
  XMoveResizeWindow(display_, tip_, x, y, width, height);
  XMapRaised(display_, tip_);
  XClearWindow(display_, tip_);
  GC gc = XCreateGC(display_, tip_, 0, nullptr);
  XSetForeground(display_, gc, BlackPixel(display_, screen_));
  XDrawString(display_, tip_, gc, 4, 3 + font->ascent, text.c_str(), static_cast<int>(text.size()));
  XFreeGC(display_, gc);
  XFreeFontInfo(nullptr, font, 1);  // one structure: its per-character metrics and properties go with it
}

void XNotificationArea::HideTip() {
  if (tip_ != 0) XUnmapWindow(display_, tip_);
}

bool XNotificationArea::Handle(const XEvent& e) {
  if (e.type == ClientMessage && e.xclient.window == root_ && e.xclient.message_type == tray_started_ &&
      static_cast<Atom>(e.xclient.data.l[1]) == selection_) {
    rebuild_ = true;  // a tray started: dock there
    return true;
  }
  if (e.type == DestroyNotify && tray_ != 0 && e.xdestroywindow.window == tray_) {
    tray_ = 0;
    rebuild_ = true;  // it ended: our own area
    return true;
  }
  // The root's other events (the stack, the desktop's properties) are the window manager's and the presenter's.
  if (e.xany.window == root_) return false;
  if (e.xany.window == standalone_ && standalone_ != 0) return true;
  if (e.xany.window == tip_ && tip_ != 0) return true;
  Icon* icon = IconOf(e.xany.window);
  if (icon == nullptr) return false;
  switch (e.type) {
    case Expose:
      if (e.xexpose.count == 0) Paint(*icon);
      break;
    case ConfigureNotify:
      icon->width = e.xconfigure.width;
      icon->height = e.xconfigure.height;
      break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
      Mouse(*icon, e);
      break;
    case EnterNotify:
      ShowTip(*icon, e.xcrossing.x_root, e.xcrossing.y_root);
      break;
    case LeaveNotify:
      HideTip();
      break;
    default:
      break;
  }
  return true;
}

}  // namespace w32::presenter
