// The GDI object table and the calls that make, inspect and delete objects.
// Handles start above 0xFFFF so the small values FillRect accepts as system
// colours (index + 1) never name an object.
#include "w32internal/gdi32/gdi_objects.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "display/display.h"
#include "w32internal/gdi32/device_context.h"

namespace w32::gdi {
namespace {

// Holds every GDI object keyed by its handle value; the one mutex guards the map, the handle
// counter and the stock list together.
struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
  // Each new handle takes this value, which then grows by 4, so handles are never reused: the
  // first object gets 0x10000, the next 0x10004, and a deleted handle stays unknown for good.
  uintptr_t next = 0x10000;
  std::vector<HGDIOBJ> stock;  // by stock index; null where none
};

Table& TheTable() {
  static Table* table = new Table;  // outlives every static that might release objects
  return *table;
}

std::shared_ptr<Brush> MakeBrush(COLORREF color, bool hollow) {
  auto brush = std::make_shared<Brush>();
  brush->color = color;
  brush->hollow = hollow;
  return brush;
}

std::shared_ptr<Pen> MakePen(int style, int width, COLORREF color) {
  auto pen = std::make_shared<Pen>();
  pen->style = style;
  pen->width = width;
  pen->color = color;
  return pen;
}

std::shared_ptr<Font> MakeFont(const char* face, LONG height, LONG weight) {
  auto font = std::make_shared<Font>();
  font->logFont.lfHeight = height;
  font->logFont.lfWeight = weight;
  font->logFont.lfCharSet = ANSI_CHARSET;
  // Copies at most LF_FACESIZE - 1 characters of the face, so a longer name is cut short.
  std::strncpy(font->logFont.lfFaceName, face, LF_FACESIZE - 1);
  return font;
}

// Builds the stock objects exactly once, on the first call from any thread, and returns their
// handles indexed by stock number.
const std::vector<HGDIOBJ>& StockObjects() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Sized to cover indices 0 through DC_PEN; an index that names no stock object stays null and
    // gets no handle.
    std::vector<std::shared_ptr<GdiObject>> made(DC_PEN + 1);
    made[WHITE_BRUSH] = MakeBrush(RGB(255, 255, 255), false);
    made[LTGRAY_BRUSH] = MakeBrush(RGB(192, 192, 192), false);
    made[GRAY_BRUSH] = MakeBrush(RGB(128, 128, 128), false);
    made[DKGRAY_BRUSH] = MakeBrush(RGB(64, 64, 64), false);
    made[BLACK_BRUSH] = MakeBrush(RGB(0, 0, 0), false);
    made[NULL_BRUSH] = MakeBrush(0, true);
    made[WHITE_PEN] = MakePen(PS_SOLID, 1, RGB(255, 255, 255));
    made[BLACK_PEN] = MakePen(PS_SOLID, 1, RGB(0, 0, 0));
    made[NULL_PEN] = MakePen(PS_NULL, 1, 0);
    made[OEM_FIXED_FONT] = MakeFont("Courier New", 12, FW_NORMAL);
    made[ANSI_FIXED_FONT] = MakeFont("Courier New", 13, FW_NORMAL);
    made[ANSI_VAR_FONT] = MakeFont("MS Sans Serif", 13, FW_NORMAL);
    made[SYSTEM_FONT] = MakeFont("System", 16, FW_BOLD);
    made[DEVICE_DEFAULT_FONT] = MakeFont("System", 16, FW_BOLD);
    made[SYSTEM_FIXED_FONT] = MakeFont("Courier New", 15, FW_NORMAL);
    made[DEFAULT_GUI_FONT] = MakeFont("MS Shell Dlg", -11, FW_NORMAL);
    made[DC_BRUSH] = MakeBrush(RGB(255, 255, 255), false);
    made[DC_PEN] = MakePen(PS_SOLID, 1, RGB(0, 0, 0));
    // The lock is taken only after every object is built, and no caller may hold it while calling
    // StockObjects, because std::mutex is not recursive.
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.stock.assign(made.size(), nullptr);
    // Handles are handed out in index order, so stock objects always take the lowest handles,
    // before anything Insert adds.
    for (size_t i = 0; i < made.size(); ++i) {
      if (made[i] == nullptr) continue;
      // The mark makes DeleteObject leave the object registered and LiveObjectCount skip it.
      made[i]->stock = true;
      const uintptr_t handle = table.next;
      table.next += 4;
      table.objects[handle] = made[i];
      table.stock[i] = reinterpret_cast<HGDIOBJ>(handle);
    }
  });
  return TheTable().stock;
}

}  // namespace

Bitmap::Bitmap(int w, int h, bool up)
    : GdiObject(Kind::Bitmap), width(w), height(h), stride(w * 4), bottomUp(up),
      pixels(static_cast<size_t>(w) * h, 0) {
  // For a bottom-up bitmap, cairo gets the last row as its first and a negative stride; with h = 3
  // and stride 40, cairo rows 0, 1 and 2 start at bytes 80, 40 and 0.
  auto* first = reinterpret_cast<unsigned char*>(pixels.data());
  surface = bottomUp ? cairo_image_surface_create_for_data(first + static_cast<size_t>(h - 1) * stride,
                                                           CAIRO_FORMAT_ARGB32, w, h, -stride)
                     : cairo_image_surface_create_for_data(first, CAIRO_FORMAT_ARGB32, w, h, stride);
}

Bitmap::~Bitmap() { cairo_surface_destroy(surface); }

// Each drawing bumps generation so readers can tell the pixels changed; the display is told only
// while the bitmap is on screen.
void Bitmap::Drawn() {
  ++generation;
  if (onScreen) w32::display::ScreenChanged();
}

