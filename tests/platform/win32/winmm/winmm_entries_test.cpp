// winmm's exports as a detour library finds them: every entry the hook
// library attaches to is in the module table and routed through the
// process's entry table, and a swapped slot takes every call of the export.
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <w32sim/entry_tables.h>

#include "tests/support/win32_fixture.h"

namespace {

class WinmmEntriesTest : public ktest::Win32Test {};

UINT g_calls = 0;
decltype(&waveOutGetNumDevs) g_original = nullptr;
UINT CountingNumDevs() {
  ++g_calls;
  return g_original() + 7;
}

TEST_F(WinmmEntriesTest, DetouredEntriesAreRoutedThroughTheTable) {
  HMODULE winmm = LoadLibraryA("winmm.dll");
  ASSERT_NE(winmm, nullptr);
  for (const char* name : {"waveOutOpen", "waveOutClose", "waveOutWrite", "waveOutPrepareHeader",
                           "waveOutUnprepareHeader", "waveOutReset", "waveOutGetVolume", "waveOutSetVolume",
                           "waveInOpen", "waveInClose", "waveInStart", "waveInStop", "waveInReset",
                           "waveInPrepareHeader", "waveInUnprepareHeader", "waveInAddBuffer", "waveInGetPosition"}) {
    FARPROC entry = GetProcAddress(winmm, name);
    ASSERT_NE(entry, nullptr) << name;
    w32sim::EntrySlotBase* slot = w32sim::FindEntry(reinterpret_cast<void*>(entry));
    ASSERT_NE(slot, nullptr) << name;
    EXPECT_STREQ(slot->Module(), "winmm.dll");
    EXPECT_STREQ(slot->Name(), name);
  }

  // No device: the stand-in answers 0 until the detour adds its own.
  w32sim::EntrySlotBase* slot = w32sim::FindEntry("winmm.dll", "waveOutGetNumDevs");
  ASSERT_NE(slot, nullptr);
  const UINT plain = waveOutGetNumDevs();
  g_original = reinterpret_cast<decltype(&waveOutGetNumDevs)>(slot->Swap(reinterpret_cast<void*>(&CountingNumDevs)));
  auto byName = reinterpret_cast<decltype(&waveOutGetNumDevs)>(GetProcAddress(winmm, "waveOutGetNumDevs"));
  EXPECT_EQ(byName(), plain + 7);
  EXPECT_EQ(waveOutGetNumDevs(), plain + 7) << "direct callers go through the slot too";
  EXPECT_EQ(g_calls, 2u);
  slot->Swap(reinterpret_cast<void*>(g_original));
  EXPECT_EQ(waveOutGetNumDevs(), plain);
  EXPECT_TRUE(FreeLibrary(winmm));
}

}  // namespace
