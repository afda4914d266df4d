// The machine's registry: one enumeration step at the start and at the end
// of a key with 100,000 subkeys (each step should cost the same), the
// memory a program's flood of 1 MiB values takes before its bound stops it,
// how long a registry call waits while 15 MiB of values or 195,000 keys
// (in groups, or all below one key) are saved as changes go on, and the
// file and the memory a save of deep keys takes beside what the store
// charges for them; how long another thread's read waits while saves take
// bursts of 10,000 changes; and a program's open of a key 500 to 2,000
// levels deep, with Create=1 and without.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <hostlink/registry_requests.h>
#include <ksim/registry.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <wdm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/resident_memory.h"

namespace {

constexpr ULONG kSubkeys = 100000;

HANDLE OpenKey(std::u16string path, HANDLE root, bool create) {
  UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
  HANDLE key = nullptr;
  if (create) {
    ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr);
  } else {
    ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
  }
  return key;
}

HANDLE WideKey() {
  static HANDLE key = [] {
    HANDLE parent = OpenKey(u"\\Registry\\Machine\\Software\\Wide", nullptr, true);
    for (ULONG i = 0; i < kSubkeys; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Key%06u", static_cast<unsigned>(i));
      ZwClose(OpenKey(std::u16string(name, name + 9), parent, true));
    }
    return parent;
  }();
  return key;
}

void BM_EnumerateKeyAt(benchmark::State& state) {
  HANDLE key = WideKey();
  const auto index = static_cast<ULONG>(state.range(0));
  std::vector<uint8_t> buffer(256);
  ULONG length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZwEnumerateKey(key, index, KeyBasicInformation, buffer.data(), 256, &length));
  }
}
BENCHMARK(BM_EnumerateKeyAt)->Arg(0)->Arg(kSubkeys / 2)->Arg(kSubkeys - 1);

// 300 values of 1 MiB from one program, as the hostile probe sent them.
void BM_ProgramFloodOfLargeValues(benchmark::State& state) {
  const std::vector<uint8_t> mebibyte(1u << 20, 0x5A);
  for (auto _ : state) {
    ksim::ResetRegistry();
    const double before = ktest::Mebibytes(ktest::ResidentBytes());
    int accepted = 0;
    {
      ksim::RegistryCallerScope program(0x300);
      HANDLE key = OpenKey(u"\\Registry\\Machine\\Software\\Flood", nullptr, true);
      for (int i = 0; i < 300; ++i) {
        std::u16string valueName = u"V" + std::u16string(1, static_cast<char16_t>(u'0' + i / 100)) +
                                   static_cast<char16_t>(u'0' + i / 10 % 10) + static_cast<char16_t>(u'0' + i % 10);
        UNICODE_STRING name{static_cast<USHORT>(valueName.size() * 2), static_cast<USHORT>(valueName.size() * 2),
                            valueName.data()};
        if (NT_SUCCESS(ZwSetValueKey(key, &name, 0, REG_BINARY, const_cast<uint8_t*>(mebibyte.data()),
                                     static_cast<ULONG>(mebibyte.size())))) {
          ++accepted;
        }
      }
      ZwClose(key);
    }
    state.counters["accepted"] = accepted;
    state.counters["rss_growth_mb"] = ktest::Mebibytes(ktest::ResidentBytes()) - before;
  }
  ksim::ResetRegistry();
}
BENCHMARK(BM_ProgramFloodOfLargeValues)->Iterations(1)->Unit(benchmark::kMillisecond);

