// Detour transactions over the entry tables, as a hook library uses them: the
// 24 exports it detours attach in one transaction and come off in another;
// every caller of a detoured export (direct, through GetProcAddress, on other
// threads) reaches the detour, and the pointer variable reaches the original;
// a transaction with one bad change patches nothing; detours chain and come
// off in order; a process reset leaves no detour behind.
#include <detours.h>
#include <dsound.h>
#include <gtest/gtest.h>
#include <mmsystem.h>
#include <objbase.h>
#include <w32sim/entry_tables.h>
#include <w32sim/machine.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/win32_fixture.h"

namespace {

using NumDevs = UINT (*)();
// Turns a function pointer into the PVOID form the Detours calls take, so exports can be compared
// with the pointer variables and looked up in the entry tables.
PVOID Entry(NumDevs f) { return reinterpret_cast<PVOID>(f); }

// The pointer variables the detours go through. Each starts as the export's address, and an attach
// rewrites it to a trampoline that reaches whatever was in place before. First and Second call
// through them.
PVOID g_first = nullptr;
PVOID g_second = nullptr;

class DetoursTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    // Reset for every test, because a test that attached leaves the old trampoline values here.
    g_first = g_second = Entry(&waveOutGetNumDevs);
  }
  void TearDown() override {
    DetourTransactionAbort();  // a failed test leaves no transaction open
    w32sim::RestoreEntries();
    Win32Test::TearDown();
  }
};

// Calls any address as a no-argument waveOutGetNumDevs. The same call serves the export, a
// trampoline or a detour.
UINT Call(PVOID f) { return reinterpret_cast<NumDevs>(f)(); }

// Each detour adds its own amount to what its pointer reaches, so the total over the plain count
// tells which ones ran: +10 is First alone, +110 is Second over First, +0 is none.
UINT First() { return Call(g_first) + 10; }
UINT Second() { return Call(g_second) + 100; }

// Runs one whole transaction: begin, enlist the current thread, queue each row in order, then
// commit. The results of the single attach and detach calls are ignored, so a bad row shows up
// only in the commit's return value.
LONG Change(bool detach, std::vector<std::pair<PVOID*, PVOID>> rows) {
  EXPECT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
  for (auto& [pointer, detour] : rows) {
    if (detach) {
      DetourDetach(pointer, detour);
    } else {
      DetourAttach(pointer, detour);
    }
  }
  return DetourTransactionCommit();
}

// Stand-ins for the 24 replacements: only their addresses matter here.
template <int N>
void Replacement() {}
// Expands 0..N-1 into the addresses of distinct instantiations. For example,
// make_integer_sequence<int, 24> gives Replacement<0> through Replacement<23>, which are 24
// different detour addresses.
template <int... N>
std::vector<PVOID> Replacements(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<PVOID>(&Replacement<N>)...};
}

