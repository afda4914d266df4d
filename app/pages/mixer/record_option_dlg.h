// The record option dialogs the options button of a record column opens: a
// check box per switchable option of the record input, written the moment it
// is ticked or cleared. CMixerProperty lists the extra controls of a
// wave-mixer line (before Vista); CMixerPropertyVistaUnit the units of a
// capture endpoint as the endpoint library reports them (Vista and later).
#pragma once
#include <afxwin.h>
#include <mmsystem.h>

#include <memory>
#include <vector>

#include "app/device/dev_event_notify.h"
#include "app/shell/skin/message_dlg.h"

class CMixerProperty : public CMessageDlg {
  DECLARE_DYNAMIC(CMixerProperty)

 public:
  static constexpr UINT kFirstBoxId = 2620;

  explicit CMixerProperty(CWnd* parent = nullptr);
  ~CMixerProperty() override;

  // Creates the check boxes of the line; TRUE when the line was found and
  // has controls.
  BOOL CreateAdvanceControl(HMIXER mixer);
  // Opens the mixer by name, writes (bSet) or reads control `index` of the
  // line, closes the mixer.
  BOOL SetControlValue(BOOL bSet, DWORD index, DWORD* value);
  // The single-value details call for one control.
  BOOL SetControlDetails(HMIXER mixer, const MIXERCONTROLA& control, BOOL bSet, DWORD* value);

  void SetMixerName(const char* name);
  const char* GetMixerName() const { return m_szMixerName; }
  // 1 and 2 have check-box images of their own; any other family plain boxes.
  void SetSkinFamily(int family) { m_nSkinFamily = family; }
  DWORD GetControlCount() const { return m_dwControl; }
  // The box of control i, or null when the control has none.
  CButton* Box(DWORD i) const { return i < m_boxes.size() ? m_boxes[i].get() : nullptr; }

  // Set by the caller before the dialog runs.
  DWORD m_dwDstComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  DWORD m_dwLineID = 0;
  DWORD m_dwComponentType = 0;

 protected:
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT kind);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  BOOL ReadControls(HMIXER mixer, MIXERLINEA* line, std::vector<MIXERCONTROLA>* controls);
  void DestroyBoxes();

  char m_szMixerName[MAXPNAMELEN * 8] = {};
  DWORD m_dwControl = 0;
  int m_nSkinFamily = 2;
  CFont m_font;
  std::vector<std::unique_ptr<CButton>> m_boxes;
};

class CMixerPropertyVistaUnit : public CMessageDlg, public CDevEventNotify {
  DECLARE_DYNAMIC(CMixerPropertyVistaUnit)

 public:
  static constexpr UINT kFirstBoxId = 3000;
  // The unit tables' size; units beyond it are not offered.
  static constexpr int kMaxUnits = 10;
  // The library's event: a monitor or unit state changed.
  static constexpr int kUnitStateChanged = 0x1002;

  explicit CMixerPropertyVistaUnit(CWnd* parent = nullptr);
  ~CMixerPropertyVistaUnit() override;

  // Re-reads every unit into its box.
  void RefreshUnits();
  void OnCallbackVistaMixer(int type, GUID endpoint) override;

  void SetSkinFamily(int family) { m_nSkinFamily = family; }
  DWORD GetControlCount() const { return m_dwControl; }
  CButton* Box(DWORD i) const { return i < static_cast<DWORD>(kMaxUnits) ? m_boxes[i].get() : nullptr; }

  // Set by the caller before the dialog runs.
  DWORD m_hEndpoint = 0;
  DWORD m_dwFormFactor = static_cast<DWORD>(-1);

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT kind);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  DWORD m_dwControl = 0;
  UINT m_uBoxId[kMaxUnits] = {};
  int m_nSkinFamily = 2;
  CFont m_font;
  std::unique_ptr<CButton> m_boxes[kMaxUnits];
};

// The mixer page's calls: each runs its dialog modally over `parent`.
void RunRecordOptionDialog(CWnd* parent, DWORD destinationType, DWORD lineId, DWORD componentType,
                           const char* mixerName);
void RunEndpointOptionDialog(CWnd* parent, DWORD endpoint, DWORD formFactor);
