// MFC's window classes as our programs use them: command targets with message
// maps, CWnd over a window handle (attached when the window is made, through
// the thread's creation hook), the application and its loop, dialogs from
// templates with data exchange, the standard controls, menus, and the GDI
// wrappers with the point, size and rectangle helpers.
#pragma once
#include <windows.h>
#include <wingdi.h>

#include <utility>

#include "afx.h"
#include "afxcoll.h"

// Declared ahead so the message-map macros and CWnd's members can name these classes before the
// headers included at the end of this file.
class CWnd;
class CFont;
class CRgn;
struct tagTOOLINFOA;
class CDC;
class CMenu;
class CCmdTarget;
class CDataExchange;

#define PASCAL
#define AFX_IDW_PANE_FIRST 0xE900
#define ID_HELP 0xE146
// Reflection entries use this base plus the original message number, so they never match the
// parent's own entries for the same message.
#define WM_REFLECT_BASE 0xBC00
#define WM_CTLCOLOR 0x0019
// Menu commands carry 0 in WM_COMMAND's high word, and so does BN_CLICKED, so an ON_COMMAND entry
// also answers a button's click.
#define CN_COMMAND 0
#define AfxEnableControlContainer() ((void)0)

// ---- Geometry helpers --------------------------------------------------------------------------
class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int x, int y) : SIZE{x, y} {}
  CSize(SIZE s) : SIZE(s) {}
  bool operator==(const SIZE& o) const { return cx == o.cx && cy == o.cy; }
};

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x0, int y0) : POINT{x0, y0} {}
  CPoint(POINT p) : POINT(p) {}
  // The words are read as signed shorts, so points left of or above the origin, as on a monitor to
  // the left, come out negative: a low word of 0xFFFF gives x = -1.
  explicit CPoint(LPARAM l) : POINT{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))} {}
  void Offset(int dx, int dy) { x += dx, y += dy; }
  bool operator==(const POINT& o) const { return x == o.x && y == o.y; }
  bool operator!=(const POINT& o) const { return !(*this == o); }
  CPoint operator+(POINT o) const { return CPoint(x + o.x, y + o.y); }
  CPoint operator-(POINT o) const { return CPoint(x - o.x, y - o.y); }
  // Lets a CPoint go straight to APIs that take a POINT*, such as ClientToScreen.
  operator LPPOINT() { return this; }
};

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}
  // Origin plus extent: point (10, 20) with size (30, 40) gives left 10, top 20, right 40, bottom
  // 60.
  CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
  // Width and Height are negative for a rectangle that is not normalised.
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division: left 0 and right 5 give x = 2.
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // A rectangle with no area, its width or height zero or less, counts as empty.
  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  // The left and top edges are inside but the right and bottom are not: (0,0,10,10) contains (0,0)
  // but not (10,10).
  BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
  void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
  void OffsetRect(POINT p) { ::OffsetRect(this, p.x, p.y); }
  // Moves the top-left corner to (x, y) and keeps width and height.
  void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
  void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
  // Shrinks each side by the amount, so the width falls by 2*dx: (0,0,10,10) deflated by 2,2 is
  // (2,2,8,8).
  void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
  // Swaps reversed edges: (10, 0, 2, 5) becomes (2, 0, 10, 5).
  void NormalizeRect() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
  }
  // Stores the overlap of a and b, or an empty rectangle and FALSE when they do not meet.
  BOOL IntersectRect(const RECT* a, const RECT* b) { return ::IntersectRect(this, a, b); }
  BOOL UnionRect(const RECT* a, const RECT* b) { return ::UnionRect(this, a, b); }
  bool operator==(const RECT& o) const { return ::EqualRect(this, &o) != FALSE; }
  bool operator!=(const RECT& o) const { return !(*this == o); }
  // Two CRects compare without C++20's reversed candidate tying with the RECT form.
  bool operator==(const CRect& o) const { return *this == static_cast<const RECT&>(o); }
  bool operator!=(const CRect& o) const { return !(*this == o); }
  // The LPRECT and LPCRECT conversions let a CRect be passed wherever the Windows API takes a RECT
  // pointer.
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};

