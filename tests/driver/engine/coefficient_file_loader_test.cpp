// The coefficient file loader, with files made by the coefficient-file tool
// (tools/coeffile) in the simulated machine's \SystemRoot: a built file
// round-trips, and missing, short, wrongly keyed, corrupt and randomly
// mutated files all load as "no records" without a read past a buffer or a
// block left allocated.
#include "driver/engine/coefficient_file_loader.h"

#include <ksim/files.h>
#include <ksim/pool.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tools/coeffile/coefficient_file_writer.h"

namespace {

using FileBytes = std::vector<uint8_t>;

constexpr char16_t kSystem32File[] = u"\\SystemRoot\\System32\\KviFltr.dll";
constexpr char16_t kSystemFile[] = u"\\SystemRoot\\System\\KviFltr.dll";

std::vector<FileBytes> DesignedRecords() {
  std::vector<FileBytes> records;
  for (const coeffile::FilterSet& set : coeffile::DesignFilterSets()) records.push_back(coeffile::EncodeFilterSet(set));
  return records;
}

// A record of the given size with a valid header and made-up body bytes.
FileBytes SyntheticRecord(uint32_t size, uint32_t seed) {
  FileBytes r(size);
  std::mt19937 random(seed);
  for (uint8_t& b : r) b = static_cast<uint8_t>(random());
  r[0] = 2;
  for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(size >> (8 * i));
  return r;
}

std::vector<FileBytes> SyntheticRecords() {
  std::vector<FileBytes> records;
  for (uint32_t i = 0; i < kCoefficientRecordCount; ++i) records.push_back(SyntheticRecord(11 + 23 * i, 100 + i));
  return records;
}

FileBytes FileOf(const std::vector<FileBytes>& records, const std::string& key = kCoefficientFileKey) {
  return coeffile::BuildCoefficientFile(records, key);
}

class CoefficientLoaderTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    std::memset(table, 0, sizeof(table));
  }
  void TearDown() override {
    FreeCoefficientRecords(table);
    ASSERT_EQ(SetFilterFileName("KviFltr.dll"), S_OK);
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  void Install(const char16_t* path, const FileBytes& file) {
    ASSERT_EQ(ksim::WriteStateFile(path, file.data(), file.size()), STATUS_SUCCESS);
  }
  bool TableEmpty() const {
    for (UCHAR* r : table) {
      if (r != nullptr) return false;
    }
    return true;
  }
  void ExpectTableHolds(const std::vector<FileBytes>& records) {
    for (uint32_t i = 0; i < kCoefficientRecordCount; ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(table[i], nullptr);
      ASSERT_EQ(CoefficientRecordSize(table[i]), records[i].size());
      EXPECT_EQ(std::memcmp(table[i], records[i].data(), records[i].size()), 0);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(table[i]) % 16, 0u);
    }
  }

  UCHAR* table[kCoefficientRecordCount];
};

TEST_F(CoefficientLoaderTest, BuiltFileRoundTripsThroughTheLoader) {
  std::vector<FileBytes> records = DesignedRecords();
  ASSERT_EQ(records.size(), kCoefficientRecordCount);
  Install(kSystem32File, FileOf(records));
  const uint64_t mark = ksim::PoolMark();
  ASSERT_EQ(CoefficientFileLoader(table, "KviFltr.dll"), 1);
  ExpectTableHolds(records);
  // One "Wdm " block of exactly the record's size (+ the aligned-block overhead) each.
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kEnginePoolTag, mark), kCoefficientRecordCount);
}

