// The program's entry as MFC supplies it: WinMain runs the application
// object. Linked only into programs whose start-up calls WinMain.
#include <afxwin.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  return AfxWinMain(instance, previous, commandLine, showCommand);
}