// ---- Message maps ------------------------------------------------------------------------------
// An entry's thunk calls the handler with the message's arguments unpacked
// as the handler's signature wants them; it sets *result and returns TRUE.
typedef BOOL (*AFX_PMSG_THUNK)(CCmdTarget* target, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);
// One row of a class's message table; the all-zero row that END_MESSAGE_MAP writes, with its null
// pfn, ends the table.
struct AFX_MSGMAP_ENTRY {
  // The message number; 0xC000 marks a registered message, whose number is read through
  // pRegistered.
  UINT nMessage;
  // The notification code for WM_COMMAND and WM_NOTIFY rows, CN_COMMAND for plain commands, and 0
  // for other messages.
  UINT nCode;
  // First id of an inclusive range ending at nLastID; the single-id macros put the same id in
  // both.
  UINT nID;
  UINT nLastID;
  const UINT* pRegistered;  // ON_REGISTERED_MESSAGE: the variable holding the number
  // Null only in the terminating row.
  AFX_PMSG_THUNK pfn;
};
// Each class's map names its base's GetThisMessageMap, so a lookup can continue up the class
// chain.
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// The declarations use override, so the class must derive from one with a virtual GetMessageMap,
// as CCmdTarget has; the macro leaves access at protected, so later members need their own access
// label.
#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

// Opens both function bodies and the static entry array; the typedefs give AFX_THUNK its cast
// target and END_MESSAGE_MAP the base map, so entries must sit between this and END_MESSAGE_MAP.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                  \
    typedef theClass ThisClass;                                                      \
    typedef baseClass TheBaseClass;                                                  \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Ends the entry array with the all-zero terminator, then builds the map that links to the base
// class's map.
#define END_MESSAGE_MAP()                                                           \
  {0, 0, 0, 0, nullptr, nullptr}                                                    \
  }                                                                                 \
  ;                                                                                 \
  static_assert(sizeof(ThisClass) > 0, "the map's own class");                     \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                               \
  }

// A capture-less lambda, so it converts to the plain function pointer that pfn holds; self is the
// target cast down to the map's class, and a body may return its own BOOL before the closing TRUE.
#define AFX_THUNK(body) \
  [](CCmdTarget * _t, UINT _id, WPARAM wParam, LPARAM lParam, LRESULT * _r) -> BOOL { \
    auto* self = static_cast<ThisClass*>(_t);                                          \
    (void)self, (void)_id, (void)wParam, (void)lParam, (void)_r;                       \
    body;                                                                              \
    return TRUE;                                                                       \
  }
// Entries for plain messages carry a code and ids of 0.
#define AFX_MSG_ENTRY(message, body) {static_cast<UINT>(message), 0, 0, 0, nullptr, AFX_THUNK(body)},

// Code CN_COMMAND and one id at both ends of the range; the handler takes no arguments.
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id), nullptr, AFX_THUNK((self->*(memberFxn))())},
// The handler gets the command's id: with a range of 100 to 104, command 102 calls it with 102.
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  {WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(idLast), nullptr, AFX_THUNK((self->*(memberFxn))(_id))},
#define ON_CONTROL(code, id, memberFxn) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), nullptr, AFX_THUNK((self->*(memberFxn))())},
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(idLast), nullptr, AFX_THUNK((self->*(memberFxn))(_id))},
// Each shorthand below is ON_CONTROL with one notification code.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
// The handler's LRESULT becomes the message's result.
#define ON_MESSAGE(message, memberFxn) AFX_MSG_ENTRY(message, *_r = (self->*(memberFxn))(wParam, lParam))
// The entry stores the variable's address, not its value, since a registered message's number
// exists only once the program has registered it.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn) \
  {0xC000, 0, 0, 0, &(nMessageVariable), AFX_THUNK(*_r = (self->*(memberFxn))(wParam, lParam))},