TEST_F(CoefficientLoaderTest, BuiltRecordsDecodeToTheDesignedFilters) {
  std::vector<coeffile::FilterSet> sets = coeffile::DesignFilterSets();
  for (size_t s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE(s);
    FileBytes record = coeffile::EncodeFilterSet(sets[s]);
    EXPECT_EQ(record[0], 2);
    EXPECT_EQ(static_cast<int8_t>(record[9]), sets[s].key);
    EXPECT_EQ(static_cast<int8_t>(record[10]), sets[s].rateCode);
    std::vector<float> values;
    ASSERT_TRUE(coeffile::DecodeFilterSetPayload(record, &values));
    // Compare with the design, block by block, in payload order.
    std::vector<const std::vector<float>*> sources;
    std::vector<int> partitions;
    if (sets[s].mask & coeffile::kMaskShared) {
      for (int ear = 0; ear < 2; ++ear) {
        for (int p = 0; p < coeffile::kSharedPartitions; ++p) {
          sources.push_back(&sets[s].shared[ear]);
          partitions.push_back(p);
        }
      }
    }
    const uint8_t bits[5] = {coeffile::kMaskFront, coeffile::kMaskCentre, coeffile::kMaskFront,
                             coeffile::kMaskLeftSurround, coeffile::kMaskRightSurround};
    for (int c = 0; c < 5; ++c) {
      if (!(sets[s].mask & bits[c])) continue;
      for (int ear = 0; ear < 2; ++ear) {
        for (int p = 0; p < 2; ++p) {
          sources.push_back(&sets[s].channel[c][ear]);
          partitions.push_back(p);
        }
      }
    }
    ASSERT_EQ(values.size(), sources.size() * 512);
    const double step = std::ldexp(1.0, -(static_cast<int8_t>(record[13]) - 1));  // one coded unit
    double worst = 0.0;
    for (size_t b = 0; b < sources.size(); ++b) {
      for (int k = 0; k < 512; ++k) {
        double designed = (*sources[b])[partitions[b] * 512 + k];
        worst = std::max(worst, std::fabs(values[b * 512 + k] - designed));
      }
    }
    EXPECT_LE(worst, 0.5 * step + 1e-9);
  }
}

TEST_F(CoefficientLoaderTest, KeyStreamRunsOnFromOneRecordToTheNext) {
  std::vector<FileBytes> records = SyntheticRecords();
  FileBytes file = FileOf(records);
  const size_t record1 = kCoefficientFileDataOffset + records[0].size();
  FileBytes alone(file.begin() + record1, file.begin() + record1 + records[1].size());
  FileBytes continued = alone;
  ApplyCoefficientKeyStream(kCoefficientFileKey, 0, alone.data(), alone.size());
  ApplyCoefficientKeyStream(kCoefficientFileKey, records[0].size(), continued.data(), continued.size());
  EXPECT_NE(alone, records[1]);
  EXPECT_EQ(continued, records[1]);
}

// The key stream worked out by hand from k[n] = (key[n mod 29] + n / 29) mod 256
// with key "Kestrel/FilterSets:key-29.v1!": the first record byte of a built
// file XORed with these gives back the plain byte, whatever the shared
// key-stream routine computes.
TEST_F(CoefficientLoaderTest, BuiltFilesAreScrambledWithTheHandWorkedKeyStream) {
  struct Case {
    size_t n;
    uint8_t key;
  };
  const Case cases[] = {
      {0, 0x4B},     // 'K'
      {1, 0x65},     // 'e'
      {28, 0x21},    // '!'
      {29, 0x4C},    // 'K' + 1
      {30, 0x66},    // 'e' + 1
      {57, 0x22},    // '!' + 1
      {7395, 0x4A},  // 'K' + 255, wrapped
      {7425, 0x65},  // 'e' + 256, wrapped to 'e'
  };
  FileBytes plain(7500);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  // One record holding the whole plain text: the file is its header and body.
  plain[0] = 1;
  const uint32_t size = static_cast<uint32_t>(plain.size());
  std::memcpy(&plain[1], &size, 4);
  FileBytes file = FileOf({plain});
  ASSERT_GE(file.size(), kCoefficientFileDataOffset + plain.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(file[kCoefficientFileDataOffset + c.n] ^ c.key, plain[c.n]);
  }
}

