// The DSP function rows and the per-output memory of the function switches.
#include "app/pages/dsp/row_dsp_func.h"

#include "app/device/dsp_func_sdk.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/skin/page_support.h"
#include "app/shell/skin/skin_drawing.h"

#include <cstdio>

// Maps a function row id to the key of its label in the language strings. Ids other than the six
// rows get an empty key.
const char* DspFuncLabelKey(int id) {
  switch (id) {
    case DSP_ROW_HEADPHONE:
      return "IDS_DSP_FUNC_LIST_DH";
    case DSP_ROW_VSPEAKER:
      return "IDS_DSP_FUNC_LIST_DVS";
    case DSP_ROW_SHIFTER:
      return "IDS_DSP_FUNC_LIST_SHIFTER";
    case DSP_ROW_PROLOGIC2X:
      return "IDS_DSP_FUNC_LIST_PROLOGIC_IIx";
    case DSP_ROW_NEOPC:
      return "IDS_DSP_FUNC_LIST_DTS_NEO";
    case DSP_ROW_SPEAKER_TEST:
      return "IDS_DSP_FUNC_LIST_SPEAKER_TEST";
  }
  return "";
}

// ---- CRowDspFunc ---------------------------------------------------------------------------------

int CRowDspFunc::s_nRows = 0;
// These images are shared by every row and counted through s_nRows. Each constructor calls
// LoadImages, and the last destructor frees them, so a new row created after that loads them
// again.
Gdiplus::Bitmap* CRowDspFunc::s_pIconPlus = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pRadioNormal = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pRadioChecked = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pCheckNormal = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pCheckChecked = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pTitleSub1 = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pTitleSub2 = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pArrowSmall = nullptr;
Gdiplus::Bitmap* CRowDspFunc::s_pArrowLarge = nullptr;

namespace {

// Keeps an image that is already loaded, so only a null slot is read from the skin's "Dsp\List\"
// folder. Calling this from every constructor therefore reads each file only while its slot is
// still empty.
Gdiplus::Bitmap* LoadListImage(Gdiplus::Bitmap* current, const char* name) {
  if (current != nullptr) return current;
  return LoadGdiplusBitmap(CAppSettings::GetInstance()->SkinFolder() + "Dsp\\List\\" + name);
}

// Nulls the pointer after deleting it, so a later LoadImages reloads the image instead of keeping
// a deleted pointer.
void Free(Gdiplus::Bitmap*& image) {
  delete image;
  image = nullptr;
}

// Width and height of an image; 0 when it is missing or could not be read.
CSize ImageSize(Gdiplus::Bitmap* image) {
  // Missing images give empty sizes, so the rectangles in Init collapse to their top-left corner
  // instead of failing.
  if (image == nullptr) return CSize(0, 0);
  return CSize(static_cast<int>(image->GetWidth()), static_cast<int>(image->GetHeight()));
}

// The primary language id is the low 10 bits of an LCID, and 0x19 is the Russian primary language.
// Text() uses this to choose a shorter label limit.
bool SystemLanguageIsRussian() { return (GetSystemDefaultLCID() & 0x3FF) == 0x19; }

}  // namespace

// Each call only fills the slots that are still null, so repeated calls are harmless.
void CRowDspFunc::LoadImages() {
  s_pIconPlus = LoadListImage(s_pIconPlus, "Icon_Plus.png");
  s_pRadioNormal = LoadListImage(s_pRadioNormal, "RadioBtn_Normal.png");
  s_pRadioChecked = LoadListImage(s_pRadioChecked, "RadioBtn_Checked.png");
  s_pCheckNormal = LoadListImage(s_pCheckNormal, "Checkbox_Normal.png");
  s_pCheckChecked = LoadListImage(s_pCheckChecked, "CheckBox_Checked.png");
  s_pTitleSub1 = LoadListImage(s_pTitleSub1, "Title_sub1.png");
  s_pTitleSub2 = LoadListImage(s_pTitleSub2, "Title_sub2.png");
  s_pArrowSmall = LoadListImage(s_pArrowSmall, "Arrow_Small.png");
  s_pArrowLarge = LoadListImage(s_pArrowLarge, "Arrow_Large.png");
}

