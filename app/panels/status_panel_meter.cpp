#include "app/panels/status_panel_meter.h"

#include <cstring>

#include "app/device/driver_instance2.h"

namespace {
constexpr COLORREF kLitColour = RGB(228, 130, 47);
constexpr Gdiplus::ARGB kUnlitColour = 0x3C000000;
// The device's level record: ten 32-bit levels in the first 40 bytes.
constexpr size_t kRecordBytes = 40;
}  // namespace

CStatusPanelMeter::~CStatusPanelMeter() { Release(); }

void CStatusPanelMeter::Init() {
  if (m_pUnlitBrush == nullptr) m_pUnlitBrush = new Gdiplus::SolidBrush(Gdiplus::Color(kUnlitColour));
  CDriverInstance2::GetInstance()->KVSUP_W_SetMiscConfig(1);
}

void CStatusPanelMeter::Release() {
  delete m_pUnlitBrush;
  m_pUnlitBrush = nullptr;
}

void CStatusPanelMeter::SetPlacement(const RECT& rect, CWnd* owner) {
  m_rect = rect;
  m_pOwner = owner;
}

int CStatusPanelMeter::LevelFromFixed(LONG fixed) {
  const int db = fixed / 65536;  // C++ division truncates toward zero
  if (db > 0) return 0;
  if (db < kFloorDb) return kFloorDb;
  return db;
}

int CStatusPanelMeter::Update() {
  BYTE record[kRecordBytes] = {};
  if (!CDriverInstance2::GetInstance()->KVSUP_W_GetMiscStatus(record)) return 0;
  int changed = 0;
  for (int i = 0; i < kBars; ++i) {
    LONG fixed = 0;
    std::memcpy(&fixed, record + 4 * i, sizeof fixed);
    const int level = LevelFromFixed(fixed);
    if (level != m_levels[i]) changed = 1;
    m_levels[i] = level;
  }
  return changed;
}

void CStatusPanelMeter::Draw(CDC* dc) {
  if (m_pOwner == nullptr || dc == nullptr) return;
  DrawBars(dc, m_levels.data(), m_rect);
}

std::vector<CStatusPanelMeter::Segment> CStatusPanelMeter::Layout(const int* levels, const RECT& rect) {
  std::vector<Segment> segments;
  const int top = rect.top + kTopMargin;
  const int h = (rect.bottom - top) / kRows;
  const int pitch = (rect.right - rect.left - 20) / kBars;
  if (h <= 0 || pitch <= 0) return segments;
  for (int bar = 0; bar < kBars; ++bar) {
    const int left = rect.left + bar * pitch;
    for (int row = 0; row < kRows; ++row) {
      const int y = rect.bottom - (row + 1) * h + 1;
      const int bottom = y + h - 1;
      if (bottom <= top) break;  // wholly above the meter's top line
      Segment s;
      s.bar = bar, s.row = row;
      s.rect = RECT{left, y < top ? top : y, left + pitch - 8, bottom};
      s.lit = levels[bar] > kFloorDb + kRowDb * row;
      s.alpha = static_cast<BYTE>(5 + (250 * row) / kRows);
      segments.push_back(s);
    }
  }
  return segments;
}

void CStatusPanelMeter::DrawBars(CDC* dc, const int* levels, const RECT& rect) {
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  for (const Segment& s : Layout(levels, rect)) {
    const int w = s.rect.right - s.rect.left, h = s.rect.bottom - s.rect.top;
    if (s.lit) {
      Gdiplus::SolidBrush lit(Gdiplus::Color(s.alpha, GetRValue(kLitColour), GetGValue(kLitColour), GetBValue(kLitColour)));
      graphics.FillRectangle(&lit, s.rect.left, s.rect.top, w, h);
    } else if (m_pUnlitBrush != nullptr) {
      graphics.FillRectangle(m_pUnlitBrush, s.rect.left, s.rect.top, w, h);
    }
  }
}