TEST_F(DetoursTest, TheHookLibrarysTwentyFourDetoursAttachAndDetachInOneTransaction) {
  // This vector is also the set of pointer variables: attaching rewrites each element in place.
  std::vector<PVOID> targets = {
      reinterpret_cast<PVOID>(&CoCreateInstance),           reinterpret_cast<PVOID>(&CoCreateInstanceEx),
      reinterpret_cast<PVOID>(&DirectSoundCreate),          reinterpret_cast<PVOID>(&DirectSoundCreate8),
      reinterpret_cast<PVOID>(&waveOutOpen),                reinterpret_cast<PVOID>(&waveOutClose),
      reinterpret_cast<PVOID>(&waveOutWrite),               reinterpret_cast<PVOID>(&waveOutPrepareHeader),
      reinterpret_cast<PVOID>(&waveOutUnprepareHeader),     reinterpret_cast<PVOID>(&waveOutReset),
      reinterpret_cast<PVOID>(&waveOutGetVolume),           reinterpret_cast<PVOID>(&waveOutSetVolume),
      reinterpret_cast<PVOID>(&waveInOpen),                 reinterpret_cast<PVOID>(&waveInClose),
      reinterpret_cast<PVOID>(&waveInStart),                reinterpret_cast<PVOID>(&waveInStop),
      reinterpret_cast<PVOID>(&waveInReset),                reinterpret_cast<PVOID>(&waveInPrepareHeader),
      reinterpret_cast<PVOID>(&waveInUnprepareHeader),      reinterpret_cast<PVOID>(&waveInAddBuffer),
      reinterpret_cast<PVOID>(&waveInGetPosition),          reinterpret_cast<PVOID>(&DirectSoundCaptureCreate),
      reinterpret_cast<PVOID>(&DirectSoundCaptureCreate8),  reinterpret_cast<PVOID>(&DirectSoundFullDuplexCreate)};
  // Copied before attaching, so the export addresses stay available for FindEntry after targets[i]
  // has become a trampoline.
  const std::vector<PVOID> entries = targets;
  const std::vector<PVOID> detours = Replacements(std::make_integer_sequence<int, 24>());
  std::vector<std::pair<PVOID*, PVOID>> rows;
  // The rows hold addresses of elements of targets. They stay valid because targets is never
  // resized after this point.
  for (size_t i = 0; i < targets.size(); ++i) rows.emplace_back(&targets[i], detours[i]);

  ASSERT_EQ(Change(false, rows), NO_ERROR);
  for (size_t i = 0; i < targets.size(); ++i) {
    // Looks each slot up by its export address. After the attach, the slot's current code is the
    // detour, and the trampoline written back must equal the slot's implementation.
    w32sim::EntrySlotBase* slot = w32sim::FindEntry(entries[i]);
    ASSERT_NE(slot, nullptr) << i;
    EXPECT_EQ(slot->Current(), detours[i]) << slot->Name();
    EXPECT_EQ(targets[i], slot->Implementation()) << slot->Name() << ": the trampoline reaches the original";
  }
  // The same rows detach the detours, because targets now holds the trampolines that DetourDetach
  // expects. Afterwards every element names its export again.
  ASSERT_EQ(Change(true, rows), NO_ERROR);
  for (size_t i = 0; i < targets.size(); ++i) {
    w32sim::EntrySlotBase* slot = w32sim::FindEntry(entries[i]);
    EXPECT_EQ(slot->Current(), slot->Implementation()) << slot->Name() << " left patched";
    EXPECT_EQ(targets[i], entries[i]) << slot->Name();
  }
}