void CRowDspFunc::FreeImages() {
  Free(s_pIconPlus);
  Free(s_pRadioNormal);
  Free(s_pRadioChecked);
  Free(s_pCheckNormal);
  Free(s_pCheckChecked);
  Free(s_pTitleSub1);
  Free(s_pTitleSub2);
  Free(s_pArrowSmall);
  Free(s_pArrowLarge);
}

// The count must rise before the images load, so that destroying this row balances it.
CRowDspFunc::CRowDspFunc() {
  ++s_nRows;
  LoadImages();
}

// Only the destruction that brings the count back to zero frees the shared images.
CRowDspFunc::~CRowDspFunc() {
  if (--s_nRows == 0) FreeImages();
}

// The row's size comes from the images, not from right and bottom: m_rcRow is overwritten with
// m_rcSelected. For example, left 10, top 40 and a 200x24 Title_sub2 give a row of
// (10,40)-(210,64). The label rectangle starts 5 pixels further right and is sized from
// Title_sub1.
void CRowDspFunc::Init(CWnd* owner, int left, int top, int right, int bottom, int id, int kind) {
  m_pOwner = owner;
  m_rcRow.SetRect(left, top, right, bottom);
  m_nId = id;
  m_nKind = kind;
  m_bVisible = TRUE;
  const CSize sub1 = ImageSize(s_pTitleSub1);
  const CSize sub2 = ImageSize(s_pTitleSub2);
  m_rcLabel.SetRect(left + 5, top, left + 5 + sub1.cx, top + sub1.cy);
  m_rcSelected.SetRect(left, top, left + sub2.cx, top + sub2.cy);
  m_rcRow = m_rcSelected;
}

// A hidden or unusable row never reacts to the mouse.
BOOL CRowDspFunc::HoverTest(UINT /*flags*/, int x, int y) const {
  return m_bVisible && m_bUsable && Area().PtInRect(CPoint(x, y));
}

// Splits the row into a check zone and a text zone, depending on whether it is selected. A click
// is posted as WM_DSPROW_CLICK with the row id, and lParam is 1 for text or 0 for the check. It
// returns TRUE for any point inside the row, even one in neither zone.
BOOL CRowDspFunc::HitTest(UINT flags, int x, int y) {
  if (!HoverTest(flags, x, y)) return FALSE;
  const CPoint point(x, y);
  CRect text, check;
  if (m_bSelected) {
    text.SetRect(m_rcSelected.right - 2, m_rcSelected.top, m_rcSelected.right, m_rcSelected.bottom);
    check.SetRect(m_rcSelected.left, m_rcRow.top, m_rcSelected.left + 25, m_rcSelected.bottom);
  } else {
    text.SetRect(m_rcLabel.left + 20, m_rcLabel.top, m_rcLabel.right, m_rcLabel.bottom);
    check.SetRect(m_rcLabel.left, m_rcRow.top, m_rcLabel.left + 20, m_rcLabel.bottom);
  }
  HWND owner = m_pOwner != nullptr ? m_pOwner->GetSafeHwnd() : nullptr;
  // Text is tested first, so a point in both zones counts as a text click. The message is posted,
  // so the owner handles it after this call returns.
  if (text.PtInRect(point)) {
    if (owner != nullptr) ::PostMessageA(owner, WM_DSPROW_CLICK, static_cast<WPARAM>(m_nId), 1);
  } else if (check.PtInRect(point)) {
    if (owner != nullptr) ::PostMessageA(owner, WM_DSPROW_CLICK, static_cast<WPARAM>(m_nId), 0);
  }
  return TRUE;
}

// The label is cut with an ellipsis at 22 characters when the system language is Russian and at 28
// otherwise.
std::string CRowDspFunc::Text() const {
  const std::string text = CAppSettings::GetInstance()->GetLangString(DspFuncLabelKey(m_nId));
  return TruncateWithEllipsis(text, SystemLanguageIsRussian() ? 22 : 28);
}