// The handler gets the NMHDR header and the result slot it may set.
#define ON_NOTIFY(code, id, memberFxn)                                                     \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), nullptr, \
   AFX_THUNK((self->*(memberFxn))(reinterpret_cast<NMHDR*>(lParam), _r))},
// As ON_NOTIFY, with the control id passed first.
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn)                                           \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(idLast), nullptr, \
   AFX_THUNK((self->*(memberFxn))(_id, reinterpret_cast<NMHDR*>(lParam), _r))},
// The _EX handlers return whether they took it. A TTN_NEEDTEXT entry with id 0
// answers every tool of the window's tooltips: entries match the sender's control id
// (GetDlgCtrlID of hwndFrom, 0 for a tooltip window), not idFrom.
#define ON_NOTIFY_EX(code, id, memberFxn)                                                  \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), nullptr, \
   AFX_THUNK(return (self->*(memberFxn))(_id, reinterpret_cast<NMHDR*>(lParam), _r))},
#define ON_NOTIFY_EX_RANGE(code, id, idLast, memberFxn)                                        \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(idLast), nullptr, \
   AFX_THUNK(return (self->*(memberFxn))(_id, reinterpret_cast<NMHDR*>(lParam), _r))},
// Reflected to the control that sent it; the parent does not see it then.
#define ON_NOTIFY_REFLECT(code, memberFxn) \
  {WM_REFLECT_BASE + WM_NOTIFY, static_cast<UINT>(code), 0, 0, nullptr, AFX_THUNK((self->*(memberFxn))(reinterpret_cast<NMHDR*>(lParam), _r))},
// The ids are 0 because the entry sits in the control's own map and handles what that control
// sent.
#define ON_CONTROL_REFLECT(code, memberFxn) \
  {WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(code), 0, 0, nullptr, AFX_THUNK((self->*(memberFxn))())},
// The _EX forms return whether the parent should not see it (FALSE: it does).
#define ON_CONTROL_REFLECT_EX(code, memberFxn) \
  {WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(code), 0, 0, nullptr, AFX_THUNK(return (self->*(memberFxn))())},
#define ON_CBN_SELCHANGE_REFLECT(memberFxn) ON_CONTROL_REFLECT(CBN_SELCHANGE, memberFxn)

// Signed client or screen coordinates from an LPARAM, read the same way as CPoint(LPARAM).
#define AFX_POINT_OF(l) CPoint(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)))
// OnCreate's int becomes the result; returning -1 makes Windows fail the creation.
#define ON_WM_CREATE() AFX_MSG_ENTRY(WM_CREATE, *_r = self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)))
#define ON_WM_DESTROY() AFX_MSG_ENTRY(WM_DESTROY, self->OnDestroy())
#define ON_WM_NCDESTROY() AFX_MSG_ENTRY(WM_NCDESTROY, self->OnNcDestroy())
#define ON_WM_PAINT() AFX_MSG_ENTRY(WM_PAINT, self->OnPaint())
// A nonzero return tells Windows the background has been erased.
#define ON_WM_ERASEBKGND() AFX_MSG_ENTRY(WM_ERASEBKGND, *_r = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))))
// The size type comes from wParam, then the new client width and height from the LPARAM words.
#define ON_WM_SIZE() AFX_MSG_ENTRY(WM_SIZE, self->OnSize(static_cast<UINT>(wParam), static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))))
#define ON_WM_MOVE() AFX_MSG_ENTRY(WM_MOVE, self->OnMove(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))))
// The handler may change the rectangle in place; the result is then TRUE, which tells Windows the
// message was processed.
#define ON_WM_MOVING() AFX_MSG_ENTRY(WM_MOVING, self->OnMoving(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam)); *_r = TRUE)
// wParam says shown or hidden, and lParam says why, 0 when ShowWindow was called.
#define ON_WM_SHOWWINDOW() AFX_MSG_ENTRY(WM_SHOWWINDOW, self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)))
// The activation state comes from wParam's low word, the minimised flag from its high word, and
// the other window from lParam.
#define ON_WM_ACTIVATE() \
  AFX_MSG_ENTRY(WM_ACTIVATE, self->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam)))
