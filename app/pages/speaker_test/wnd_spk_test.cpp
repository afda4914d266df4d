// The speaker test page: speaker mode and offered speakers, the cycle, the
// players and the drawing.
#include "app/pages/speaker_test/wnd_spk_test.h"

#include "app/device/driver_instance2.h"
#include "app/players/player_messages.h"
#include "app/players/wave_player_divo.h"
#include "app/players/wave_player_dx.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

IMPLEMENT_DYNAMIC(CWndSpkTest, CBaseWnd)

BEGIN_MESSAGE_MAP(CWndSpkTest, CBaseWnd)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_SETCURSOR()
  ON_COMMAND(IDC_SPKTEST_START_CYCLE, &CWndSpkTest::OnStartCycle)
  ON_COMMAND(IDC_SPKTEST_STOP_CYCLE, &CWndSpkTest::OnStopCycle)
  ON_MESSAGE(WM_WAVEPLAY_DONE, &CWndSpkTest::OnWavePlayDone)
END_MESSAGE_MAP()

namespace {

struct SpeakerIdInfo {
  const char* Picture;  // "<Picture>_Normal.png", "<Picture>_Click.png"
  int Slot;
  int MinMode;  // offered from this mode on; 1 = headphones only
  int Left, Top;
};

// Laid out like the speakers of the scene picture (200 x 200), the two
// headphone sides beside the head in its middle.
constexpr SpeakerIdInfo kIds[CWndSpkTest::kSpeakerIds] = {
    {"L", 0, 2, 20, 24},         {"R", 1, 2, 148, 24},      {"Ls", 6, 4, 8, 88},    {"Rs", 7, 4, 160, 88},
    {"Lb", 4, 8, 44, 140},       {"Rb", 5, 8, 124, 140},    {"Center", 2, 6, 84, 12}, {"Sub", 3, 6, 116, 52},
    {"HP_Left", 0, 1, 52, 112}, {"HP_Right", 1, 1, 116, 112},
};
constexpr int kSpeakerSize = 32;
constexpr int kCycleOrder[CWndSpkTest::kSpeakerIds] = {0, 6, 1, 7, 3, 5, 4, 2, 8, 9};
constexpr int kHpTopLeft = 68, kHpTopTop = 49;

std::string Picture(const std::string& file) { return Settings()->SkinFolder() + "Dsp\\SpeakerTest\\" + file; }

void DrawBitmap(Gdiplus::Graphics& graphics, Gdiplus::Bitmap* image, int left, int top) {
  if (image == nullptr) return;
  graphics.DrawImage(image, left, top, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight()));
}

void FreeBitmap(Gdiplus::Bitmap*& image) {
  delete image;
  image = nullptr;
}

}  // namespace

CWndSpkTest::CWndSpkTest() = default;

CWndSpkTest::~CWndSpkTest() {
  FreeBitmap(m_pScene);
  FreeBitmap(m_pHpScene);
  FreeBitmap(m_pHpTop);
  for (int id = 0; id < kSpeakerIds; ++id) FreeBitmap(m_pNormal[id]), FreeBitmap(m_pClick[id]);
}

int CWndSpkTest::SlotOf(int id) { return id >= 0 && id < kSpeakerIds ? kIds[id].Slot : -1; }

bool CWndSpkTest::OfferedIn(int id, int mode) {
  if (id < 0 || id >= kSpeakerIds) return false;
  const int from = kIds[id].MinMode;
  return from == 1 ? mode == 1 : mode >= from;
}

int CWndSpkTest::ModeOf(int spdifMode, int configuration) {
  if (spdifMode == 16 || spdifMode == 32) return 6;
  switch (configuration) {
    case 1: return 1;
    case 3:
    case 5: return 4;
    case 6: return 6;
    case 7: return 8;
    default: return 2;
  }
}

