// Lines and shapes: the pen draws outlines, the brush fills interiors.
// Coordinates name pixels; a rectangle's right and bottom edges and a line's
// last point are left out, as GDI does. Thin lines are set pixel by pixel.
#include <cmath>
#include <vector>

#include "w32internal/gdi32/device_context.h"

using namespace w32::gdi;

namespace {

// A null pen or PS_NULL means no outline; a null or hollow brush means no fill.
bool Outlined(const DcState& s) { return s.pen != nullptr && s.pen->style != PS_NULL; }
bool Filled(const DcState& s) { return s.brush != nullptr && !s.brush->hollow; }

// The pixels of a one-pixel line from a to b, b left out (Bresenham).
void AddThinLine(cairo_t* cr, POINT a, POINT b) {
  // From (0,0) to (3,1) this sets (0,0), (1,0) and (2,1); the loop stops on reaching b, so b
  // itself is left out.
  int x = a.x, y = a.y;
  const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int error = dx + dy;
  while (x != b.x || y != b.y) {
    cairo_rectangle(cr, x, y, 1, 1);
    const int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y += sy;
    }
  }
}

// cr and the pen must be non-null; callers check the context and Outlined first.
void StrokePolyline(Canvas& canvas, const POINT* points, int count, bool closed) {
  cairo_t* cr = canvas.cr();
  const Pen& pen = *canvas.dc().state.pen;
  SetSource(cr, pen.color);
  if (pen.width <= 1) {
    // Every pixel of every segment joins one path filled once; each segment leaves out its end,
    // which starts the next, so shared vertices are not added twice.
    for (int i = 0; i + 1 < count; ++i) AddThinLine(cr, points[i], points[i + 1]);
    if (closed && count > 1) AddThinLine(cr, points[count - 1], points[0]);
    cairo_fill(cr);
    return;
  }
  cairo_set_line_width(cr, pen.width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (int i = 0; i < count; ++i) {
    // Wide lines pass through pixel centres, with round caps and joins.
    const double x = points[i].x + 0.5, y = points[i].y + 0.5;
    i == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
  }
  if (closed) cairo_close_path(cr);
  cairo_stroke(cr);
}

void Normalize(int& left, int& top, int& right, int& bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
}

// An ellipse's outline or interior (or part of one), as a path.
enum class Curve { Ellipse, Arc, Pie };
// Draws a unit circle under a translate and scale; cairo_restore drops the scale before any
// stroke, so line width stays in pixels. A flat or empty box adds no path.
void AddCurve(cairo_t* cr, Curve curve, double left, double top, double right, double bottom, double from,
              double to) {
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  const double rx = (right - left) / 2, ry = (bottom - top) / 2;
  if (rx <= 0 || ry <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  // A pie starts at the centre and its closing line returns there.
  if (curve == Curve::Pie) cairo_move_to(cr, 0, 0);
  if (curve == Curve::Ellipse) {
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  } else {
    cairo_arc_negative(cr, 0, 0, 1, from, to);
  }
  if (curve != Curve::Arc) cairo_close_path(cr);
  cairo_restore(cr);
}

BOOL DrawCurve(HDC dc, Curve curve, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
               int yEnd) {
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  cairo_t* cr = canvas.cr();
  if (cr == nullptr) return TRUE;
  Normalize(left, top, right, bottom);
  const DcState& s = canvas.dc().state;
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  // The radials' angles in the ellipse's own (unit circle) frame.
  auto angle = [&](int x, int y) {
    // Dividing by width and height maps the radial points into the unit-circle frame; the max with
    // 1 keeps a flat box from dividing by zero.
    return std::atan2((y - cy) / std::max(1.0, bottom - top + 0.0), (x - cx) / std::max(1.0, right - left + 0.0));
  };
  double from = angle(xStart, yStart), to = angle(xEnd, yEnd);
  // Equal start and end give to = from - 2 pi, a full turn.
  if (curve != Curve::Ellipse && to >= from) to -= 2 * M_PI;  // counter-clockwise on the screen
  if (curve != Curve::Arc && Filled(s)) {
    AddCurve(cr, curve, left, top, right, bottom, from, to);
    SetSource(cr, s.brush->color);
    cairo_fill(cr);
  }
  if (Outlined(s)) {
    // The outline is inset by half the pen width so a wide stroke stays inside the box; a width of
    // 3 insets by 1.5.
    const double inset = s.pen->width / 2.0;
    AddCurve(cr, curve, left + inset, top + inset, right - inset, bottom - inset, from, to);
    SetSource(cr, s.pen->color);
    cairo_set_line_width(cr, s.pen->width);
    cairo_stroke(cr);
  }
  return TRUE;
}

}  // namespace

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
  std::shared_ptr<Dc> object = LookupDc(dc);
  if (object == nullptr) return FALSE;
  // Only moves the current position; nothing is drawn.
  if (previous != nullptr) *previous = object->state.current;
  object->state.current = {x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  const POINT points[2] = {canvas.dc().state.current, {x, y}};
  if (canvas.cr() != nullptr && Outlined(canvas.dc().state)) StrokePolyline(canvas, points, 2, false);
  // The current position moves even when nothing is drawn.
  canvas.dc().state.current = {x, y};
  return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  if (points == nullptr || count < 2) return FALSE;
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  if (canvas.cr() != nullptr && Outlined(canvas.dc().state)) StrokePolyline(canvas, points, count, false);
  return TRUE;
}

BOOL Polygon(HDC dc, const POINT* points, int count) {
  if (points == nullptr || count < 2) return FALSE;
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  cairo_t* cr = canvas.cr();
  if (cr == nullptr) return TRUE;
  const DcState& s = canvas.dc().state;
  if (Filled(s)) {
    // Pixel centres inside the outline through the named pixels' centres (alternate rule).
    for (int i = 0; i < count; ++i) {
      i == 0 ? cairo_move_to(cr, points[i].x + 0.5, points[i].y + 0.5)
             : cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
    }
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetSource(cr, s.brush->color);
    cairo_fill(cr);
  }
  if (Outlined(s)) StrokePolyline(canvas, points, count, true);
  return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  cairo_t* cr = canvas.cr();
  if (cr == nullptr) return TRUE;
  Normalize(left, top, right, bottom);
  const DcState& s = canvas.dc().state;
  // With pen width 1, (0,0,10,6) fills the 8 by 4 interior from (1,1), and the frame is the outer
  // box minus that interior.
  const int w = Outlined(s) ? s.pen->width : 0;
  if (Filled(s) && right - left > 2 * w && bottom - top > 2 * w) {
    cairo_rectangle(cr, left + w, top + w, right - left - 2 * w, bottom - top - 2 * w);
    SetSource(cr, s.brush->color);
    cairo_fill(cr);
  }
  if (w > 0) {
    // The outline lies inside the rectangle, as a frame w pixels wide.
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    // When the box is too small for an interior, only the outer rectangle is filled, so it all
    // takes the pen colour.
    if (right - left > 2 * w && bottom - top > 2 * w) {
      cairo_rectangle(cr, left + w, top + w, right - left - 2 * w, bottom - top - 2 * w);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetSource(cr, s.pen->color);
    cairo_fill(cr);
  }
  return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  // The radial arguments are unused for a full ellipse.
  return DrawCurve(dc, Curve::Ellipse, left, top, right, bottom, 0, 0, 0, 0);
}

BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  return DrawCurve(dc, Curve::Arc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  return DrawCurve(dc, Curve::Pie, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}
