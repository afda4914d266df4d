#include "tools/skin-gallery/gallery_messages.h"

#include <afxwin.h>
#include <w32sim/screen.h>

#include "app/shell/skin/message_dlg.h"
#include "app/shell/skin/notice_dlg.h"

namespace skin_gallery {

namespace {

// Posted to itself once the dialog is up; its paints are taken first.
constexpr UINT kSnapshotMessage = WM_APP + 0x40;

// A dialog that, given a path, saves its picture and closes after its first paint.
template <typename Base>
class CSnapshotDialog : public Base {
 public:
  template <typename... Args>
  explicit CSnapshotDialog(std::string png, Args&&... args) : Base(std::forward<Args>(args)...), png_(std::move(png)) {}
  bool saved = false;

 protected:
  BOOL OnInitDialog() override {
    const BOOL focus = Base::OnInitDialog();
    if (!png_.empty()) this->PostMessage(kSnapshotMessage);
    return focus;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != kSnapshotMessage) return Base::WindowProc(message, wParam, lParam);
    // The dialog and its buttons paint before the picture is taken.
    MSG paint;
    while (PeekMessageA(&paint, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&paint);
    saved = w32sim::SaveWindowPng(this->m_hWnd, png_);
    this->EndDialog(IDCANCEL);
    return 0;
  }

 private:
  std::string png_;
};

template <typename Dialog>
int Run(Dialog& dialog, const std::string& png) {
  const int answer = static_cast<int>(dialog.DoModal());
  return png.empty() || dialog.saved ? answer : 0;
}

}  // namespace

int ShowMessageKind(int kind, const std::string& png) {
  CSnapshotDialog<CMessageDlg> dialog(png);
  CString title;
  title.Format("Message kind %d", kind);
  dialog.SetCaption("Skin gallery");
  dialog.SetTitle(title);
  dialog.SetContent("The answer buttons of this kind sit where the kind puts them; Escape and the close box cancel.");
  dialog.SetNoticeType(kind);
  dialog.SetPopupRegistration(FALSE);
  return Run(dialog, png);
}

int ShowNotice(const std::string& png) {
  CSnapshotDialog<CNoticeDlg> dialog(png, 0);
  return Run(dialog, png);
}

}  // namespace skin_gallery
