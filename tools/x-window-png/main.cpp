// x-window-png: waits for a window of the given name on the X display in
// DISPLAY, then for its picture to stop changing, and saves it as PNG.
//   x-window-png --name TITLE --out FILE [--timeout SECONDS]
//   x-window-png --screen --out FILE   the whole screen, manager and tray included
//   x-window-png --list      names and sizes of the viewable windows
// Exit code 0 when saved; 1 when no such window settled in time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/x-window-png/x_windows.h"

namespace {

using xwindows::FindNamed;
using xwindows::IgnoreErrors;

// Names of the viewable windows below `window`, one a line.
void ListNamed(Display* display, Window window) {
  char* text = nullptr;
  XWindowAttributes attributes;
  if (XFetchName(display, window, &text) && text != nullptr) {
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      std::printf("%s (%dx%d at %d,%d)\n", text, attributes.width, attributes.height, attributes.x, attributes.y);
    }
    XFree(text);
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) ListNamed(display, children[i]);
    if (children != nullptr) XFree(children);
  }
}

// The window's pixels as RGB rows, read from the screen where it shows (the
// part on the screen); empty when it cannot be read.
int g_x = 0, g_y = 0, g_w = 0, g_h = 0;  // the window's place on the screen, last seen
std::vector<uint8_t> Grab(Display* display, Window window, int* width, int* height) {
  XWindowAttributes attributes, screen;
  Window root = DefaultRootWindow(display), child = 0;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(display, window, &attributes) || !XGetWindowAttributes(display, root, &screen) ||
      !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
    return {};
  }
  const int left = std::max(x, 0), top = std::max(y, 0);
  const int right = std::min(x + attributes.width, screen.width), bottom = std::min(y + attributes.height, screen.height);
  g_x = x, g_y = y, g_w = attributes.width, g_h = attributes.height;
  if (right <= left || bottom <= top) return {};
  XImage* image = XGetImage(display, root, left, top, right - left, bottom - top, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  *width = right - left;
  *height = bottom - top;
  std::vector<uint8_t> rgb(static_cast<size_t>(*width) * *height * 3);
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0u;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long value = (pixel & mask) >> shift, top = mask >> shift;
    return static_cast<unsigned>(value * 255 / top);
  };
  for (int y = 0; y < *height; ++y) {
    for (int x = 0; x < *width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      uint8_t* out = &rgb[(static_cast<size_t>(y) * *width + x) * 3];
      out[0] = static_cast<uint8_t>(channel(pixel, image->red_mask));
      out[1] = static_cast<uint8_t>(channel(pixel, image->green_mask));
      out[2] = static_cast<uint8_t>(channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  return rgb;
}

bool WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * width * 3]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

constexpr char kUsage[] = "usage: x-window-png --name TITLE|--screen --out FILE [--timeout SECONDS] | --list\n";

}  // namespace

int main(int argc, char** argv) {
  std::string name, out;
  double timeout = 30;
  bool list = false, screen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--name" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--screen") {
      screen = true;
    } else if (arg == "--timeout" && i + 1 < argc) {
      timeout = std::atof(argv[++i]);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("x-window-png: no X display\n", stderr);
    return 1;
  }
  if (list) {
    ListNamed(display, DefaultRootWindow(display));
    XCloseDisplay(display);
    return 0;
  }
  if ((name.empty() && !screen) || out.empty()) {
    std::fputs(kUsage, stderr);
    XCloseDisplay(display);
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);  // the window may go while it is read
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  std::vector<uint8_t> last;
  int width = 0, height = 0, same = 0;
  std::chrono::steady_clock::time_point firstSeen{};
  // Settled: the same picture four looks in a row, a quarter second apart,
  // or (a window that animates, such as a level meter) three seconds up.
  while (std::chrono::steady_clock::now() < deadline) {
    Window window = screen ? DefaultRootWindow(display) : FindNamed(display, DefaultRootWindow(display), name);
    int w = 0, h = 0;
    std::vector<uint8_t> picture = window != 0 ? Grab(display, window, &w, &h) : std::vector<uint8_t>();
    if (picture.empty()) firstSeen = {};
    if (!picture.empty() && firstSeen == std::chrono::steady_clock::time_point{}) {
      firstSeen = std::chrono::steady_clock::now();
    }
    const bool upLongEnough =
        !picture.empty() && std::chrono::steady_clock::now() - firstSeen > std::chrono::seconds(3);
    if (!picture.empty() && ((picture == last && w == width && h == height) || upLongEnough)) {
      if (++same >= 3 || upLongEnough) {
        XCloseDisplay(display);
        if (!WritePng(out, picture, w, h)) {
          std::fprintf(stderr, "x-window-png: cannot write %s\n", out.c_str());
          return 1;
        }
        if (w != g_w || h != g_h) {
          std::fprintf(stderr, "x-window-png: the window (%dx%d at %d,%d) is partly off the screen\n", g_w, g_h, g_x, g_y);
        }
        return 0;
      }
    } else {
      same = 0;
    }
    last = std::move(picture);
    width = w, height = h;
    usleep(250000);
  }
  XCloseDisplay(display);
  std::fprintf(stderr, "x-window-png: no window \"%s\" settled on the display\n", name.c_str());
  return 1;
}