#define ON_WM_ACTIVATEAPP() AFX_MSG_ENTRY(WM_ACTIVATEAPP, self->OnActivateApp(static_cast<BOOL>(wParam), static_cast<DWORD>(lParam)))
// wParam is the window that lost the focus, which may be null.
#define ON_WM_SETFOCUS() AFX_MSG_ENTRY(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
// wParam is the window gaining the focus.
#define ON_WM_KILLFOCUS() AFX_MSG_ENTRY(WM_KILLFOCUS, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
#define ON_WM_TIMER() AFX_MSG_ENTRY(WM_TIMER, self->OnTimer(static_cast<UINT_PTR>(wParam)))
// TRUE tells the sending control its item was drawn.
#define ON_WM_DRAWITEM() AFX_MSG_ENTRY(WM_DRAWITEM, self->OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)); *_r = TRUE)
// The handler's brush handle becomes the result; the control's window comes from lParam and the DC
// from wParam.
#define ON_WM_CTLCOLOR()                                                                                  \
  {WM_CTLCOLOR, 0, 0, 0, nullptr,                                                                          \
   AFX_THUNK(*_r = reinterpret_cast<LRESULT>(self->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)), \
                                                              CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), _id)))},
// WM_NCHITTEST carries screen coordinates, so OnNcHitTest gets a screen point, and its hit code
// becomes the result.
#define ON_WM_NCHITTEST() AFX_MSG_ENTRY(WM_NCHITTEST, *_r = self->OnNcHitTest(AFX_POINT_OF(lParam)))
#define ON_WM_NCLBUTTONDOWN() AFX_MSG_ENTRY(WM_NCLBUTTONDOWN, self->OnNcLButtonDown(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_NCLBUTTONUP() AFX_MSG_ENTRY(WM_NCLBUTTONUP, self->OnNcLButtonUp(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_NCLBUTTONDBLCLK() AFX_MSG_ENTRY(WM_NCLBUTTONDBLCLK, self->OnNcLButtonDblClk(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_NCMOUSEMOVE() AFX_MSG_ENTRY(WM_NCMOUSEMOVE, self->OnNcMouseMove(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
// Key-state flags come in wParam and client coordinates in lParam, the same for each mouse entry
// here.
#define ON_WM_LBUTTONDOWN() AFX_MSG_ENTRY(WM_LBUTTONDOWN, self->OnLButtonDown(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_LBUTTONUP() AFX_MSG_ENTRY(WM_LBUTTONUP, self->OnLButtonUp(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_LBUTTONDBLCLK() AFX_MSG_ENTRY(WM_LBUTTONDBLCLK, self->OnLButtonDblClk(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_RBUTTONDOWN() AFX_MSG_ENTRY(WM_RBUTTONDOWN, self->OnRButtonDown(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_RBUTTONUP() AFX_MSG_ENTRY(WM_RBUTTONUP, self->OnRButtonUp(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_MOUSEMOVE() AFX_MSG_ENTRY(WM_MOUSEMOVE, self->OnMouseMove(static_cast<UINT>(wParam), AFX_POINT_OF(lParam)))
#define ON_WM_MOUSELEAVE() AFX_MSG_ENTRY(WM_MOUSELEAVE, self->OnMouseLeave())
// The virtual key, then the repeat count from lParam's low word and the flags from its high word.
#define ON_WM_KEYDOWN() \
  AFX_MSG_ENTRY(WM_KEYDOWN, self->OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)))