// A store saved to a file on one thread while this one makes registry calls
// without pause: the save's length, and the longest and the median call
// made meanwhile (on the wall clock); beside them the longest call of as
// long a time without a save, which is what a busy machine's own stalls
// give; and the longest time from a save's start to its first formatted
// key (its snapshot under the store's lock, then the walk that sizes the
// text), each save after a change (the first save, which takes every key,
// apart). Beside the longest calls, the median over the saves of each
// one's longest call, and the same of the quiet times: a loaded machine's
// stalls show in the longest, what every save holds in the median. And the
// same of the time each call slept, which is its wait for the store: its
// wall time less the time it ran and the time it waited for a processor,
// as the scheduler counts them. The store: 15 values of 1 MiB (Arg 0), 195,000 keys of a value
// each in groups of 1,000 (Arg 1), or all below one key (Arg 2), whose
// snapshot is what a call may wait for. Another thread changes a value of
// the store every millisecond throughout, as busy programs do.
void FillStoreWithLargeValues() {
  std::vector<uint8_t> mebibyte(1u << 20);
  for (size_t i = 0; i < mebibyte.size(); ++i) mebibyte[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  for (int i = 0; i < 15; ++i) {
    ksim::SetRegistryValue(u"\\Registry\\Machine\\Software\\Big", u"V" + std::u16string(1, static_cast<char16_t>(u'A' + i)),
                           REG_BINARY, mebibyte.data(), mebibyte.size());
  }
}

void FillStoreWithManyKeys() {
  constexpr unsigned kGroups = 195, kKeysAGroup = 1000;
  for (unsigned g = 0; g < kGroups; ++g) {
    for (unsigned k = 0; k < kKeysAGroup; ++k) {
      char path[64];
      std::snprintf(path, sizeof path, "\\Registry\\Machine\\Software\\Many\\Group%03u\\Key%04u", g, k);
      const std::string text(path);
      ksim::SetRegistryDword(std::u16string(text.begin(), text.end()), u"Level", g * kKeysAGroup + k);
    }
  }
}

constexpr unsigned kWideKeys = 195000;

void FillOneKeyWithManyKeys() {
  for (unsigned k = 0; k < kWideKeys; ++k) {
    char path[64];
    std::snprintf(path, sizeof path, "\\Registry\\Machine\\Software\\OneParent\\Key%06u", k);
    const std::string text(path);
    ksim::SetRegistryDword(std::u16string(text.begin(), text.end()), u"Level", k);
  }
}

// The key the `n`th change of the store sets a value of: one spread over
// the store's keys as programs' changes are.
std::u16string ChangedKey(int64_t store, uint32_t n) {
  const auto spread = static_cast<unsigned>(uint64_t{n} * 2654435761u % kWideKeys);
  char path[64];
  if (store == 0) {
    std::snprintf(path, sizeof path, "\\Registry\\Machine\\Software\\Big");
  } else if (store == 1) {
    std::snprintf(path, sizeof path, "\\Registry\\Machine\\Software\\Many\\Group%03u\\Key%04u", spread / 1000,
                  spread % 1000);
  } else {
    std::snprintf(path, sizeof path, "\\Registry\\Machine\\Software\\OneParent\\Key%06u", spread);
  }
  const std::string text(path);
  return std::u16string(text.begin(), text.end());
}

// This thread's time on a processor and waiting for one, in seconds.
class ThreadTimes {
 public:
  ThreadTimes() : schedstat_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~ThreadTimes() {
    if (schedstat_ >= 0) ::close(schedstat_);
  }
  ThreadTimes(const ThreadTimes&) = delete;
  ThreadTimes& operator=(const ThreadTimes&) = delete;
  bool ok() const { return schedstat_ >= 0; }

  double RunningAndQueued() const {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    char text[96] = {};
    unsigned long long ran = 0, queued = 0;
    if (::pread(schedstat_, text, sizeof text - 1, 0) <= 0 || std::sscanf(text, "%llu %llu", &ran, &queued) != 2) {
      queued = 0;
    }
    return static_cast<double>(cpu.tv_sec) + cpu.tv_nsec * 1e-9 + queued * 1e-9;
  }

 private:
  int schedstat_;
};

void BM_RegistryCallDuringSave(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  ksim::ResetRegistry();
  const int64_t store = state.range(0);
  if (store == 0) {
    FillStoreWithLargeValues();
  } else if (store == 1) {
    FillStoreWithManyKeys();
  } else {
    FillOneKeyWithManyKeys();
  }
  ksim::SetRegistryDword(u"\\Registry\\Machine\\Software\\Small", u"Level", 7);
  char folder[] = "/tmp/kestrel-registry-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(folder) + "/registry.txt";
  double saveSeconds = 0, snapshotSeconds = 0;
  Clock::time_point start;
  // The first key is formatted once the snapshot is taken and the text sized.
  ksim::SetRegistryFormatHook([&] {
    snapshotSeconds = std::max(snapshotSeconds, std::chrono::duration<double>(Clock::now() - start).count());
  });
  // The first save takes every key; the host's takes them as it loads.
  start = Clock::now();
  ksim::SaveRegistry(file);
  state.counters["first_snapshot_ms"] = snapshotSeconds * 1e3;
  snapshotSeconds = 0;
  std::atomic<bool> stopChanging{false};
  std::atomic<uint32_t> changes{0};
  std::thread changer([&] {
    while (!stopChanging) {
      const uint32_t n = changes++;
      ksim::SetRegistryDword(ChangedKey(store, n), u"Changed", n);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const ThreadTimes times;
  if (!times.ok()) {
    state.SkipWithError("no scheduler counts");
    return;
  }
  // A call on the small key: its wall time, and the time it slept.
  const auto call = [&](double* slept) {
    const double before = times.RunningAndQueued();
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(ksim::GetRegistryDword(u"\\Registry\\Machine\\Software\\Small", u"Level"));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *slept = std::max(0.0, seconds - (times.RunningAndQueued() - before));
    return seconds;
  };
  std::vector<double> calls, saveLongest, quietLongest, saveSlept, quietSlept;
  for (auto _ : state) {
    // A save follows a change: here one value the keys' store holds.
    ksim::SetRegistryDword(ChangedKey(store, 0), u"Level", calls.size());
    std::atomic<bool> done{false};
    double longestOfSave = 0, longestOfQuiet = 0, sleptInSave = 0, sleptInQuiet = 0, slept = 0;
    start = Clock::now();
    std::thread saver([&] {
      ksim::SaveRegistry(file);
      saveSeconds = std::chrono::duration<double>(Clock::now() - start).count();
      done = true;
    });
    while (!done) {
      const double seconds = call(&slept);
      calls.push_back(seconds);
      longestOfSave = std::max(longestOfSave, seconds);
      sleptInSave = std::max(sleptInSave, slept);
    }
    saver.join();
    // As long again without a save: what the machine's own stalls give.
    const Clock::time_point quietEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(saveSeconds));
    while (Clock::now() < quietEnd) {
      longestOfQuiet = std::max(longestOfQuiet, call(&slept));
      sleptInQuiet = std::max(sleptInQuiet, slept);
    }
    saveLongest.push_back(longestOfSave);
    quietLongest.push_back(longestOfQuiet);
    saveSlept.push_back(sleptInSave);
    quietSlept.push_back(sleptInQuiet);
  }
  stopChanging = true;
  changer.join();
  ksim::SetRegistryFormatHook(nullptr);
  // Each sorted: the median in the middle, the longest last.
  for (std::vector<double>* v : {&calls, &saveLongest, &quietLongest, &saveSlept, &quietSlept}) {
    std::sort(v->begin(), v->end());
  }
  const auto median = [](const std::vector<double>& v) { return v.empty() ? 0 : v[v.size() / 2]; };
  const auto longest = [](const std::vector<double>& v) { return v.empty() ? 0 : v.back(); };
  state.counters["save_s"] = saveSeconds;
  state.counters["snapshot_ms"] = snapshotSeconds * 1e3;
  state.counters["median_call_us"] = median(calls) * 1e6;
  state.counters["longest_call_ms"] = longest(calls) * 1e3;
  state.counters["median_save_longest_call_ms"] = median(saveLongest) * 1e3;
  state.counters["longest_call_without_save_ms"] = longest(quietLongest) * 1e3;
  state.counters["median_quiet_longest_call_ms"] = median(quietLongest) * 1e3;
  state.counters["longest_wait_ms"] = longest(saveSlept) * 1e3;
  state.counters["median_save_longest_wait_ms"] = median(saveSlept) * 1e3;
  state.counters["longest_wait_without_save_ms"] = longest(quietSlept) * 1e3;
  state.counters["calls"] = static_cast<double>(calls.size());
  state.counters["changes"] = changes.load();
  std::filesystem::remove_all(folder);
  ksim::ResetRegistry();
}
BENCHMARK(BM_RegistryCallDuringSave)->Arg(0)->Arg(1)->Arg(2)->Iterations(7)->Unit(benchmark::kMillisecond);

// A save after a burst of 10,000 changes, spread over a store of 195,000
// keys (in groups of 1,000, Arg 1, or all below one key, Arg 2), while this
// thread reads a value as a program's RegQueryValue does: the longest a
// read waited for the store during the saves (the time it slept, as in
// BM_RegistryCallDuringSave: its wall time less its time on a processor
// and waiting for one), the longest over the saves and the median of each
// save's longest, and the same on the wall clock; beside them the longest
// of as long a time without a save, and the save's own length.
void BM_ReadDuringSaveAfterBurst(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr uint32_t kBurst = 10000;
  ksim::ResetRegistry();
  const int64_t store = state.range(0);
  if (store == 1) {
    FillStoreWithManyKeys();
  } else {
    FillOneKeyWithManyKeys();
  }
  ksim::SetRegistryDword(u"\\Registry\\Machine\\Software\\Small", u"Level", 7);
  char folder[] = "/tmp/kestrel-registry-burst-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(folder) + "/registry.txt";
  ksim::SaveRegistry(file);  // the first save takes every key
  const ThreadTimes times;
  if (!times.ok()) {
    state.SkipWithError("no scheduler counts");
    return;
  }
  // A read: its wall time, and the time it slept.
  const auto read = [&](double* slept) {
    const double before = times.RunningAndQueued();
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(ksim::GetRegistryDword(u"\\Registry\\Machine\\Software\\Small", u"Level"));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *slept = std::max(0.0, seconds - (times.RunningAndQueued() - before));
    return seconds;
  };
  uint32_t n = 0;
  std::vector<double> saveWaits, saveReads, saveSeconds;
  double quietWait = 0, quietRead = 0, slept = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kBurst; ++i, ++n) ksim::SetRegistryDword(ChangedKey(store, n), u"Burst", n);
    std::atomic<bool> done{false};
    double longestWait = 0, longestRead = 0, seconds = 0;
    const Clock::time_point start = Clock::now();
    std::thread saver([&] {
      ksim::SaveRegistry(file);
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      done = true;
    });
    while (!done) {
      longestRead = std::max(longestRead, read(&slept));
      longestWait = std::max(longestWait, slept);
    }
    saver.join();
    const Clock::time_point quietEnd =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < quietEnd) {
      quietRead = std::max(quietRead, read(&slept));
      quietWait = std::max(quietWait, slept);
    }
    saveWaits.push_back(longestWait);
    saveReads.push_back(longestRead);
    saveSeconds.push_back(seconds);
  }
  for (std::vector<double>* v : {&saveWaits, &saveReads, &saveSeconds}) std::sort(v->begin(), v->end());
  state.counters["longest_wait_ms"] = saveWaits.back() * 1e3;
  state.counters["median_save_longest_wait_ms"] = saveWaits[saveWaits.size() / 2] * 1e3;
  state.counters["longest_wait_without_save_ms"] = quietWait * 1e3;
  state.counters["longest_read_ms"] = saveReads.back() * 1e3;
  state.counters["median_save_longest_read_ms"] = saveReads[saveReads.size() / 2] * 1e3;
  state.counters["longest_read_without_save_ms"] = quietRead * 1e3;
  state.counters["median_save_ms"] = saveSeconds[saveSeconds.size() / 2] * 1e3;
  std::filesystem::remove_all(folder);
  ksim::ResetRegistry();
}
BENCHMARK(BM_ReadDuringSaveAfterBurst)->Arg(1)->Arg(2)->Iterations(9)->Unit(benchmark::kMillisecond);

