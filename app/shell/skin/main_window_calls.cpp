#include "app/shell/skin/main_window_calls.h"

namespace {

IMainWindowCalls* g_mainWindow = nullptr;

}  // namespace

IMainWindowCalls* IMainWindowCalls::Get() { return g_mainWindow; }

void IMainWindowCalls::Register(IMainWindowCalls* main) { g_mainWindow = main; }

void IMainWindowCalls::Unregister(IMainWindowCalls* main) {
  if (g_mainWindow == main) g_mainWindow = nullptr;
}
