// The machine's registry: one enumeration step at the start and at the end
// of a key with 100,000 subkeys (each step should cost the same), and the
// memory a program's flood of 1 MiB values takes before its bound stops it.
#include <benchmark/benchmark.h>
#include <ksim/registry.h>
#include <unistd.h>
#include <wdm.h>

#include <cstdio>
#include <string>
#include <vector>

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

double ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// 300 values of 1 MiB from one program, as the hostile probe sent them.
void BM_ProgramFloodOfLargeValues(benchmark::State& state) {
  const std::vector<uint8_t> mebibyte(1u << 20, 0x5A);
  for (auto _ : state) {
    ksim::ResetRegistry();
    const double before = ResidentMegabytes();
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
    state.counters["rss_growth_mb"] = ResidentMegabytes() - before;
  }
  ksim::ResetRegistry();
}
BENCHMARK(BM_ProgramFloodOfLargeValues)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