// A program's RegistryOpenKey of a key Arg 0 levels deep below its hive's
// Software that is there, with Create=1 (Arg 1) or Create=0, as the host
// serves it: a path of 4096 characters reaches 2,000 levels.
void BM_OpenOfADeepKey(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  ksim::ResetRegistry();
  hostlink::RegistryRequest request;
  request.Operation = hostlink::RegistryOperation::OpenKey;
  request.Path = std::u16string(u"\\Registry\\User\\") + ksim::kCurrentUserSid + u"\\Software";
  for (int i = 0; i < depth; ++i) request.Path += u"\\d";
  request.Access = KEY_ALL_ACCESS;
  request.Create = static_cast<uint32_t>(state.range(1));
  if (!ksim::CreateRegistryKey(request.Path)) {
    state.SkipWithError("the key was not made");
    return;
  }
  for (auto _ : state) {
    hostlink::RegistryAnswer answer;
    if (hostlink::ServeRegistryRequest(request, 0x600, &answer) != 0) {
      state.SkipWithError("the open failed");
      break;
    }
  }
  ksim::ResetRegistry();
}
BENCHMARK(BM_OpenOfADeepKey)
    ->ArgNames({"depth", "create"})
    ->Args({500, 1})
    ->Args({1000, 1})
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

// Sixteen chains of 400 keys, each name the longest a key may have: what the
// store charges for them, the file a save writes and the memory it takes
// above what the store held before.
void BM_SaveOfDeepKeys(benchmark::State& state) {
  constexpr int kChains = 16, kDepth = 400;
  const std::u16string name(255, u'k');
  char folder[] = "/tmp/kestrel-registry-deep-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(folder) + "/registry.txt";
  double before = 0, peak = 0, fileMb = 0;
  for (auto _ : state) {
    ksim::ResetRegistry();
    for (int c = 0; c < kChains; ++c) {
      std::u16string path = u"\\Registry\\Machine\\Software\\Chain" + std::u16string(1, static_cast<char16_t>(u'A' + c));
      for (int d = 0; d < kDepth; ++d) path += u"\\" + name;
      ksim::CreateRegistryKey(path);
    }
    before = ktest::Mebibytes(ktest::ResidentBytes());
    ktest::ResetPeakResident();
    ksim::SaveRegistry(file);
    peak = ktest::Mebibytes(ktest::PeakResidentBytes());
    fileMb = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  }
  state.counters["store_charged_mb"] = kChains * kDepth * (96.0 + 2 * 255) / (1 << 20);
  state.counters["file_mb"] = fileMb;
  state.counters["save_peak_mb"] = peak - before;
  std::filesystem::remove_all(folder);
  ksim::ResetRegistry();
}
BENCHMARK(BM_SaveOfDeepKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