TEST_F(CoefficientLoaderTest, FileIsLookedForInSystemThenSystem32) {
  std::vector<FileBytes> inSystem32 = SyntheticRecords();
  Install(kSystem32File, FileOf(inSystem32));
  ASSERT_EQ(CoefficientFileLoader(table, "KviFltr.dll"), 1);
  ExpectTableHolds(inSystem32);
  FreeCoefficientRecords(table);

  std::vector<FileBytes> inSystem = SyntheticRecords();
  inSystem[4] = SyntheticRecord(40, 999);
  Install(kSystemFile, FileOf(inSystem));
  ASSERT_EQ(CoefficientFileLoader(table, "kvifltr.DLL"), 1) << "names are matched without regard to case";
  ExpectTableHolds(inSystem);
}

TEST_F(CoefficientLoaderTest, ALoadedTableIsNotReadAgain) {
  std::vector<FileBytes> records = SyntheticRecords();
  Install(kSystem32File, FileOf(records));
  ASSERT_EQ(CoefficientFileLoader(table, "KviFltr.dll"), 1);
  UCHAR* first = table[0];
  std::string hostPath;
  ASSERT_EQ(ksim::NtPathToHostPath(kSystem32File, &hostPath), STATUS_SUCCESS);
  std::filesystem::remove(hostPath);
  EXPECT_EQ(CoefficientFileLoader(table, "KviFltr.dll"), 1);
  EXPECT_EQ(table[0], first);
  EXPECT_EQ(ksim::OpenFileObjectCount(), 0u);
}

TEST_F(CoefficientLoaderTest, CopyCoefficientBlobsSharesOrClears) {
  UCHAR* copy[kCoefficientRecordCount];
  for (UCHAR*& p : copy) p = reinterpret_cast<UCHAR*>(0x10);
  EXPECT_EQ(CopyCoefficientBlobs(table, copy), 0);
  for (UCHAR* p : copy) EXPECT_EQ(p, nullptr);
  for (UCHAR*& p : copy) p = reinterpret_cast<UCHAR*>(0x10);
  EXPECT_EQ(CopyCoefficientBlobs(nullptr, copy), 0);
  EXPECT_EQ(copy[12], nullptr);

  Install(kSystem32File, FileOf(SyntheticRecords()));
  ASSERT_EQ(CoefficientFileLoader(table, "KviFltr.dll"), 1);
  EXPECT_EQ(CopyCoefficientBlobs(table, copy), 1);
  for (uint32_t i = 0; i < kCoefficientRecordCount; ++i) EXPECT_EQ(copy[i], table[i]);
}