#define ON_WM_CHAR() AFX_MSG_ENTRY(WM_CHAR, self->OnChar(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)))
// wParam is the system command; lParam passes through unchanged.
#define ON_WM_SYSCOMMAND() AFX_MSG_ENTRY(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(wParam), lParam))
// The handle becomes the result, the image shown while a minimised window is dragged.
#define ON_WM_QUERYDRAGICON() AFX_MSG_ENTRY(WM_QUERYDRAGICON, *_r = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))
#define ON_WM_SYSCOLORCHANGE() AFX_MSG_ENTRY(WM_SYSCOLORCHANGE, self->OnSysColorChange())
#define ON_WM_SETTINGCHANGE() AFX_MSG_ENTRY(WM_SETTINGCHANGE, self->OnSettingChange(static_cast<UINT>(wParam), reinterpret_cast<LPCSTR>(lParam)))
#define ON_WM_CLOSE() AFX_MSG_ENTRY(WM_CLOSE, self->OnClose())
// Returning FALSE asks Windows not to end the session.
#define ON_WM_QUERYENDSESSION() AFX_MSG_ENTRY(WM_QUERYENDSESSION, *_r = self->OnQueryEndSession())
#define ON_WM_POWERBROADCAST() AFX_MSG_ENTRY(WM_POWERBROADCAST, *_r = self->OnPowerBroadcast(static_cast<UINT>(wParam), lParam))
#define ON_WM_DEVICECHANGE() AFX_MSG_ENTRY(WM_DEVICECHANGE, *_r = self->OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam)))
// wParam is the window under the cursor, and lParam's words hold the hit-test code and the mouse
// message; returning TRUE stops further processing.
#define ON_WM_SETCURSOR() \
  AFX_MSG_ENTRY(WM_SETCURSOR, *_r = self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), LOWORD(lParam), HIWORD(lParam)))
#define ON_WM_CAPTURECHANGED() AFX_MSG_ENTRY(WM_CAPTURECHANGED, self->OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))))
// lParam points to the WINDOWPOS holding the new size and position.
#define ON_WM_WINDOWPOSCHANGED() AFX_MSG_ENTRY(WM_WINDOWPOSCHANGED, self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam)))
// The handler edits the MINMAXINFO limits in place.
#define ON_WM_GETMINMAXINFO() AFX_MSG_ENTRY(WM_GETMINMAXINFO, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)))
// The scroll code and position come from wParam's words, and the scroll bar control from lParam,
// which is null for a window's standard bars.
#define ON_WM_HSCROLL() AFX_MSG_ENTRY(WM_HSCROLL, self->OnHScroll(LOWORD(wParam), HIWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam))))
#define ON_WM_VSCROLL() AFX_MSG_ENTRY(WM_VSCROLL, self->OnVScroll(LOWORD(wParam), HIWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam))))

// ---- Command targets ---------------------------------------------------------------------------
class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  // Commands (WM_COMMAND code and id, CN_COMMAND for menus and buttons) through the map.
  virtual BOOL OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  // DECLARE_MESSAGE_MAP overrides this, so each object finds the table of its most derived class.
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // The first entry, along the class chain, for a message, code and id.
  const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
};