CRect CWndSpkTest::HitRect(int id) {
  if (id < 0 || id >= kSpeakerIds) return CRect(0, 0, 0, 0);
  return CRect(kIds[id].Left, kIds[id].Top, kIds[id].Left + kSpeakerSize, kIds[id].Top + kSpeakerSize);
}

int CWndSpkTest::GetChannelCount() const { return m_nMode == 4 || m_nMode == 6 || m_nMode == 8 ? m_nMode : 2; }

int CWndSpkTest::OnCreate(LPCREATESTRUCT create) {
  if (CBaseWnd::OnCreate(create) == -1) return -1;
  PrepareMemDC();
  if (IsOsVistaOrLater()) {
    m_pDivo = std::make_unique<CWavePlayerDIVO>();
  } else {
    m_pDx = std::make_unique<CWavePlayerDx>();
  }
  m_pScene = LoadGdiplusBitmap(Picture("SpeakerTest_scene.png"));
  m_pHpScene = LoadGdiplusBitmap(Picture("SPKTest_HP.png"));
  m_pHpTop = LoadGdiplusBitmap(Picture("HP_top_Normal.png"));
  for (int id = 0; id < kSpeakerIds; ++id) {
    m_pNormal[id] = LoadGdiplusBitmap(Picture(std::string(kIds[id].Picture) + "_Normal.png"));
    m_pClick[id] = LoadGdiplusBitmap(Picture(std::string(kIds[id].Picture) + "_Click.png"));
  }
  CRect client;
  GetClientRect(&client);
  const int top = client.Height() - 20;
  auto makeButton = [&](CxSkinButton& button, UINT id, int left, const char* icon) {
    button.Create("", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(left, top, left + 16, top + 16), this, id);
    button.SetSkin("", Picture(std::string(icon) + "_normal.png").c_str(),
                   Picture(std::string(icon) + "_checked.png").c_str(), "NULL", "", "", 1, 0, 0);
    if (m_pBackgroundDC != nullptr) button.UpdateBgDC(m_pBackgroundDC, 0, 0);
  };
  makeButton(m_btnStart, IDC_SPKTEST_START_CYCLE, 4, "Icon_2");
  makeButton(m_btnStop, IDC_SPKTEST_STOP_CYCLE, 24, "Icon_3");
  RefreshState();
  return 0;
}

void CWndSpkTest::OnDestroy() {
  m_bCycle = false;
  m_nCurrent = -1;
  StopPlayer();
  m_pDivo.reset();
  m_pDx.reset();
  CBaseWnd::OnDestroy();
}

// ---- Device state and sound ----------------------------------------------------------------------

void CWndSpkTest::RefreshState() {
  // A stopped sound sends no end of its own that the cycle could wait for.
  EndCycle();
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  int spdif = 0;
  int configuration = 0;
  if (!device->KVSUP_W_GetSpdifStatus(&spdif)) spdif = 0;
  if (spdif == 16 || spdif == 32) {
    m_nMode = 6;
  } else if (device->KVSUP_W_GetSpkData(&configuration)) {
    m_nMode = ModeOf(spdif, configuration);
  } else {
    Redraw();
    return;
  }
  for (int id = 0; id < kSpeakerIds; ++id) m_bOffered[id] = OfferedIn(id, m_nMode);
  Redraw();
}

BOOL CWndSpkTest::PlayChannel(int id) {
  const int slot = SlotOf(id);
  if (slot < 0 || m_hWnd == nullptr) return FALSE;
  if (m_pDivo) return m_pDivo->PlayTestTone(slot, GetChannelCount(), 0, m_hWnd);
  if (m_pDx) return m_pDx->PlayTestTone(slot, GetChannelCount(), 0, m_hWnd);
  return FALSE;
}

void CWndSpkTest::SelectSpeaker(int id) {
  m_nCurrent = id;
  Redraw();
  // A sound that cannot start ends the cycle here rather than leaving it on
  // this speaker.
  if (!PlayChannel(id)) EndCycle();
}