TEST_F(CoefficientLoaderTest, DamagedFilesLoadAsMissing) {
  std::vector<FileBytes> records = SyntheticRecords();
  const FileBytes good = FileOf(records);
  size_t record5 = kCoefficientFileDataOffset;
  for (int i = 0; i < 5; ++i) record5 += records[i].size();

  auto withSize = [&](int index, uint32_t size) {
    std::vector<FileBytes> r = records;
    for (int i = 0; i < 4; ++i) r[index][1 + i] = static_cast<uint8_t>(size >> (8 * i));
    return FileOf(r);
  };
  struct Case {
    const char* name;
    FileBytes file;
    LONG expected;
  };
  const Case cases[] = {
      {"no file at all", {}, 0},
      {"shorter than the leading part", FileBytes(good.begin(), good.begin() + 100), 0},
      {"only the leading part", FileBytes(good.begin(), good.begin() + kCoefficientFileDataOffset), 0},
      {"header of record 5 cut", FileBytes(good.begin(), good.begin() + record5 + 6), 0},
      {"body of the last record cut", FileBytes(good.begin(), good.end() - 1), 0},
      {"record 3 smaller than its header", withSize(3, 10), 0},
      {"record 0 of 2 GiB", withSize(0, 0x7FFFFFFF), 0},
      {"record 7 just over the bound", withSize(7, kCoefficientMaxRecordBytes + 1), 0},
      {"written with another key", FileOf(records, "Another/29-character/key!!!!!"), 0},
      {"extra bytes after the records", [&] {
         FileBytes f = good;
         f.insert(f.end(), 500, 0x77);
         return f;
       }(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t mark = ksim::PoolMark();
    if (!c.file.empty()) Install(kSystem32File, c.file);
    EXPECT_EQ(CoefficientFileLoader(table, "KviFltr.dll"), c.expected);
    if (c.expected == 0) {
      EXPECT_TRUE(TableEmpty());
      EXPECT_EQ(ksim::PoolLeakReport(mark), "");
    } else {
      ExpectTableHolds(records);
    }
    EXPECT_EQ(ksim::OpenFileObjectCount(), 0u) << "the file is closed on every path";
    FreeCoefficientRecords(table);
  }
}

TEST_F(CoefficientLoaderTest, FileNameBufferTakesUpTo23Characters) {
  EXPECT_STREQ(FilterFileName(), "KviFltr.dll");
  EXPECT_EQ(SetFilterFileName(nullptr), E_INVALIDARG);
  EXPECT_EQ(SetFilterFileName("abcdefghijklmnopqrstuvwx"), E_INVALIDARG);  // 24
  EXPECT_STREQ(FilterFileName(), "KviFltr.dll");
  EXPECT_EQ(SetFilterFileName("abcdefghijklmnopqrstuvw"), S_OK);  // 23
  EXPECT_STREQ(FilterFileName(), "abcdefghijklmnopqrstuvw");
  EXPECT_EQ(CoefficientFileLoader(table, "abcdefghijklmnopqrstuvwx"), 0);
}

TEST_F(CoefficientLoaderTest, EveryFailedAllocationWhileLoadingFreesWhatWasLoaded) {
  const std::vector<FileBytes> records = SyntheticRecords();
  Install(kSystem32File, FileOf(records));
  int refused = 0;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    const uint64_t mark = ksim::PoolMark();
    const uint64_t failedBefore = ksim::PoolAllocationsFailed();
    ksim::FailNthAllocation(nth);
    LONG loaded = CoefficientFileLoader(table, "KviFltr.dll");
    ksim::ClearPoolFaults();
    const bool hit = ksim::PoolAllocationsFailed() != failedBefore;
    if (loaded == 1) {
      // No allocation left to fail, or the one that failed only hid the
      // first folder, where the file is not.
      ExpectTableHolds(records);
      FreeCoefficientRecords(table);
      if (!hit) break;
      continue;
    }
    ASSERT_TRUE(hit);
    ++refused;
    EXPECT_TRUE(TableEmpty());
    EXPECT_EQ(ksim::PoolLeakReport(mark), "");
    ASSERT_LT(nth, 100u);
  }
  EXPECT_GE(refused, static_cast<int>(kCoefficientRecordCount)) << "each record's block failed once";
}

// Random damage to a valid file: bytes changed, sizes rewritten, the file
// cut short or grown. Whatever the loader answers, it never reads past a
// block (the sanitizer build checks), every record it keeps has a size in
// range, and a refused file leaves nothing allocated.
TEST_F(CoefficientLoaderTest, MutatedFilesNeverBreakTheLoader) {
  const std::vector<FileBytes> records = SyntheticRecords();
  const FileBytes good = FileOf(records);
  std::mt19937 random(20240607);
  int loadedCount = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    FileBytes file = good;
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations; ++m) {
      const size_t recordBytes = file.size() > kCoefficientFileDataOffset ? file.size() - kCoefficientFileDataOffset : 1;
      const size_t at = kCoefficientFileDataOffset + random() % recordBytes;
      switch (random() % 5) {
        case 0:  // one byte changed
          if (at < file.size()) file[at] ^= static_cast<uint8_t>(1 + random() % 255);
          break;
        case 1:  // a run of bytes changed
          for (size_t i = at; i < std::min(file.size(), at + 1 + random() % 16); ++i) file[i] = static_cast<uint8_t>(random());
          break;
        case 2:  // cut short
          file.resize(std::min(file.size(), at));
          break;
        case 3:  // grown
          file.insert(file.end(), random() % 64, static_cast<uint8_t>(random()));
          break;
        default:  // a bit flipped in the first record's size field
          if (kCoefficientFileDataOffset + 4 < file.size()) file[kCoefficientFileDataOffset + 1 + random() % 4] ^= 1u << (random() % 8);
          break;
      }
    }
    const uint64_t mark = ksim::PoolMark();
    Install(kSystem32File, file);
    LONG loaded = CoefficientFileLoader(table, "KviFltr.dll");
    if (loaded == 1) {
      ++loadedCount;
      for (UCHAR* r : table) {
        ASSERT_NE(r, nullptr);
        ULONG size = CoefficientRecordSize(r);
        ASSERT_GE(size, kCoefficientHeaderBytes);
        ASSERT_LE(size, kCoefficientMaxRecordBytes);
      }
    } else {
      ASSERT_EQ(loaded, 0);
      ASSERT_TRUE(TableEmpty());
      ASSERT_EQ(ksim::PoolLeakReport(mark), "");
    }
    FreeCoefficientRecords(table);
    ASSERT_EQ(ksim::OpenFileObjectCount(), 0u);
  }
  // Both outcomes were reached (changes inside bodies still load).
  EXPECT_GT(loadedCount, 0);
  EXPECT_LT(loadedCount, 3000);
}