// Draws the background (Title_sub2 when selected, Title_sub1 otherwise), then a checkbox only for
// check-kind rows, then the label 23 pixels in from the row's left.
void CRowDspFunc::Draw(CDC* dc) {
  if (!m_bVisible || dc == nullptr) return;
  Gdiplus::Graphics graphics(dc->GetSafeHdc());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  int backgroundX = m_rcLabel.left;
  if (m_bSelected) {
    backgroundX = m_rcSelected.left;
    if (s_pTitleSub2 != nullptr) graphics.DrawImage(s_pTitleSub2, m_rcSelected.left, m_rcSelected.top);
  } else if (s_pTitleSub1 != nullptr) {
    graphics.DrawImage(s_pTitleSub1, m_rcLabel.left, m_rcLabel.top);
  }
  Gdiplus::Bitmap* check = nullptr;
  if (m_nKind == kKindCheck) check = m_bOn ? s_pCheckChecked : s_pCheckNormal;
  if (check != nullptr) {
    // A selected row places the box from the row's left edge. An unselected one places it from the
    // label rectangle, which sits 5 pixels further in.
    const int x = m_bSelected ? m_rcRow.left + 5 : backgroundX + 3;
    const int y = m_rcRow.top + 3;
    const CSize size = ImageSize(check);
    if (m_bUsable) {
      graphics.DrawImage(check, x, y, size.cx, size.cy);
    } else {
      // Unusable: the colours kept, alpha at a fifth.
      Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0.2f, 0},
                                      {0, 0, 0, 0, 1}}};
      Gdiplus::ImageAttributes attributes;
      attributes.SetColorMatrix(&matrix);
      graphics.DrawImage(check, Gdiplus::Rect(x, y, size.cx, size.cy), 0, 0, size.cx, size.cy, Gdiplus::UnitPixel,
                         &attributes);
    }
  }
  CAppSettings* settings = CAppSettings::GetInstance();
  const int dpi = Dpi();
  LOGFONTA logFont = {};
  // The integer steps cancel the dpi almost exactly. At 96 dpi, 9984/96 is 104, MulDiv(104,96,72)
  // is 139, and dividing by 10 gives 13. At 120 dpi, 83 becomes 138 and then 13 again.
  logFont.lfHeight = MulDiv(9984 / dpi, dpi, 72) / 10;
  logFont.lfWeight = 700;
  std::snprintf(logFont.lfFaceName, sizeof logFont.lfFaceName, "%s", settings->FontFace().c_str());
  Gdiplus::Font font(dc->GetSafeHdc(), &logFont);
  // Unusable rows are grey. Selected rows are light on the Title_sub2 background, and other rows
  // are dark.
  const Gdiplus::ARGB colour = !m_bUsable ? 0xFF505050 : (m_bSelected ? 0xFFE6E6E6 : 0xFF1E1E1E);
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  DrawStringAt(&graphics, m_rcRow.left + 23, m_rcRow.top + 2, Text(), &font, &brush);
}

// ---- Per-output status ---------------------------------------------------------------------------

int OutputTypeFromAnalogIndex(int index) { return index >= 0 && index <= 4 ? 0x100 + index : kOutputTypeIllegal; }

// Only 0x100 to 0x104, 0x200 and 0x201 are kept. Any other type becomes kOutputTypeIllegal, so
// reads and writes refuse it.
COutputDspStatus::COutputDspStatus(int outputType) : m_nOutputType(outputType) {
  const bool known = (outputType >= 0x100 && outputType <= 0x104) || outputType == 0x200 || outputType == 0x201;
  if (!known) m_nOutputType = kOutputTypeIllegal;
}

