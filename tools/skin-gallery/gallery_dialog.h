// The skin gallery's window: the default skin's main window (its image and
// its mask) holding each skinned control in each of its looks.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

#include <memory>

#include "app/shell/skin/flat_combo_box.h"
#include "app/shell/skin/my_slider.h"
#include "app/shell/skin/skin_button.h"
#include "app/shell/skin/skin_dialog.h"
#include "tools/skin-gallery/gallery_layout.h"

namespace skin_gallery {

class CSkinGalleryDialog : public CSkinDialog {
 public:
  CSkinGalleryDialog();
  ~CSkinGalleryDialog() override;
  // Creates the window at (x, y) on the screen, shown.
  BOOL CreateAt(int x, int y);

 protected:
  BOOL OnInitDialog() override;
  afx_msg LRESULT OnNcHitTest(CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void CreateButtons();
  void CreateSliders();
  void CreateCombo();
  CMySlider* CreateSlider(CMySlider& slider, UINT id, int style, Gdiplus::Bitmap* track, Gdiplus::Bitmap* thumb,
                          POINT at, SIZE size, int pos);

  CxSkinButton m_buttons[std::size(kButtons)];
  CxSkinButton m_checkBox, m_radioOn, m_radioOff;
  CMySlider m_horizontal, m_vertical, m_rotary;
  CCJFlatComboBox m_combo;
  std::unique_ptr<Gdiplus::Bitmap> m_trackH, m_thumbH, m_trackV, m_thumbV, m_wheel;
};

// The gallery's dialog template in the program's resources.
void AddGalleryResources();

}  // namespace skin_gallery