// ---- The engine with a coefficient file --------------------------------------------------

class EngineWithFileTest : public CoefficientLoaderTest {};

TEST_F(EngineWithFileTest, EngineKeepsTheRecordsAndFreesThemWithItself) {
  std::vector<FileBytes> records = DesignedRecords();
  Install(kSystem32File, FileOf(records));
  enginetest::FakeEngineHost host;
  IEffectsEngine* engine = nullptr;
  ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
  CWdmDriverContext* ctx = CWdmDriverContext::FromInterface(engine);
  ASSERT_NE(ctx->CoefficientTable, nullptr);
  for (uint32_t i = 0; i < kCoefficientRecordCount; ++i) {
    ASSERT_NE(ctx->CoefficientTable[i], nullptr);
    EXPECT_EQ(std::memcmp(ctx->CoefficientTable[i], records[i].data(), records[i].size()), 0);
  }
  EXPECT_EQ(engine->Release(), 0u);
}

TEST_F(EngineWithFileTest, TheMiniportsOtherFileNameIsUsed) {
  Install(u"\\SystemRoot\\System32\\FltrKestrel.dll", FileOf(SyntheticRecords()));
  enginetest::FakeEngineHost host;
  IEffectsEngine* engine = nullptr;
  ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
  EXPECT_EQ(CWdmDriverContext::FromInterface(engine)->CoefficientTable, nullptr);
  EXPECT_EQ(engine->Release(), 0u);

  ASSERT_EQ(SetFilterFileName("FltrKestrel.dll"), S_OK);
  ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
  EXPECT_NE(CWdmDriverContext::FromInterface(engine)->CoefficientTable, nullptr);
  EXPECT_EQ(engine->Release(), 0u);
}

TEST_F(EngineWithFileTest, EveryFailedAllocationOfCreationWithAFileLeavesNothingAllocated) {
  Install(kSystem32File, FileOf(SyntheticRecords()));
  enginetest::FakeEngineHost host;
  bool recordsLostOnce = false;
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    const uint64_t mark = ksim::PoolMark();
    const uint64_t failedBefore = ksim::PoolAllocationsFailed();
    ksim::FailNthAllocation(nth);
    IEffectsEngine* engine = nullptr;
    HRESULT hr = EffectsEngineFactory(&engine, &host, nullptr);
    ksim::ClearPoolFaults();
    const bool hit = ksim::PoolAllocationsFailed() != failedBefore;
    if (SUCCEEDED(hr)) {
      // A failure while loading leaves the engine without records, not without life.
      if (hit && CWdmDriverContext::FromInterface(engine)->CoefficientTable == nullptr) recordsLostOnce = true;
      EXPECT_EQ(engine->Release(), 0u);
      EXPECT_EQ(ksim::PoolLeakReport(mark), "");
      if (!hit) break;
      continue;
    }
    EXPECT_TRUE(hit);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(ksim::PoolLeakReport(mark), "");
    ASSERT_LT(nth, 200u);
  }
  EXPECT_TRUE(recordsLostOnce);
}

}  // namespace