// Each function's call result goes into m_bResult, and the method itself returns TRUE once the
// type is legal. The SetX calls are passed FALSE here and TRUE in writeStatusIntoDriver. Headphone
// is read only for 0x100 and virtual speaker only for 0x101. For other types their result is FALSE
// and their state is left as it was.
BOOL COutputDspStatus::readStatusFromDriver() {
  if (Illegal()) {
    KvLogLine("readStatusFromDriver -- Illegal output type (%x) , so return false \n", m_nOutputType);
    return FALSE;
  }
  m_bResult[kShifter] = CDSPFuncSDK::SetXVSpeakerState(FALSE, &m_nState[kShifter]);
  m_bResult[kPrologic2X] = CDSPFuncSDK::GetPrologic2XState(&m_nState[kPrologic2X]);
  m_bResult[kNeoPC] = CDSPFuncSDK::GetNeoPCState(&m_nState[kNeoPC]);
  m_bResult[kHeadphone] =
      m_nOutputType == 0x100 ? CDSPFuncSDK::SetXDolbyHeadphoneState(FALSE, &m_nState[kHeadphone]) : FALSE;
  m_bResult[kVSpeaker] =
      m_nOutputType == 0x101 ? CDSPFuncSDK::SetXDolbyVirtualSpeakerState(FALSE, &m_nState[kVSpeaker]) : FALSE;
  return TRUE;
}

// Writes headphone and virtual speaker only for their own output types, then both upmixers. The
// shifter state is not written. It returns FALSE on both paths, and Write does not use that value.
BOOL COutputDspStatus::writeStatusIntoDriver() {
  if (Illegal()) {
    KvLogLine("writeStatusIntoDriver -- Illegal output type (%x) , so return false \n", m_nOutputType);
    return FALSE;
  }
  m_bResult[kHeadphone] =
      m_nOutputType == 0x100 ? CDSPFuncSDK::SetXDolbyHeadphoneState(TRUE, &m_nState[kHeadphone]) : FALSE;
  m_bResult[kVSpeaker] =
      m_nOutputType == 0x101 ? CDSPFuncSDK::SetXDolbyVirtualSpeakerState(TRUE, &m_nState[kVSpeaker]) : FALSE;
  m_bResult[kPrologic2X] = CDSPFuncSDK::SetXPrologic2XState(TRUE, &m_nState[kPrologic2X]);
  m_bResult[kNeoPC] = CDSPFuncSDK::SetXNeoPCState(TRUE, &m_nState[kNeoPC]);
  return FALSE;
}

// The output type is not copied. Add only calls this for a record with the same type.
void COutputDspStatus::CopyFrom(const COutputDspStatus& other) {
  for (int f = 0; f < kCount; ++f) {
    m_bResult[f] = other.m_bResult[f];
    m_nState[f] = other.m_nState[f];
  }
}

// The list owns its records and deletes each one.
COutputDspStatusList::~COutputDspStatusList() {
  for (INT_PTR i = 0; i < m_records.GetSize(); ++i) delete m_records[i];
  m_records.RemoveAll();
}

// Returns the first record with that type. Add keeps types unique, so there is at most one.
COutputDspStatus* COutputDspStatusList::Find(int outputType) const {
  for (INT_PTR i = 0; i < m_records.GetSize(); ++i) {
    if (m_records[i]->GetOutputType() == outputType) return m_records[i];
  }
  return nullptr;
}

// FALSE when no record exists for the type. Otherwise it returns the record's own result.
BOOL COutputDspStatusList::Read(int outputType) {
  COutputDspStatus* record = Find(outputType);
  return record != nullptr ? record->readStatusFromDriver() : FALSE;
}

// TRUE whenever a record exists, whatever the write did.
BOOL COutputDspStatusList::Write(int outputType) {
  COutputDspStatus* record = Find(outputType);
  if (record == nullptr) return FALSE;
  record->writeStatusIntoDriver();
  return TRUE;
}

// Takes ownership of `status` in every non-null case. A duplicate type is merged into the existing
// record and then deleted, with FALSE returned, so the caller must not use `status` afterwards.
// TRUE means it was stored as new.
BOOL COutputDspStatusList::Add(COutputDspStatus* status) {
  if (status == nullptr) return FALSE;
  if (COutputDspStatus* existing = Find(status->GetOutputType())) {
    existing->CopyFrom(*status);
    delete status;
    return FALSE;
  }
  m_records.Add(status);
  return TRUE;
}
