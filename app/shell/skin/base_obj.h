// CBaseObj: a windowless skin object of a page: four state images, an
// optional caption image on top, a centre position and a size. The page
// draws it into its DC and asks it whether a point hits it.
#pragma once
#include <afxwin.h>
#include <gdiplus.h>

class CBaseObj {
 public:
  enum { kStateCount = 4, kDisabledState = 2 };

  explicit CBaseObj(const CString& name);
  virtual ~CBaseObj();
  CBaseObj(const CBaseObj&) = delete;
  CBaseObj& operator=(const CBaseObj&) = delete;

  // Shows the object with its id at centre (x, y).
  BOOL Create(int id, int x, int y);
  // FALSE (nothing changed) when the first path is a null path; otherwise
  // stores the paths and offsets and loads the images. A negative caption
  // offset centres the caption on that axis.
  BOOL SetSkin(const CString& state0, const CString& state1, const CString& state2, const CString& state3,
               const CString& caption, int captionX, int captionY);
  // Empty or "NULL" in any case: no image.
  static BOOL IsNullPath(const CString& path);
  BOOL LoadImages();
  void FreeImages();

  void SetVisible(BOOL visible) { m_bVisible = visible; }
  void SetState(int state) { m_nState = state; }
  void MoveTo(int x, int y);
  void SetSize(int width, int height);
  CRect GetRect() const { return m_rect; }
  CPoint GetPosition() const { return m_position; }
  BOOL IsVisible() const { return m_bVisible; }
  int GetState() const { return m_nState; }
  int GetId() const { return m_nId; }
  const CString& GetName() const { return m_strName; }

  // Hidden or disabled objects never hit; right and bottom edges are outside.
  BOOL HitTest(int x, int y) const;
  void Draw(CDC* dc);

 protected:
  void CalcRect();
  // The current state's image, else the first.
  Gdiplus::Bitmap* CurrentImage() const;
  // Logs the hidden object; TRUE when it may be drawn.
  BOOL CheckVisibleForDraw() const;

  int m_nId = 0;
  BOOL m_bVisible = FALSE;
  int m_nState = 0;
  Gdiplus::Bitmap* m_pImages[kStateCount] = {};
  CString m_strImagePaths[kStateCount];
  Gdiplus::Bitmap* m_pCaption = nullptr;
  CString m_strCaptionPath;
  int m_nCaptionX = 0;
  int m_nCaptionY = 0;
  CString m_strName;
  CPoint m_position{-1, -1};  // unset until moved or loaded
  CSize m_size{0, 0};
  CRect m_rect{0, 0, 0, 0};
};