int CWndSpkTest::NextSpeaker(int id) const {
  int position = 0;
  for (int i = 0; i < kSpeakerIds; ++i) {
    if (kCycleOrder[i] == id) position = i;
  }
  for (int step = 1; step <= kSpeakerIds; ++step) {
    const int next = kCycleOrder[(position + step) % kSpeakerIds];
    if (m_bOffered[next]) return next;
  }
  return -1;
}

void CWndSpkTest::StopPlayer() {
  if (m_pDivo) m_pDivo->Stop();
  if (m_pDx) m_pDx->Stop();
  // The DIVO player reports a stopped sound as ended: left in the queue,
  // that end would move a cycle started afterwards on by one speaker.
  MSG ended;
  while (m_hWnd != nullptr && ::PeekMessageA(&ended, m_hWnd, WM_WAVEPLAY_DONE, WM_WAVEPLAY_DONE, PM_REMOVE)) {
  }
}

void CWndSpkTest::EndCycle() {
  m_bCycle = false;
  m_nCurrent = -1;
  StopPlayer();
  Redraw();
}

void CWndSpkTest::OnStartCycle() {
  if (m_bCycle) return;
  m_bCycle = true;
  SelectSpeaker(m_nMode == 1 ? kHpLeft : kLeft);
}

void CWndSpkTest::OnStopCycle() { EndCycle(); }

LRESULT CWndSpkTest::OnWavePlayDone(WPARAM, LPARAM) {
  StopPlayer();
  if (m_bCycle) {
    const int next = NextSpeaker(m_nCurrent);
    const int first = m_nMode == 1 ? kHpLeft : kLeft;
    if (next >= 0 && next != first) {
      SelectSpeaker(next);
      return 0;
    }
    m_bCycle = false;
  }
  m_nCurrent = -1;
  Redraw();
  return 0;
}

// ---- Mouse ----------------------------------------------------------------------------------------

int CWndSpkTest::HitTest(CPoint point) const {
  for (int id = 0; id < kSpeakerIds; ++id) {
    if (m_bOffered[id] && HitRect(id).PtInRect(point)) return id;
  }
  return -1;
}

void CWndSpkTest::OnLButtonDown(UINT flags, CPoint point) {
  CBaseWnd::OnLButtonDown(flags, point);
  if (m_bCycle) return;
  const int id = HitTest(point);
  if (id >= 0) SelectSpeaker(id);
}

BOOL CWndSpkTest::OnSetCursor(CWnd* window, UINT hitTest, UINT message) {
  CPoint point;
  GetCursorPos(&point);
  ScreenToClient(&point);
  if (HitTest(point) >= 0) {
    ::SetCursor(::LoadCursorA(nullptr, IDC_HAND));
    return TRUE;
  }
  return CBaseWnd::OnSetCursor(window, hitTest, message);
}

// ---- Drawing --------------------------------------------------------------------------------------

void CWndSpkTest::Redraw() {
  if (m_hWnd != nullptr) Invalidate(FALSE);
}

BOOL CWndSpkTest::OnEraseBkgnd(CDC* /*dc*/) { return TRUE; }

void CWndSpkTest::OnPaint() {
  PaintBuffered([this](CDC* dc) { Draw(dc); }, m_rcPage.left, m_rcPage.top);
}

void CWndSpkTest::Draw(CDC* dc) {
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  if (m_nMode == 1) {
    DrawBitmap(graphics, m_pHpScene, 0, 0);
    DrawBitmap(graphics, m_pHpTop, kHpTopLeft, kHpTopTop);
  } else {
    DrawBitmap(graphics, m_pScene, 0, 0);
  }
  for (int id = 0; id < kSpeakerIds; ++id) {
    if (id == m_nCurrent) {
      DrawBitmap(graphics, m_pClick[id], kIds[id].Left, kIds[id].Top);
    } else if (m_bOffered[id]) {
      DrawBitmap(graphics, m_pNormal[id], kIds[id].Left, kIds[id].Top);
    }
  }
}
