// The HDMI output of a device that has one: CHDMILabel keeps the output
// switch (HDMI or the analog outputs) as read last, sets it and draws the
// small HDMI image on the main window; the checks beside it ask the device
// whether a sink is attached or a stream runs on HDMI and show the notice
// that goes with a refused switch.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

class CHDMILabel {
 public:
  CHDMILabel();
  virtual ~CHDMILabel();
  CHDMILabel(const CHDMILabel&) = delete;
  CHDMILabel& operator=(const CHDMILabel&) = delete;

  // Keeps the owner and the label's place in its client area and reads the
  // switch; FALSE (nothing loaded) when the device has no HDMI control.
  BOOL Create(CWnd* owner, const RECT& rect);
  // Reads the switch into the cache and `value` (may be null); the call's
  // success becomes the available flag.
  BOOL GetHDMIOutput(int* value);
  // Sets the switch; the cache follows only on success.
  BOOL SetHDMIOutput(int value);
  // Whether the switch could be read (read again first while it could not).
  BOOL IsAvailable();
  // Draws the image centred across the label's place, at its top.
  BOOL Draw(Gdiplus::Graphics* graphics);

  // Whether the device has eight analog output channels.
  static BOOL IsAudioModeSupport8Ch();

  // The switch as read or set last (non-zero: HDMI output on).
  int CachedOutput() const { return m_nHDMIOutput; }
  // The label's place in the owner's client area (to repaint it).
  CRect GetRect() const { return CRect(m_nLeft, m_nTop, m_nRight, m_nBottom); }

 private:
  BOOL m_bAvailable = FALSE;
  int m_nHDMIOutput = 0;
  CWnd* m_pOwner = nullptr;
  int m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0;
  Gdiplus::Bitmap* m_pImage = nullptr;
};

// Whether an HDMI sink is attached (a failed query counts as none). When none
// is and `showNotice` is set, the "not attached" notice is shown first.
int CheckHDMIAttached(BOOL showNotice);
// The "not attached" notice (type 5), modal, unless the user turned it off.
void ShowHDMIAttachedNotice();
// Whether a stream runs on HDMI; when one does, the streaming notice for a
// switch to HDMI (`toHdmi`) or to the analog outputs is shown and the state
// read again: non-zero means still streaming and the switch is refused.
int CheckHDMIStreaming(BOOL toHdmi);
// The streaming notice (type 6 towards HDMI, 7 towards the analog outputs), modal.
void ShowHDMIStreamingWarning(BOOL toHdmi);