// ---- Windows -----------------------------------------------------------------------------------
class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)
 public:
  CWnd() = default;
  ~CWnd() override;
  // Deleted so two objects never hold the same window.
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // The window this object wraps; null before one is created or attached.
  HWND m_hWnd = nullptr;
  // Lets a CWnd pass wherever an HWND is taken.
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object attached to a window, or a temporary one for a window of no object.
  static CWnd* FromHandle(HWND window);
  static CWnd* FromHandlePermanent(HWND window);
  static void DeleteTempMap();
  BOOL Attach(HWND window);
  HWND Detach();
  // Routes the window's messages through this object (its procedure kept as the default).
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              void* context = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                        int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A message the control sent its parent, offered back to the control first.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void PreSubclassWindow() {}
  virtual BOOL PreCreateWindow(CREATESTRUCT&) { return TRUE; }
  virtual void PostNcDestroy() {}
  virtual void WinHelp(DWORD_PTR, UINT = 0) {}
  // Passes the current message on unhandled; the ON_WM_ default handlers below call it.
  LRESULT Default();
  const MSG* GetCurrentMessage();

  // The ANSI forms of the calls, matching CString's multibyte text.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::SendMessageA(m_hWnd, message, wParam, lParam); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::PostMessageA(m_hWnd, message, wParam, lParam); }

  // Both read the window's long values fresh on each call; nothing is cached.
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  void SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
  int GetWindowText(LPSTR text, int maxCount) const { return ::GetWindowTextA(m_hWnd, text, maxCount); }
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
  // Goes through FromHandle, so a control with no object of its own yields a temporary one, not a
  // pointer to keep.
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  // The next (or previous) control of `control`'s group, wrapping round within it.
  CWnd* GetNextDlgGroupItem(CWnd* control, BOOL previous = FALSE) const {
    return FromHandle(::GetNextDlgGroupItem(m_hWnd, control != nullptr ? control->m_hWnd : nullptr, previous));
  }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  void SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }
  int GetDlgItemText(int id, CString& text) const;
  // check is BST_CHECKED, BST_UNCHECKED or BST_INDETERMINATE.
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  // GW_OWNER gives the owner, not the parent, and null for a window that has none.
  CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
  // GA_ROOT climbs the parent chain to the top-level window.
  CWnd* GetTopLevelParent() const { return FromHandle(::GetAncestor(m_hWnd, GA_ROOT)); }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  // Returns whether the window was disabled before, not whether the call worked.
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, width, height, repaint); }
  // Right and bottom turn into width and height: (10, 20, 110, 70) moves to (10, 20) at 100 by 50.
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE) {
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
  }
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  // Screen coordinates with the frame included; GetClientRect's are client ones with the top-left
  // at 0,0.
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  void ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
  void ClientToScreen(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
  void ScreenToClient(LPRECT rect) const;
  void MapWindowPoints(CWnd* to, LPRECT rect) const;
  void CenterWindow(CWnd* alternateOwner = nullptr);
  // A null rectangle invalidates the whole client area.
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
  // Sends WM_PAINT at once if any part of the window is invalid.
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  // The default flags invalidate, erase and repaint at once instead of waiting for WM_PAINT in the
  // queue.
  BOOL RedrawWindow(LPCRECT update = nullptr, CRgn* region = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  CDC* GetDC();
  CDC* GetWindowDC();
  int ReleaseDC(CDC* dc);
  // A null proc sends WM_TIMER to this window, where ON_WM_TIMER hands the id to OnTimer; setting
  // an id this window already uses replaces that timer.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  // Returns the window that held the capture before, possibly as a temporary object.
  CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
  static CWnd* GetCapture() { return FromHandle(::GetCapture()); }
  // Returns the previously focused window through FromHandle.
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  // A big value of TRUE is ICON_BIG and FALSE is ICON_SMALL; the previous icon of that size comes
  // back.
  HICON SetIcon(HICON icon, BOOL big) { return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big, reinterpret_cast<LPARAM>(icon))); }
  // After a successful call Windows owns the region, so the caller must not delete it.
  int SetWindowRgn(HRGN region, BOOL redraw) { return ::SetWindowRgn(m_hWnd, region, redraw); }
  // A null caption shows the system's default title.
  int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK) { return ::MessageBoxA(m_hWnd, text, caption, type); }
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  // Does nothing by default; an override lists the DDX_ and DDV_ calls for the dialog's controls.
  virtual void DoDataExchange(CDataExchange*) {}
  // Tooltips for the window's children: mouse messages on their way through
  // the loop ask OnToolHitTest which tool is under the mouse (by default the
  // child there, its text asked of this window with TTN_NEEDTEXT).
  BOOL EnableToolTips(BOOL enable = TRUE);
  virtual INT_PTR OnToolHitTest(CPoint point, tagTOOLINFOA* info) const;
  // Offers a mouse message to the tooltips of the windows it passes through.
  static void RelayToolTipMessage(const MSG* msg);
  static const MSG* GetCurrentMessageOfThread();

  // Default handlers the ON_WM_ entries call; each passes the message on.
  afx_msg int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
  afx_msg void OnDestroy() { Default(); }
  afx_msg void OnNcDestroy();
  afx_msg void OnPaint() { Default(); }
  afx_msg BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
  afx_msg void OnSize(UINT, int, int) { Default(); }
  afx_msg void OnMove(int, int) { Default(); }
  afx_msg void OnMoving(UINT, LPRECT) { Default(); }
  afx_msg void OnShowWindow(BOOL, UINT) { Default(); }
  afx_msg void OnActivate(UINT, CWnd*, BOOL) { Default(); }
  afx_msg void OnActivateApp(BOOL, DWORD) { Default(); }
  afx_msg void OnSetFocus(CWnd*) { Default(); }
  afx_msg void OnKillFocus(CWnd*) { Default(); }
  afx_msg void OnTimer(UINT_PTR) { Default(); }
  afx_msg void OnDrawItem(int, LPDRAWITEMSTRUCT) { Default(); }
  afx_msg HBRUSH OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
  afx_msg LRESULT OnNcHitTest(CPoint) { return Default(); }
  afx_msg void OnNcLButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnNcLButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnNcLButtonDblClk(UINT, CPoint) { Default(); }
  afx_msg void OnNcMouseMove(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonDblClk(UINT, CPoint) { Default(); }
  afx_msg void OnRButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnRButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnMouseMove(UINT, CPoint) { Default(); }
  afx_msg void OnMouseLeave() { Default(); }
  afx_msg void OnKeyDown(UINT, UINT, UINT) { Default(); }
  afx_msg void OnChar(UINT, UINT, UINT) { Default(); }
  afx_msg void OnSysCommand(UINT, LPARAM) { Default(); }
  afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
  afx_msg void OnSysColorChange() { Default(); }
  afx_msg void OnSettingChange(UINT, LPCSTR) { Default(); }
  afx_msg void OnClose() { Default(); }
  afx_msg BOOL OnQueryEndSession() { return static_cast<BOOL>(Default()); }
  afx_msg UINT OnPowerBroadcast(UINT, LPARAM) { return static_cast<UINT>(Default()); }
  afx_msg BOOL OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
  afx_msg BOOL OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
  afx_msg void OnCaptureChanged(CWnd*) { Default(); }
  afx_msg void OnWindowPosChanged(WINDOWPOS*) { Default(); }
  afx_msg void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
  afx_msg void OnHScroll(UINT, UINT, CWnd*) { Default(); }
  afx_msg void OnVScroll(UINT, UINT, CWnd*) { Default(); }

  static const AFX_MSGMAP* GetThisMessageMap();

 protected:
  const AFX_MSGMAP* GetMessageMap() const override;
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Offers the message to the map's reflection entries (ON_*_REFLECT).
  BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  // The procedure that SubclassWindow replaced, which its comment calls the default; it starts
  // null.
  WNDPROC m_pfnSuper = nullptr;
  // The window procedure is a friend so it can reach OnWndMsg and m_pfnSuper, which are protected.
  friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  // The friendship also opens the private tooltip members below to CDialog.
  friend class CDialog;

 private:
  void FilterToolTipMessage(const MSG* msg);
  // Tooltip state: the tooltip window starts null, and the last hit and the last tool start at -1
  // and 0, before any hit test has run.
  HWND m_hWndToolTip = nullptr;
  INT_PTR m_lastHit = -1;
  UINT_PTR m_lastTool = 0;
};

LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A window class of the given look, registered once (its name is kept for the program's life).
LPCSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr, HICON icon = nullptr);

// ---- The application -----------------------------------------------------------------------
class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWinThread();
  // The window GetMainWnd reports; null until the application sets it.
  CWnd* m_pMainWnd = nullptr;
  // The message last handled; ExitInstance returns its wParam, which a WM_QUIT message fills with
  // the code that PostQuitMessage was given.
  MSG m_msgCur{};
  virtual BOOL InitInstance() { return FALSE; }
  virtual int ExitInstance() { return static_cast<int>(m_msgCur.wParam); }
  // The loop: idle work while the queue is empty, each message through
  // PreTranslateMessage, until WM_QUIT; then ExitInstance's code.
  virtual int Run();
  virtual BOOL PumpMessage();
  virtual BOOL OnIdle(LONG count);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }
};

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
  DECLARE_MESSAGE_MAP()
 public:
  explicit CWinApp(LPCSTR appName = nullptr);
  ~CWinApp() override;
  LPCSTR m_pszAppName = nullptr;
  LPCSTR m_pszExeName = nullptr;
  HINSTANCE m_hInstance = nullptr;
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  virtual BOOL InitApplication() { return TRUE; }
  int Run() override;
  virtual void WinHelp(DWORD_PTR data, UINT command = 0);
  virtual void OnHelp() {}
  // Loads numbered resources from this module through MAKEINTRESOURCEA.
  HICON LoadIcon(UINT id) const { return ::LoadIconA(m_hInstance, MAKEINTRESOURCEA(id)); }
  HICON LoadIcon(LPCSTR name) const { return ::LoadIconA(m_hInstance, name); }
  HCURSOR LoadCursor(UINT id) const { return ::LoadCursorA(m_hInstance, MAKEINTRESOURCEA(id)); }
  // A null instance selects the system's predefined cursors and icons, which are named by IDC_ and
  // IDI_ constants.
  HCURSOR LoadStandardCursor(LPCSTR name) const { return ::LoadCursorA(nullptr, name); }
  HICON LoadStandardIcon(LPCSTR name) const { return ::LoadIconA(nullptr, name); }
};

