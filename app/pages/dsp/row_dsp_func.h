// CRowDspFunc: one drawn row of the DSP function list (background strip,
// check box, the function's name); it tells which part a click hit and
// posts WM_DSPROW_CLICK to the list. COutputDspStatus/COutputDspStatusList:
// the five function switches remembered per output type, so that the list
// can switch them back when the user returns to an output.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <string>

// Posted by a row to the list: wParam the function id, lParam 1 for the text
// part, 0 for the check-box part.
#ifndef WM_DSPROW_CLICK
#define WM_DSPROW_CLICK 0x0BB9
#endif

// The DSP function ids (row ids, WM_DSPROW_CLICK wParam).
enum DspFuncRowId {
  DSP_ROW_HEADPHONE = 2410,
  DSP_ROW_VSPEAKER = 2411,
  DSP_ROW_SHIFTER = 2415,
  DSP_ROW_PROLOGIC2X = 2416,
  DSP_ROW_NEOPC = 2417,
  DSP_ROW_SPEAKER_TEST = 2425,
};

// The label key of a function id; empty for other ids.
const char* DspFuncLabelKey(int id);

class CRowDspFunc : public CObject {
 public:
  static constexpr int kKindNone = 0;
  static constexpr int kKindCheck = 2;

  CRowDspFunc();
  ~CRowDspFunc() override;
  CRowDspFunc(const CRowDspFunc&) = delete;
  CRowDspFunc& operator=(const CRowDspFunc&) = delete;

  void Init(CWnd* owner, int left, int top, int right, int bottom, int id, int kind);
  void SetVisible(int show) { m_bVisible = show == SW_SHOW; }
  void SetUsable(BOOL usable) { m_bUsable = usable; }
  void SetSelected(BOOL selected) { m_bSelected = selected; }
  void SetOn(BOOL on) { m_bOn = on; }

  // True when the point is in the row's area (visible, usable); a hit on
  // the text or check part posts WM_DSPROW_CLICK to the owner.
  BOOL HitTest(UINT flags, int x, int y);
  BOOL HoverTest(UINT flags, int x, int y) const;
  void Draw(CDC* dc);

  int GetId() const { return m_nId; }
  int GetKind() const { return m_nKind; }
  BOOL IsVisible() const { return m_bVisible; }
  BOOL IsUsable() const { return m_bUsable; }
  BOOL IsSelected() const { return m_bSelected; }
  BOOL IsOn() const { return m_bOn; }
  const CRect& RowRect() const { return m_rcRow; }
  const CRect& LabelRect() const { return m_rcLabel; }
  const CRect& SelectedRect() const { return m_rcSelected; }
  // The area the hit and hover tests use.
  CRect Area() const { return m_bSelected ? m_rcSelected : m_rcLabel; }
  // The text the row shows.
  std::string Text() const;

  // Rows alive in the process, and whether the shared images are loaded.
  static int LiveRows() { return s_nRows; }
  static BOOL ImagesLoaded() { return s_pTitleSub1 != nullptr; }

 private:
  static void LoadImages();
  static void FreeImages();

  CWnd* m_pOwner = nullptr;
  CRect m_rcRow{0, 0, 0, 0};
  CRect m_rcLabel{0, 0, 0, 0};
  CRect m_rcSelected{0, 0, 0, 0};
  int m_nId = 0;
  int m_nKind = 0;
  BOOL m_bVisible = FALSE;
  BOOL m_bFlag = TRUE;
  BOOL m_bUsable = FALSE;
  BOOL m_bSelected = FALSE;
  BOOL m_bOn = FALSE;

  static int s_nRows;
  static Gdiplus::Bitmap* s_pIconPlus;
  static Gdiplus::Bitmap* s_pRadioNormal;
  static Gdiplus::Bitmap* s_pRadioChecked;
  static Gdiplus::Bitmap* s_pCheckNormal;
  static Gdiplus::Bitmap* s_pCheckChecked;
  static Gdiplus::Bitmap* s_pTitleSub1;
  static Gdiplus::Bitmap* s_pTitleSub2;
  static Gdiplus::Bitmap* s_pArrowSmall;
  static Gdiplus::Bitmap* s_pArrowLarge;
};

// The output types: 0x100..0x104 analog outputs 0..4, 0x200 S/PDIF Dolby
// Digital Live, 0x201 S/PDIF DTS, 0x20 illegal.
constexpr int kOutputTypeIllegal = 0x20;
int OutputTypeFromAnalogIndex(int index);

class COutputDspStatus {
 public:
  // The five functions in record order.
  enum Func { kShifter, kPrologic2X, kNeoPC, kHeadphone, kVSpeaker, kCount };

  explicit COutputDspStatus(int outputType);
  virtual ~COutputDspStatus() = default;

  BOOL readStatusFromDriver();
  BOOL writeStatusIntoDriver();
  void CopyFrom(const COutputDspStatus& other);

  int GetOutputType() const { return m_nOutputType; }
  BOOL Result(Func f) const { return m_bResult[f]; }
  int State(Func f) const { return m_nState[f]; }
  void SetState(Func f, int state) { m_nState[f] = state; }

 private:
  bool Illegal() const { return m_nOutputType == kOutputTypeIllegal; }

  int m_nOutputType;
  BOOL m_bResult[kCount] = {};
  int m_nState[kCount] = {};
};

class COutputDspStatusList {
 public:
  COutputDspStatusList() = default;
  virtual ~COutputDspStatusList();
  COutputDspStatusList(const COutputDspStatusList&) = delete;
  COutputDspStatusList& operator=(const COutputDspStatusList&) = delete;

  COutputDspStatus* Find(int outputType) const;
  BOOL Read(int outputType);
  BOOL Write(int outputType);
  // Takes the record: a record of the same type takes its five pairs (the
  // new one is deleted, result FALSE), else it is appended (TRUE).
  BOOL Add(COutputDspStatus* status);
  int GetSize() const { return static_cast<int>(m_records.GetSize()); }

 private:
  CTypedPtrArray<CPtrArray, COutputDspStatus*> m_records;
};
