// GDI+ as our programs include it: start-up and shut-down, the classes, and
// the few flat functions called directly.
#pragma once
#include <windows.h>

#include "gdipluscolor.h"
#include "gdipluscolormatrix.h"
#include "gdiplusenums.h"
#include "gdiplusheaders.h"
#include "gdiplustypes.h"

namespace Gdiplus {

typedef void (*DebugEventProc)(int level, char* message);
typedef Status (*NotificationHookProc)(ULONG_PTR* token);
typedef void (*NotificationUnhookProc)(ULONG_PTR token);

struct GdiplusStartupInput {
  GdiplusStartupInput(DebugEventProc debugCallback = nullptr, BOOL suppressBackgroundThread = FALSE,
                      BOOL suppressExternalCodecs = FALSE)
      : GdiplusVersion(1), DebugEventCallback(debugCallback), SuppressBackgroundThread(suppressBackgroundThread),
        SuppressExternalCodecs(suppressExternalCodecs) {}
  UINT32 GdiplusVersion;
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};

struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook;
  NotificationUnhookProc NotificationUnhook;
};

// Version 1 only; each successful start-up needs its shut-down.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// The flat API's image calls.
typedef Image GpImage;
typedef Bitmap GpBitmap;
Status GdipCreateBitmapFromFile(const WCHAR* filename, GpBitmap** bitmap);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipDisposeImage(GpImage* image);

}  // namespace Gdiplus