CWinApp* AfxGetApp();
CWinThread* AfxGetThread();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Runs the application object as the program's entry point does.
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);
void AfxPostQuitMessage(int exitCode);

// ---- Dialogs -----------------------------------------------------------------------------------
class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
  DECLARE_MESSAGE_MAP()
 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CDialog(LPCSTR templateName, CWnd* parent = nullptr);
  // Modeless: the dialog stays up, its keyboard handled through PreTranslateMessage.
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  virtual BOOL Create(LPCSTR templateName, CWnd* parent = nullptr);
  // Builds the dialog from a template in memory instead of from the resources.
  BOOL CreateIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent = nullptr);
  // Modal: the owner disabled, a nested loop until EndDialog; IDOK, IDCANCEL or EndDialog's value, -1 without a template.
  virtual INT_PTR DoModal();
  void EndDialog(int result);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* msg) override;
  // Converts dialog units to pixels for this dialog's font.
  void MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }
  void NextDlgCtrl() const;
  void GotoDlgCtrl(CWnd* control);
  // DM_SETDEFID makes the button with this id the default one, which Enter presses.
  void SetDefID(UINT id) { SendMessage(DM_SETDEFID, id); }

 protected:
  BOOL ContinueModal() const { return m_continueModal; }
  void EndModalLoop(int result);
  int RunModalLoop();

  // A resource name or a MAKEINTRESOURCE id; null means no template, for which DoModal returns -1.
  LPCSTR m_lpszTemplateName = nullptr;
  CWnd* m_pParentWnd = nullptr;
  // Starts at -1, the same value DoModal gives without a template.
  int m_nModalResult = -1;
  // False outside a modal loop; ContinueModal reports it.
  bool m_continueModal = false;
  // The dialog procedure reaches the protected members as a friend.
  friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
};

INT_PTR CALLBACK AfxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// DDX: values between a dialog's controls and its members. A value that
// does not read back (a number that is not one) tells the user and fails.
class CUserException : public CException {
  DECLARE_DYNAMIC(CUserException)
};
// Marked noreturn, so callers need no code after it; control leaves through the exception.
[[noreturn]] void AfxThrowUserException();

class CDataExchange {
 public:
  // Keeps the dialog and the flag for the DDX_ and DDV_ calls to read.
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // Never returns, so DDX_ and DDV_ code after a failed check does not run.
  [[noreturn]] void Fail();

 private:
  HWND m_lastControl = nullptr;
};
// The overloads pick the conversion by the member's type: text, int or UINT.
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);

#include "afx_controls.h"
#include "afx_gdi.h"
