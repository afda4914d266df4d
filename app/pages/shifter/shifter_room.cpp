// The shifter room's model: mapping, default places, dragging, rotating and
// the volume step, and how the places travel to and from the driver.
#include "app/pages/shifter/shifter_room.h"

#include <cmath>
#include <string>

#include "app/device/dev_event_instance.h"
#include "app/device/dsp_func_sdk.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"

namespace {

constexpr const char* kImageNames[CShifterRoom::kSpeakers] = {"L", "R", "C", "Sub", "Ls", "Rs", "Lb", "Rb"};

CString SkinPath(const char* tail) { return (CAppSettings::GetInstance()->SkinFolder() + tail).c_str(); }

// Files "Head_*.png" of a folder in search order, folders left out.
void AddHeadImages(const std::string& folder, CStringArray* paths) {
  WIN32_FIND_DATAA found = {};
  HANDLE search = FindFirstFileA((folder + "Head_*.png").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == ".." || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    paths->Add((folder + name).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// A speaker's place from the driver; a place that is not a pair of finite
// numbers counts as a failed read.
BOOL ReadSpeaker(int index, float* x, float* y, float* z) {
  return CDSPFuncSDK::SetXSpeakerPosition(FALSE, static_cast<unsigned>(index), x, y, z) && std::isfinite(*x) &&
         std::isfinite(*z);
}

// A view coordinate far outside any window for a value out of range.
int ToPixel(float value) {
  if (!(value > -1.0e6f)) return -1000000;
  if (value > 1.0e6f) return 1000000;
  return static_cast<int>(value);
}

void NotifyDspText() {
  if (CDevEventInstance* events = CDevEventInstance::GetInstance()) events->NotifyDspText(nullptr, -1, "");
}

}  // namespace

// ---- Speakers and listener -------------------------------------------------------------------------

BOOL CShifterSpeaker::Create(int index, int kind, int x, int y) {
  CBaseObj::Create(index, x, y);
  if (index < 0 || index >= CShifterRoom::kSpeakers) return FALSE;
  const CString base = SkinPath("DSP\\Shifter\\speaker\\speaker_") + kImageNames[index];
  if (kind == kSpeaker) {
    return SetSkin(base + "_normal.png", "", base + "_disable.png", "Null", "Null", -1, -1);
  }
  return SetSkin(base + "_base.png", "Null", "Null", "Null", "Null", -1, -1);
}

BOOL CShifterHead::Create(int x, int y) {
  CBaseObj::Create(CShifterRoom::kListenerId, x, y);
  m_nImageIndex = 0;
  m_strImagePaths.RemoveAll();
  const CAppSettings* app = CAppSettings::GetInstance();
  AddHeadImages(app->ProgramFolder() + "custom\\head\\", &m_strImagePaths);
  AddHeadImages(app->SkinFolder() + "DSP\\Shifter\\speaker\\", &m_strImagePaths);
  if (m_strImagePaths.GetSize() == 0) return TRUE;
  return SetSkin(m_strImagePaths[m_nImageIndex], "Null", "Null", "Null", "Null", -1, -1);
}

// ---- Room ------------------------------------------------------------------------------------------

CShifterRoom::CShifterRoom() = default;

CShifterRoom::~CShifterRoom() {
  delete m_pListener;
  for (int i = 0; i < kSpeakers; ++i) {
    delete m_pMarkers[i];
    delete m_pSpeakers[i];
  }
  if (m_pMemDC != nullptr) {
    if (m_pOldBitmap != nullptr) m_pMemDC->SelectObject(m_pOldBitmap);
    m_pMemDC->DeleteDC();
    delete m_pMemDC;
  }
  if (m_pMemBitmap != nullptr) {
    m_pMemBitmap->DeleteObject();
    delete m_pMemBitmap;
  }
  m_skin.Free();
}

BOOL CShifterRoom::Create(CWnd* parent, const RECT& rect) {
  m_pParent = parent;
  m_nLeft = rect.left;
  m_nTop = rect.top;
  m_skin.Load();
  const CAppSettings* app = CAppSettings::GetInstance();
  Gdiplus::Bitmap* background = m_skin.m_pRoomBackground;
  const UINT width = background != nullptr ? background->GetWidth() : 0;
  const UINT height = background != nullptr ? background->GetHeight() : 0;
  m_nRight = m_nLeft + static_cast<int>(width * app->ScaleX());
  m_nBottom = m_nTop + static_cast<int>(height * app->ScaleY());
  m_rcRoom = CRect(kRoomInset, kRoomInset, m_nRight - m_nLeft - kRoomInset, m_nBottom - m_nTop - kRoomInset);
  m_nCx = (m_rcRoom.left + m_rcRoom.right) / 2;
  m_nCy = (m_rcRoom.top + m_rcRoom.bottom) / 2;
  m_nSize = m_rcRoom.Width();

  if (parent != nullptr && parent->m_hWnd != nullptr) {
    CRect client;
    parent->GetClientRect(&client);
    CDC* parentDC = parent->GetDC();
    m_pMemDC = new CDC;
    m_pMemDC->CreateCompatibleDC(parentDC);
    m_pMemBitmap = new CBitmap;
    m_pMemBitmap->CreateCompatibleBitmap(parentDC, client.Width(), client.Height());
    m_pOldBitmap = m_pMemDC->SelectObject(m_pMemBitmap);
    m_pMemDC->BitBlt(0, 0, client.Width(), client.Height(), parentDC, 0, 0, SRCCOPY);
    parent->ReleaseDC(parentDC);
  }
  CalcCircle();
  CreateObjects();
  PlaceObjects(FALSE, TRUE);
  return TRUE;
}

void CShifterRoom::CreateObjects() {
  m_pListener = new CShifterHead;
  m_pListener->Create(-1, -1);
  for (int i = 0; i < kSpeakers; ++i) {
    m_pSpeakers[i] = new CShifterSpeaker;
    m_pSpeakers[i]->Create(i, CShifterSpeaker::kSpeaker, -1, -1);
    m_pMarkers[i] = new CShifterSpeaker;
    m_pMarkers[i]->Create(i, CShifterSpeaker::kMarker, -1, -1);
  }
}

void CShifterRoom::Show(BOOL visible, int mode) {
  if (visible != m_bVisible) {
    m_bVisible = visible;
    if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) {
      CRect view = GetViewRect();
      m_pParent->InvalidateRect(&view, FALSE);
    }
  }
  if (visible && mode != 0) m_nMode = mode;
}

void CShifterRoom::Refresh(BOOL full) {
  UpdateOverlay(FALSE);
  RefreshEnable();
  if (full) RefreshPositions();
  Redraw();
}

void CShifterRoom::RefreshEnable() {
  int on = 0;
  if (!CDSPFuncSDK::SetXVSpeakerState(FALSE, &on)) return;
  const int state = on != 0 ? 0 : CBaseObj::kDisabledState;
  if (m_pListener != nullptr) m_pListener->SetState(state);
  for (CShifterSpeaker* speaker : m_pSpeakers) {
    if (speaker != nullptr) speaker->SetState(state);
  }
}

void CShifterRoom::RefreshPositions() {
  for (int i = 0; i < kSpeakers; ++i) {
    float x = 0, y = 0, z = 0;
    if (ReadSpeaker(i, &x, &y, &z)) MoveObject(i, x, z, FALSE);
  }
  float x = 0, y = 0, z = 0;
  if (!CDSPFuncSDK::SetXHeadPosition(FALSE, &x, &y, &z) || !std::isfinite(x) || !std::isfinite(z)) x = z = 0;
  MoveObject(kListenerId, x, z, FALSE);
}

void CShifterRoom::Reset() {
  PlaceObjects(TRUE, FALSE);
  Redraw();
  NotifyMoved(kSpeakers, TRUE);
}

void CShifterRoom::StepVolume(BOOL up) {
  DoStepSpeakerVolume(up);
  Redraw();
}

void CShifterRoom::OnRotateTimer(int direction) { Rotate(direction != 0 ? -kRotateStep : kRotateStep); }

void CShifterRoom::NotifyMoved(int value, BOOL text) {
  if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) {
    m_pParent->PostMessage(WM_MAINSETTING_REFRESH, kRefreshShifterMoved, value);
  }
  if (text) NotifyDspText();
}

// ---- Mapping ----------------------------------------------------------------------------------------

namespace {

// The spreading factor for a squared distance: 2 - d^(1/2), at least 1.
float Spread(float squared) {
  float e = 2.0f - std::sqrt(std::sqrt(squared));
  if (e < 1.0f) e = 1.0f;
  return e;
}

}  // namespace

CPoint CShifterRoom::ModelToView(float x, float z) const {
  const float e = Spread(x * x + z * z);
  const float size = static_cast<float>(m_nSize);
  const float vx = x * e * size * 0.5f + static_cast<float>(m_nCx) + 0.5f;
  const float vy = -z * e * size * 0.5f + static_cast<float>(m_nCy) + 0.5f;
  return CPoint(ToPixel(vx), ToPixel(vy));
}

void CShifterRoom::ViewToModel(int px, int py, float* x, float* z) const {
  // A view of size 0 divides by 1: an infinite or NaN place would reach the driver.
  const float size = m_nSize != 0 ? static_cast<float>(m_nSize) : 1.0f;
  const float x0 = static_cast<float>(px - m_nCx) * 2.0f / size;
  const float z0 = static_cast<float>(py - m_nCy) * 2.0f / size;
  const float e = Spread(x0 * x0 + z0 * z0);
  *x = x0 / e;
  *z = -(z0 / e);
}

void CShifterRoom::CalcCircle() {
  const float r = m_fRadius;
  const float ring = (2.0f - std::sqrt(std::sqrt(2.0f * r * r))) * r * static_cast<float>(m_nSize) + 8.0f;
  const int c = static_cast<int>(ring);
  m_rcCircle.left = m_nCx - c / 2;
  m_rcCircle.top = m_nCy - c / 2;
  m_rcCircle.right = m_rcCircle.left + c;
  m_rcCircle.bottom = m_rcCircle.top + c;
}

void CShifterRoom::GetDefaultPositions(float r, float x[kSpeakers], float z[kSpeakers]) {
  const float kx[kSpeakers] = {-0.707f, 0.707f, 0.0f, 1.0f, -0.707f, 0.707f, -0.259f, 0.259f};
  const float kz[kSpeakers] = {0.707f, 0.707f, 1.0f, 0.0f, -0.707f, -0.707f, -0.966f, -0.966f};
  for (int i = 0; i < kSpeakers; ++i) {
    x[i] = kx[i] * r;
    z[i] = kz[i] * r;
  }
}

void CShifterRoom::PlaceObjects(BOOL write, BOOL markers) {
  float dx[kSpeakers], dz[kSpeakers];
  GetDefaultPositions(m_fRadius, dx, dz);
  if (write) {
    float x = 0, y = 0, z = 0;
    if (CDSPFuncSDK::SetXHeadPosition(TRUE, &x, &y, &z)) MoveObject(kListenerId, x, z, FALSE);
    for (int i = 0; i < kSpeakers; ++i) {
      float sx = dx[i], sy = 0, sz = dz[i];
      if (CDSPFuncSDK::SetXSpeakerPosition(TRUE, static_cast<unsigned>(i), &sx, &sy, &sz)) {
        MoveObject(i, sx, sz, FALSE);
      }
    }
  }
  if (markers) {
    for (int i = 0; i < kSpeakers; ++i) MoveObject(i, dx[i], dz[i], TRUE);
  }
}

CBaseObj* CShifterRoom::GetObjectById(int id) {
  if (id == kListenerId) return m_pListener;
  if (id >= 0 && id < kSpeakers) return m_pSpeakers[id];
  return nullptr;
}

void CShifterRoom::MoveObject(int id, float x, float z, BOOL marker) {
  CBaseObj* object = marker ? GetMarker(id) : GetObjectById(id);
  if (object == nullptr) return;
  const CPoint point = ModelToView(x, z);
  object->MoveTo(point.x, point.y);
}

CBaseObj* CShifterRoom::HitTest(int x, int y, int* id) {
  for (int i = 0; i < kSpeakers; ++i) {
    if (m_pSpeakers[i] != nullptr && m_pSpeakers[i]->HitTest(x, y)) {
      *id = i;
      return m_pSpeakers[i];
    }
  }
  if (m_pListener != nullptr && m_pListener->HitTest(x, y)) {
    *id = kListenerId;
    return m_pListener;
  }
  return nullptr;
}

void CShifterRoom::ClampToRoom(CPoint* point) const {
  if (m_rcRoom.PtInRect(*point)) return;
  if (point->x < m_rcRoom.left) point->x = m_rcRoom.left;
  if (point->x > m_rcRoom.right) point->x = m_rcRoom.right;
  if (point->y < m_rcRoom.top) point->y = m_rcRoom.top;
  if (point->y > m_rcRoom.bottom) point->y = m_rcRoom.bottom;
}

// ---- Mouse ------------------------------------------------------------------------------------------

BOOL CShifterRoom::OnLButtonDown(UINT /*flags*/, int x, int y) {
  // The upmix pictures draw no speakers: nothing of them may be dragged.
  if (!m_bVisible || m_bAutoRotate || m_nMode != kModeShifter) return FALSE;
  if (!GetViewRect().PtInRect(CPoint(x, y))) return FALSE;
  int id = 0;
  if (CBaseObj* hit = HitTest(x - m_nLeft, y - m_nTop, &id)) {
    m_pDragged = hit;
    m_nDraggedId = id;
    if (m_pParent != nullptr && m_pParent->m_hWnd != nullptr) m_pParent->SetCapture();
    NotifyDspText();
  }
  return TRUE;
}

BOOL CShifterRoom::OnMouseMove(UINT /*flags*/, int x, int y) {
  if (!m_bVisible || m_bAutoRotate) return FALSE;
  const BOOL inView = GetViewRect().PtInRect(CPoint(x, y));
  if (m_pDragged == nullptr || m_nMode != kModeShifter) return inView;
  CPoint point(x - m_nLeft, y - m_nTop);
  if (!m_bFreeHand) {
    ClampToRoom(&point);
    moveSpeaker(m_nDraggedId, point.x, point.y);
  } else if (m_nDraggedId != kListenerId && m_nDraggedId != kSubwoofer) {
    const CPoint centre = m_pDragged->GetPosition();
    const double angle = std::atan2(static_cast<double>(centre.y - m_nCy), static_cast<double>(centre.x - m_nCx)) -
                         std::atan2(static_cast<double>(point.y - m_nCy), static_cast<double>(point.x - m_nCx));
    Rotate(static_cast<float>(angle));
  }
  return inView;
}

BOOL CShifterRoom::OnLButtonUp(UINT /*flags*/, int x, int y) {
  if (!m_bVisible) return FALSE;
  const BOOL inView = GetViewRect().PtInRect(CPoint(x, y));
  ReleaseCapture();
  m_pDragged = nullptr;
  return inView;
}

BOOL CShifterRoom::moveSpeaker(int id, int x, int y) {
  CBaseObj* object = GetObjectById(id);
  if (object == nullptr) return FALSE;
  if (id == kSubwoofer) {
    y = m_nCy;
    if (x < m_nCx + 10) x = m_nCx + 10;
  }
  KvLogLine("CShifterRoom::moveSpeaker\n");
  const CPoint now = object->GetPosition();
  if (std::abs(x - now.x) <= 2 && std::abs(y - now.y) <= 2) {
    KvLogLine("move offset is too small \n");
    return FALSE;
  }
  object->MoveTo(x, y);
  float mx = 0, my = 0, mz = 0;
  ViewToModel(x, y, &mx, &mz);
  const BOOL ok = id == kListenerId
                      ? CDSPFuncSDK::SetXHeadPosition(TRUE, &mx, &my, &mz)
                      : CDSPFuncSDK::SetXSpeakerPosition(TRUE, static_cast<unsigned>(id), &mx, &my, &mz);
  if (ok) NotifyMoved(id, FALSE);
  Redraw();
  return ok;
}

void CShifterRoom::Rotate(float angle) {
  for (int i = 0; i < kSpeakers; ++i) {
    if (i == kSubwoofer || m_pSpeakers[i] == nullptr) continue;
    float x = 0, y = 0, z = 0;
    if (!ReadSpeaker(i, &x, &y, &z)) {
      const CPoint centre = m_pSpeakers[i]->GetPosition();
      ViewToModel(centre.x, centre.y, &x, &z);
    }
    const float d = std::sqrt(x * x + z * z);
    const float theta = std::atan2(z, x) + angle;
    x = std::fmin(1.0f, std::fmax(-1.0f, std::cos(theta) * d));
    z = std::fmin(1.0f, std::fmax(-1.0f, std::sin(theta) * d));
    MoveObject(i, x, z, FALSE);
    for (int attempt = 1; attempt <= 3; ++attempt) {
      float wx = x, wy = y, wz = z;
      if (CDSPFuncSDK::SetXSpeakerPosition(TRUE, static_cast<unsigned>(i), &wx, &wy, &wz)) break;
      KvLogLine("CDSPFuncSDK::SetXSpeakerPosition(TRUE, %d, %f, %f, %f) fail, try %d time. \n", i,
                static_cast<double>(x), static_cast<double>(y), static_cast<double>(z), attempt);
    }
  }
  Redraw();
  NotifyMoved(kSpeakers, FALSE);
}

BOOL CShifterRoom::DoStepSpeakerVolume(BOOL up) {
  const float factor = up ? 0.9440642f : 1.05925f;
  float nx[kSpeakers], nz[kSpeakers];
  for (int i = 0; i < kSpeakers; ++i) {
    float x = 0, y = 0, z = 0;
    int level = 0;
    // A place that cannot be read refuses the step: it would move the
    // speaker from the origin.
    if (!ReadSpeaker(i, &x, &y, &z)) return FALSE;
    CDSPFuncSDK::GetSpeakerLevel(FALSE, static_cast<unsigned>(i), &level);
    if (up && static_cast<double>(level) > 6.5) return FALSE;
    const float fx = factor * x;
    const float fz = factor * z;
    if (fx < -1.0f || fx > 1.0f || fz < -1.0f || fz > 1.0f) {
      KvLogLine("CShifterFunc::DoStepSpeakerVolume -- overide i:%d, fNX:%f,fNZ:%f\n", i, static_cast<double>(fx),
                static_cast<double>(fz));
      return FALSE;
    }
    const float square = fx * fx + fz * fz;
    if (up && square < 0.066f) {
      KvLogLine(
          "CShifterFunc::DoStepSpeakerVolume -- overide i:%d, fNX:%f,fNZ:%f, sqr:%f   (too close to center, volume "
          "is too high)\n",
          i, static_cast<double>(fx), static_cast<double>(fz), static_cast<double>(square));
      return FALSE;
    }
    nx[i] = fx;
    nz[i] = fz;
  }
  for (int i = 0; i < kSpeakers; ++i) {
    float x = nx[i], y = 0, z = nz[i];
    if (CDSPFuncSDK::SetXSpeakerPosition(TRUE, static_cast<unsigned>(i), &x, &y, &z)) MoveObject(i, x, z, FALSE);
  }
  NotifyMoved(kSpeakers, TRUE);
  return TRUE;
}