TEST_F(DetoursTest, EveryCallerReachesTheDetourAndTheTrampolineTheOriginal) {
  // Measured before any attach, so the checks compare offsets rather than a fixed device count.
  const UINT plain = waveOutGetNumDevs();
  HMODULE winmm = LoadLibraryA("winmm.dll");
  ASSERT_NE(winmm, nullptr);
  // Resolved before the attach, to show that an address fetched earlier also reaches the detour
  // later.
  auto byName = reinterpret_cast<NumDevs>(GetProcAddress(winmm, "waveOutGetNumDevs"));
  // After the commit, g_first holds the trampoline: it differs from the export, and calling it
  // gives the plain count.
  ASSERT_EQ(Change(false, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  EXPECT_NE(g_first, Entry(&waveOutGetNumDevs));
  EXPECT_EQ(waveOutGetNumDevs(), plain + 10);
  EXPECT_EQ(byName(), plain + 10);
  EXPECT_EQ(Call(g_first), plain);

  // Detaching needs the trampoline in g_first and the same detour. Once it is done, g_first is
  // written back to the export.
  ASSERT_EQ(Change(true, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  EXPECT_EQ(g_first, Entry(&waveOutGetNumDevs)) << "the pointer names the export again";
  EXPECT_EQ(byName(), plain);
  // Balances the LoadLibraryA above.
  EXPECT_TRUE(FreeLibrary(winmm));
}

TEST_F(DetoursTest, DetoursChainAndComeOffNewestFirst) {
  const UINT plain = waveOutGetNumDevs();
  // g_second still names the export, so the second attach covers First. A call then runs the
  // export, Second, g_second's trampoline, First, g_first's trampoline and finally the original:
  // plain + 100 + 10.
  ASSERT_EQ(Change(false, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  ASSERT_EQ(Change(false, {{&g_second, reinterpret_cast<PVOID>(&Second)}}), NO_ERROR);
  EXPECT_EQ(waveOutGetNumDevs(), plain + 110) << "second, then first, then the original";

  // The older one cannot come off from under the newer.
  EXPECT_EQ(Change(true, {{&g_first, reinterpret_cast<PVOID>(&First)}}), ERROR_INVALID_BLOCK);
  // A refused commit leaves both detours in place.
  EXPECT_EQ(waveOutGetNumDevs(), plain + 110);
  // Changes apply in the order they are queued: removing Second first uncovers First, so the
  // detach queued after it succeeds.
  ASSERT_EQ(Change(true, {{&g_second, reinterpret_cast<PVOID>(&Second)},
                          {&g_first, reinterpret_cast<PVOID>(&First)}}),
            NO_ERROR);
  EXPECT_EQ(waveOutGetNumDevs(), plain);
  // Both pointer variables name the export again once nothing is attached.
  EXPECT_EQ(g_first, Entry(&waveOutGetNumDevs));
  EXPECT_EQ(g_second, Entry(&waveOutGetNumDevs));
}

// A function that is not in the entry tables, used for the case "code outside the entry tables".
void Unrouted() {}

TEST_F(DetoursTest, ATransactionWithOneBadChangePatchesNothing) {
  const UINT plain = waveOutGetNumDevs();
  PVOID direct = reinterpret_cast<PVOID>(&Unrouted);
  PVOID none = nullptr;
  PVOID stale = Entry(&waveOutGetNumDevs);
  // Each case gives a bad change, the pointer it targets, whether it detaches, and the error
  // expected from both the queuing call and the commit.
  struct Case {
    const char* what;
    PVOID* pointer;
    bool detach;
    LONG error;
  };
  // In the detach case, stale holds the export itself rather than a trampoline, so there is no
  // detour in place to remove.
  for (const Case& c : {Case{"code outside the entry tables", &direct, false, ERROR_INVALID_BLOCK},
                        Case{"no target", &none, false, ERROR_INVALID_HANDLE},
                        Case{"a detour not in place", &stale, true, ERROR_INVALID_BLOCK}}) {
    // A valid attach of First is queued first, so each case checks that one bad change keeps the
    // good one from taking effect.
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourAttach(&g_first, reinterpret_cast<PVOID>(&First)), NO_ERROR);
    const LONG refused = c.detach ? DetourDetach(c.pointer, reinterpret_cast<PVOID>(&Second))
                                  : DetourAttach(c.pointer, reinterpret_cast<PVOID>(&Second));
    EXPECT_EQ(refused, c.error) << c.what;
    PVOID* failed = nullptr;
    // The commit fails with the error of the refused change, and the pointer it reports is that
    // change's pointer.
    EXPECT_EQ(DetourTransactionCommitEx(&failed), c.error) << c.what;
    EXPECT_EQ(failed, c.pointer) << c.what;
    EXPECT_EQ(waveOutGetNumDevs(), plain) << c.what << ": nothing patched";
    EXPECT_EQ(g_first, Entry(&waveOutGetNumDevs)) << c.what << ": no pointer written";
  }

  // A change that holds when queued but not after the changes before it: the
  // detour in place is covered by a newer one in the same transaction.
  ASSERT_EQ(Change(false, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  // Kept so the failed commits below can be shown to leave First's trampoline untouched.
  const PVOID firstTrampoline = g_first;
  // Attaching a null detour is refused with ERROR_INVALID_HANDLE. The queued attach of Second is
  // dropped along with it.
  EXPECT_EQ(Change(false, {{&g_second, reinterpret_cast<PVOID>(&Second)}, {&g_first, nullptr}}), ERROR_INVALID_HANDLE);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourAttach(&g_second, reinterpret_cast<PVOID>(&Second)), NO_ERROR);
  EXPECT_EQ(DetourDetach(&g_first, reinterpret_cast<PVOID>(&First)), NO_ERROR);
  // The detach was valid when it was queued, but it is checked again after the attach queued
  // before it, so the commit refuses it.
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
  // Only First runs, and g_second was never rewritten.
  EXPECT_EQ(waveOutGetNumDevs(), plain + 10) << "only the earlier detour";
  EXPECT_EQ(g_first, firstTrampoline);
  EXPECT_EQ(g_second, Entry(&waveOutGetNumDevs));
  // Takes First off so the test ends with nothing attached.
  ASSERT_EQ(Change(true, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
}

TEST_F(DetoursTest, OneTransactionAtATimeOwnedByItsThread) {
  // With no transaction open, queuing, committing and aborting are all refused.
  EXPECT_EQ(DetourAttach(&g_first, reinterpret_cast<PVOID>(&First)), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourTransactionAbort(), ERROR_INVALID_OPERATION);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  // A second begin on the owning thread is refused as well.
  EXPECT_EQ(DetourTransactionBegin(), ERROR_INVALID_OPERATION);
  LONG otherBegin = NO_ERROR, otherAttach = NO_ERROR;
  // While this thread owns the open transaction, another thread can neither begin one nor queue
  // into it.
  std::thread other([&] {
    otherBegin = DetourTransactionBegin();
    otherAttach = DetourAttach(&g_second, reinterpret_cast<PVOID>(&Second));
  });
  other.join();
  EXPECT_EQ(otherBegin, ERROR_INVALID_OPERATION);
  EXPECT_EQ(otherAttach, ERROR_INVALID_OPERATION);
  // The owning thread can still queue changes.
  EXPECT_EQ(DetourAttach(&g_first, reinterpret_cast<PVOID>(&First)), NO_ERROR);
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  EXPECT_EQ(g_first, Entry(&waveOutGetNumDevs)) << "aborted: nothing written";
  // The aborted attach never reached the entry table: the slot still runs its implementation.
  EXPECT_EQ(w32sim::FindEntry(Entry(&waveOutGetNumDevs))->Current(),
            w32sim::FindEntry(Entry(&waveOutGetNumDevs))->Implementation());
  EXPECT_EQ(DetourTransactionBegin(), NO_ERROR) << "free again";
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  EXPECT_FALSE(DetourRestoreAfterWith());
}

TEST_F(DetoursTest, CallersOnOtherThreadsSeeTheOriginalOrTheDetourNeverAnythingElse) {
  const UINT plain = waveOutGetNumDevs();
  std::atomic<bool> stop{false};
  std::atomic<int> strange{0}, original{0}, detoured{0};
  std::thread caller([&] {
    while (!stop.load()) {
      const UINT answer = waveOutGetNumDevs();
      if (answer == plain) {
        ++original;
      } else if (answer == plain + 10) {
        ++detoured;
      } else {
        ++strange;
      }
    }
  });
  // Waits until the counter has grown by 100 from its value at the call, so each phase includes
  // calls made after the preceding change.
  auto waitFor = [](std::atomic<int>& count) {
    const int from = count.load();
    while (count.load() < from + 100) std::this_thread::yield();
  };
  waitFor(original);
  // Seeing detoured grow proves that the caller thread picks up the attach, and seeing original
  // grow after the detach proves it picks that up too.
  EXPECT_EQ(Change(false, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  waitFor(detoured);
  EXPECT_EQ(Change(true, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  waitFor(original);
  stop = true;
  caller.join();
  // Counts every answer that was neither the plain count nor the plain count + 10.
  EXPECT_EQ(strange.load(), 0);
}

TEST_F(DetoursTest, ANewProcessStartsWithoutDetours) {
  const UINT plain = waveOutGetNumDevs();
  ASSERT_EQ(Change(false, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  // Resets the machine's user-mode state, as a new process would have it. The count below returns
  // to plain.
  w32sim::ResetUserMode();
  EXPECT_EQ(waveOutGetNumDevs(), plain);
  // What the old process attached is gone; the pointer it kept cannot take it off.
  EXPECT_EQ(Change(true, {{&g_first, reinterpret_cast<PVOID>(&First)}}), ERROR_INVALID_BLOCK);
  // The trampoline in g_first belonged to the old process, so the pointer is pointed at the export
  // again before a fresh attach.
  g_first = Entry(&waveOutGetNumDevs);
  ASSERT_EQ(Change(false, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
  EXPECT_EQ(waveOutGetNumDevs(), plain + 10);
  // Detaches so the test leaves no detour behind.
  ASSERT_EQ(Change(true, {{&g_first, reinterpret_cast<PVOID>(&First)}}), NO_ERROR);
}

}  // namespace