Region::Region() : GdiObject(Kind::Region) { pixman_region32_init(&region); }
Region::~Region() { pixman_region32_fini(&region); }

// StockObjects runs before the lock is taken, so stock handles come first and the mutex is never
// locked twice by one thread.
HGDIOBJ Insert(std::shared_ptr<GdiObject> object) {
  StockObjects();
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  const uintptr_t handle = table.next;
  table.next += 4;
  table.objects[handle] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(handle);
}

// Returns a shared owner, so the object stays usable by the caller even if another thread removes
// its handle right afterwards.
std::shared_ptr<GdiObject> Lookup(HGDIOBJ handle) {
  StockObjects();
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

bool Remove(HGDIOBJ handle) {
  // dropped is declared before guard, so it is destroyed after the mutex unlocks; a last reference
  // going away, such as a Bitmap freeing its cairo surface, never runs under the table lock.
  std::shared_ptr<GdiObject> dropped;  // released outside the lock
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return false;
  dropped = std::move(it->second);
  table.objects.erase(it);
  return true;
}

// Counts only objects added through Insert that are still registered.
size_t LiveObjectCount() {
  StockObjects();
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  size_t live = 0;
  for (const auto& [handle, object] : table.objects) live += !object->stock;
  return live;
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height, bool bottomUp) {
  // Each side runs from 1 to 0x4000, so the stride is at most 65536 bytes.
  if (width <= 0 || height <= 0 || width > 0x4000 || height > 0x4000) return nullptr;
  auto bitmap = std::make_shared<Bitmap>(width, height, bottomUp);
  // A surface cairo failed to make reports an error status; the bitmap is then dropped and null
  // returned.
  if (cairo_surface_status(bitmap->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  return bitmap;
}

std::shared_ptr<Brush> ResolveBrush(HBRUSH brush) {
  const auto value = reinterpret_cast<uintptr_t>(brush);
  // Values 1 through COLOR_HOTLIGHT + 1 are system colour indices plus one: a value of 6 becomes a
  // fresh, unregistered brush of GetSysColor(5). Anything else must be a registered brush handle.
  if (value >= 1 && value <= COLOR_HOTLIGHT + 1) return MakeBrush(GetSysColor(static_cast<int>(value - 1)), false);
  return LookupAs<Brush>(brush, Kind::Brush);
}

}  // namespace w32::gdi

using namespace w32::gdi;

HGDIOBJ GetStockObject(int index) {
  const auto& stock = StockObjects();
  // Negative or too-large indices, and indices with no stock object, give null.
  if (index < 0 || static_cast<size_t>(index) >= stock.size()) return nullptr;
  return stock[index];
}

HPEN CreatePen(int style, int width, COLORREF color) {
  // Styles outside PS_SOLID through PS_INSIDEFRAME are refused; a width below 1, such as 0,
  // becomes 1.
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HPEN>(Insert(MakePen(style, width < 1 ? 1 : width, color)));
}

// Only the low 24 bits of the colour are kept; the top byte is cleared.
HBRUSH CreateSolidBrush(COLORREF color) { return static_cast<HBRUSH>(Insert(MakeBrush(color & 0xFFFFFF, false))); }

BOOL DeleteObject(HGDIOBJ handle) {
  std::shared_ptr<GdiObject> object = Lookup(handle);
  // DC handles are refused here even though they share the table.
  if (object == nullptr || object->kind == Kind::Dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects report success and stay registered, so their handles keep working. If another
  // thread removes the handle between the Lookup above and Remove below, the result is FALSE.
  if (object->stock) return TRUE;
  // A DC that still has it selected keeps it alive; the handle goes now.
  return Remove(handle) ? TRUE : FALSE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  std::shared_ptr<GdiObject> object = Lookup(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (object->kind) {
    case Kind::Pen: return OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    // A memory DC reports OBJ_MEMDC, any other DC OBJ_DC.
    case Kind::Dc: return static_cast<Dc&>(*object).memory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

int GetObjectA(HGDIOBJ handle, int size, LPVOID buffer) {
  std::shared_ptr<GdiObject> object = Lookup(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // With a null buffer it returns the record's size so callers can size one; a buffer smaller than
  // the record gets nothing and ERROR_INVALID_PARAMETER.
  auto give = [&](const void* record, int recordSize) {
    if (buffer == nullptr) return recordSize;
    if (size < recordSize) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::memcpy(buffer, record, recordSize);
    return recordSize;
  };
  switch (object->kind) {
    case Kind::Bitmap: {
      auto& b = static_cast<Bitmap&>(*object);
      // Reports one plane, 32 bits per pixel and the stride as the row width in bytes; bmBits is
      // filled only for a DIB section.
      BITMAP record{0, b.width, b.height, b.stride, 1, 32, b.dibSection ? b.Bits() : nullptr};
      return give(&record, sizeof(record));
    }
    case Kind::Font: return give(&static_cast<Font&>(*object).logFont, sizeof(LOGFONTA));
    case Kind::Pen: {
      auto& p = static_cast<Pen&>(*object);
      // The pen's width goes in the x of lopnWidth; y stays 0.
      LOGPEN record{static_cast<UINT>(p.style), {p.width, 0}, p.color};
      return give(&record, sizeof(record));
    }
    case Kind::Brush: {
      auto& b = static_cast<Brush&>(*object);
      // A hollow brush reads back as BS_NULL, any other as BS_SOLID with a hatch of 0.
      LOGBRUSH record{static_cast<UINT>(b.hollow ? BS_NULL : BS_SOLID), b.color, 0};
      return give(&record, sizeof(record));
    }
    // Regions and DCs have no record here and fail as invalid handles.
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}
