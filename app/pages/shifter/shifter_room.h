// The speaker shifter room: a windowless view of the main setting page. In
// mode 1 it shows the room with eight draggable speakers and the listener,
// whose places are the driver's virtual speaker positions; in modes 2 and 3
// it shows the Pro Logic IIx or DTS NEO:PC upmix picture. The page creates
// it with Create(page, rectangle), shows it with Show, draws it from its
// paint with Draw and forwards its mouse messages (page client coordinates).
//
// Model coordinates are the driver's (x right, z front, -1..1); the picture
// spreads the middle: a point at distance d is drawn at max(1, 2 - sqrt(d))
// times its linear place.
#pragma once
#include <afxtempl.h>
#include <afxwin.h>
#include <gdiplus.h>

#include "app/pages/shifter/shifter_skin.h"
#include "app/shell/skin/base_obj.h"

#ifndef WM_MAINSETTING_REFRESH
#define WM_MAINSETTING_REFRESH 0x04C8
#endif

// WM_MAINSETTING_REFRESH wParam of a moved speaker (lParam: its id, 8 for all).
constexpr WPARAM kRefreshShifterMoved = 101;

class CShifterSpeaker : public CBaseObj {
 public:
  enum Kind { kSpeaker = 0, kMarker = 1 };
  CShifterSpeaker() : CBaseObj("CShifterSpeaker") {}
  ~CShifterSpeaker() override = default;
  // The images of speaker `index` (0..7) of the kind, from the skin folder.
  BOOL Create(int index, int kind, int x, int y);
};

class CShifterHead : public CBaseObj {
 public:
  CShifterHead() : CBaseObj("CShifterHead") {}
  ~CShifterHead() override = default;
  // Id 77; the first "Head_*.png" of the program's "custom\head\" folder,
  // then of the skin's speaker folder; no image when there is none.
  BOOL Create(int x, int y);
  const CStringArray& ImagePaths() const { return m_strImagePaths; }

 private:
  CStringArray m_strImagePaths;
  int m_nImageIndex = 0;
};

class CShifterRoom {
 public:
  enum ViewMode { kModeShifter = 1, kModePrologic = 2, kModeNeo = 3 };
  static constexpr int kListenerId = 77;
  static constexpr int kSubwoofer = 3;
  static constexpr int kSpeakers = 8;
  static constexpr int kRoomInset = 16;
  static constexpr float kRotateStep = 0.08726646f;  // 5 degrees

  CShifterRoom();
  virtual ~CShifterRoom();
  CShifterRoom(const CShifterRoom&) = delete;
  CShifterRoom& operator=(const CShifterRoom&) = delete;

  // The view's top-left in the page; its size is the room background's,
  // scaled by the application's factors.
  BOOL Create(CWnd* parent, const RECT& rect);
  void Show(BOOL visible, int mode);
  void Refresh(BOOL full);
  void RefreshEnable();
  void RefreshPositions();
  // Default places written to the driver.
  void Reset();
  void StepVolume(BOOL up);
  // Non-zero direction: 5 degrees clockwise; 0: counter-clockwise.
  void OnRotateTimer(int direction);
  BOOL OnLButtonDown(UINT flags, int x, int y);
  BOOL OnMouseMove(UINT flags, int x, int y);
  BOOL OnLButtonUp(UINT flags, int x, int y);
  BOOL moveSpeaker(int id, int x, int y);
  // Counter-clockwise in model coordinates; the subwoofer stays.
  void Rotate(float angle);
  void NotifyMoved(int value, BOOL text);
  BOOL DoStepSpeakerVolume(BOOL up);

  // Drawing.
  BOOL Draw(CDC* dc);
  void Redraw();
  void UpdateOverlay(BOOL redraw);
  void RefreshOverlay();

  // The model.
  CPoint ModelToView(float x, float z) const;
  void ViewToModel(int px, int py, float* x, float* z) const;
  void CalcCircle();
  static void GetDefaultPositions(float radius, float x[kSpeakers], float z[kSpeakers]);
  void PlaceObjects(BOOL write, BOOL markers);
  CBaseObj* HitTest(int x, int y, int* id);
  CBaseObj* GetObjectById(int id);
  CShifterSpeaker* GetMarker(int index) { return index >= 0 && index < kSpeakers ? m_pMarkers[index] : nullptr; }
  void ClampToRoom(CPoint* point) const;
  void MoveObject(int id, float x, float z, BOOL marker);

  void SetFreeHand(BOOL on) { m_bFreeHand = on; }
  void SetAutoRotate(BOOL on) { m_bAutoRotate = on; }
  BOOL IsVisible() const { return m_bVisible; }
  int GetMode() const { return m_nMode; }
  CRect GetViewRect() const { return CRect(m_nLeft, m_nTop, m_nRight, m_nBottom); }
  CRect GetRoomArea() const { return m_rcRoom; }
  CPoint GetCentre() const { return CPoint(m_nCx, m_nCy); }
  CRect GetCircle() const { return m_rcCircle; }
  int GetSize() const { return m_nSize; }
  const CString& GetLabel() const { return m_strLabel; }
  CBaseObj* GetDragged() const { return m_pDragged; }
  const CShifterSkin& Skin() const { return m_skin; }

 protected:
  void CreateObjects();
  void Render(CDC* dc);
  void DrawLabel(Gdiplus::Graphics* graphics);

  CDC* m_pMemDC = nullptr;
  CBitmap* m_pMemBitmap = nullptr;
  CBitmap* m_pOldBitmap = nullptr;
  CWnd* m_pParent = nullptr;
  int m_nMode = 0;
  CString m_strLabel;
  CShifterSkin m_skin;
  BOOL m_bVisible = FALSE;
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  CRect m_rcRoom{0, 0, 0, 0};
  int m_nCx = 0, m_nCy = 0;
  CRect m_rcCircle{0, 0, 0, 0};
  CShifterHead* m_pListener = nullptr;
  CShifterSpeaker* m_pMarkers[kSpeakers] = {};
  CShifterSpeaker* m_pSpeakers[kSpeakers] = {};
  CBaseObj* m_pDragged = nullptr;
  BOOL m_bFreeHand = FALSE;
  int m_nDraggedId = 0;
  BOOL m_bAutoRotate = FALSE;
  float m_fRadius = 0.4286f;
  int m_nSize = 0;
};
