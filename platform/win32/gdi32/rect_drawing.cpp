// user32's rectangle drawing over GDI: FillRect and FrameRect with a brush
// (or a system colour index + 1), InvertRect, and the 3D edges of DrawEdge.
#include "w32internal/gdi32/device_context.h"

using namespace w32::gdi;

namespace {

// Fills the half-open box [left, right) by [top, bottom); an empty or inverted box draws nothing,
// so callers may pass zero-size strips.
void FillBox(cairo_t* cr, int left, int top, int right, int bottom, COLORREF color) {
  if (right <= left || bottom <= top) return;
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  SetSource(cr, color);
  cairo_fill(cr);
}

}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH handle) {
  std::shared_ptr<Brush> brush = ResolveBrush(handle);
  if (rect == nullptr || brush == nullptr) return 0;
  Canvas canvas(dc);
  if (!canvas.ok()) return 0;
  // With no cairo context, or with a hollow brush, nothing is drawn but the call still succeeds.
  if (canvas.cr() != nullptr && !brush->hollow) {
    FillBox(canvas.cr(), rect->left, rect->top, rect->right, rect->bottom, brush->color);
  }
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH handle) {
  std::shared_ptr<Brush> brush = ResolveBrush(handle);
  if (rect == nullptr || brush == nullptr) return 0;
  Canvas canvas(dc);
  if (!canvas.ok()) return 0;
  cairo_t* cr = canvas.cr();
  const RECT r = *rect;
  if (cr == nullptr || brush->hollow || r.right <= r.left || r.bottom <= r.top) return 1;
  // Four one-pixel strips on the inner edge: for {0,0,10,5} they are row 0, row 4, column 0 and
  // column 9, since right and bottom are exclusive.
  FillBox(cr, r.left, r.top, r.right, r.top + 1, brush->color);
  FillBox(cr, r.left, r.bottom - 1, r.right, r.bottom, brush->color);
  FillBox(cr, r.left, r.top, r.left + 1, r.bottom, brush->color);
  FillBox(cr, r.right - 1, r.top, r.right, r.bottom, brush->color);
  return 1;
}

BOOL InvertRect(HDC dc, const RECT* rect) {
  if (rect == nullptr) return FALSE;
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  if (canvas.cr() == nullptr) return TRUE;
  // Difference with white turns each channel c into 1 - c, so inverting the same rectangle twice
  // restores it.
  cairo_rectangle(canvas.cr(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  cairo_set_source_rgb(canvas.cr(), 1, 1, 1);
  cairo_set_operator(canvas.cr(), CAIRO_OPERATOR_DIFFERENCE);
  cairo_fill(canvas.cr());
  return TRUE;
}

BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (rect == nullptr) return FALSE;
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  cairo_t* cr = canvas.cr();
  RECT r = *rect;
  // Outer then inner line: top-left colour, bottom-right colour.
  struct Line {
    UINT raised, sunken;
  };
  const Line lines[2] = {{BDR_RAISEDOUTER, BDR_SUNKENOUTER}, {BDR_RAISEDINNER, BDR_SUNKENINNER}};
  // Indexed by line (outer, inner), then raised or sunken, then top-left or bottom-right colour.
  const int colours[2][2][2] = {{{COLOR_3DLIGHT, COLOR_3DDKSHADOW}, {COLOR_3DSHADOW, COLOR_3DHIGHLIGHT}},
                                {{COLOR_3DHIGHLIGHT, COLOR_3DSHADOW}, {COLOR_3DDKSHADOW, COLOR_3DLIGHT}}};
  for (int i = 0; i < 2; ++i) {
    const bool raised = (edge & lines[i].raised) != 0, sunken = (edge & lines[i].sunken) != 0;
    if (!raised && !sunken) continue;
    // When both the raised and the sunken bit of a line are set, raised wins.
    const COLORREF tl = GetSysColor(colours[i][raised ? 0 : 1][0]);
    const COLORREF br = GetSysColor(colours[i][raised ? 0 : 1][1]);
    if (cr != nullptr) {
      // Bottom and right go first at full length; top and left stop one pixel short of them, so
      // those corners take the bottom-right colour.
      if (flags & BF_BOTTOM) FillBox(cr, r.left, r.bottom - 1, r.right, r.bottom, br);
      if (flags & BF_RIGHT) FillBox(cr, r.right - 1, r.top, r.right, r.bottom, br);
      if (flags & BF_TOP) FillBox(cr, r.left, r.top, r.right - ((flags & BF_RIGHT) ? 1 : 0), r.top + 1, tl);
      if (flags & BF_LEFT) FillBox(cr, r.left, r.top, r.left + 1, r.bottom - ((flags & BF_BOTTOM) ? 1 : 0), tl);
    }
    // The box shrinks by one on each side drawn, so the inner line sits inside the outer; both
    // lines on all sides turn {0,0,10,10} into {2,2,8,8}. This runs even with no cairo context, so
    // BF_ADJUST still reports the inner box.
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  }
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}
