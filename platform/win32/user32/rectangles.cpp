// The rectangle helpers of user32 (right and bottom edges outside), and
// MulDiv as kernel32 rounds it.
#include <windows.h>

#include <algorithm>
#include <cstdint>

// Rectangle arithmetic on RECTs whose right and bottom edges lie outside the rectangle, plus
// MulDiv with rounding and point mapping between client areas. Each call that writes a RECT
// returns FALSE on a null pointer and leaves the output untouched. IsRectEmpty and PtInRect apply
// the same half-open rule. IntersectRect and UnionRect call IsRectEmpty to decide when the result
// is the zero rectangle.
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (rect == nullptr) return FALSE;
  *rect = {left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT dest, const RECT* source) {
  if (dest == nullptr || source == nullptr) return FALSE;
  *dest = *source;
  return TRUE;
}

// A null pointer counts as empty. So does any inverted rectangle, e.g. {5,0,3,10}, where right 3
// <= left 5.
BOOL IsRectEmpty(const RECT* rect) { return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top; }

BOOL PtInRect(const RECT* rect, POINT point) {
  // Half-open: for {0,0,10,10}, the point (0,0) is inside and (10,5) is outside.
  return rect != nullptr && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
         point.y < rect->bottom;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  *rect = {rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy};
  return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy) {
  if (rect == nullptr) return FALSE;
  *rect = {rect->left - dx, rect->top - dy, rect->right + dx, rect->bottom + dy};
  return TRUE;
}

BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (dest == nullptr || a == nullptr || b == nullptr) return FALSE;
  const RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
               std::min(a->bottom, b->bottom)};
  // No overlap gives an empty result, e.g. {0,0,5,5} with {5,0,9,5} gives left 5 and right 5. Then
  // dest is zeroed and the call reports FALSE.
  if (IsRectEmpty(&r)) {
    *dest = {};
    return FALSE;
  }
  *dest = r;
  return TRUE;
}

BOOL UnionRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (dest == nullptr || a == nullptr || b == nullptr) return FALSE;
  // An empty input adds nothing, so the other rectangle is copied. Two empty inputs give the zero
  // rectangle and FALSE.
  if (IsRectEmpty(a)) return IsRectEmpty(b) ? (*dest = {}, FALSE) : (*dest = *b, TRUE);
  if (IsRectEmpty(b)) return *dest = *a, TRUE;
  *dest = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
           std::max(a->bottom, b->bottom)};
  return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
  return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top && a->right == b->right &&
         a->bottom == b->bottom;
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // Rounded half away from zero, in 64 bits; -1 when the result overflows.
  int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t d = denominator;
  if (d < 0) {
    d = -d;
    product = -product;
  }
  // A negative denominator is first folded into the product's sign. Worked: MulDiv(5,1,2) has
  // product 5 and d 2, so (5+1)/2 = 3. MulDiv(-5,1,2) gives -((5+1)/2) = -3.
  const int64_t result = product >= 0 ? (product + d / 2) / d : -((-product + d / 2) / d);
  // -1 covers a zero denominator, an overflow and a true result of -1 alike.
  return result > INT32_MAX || result < INT32_MIN ? -1 : static_cast<int>(result);
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from != nullptr) ClientToScreen(from, &a);
  if (to != nullptr) ClientToScreen(to, &b);
  // The offset is the difference of the two client origins in screen space. A null window stands
  // for the screen, with origin (0,0). E.g. mapping from origin (100,50) to origin (30,20) moves
  // each point by (70,30).
  const int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points != nullptr && i < count; ++i) points[i].x += dx, points[i].y += dy;
  // Both offsets are packed as 16-bit words, dx in the low word and dy in the high word.
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}
