// The PCM dump writer: files written by its system thread byte for byte,
// the ring's refusal rule, the eight-file limit, the thread's life, and the
// failure paths (no memory, no file, a file already there).
#include "driver/voice/pcm_dump_file.h"

#include <gtest/gtest.h>

#include <ksim/debug_log.h>
#include <ksim/files.h>
#include <ksim/pool.h>

#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace {

class PcmDumpFileTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ksim::ClearDebugOutput();
  }
  void TearDown() override {
    MachineTest::TearDown();
    ksim::RemoveTemporaryStateFolder();
  }

  static CPcmDumpFile* OpenDump(const char16_t* path) {
    auto* file = new (NonPagedPool, kVoicePoolTag) CPcmDumpFile();
    EXPECT_NE(file, nullptr);
    return file->Open(path);
  }

  static std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return v;
  }

  static std::vector<uint8_t> Stored(const char16_t* path) {
    std::vector<uint8_t> data;
    EXPECT_EQ(ksim::ReadStateFile(path, &data), STATUS_SUCCESS);
    return data;
  }
};

TEST_F(PcmDumpFileTest, ThreadWritesEveryByteInOrderAcrossRingWraps) {
  CPcmDumpFile* file = OpenDump(u"\\DosDevices\\C:\\dump.pcm");
  ASSERT_TRUE(file->IsOpen());
  EXPECT_NE(PcmDumpWriterInstance(), nullptr);
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 1u);
  std::vector<uint8_t> expected;
  // 40 000 bytes through the 16 KiB ring in blocks that do not divide it,
  // the capture path appending at dispatch level.
  const size_t sizes[] = {1364, 4000, 7, 12000, 256, 3333, 9000, 1, 5039, 5000};
  uint8_t seed = 1;
  for (size_t size : sizes) {
    const auto block = Pattern(size, seed++);
    {
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      ASSERT_EQ(file->Append(block.data(), static_cast<ULONG>(block.size())), 0) << size;
    }
    expected.insert(expected.end(), block.begin(), block.end());
    ksim::RunUntilIdle();
  }
  // Whole chunks are written while more than one is pending; the rest waits.
  const size_t written = Stored(u"\\DosDevices\\C:\\dump.pcm").size();
  EXPECT_EQ(written % 256, 0u);
  EXPECT_GE(written, expected.size() - 256);
  EXPECT_LT(written, expected.size());
  // Close writes the last partial chunk, ends the thread and frees the writer.
  file->Close();
  EXPECT_EQ(Stored(u"\\DosDevices\\C:\\dump.pcm"), expected);
  EXPECT_EQ(PcmDumpWriterInstance(), nullptr);
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u);
  EXPECT_TRUE(ksim::DebugOutputContains("POLLING - Starting polling thread\n"));
  EXPECT_TRUE(ksim::DebugOutputContains("Thread have exited"));
  EXPECT_TRUE(ksim::DebugOutputContains("Thead stop from call"));
  EXPECT_EQ(ksim::OpenFileObjectCount(), 0u);
}

TEST_F(PcmDumpFileTest, ABlockAsLargeAsTheFreeSpaceIsRefusedWhole) {
  CPcmDumpFile* file = OpenDump(u"\\DosDevices\\C:\\dump.pcm");
  const auto first = Pattern(200, 3);  // stays pending: not more than one chunk
  ASSERT_EQ(file->Append(first.data(), 200), 0);
  ksim::RunUntilIdle();
  ASSERT_EQ(file->Ring()->FreeSpace(), 16384u - 200u);
  const auto big = Pattern(16184, 4);
  EXPECT_EQ(file->Append(big.data(), 16184), -1);
  EXPECT_TRUE(ksim::DebugOutputContains("Have not enongh space"));
  EXPECT_EQ(file->Ring()->FreeSpace(), 16384u - 200u);  // nothing of it stored
  EXPECT_EQ(file->Append(big.data(), 16183), 0);
  file->Close();
  auto expected = first;
  expected.insert(expected.end(), big.begin(), big.begin() + 16183);
  EXPECT_EQ(Stored(u"\\DosDevices\\C:\\dump.pcm"), expected);
}

TEST_F(PcmDumpFileTest, NinthFileGetsNoHandleAndTheThreadFollowsTheFirstAndLastFile) {
  std::vector<CPcmDumpFile*> files;
  for (int i = 0; i < 9; ++i) {
    const std::u16string path = u"\\DosDevices\\C:\\d" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".pcm";
    files.push_back(OpenDump(path.c_str()));
  }
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(files[static_cast<size_t>(i)]->IsOpen()) << i;
  EXPECT_FALSE(files[8]->IsOpen());
  EXPECT_FALSE(ksim::StateFileExists(u"\\DosDevices\\C:\\d8.pcm"));
  const uint8_t sample[4] = {1, 2, 3, 4};
  EXPECT_EQ(files[8]->Append(sample, 4), -1);
  EXPECT_TRUE(ksim::DebugOutputContains("NULL handle or file for read"));
  EXPECT_EQ(PcmDumpWriterInstance()->m_Count, 8);
  files[8]->Close();  // only frees it
  EXPECT_EQ(PcmDumpWriterInstance()->m_Count, 8);
  for (int i = 0; i < 7; ++i) files[static_cast<size_t>(i)]->Close();
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 1u);
  files[7]->Close();
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u);
  EXPECT_EQ(PcmDumpWriterInstance(), nullptr);
  // A new file makes a new writer and thread.
  CPcmDumpFile* again = OpenDump(u"\\DosDevices\\C:\\again.pcm");
  EXPECT_TRUE(again->IsOpen());
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 1u);
  again->Close();
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u);
}

TEST_F(PcmDumpFileTest, FilesThatCannotWriteRefuseAppendsAndStillLeaveTheWriter) {
  // No such folder: registered without a handle.
  CPcmDumpFile* missing = OpenDump(u"\\DosDevices\\C:\\no\\such\\dir.pcm");
  EXPECT_FALSE(missing->IsOpen());
  // A file already there is never overwritten.
  const uint8_t old[3] = {9, 8, 7};
  ASSERT_EQ(ksim::WriteStateFile(u"\\DosDevices\\C:\\old.pcm", old, 3), STATUS_SUCCESS);
  CPcmDumpFile* existing = OpenDump(u"\\DosDevices\\C:\\old.pcm");
  EXPECT_FALSE(existing->IsOpen());
  // No ring memory: the opened file is closed again and counts as not open.
  ksim::FailAllocationsWithTag(kDumpRingDataPoolTag, 1);
  CPcmDumpFile* noRing = OpenDump(u"\\DosDevices\\C:\\noring.pcm");
  ksim::ClearPoolFaults();
  EXPECT_FALSE(noRing->IsOpen());
  const uint8_t sample[4] = {1, 2, 3, 4};
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(missing->Append(sample, 4), -1);
    EXPECT_EQ(existing->Append(sample, 4), -1);
    EXPECT_EQ(noRing->Append(sample, 4), -1);
  }
  EXPECT_EQ(PcmDumpWriterInstance()->m_Count, 3);
  // Closing unregisters them all, so the thread ends with the last one.
  missing->Close();
  existing->Close();
  noRing->Close();
  EXPECT_EQ(PcmDumpWriterInstance(), nullptr);
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u);
  EXPECT_FALSE(ksim::DebugOutputContains("Error: Why not find the file"));
  std::vector<uint8_t> kept;
  ASSERT_EQ(ksim::ReadStateFile(u"\\DosDevices\\C:\\old.pcm", &kept), STATUS_SUCCESS);
  EXPECT_EQ(kept, std::vector<uint8_t>(old, old + 3));
  EXPECT_EQ(ksim::OpenFileObjectCount(), 0u);
}

TEST_F(PcmDumpFileTest, AFailedWriteStopsTheFileWithoutAGapAndSaysSoOnce) {
  CPcmDumpFile* file = OpenDump(u"\\DosDevices\\C:\\failing.pcm");
  ASSERT_TRUE(file->IsOpen());
  const auto first = Pattern(600, 3);
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    ASSERT_EQ(file->Append(first.data(), static_cast<ULONG>(first.size())), 0);
  }
  ksim::RunUntilIdle();
  const std::vector<uint8_t> before = Stored(u"\\DosDevices\\C:\\failing.pcm");
  EXPECT_EQ(before.size(), 512u) << "two whole chunks written, the rest waits";
  ksim::FailNextWrites(1);
  const auto second = Pattern(600, 9);
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    ASSERT_EQ(file->Append(second.data(), static_cast<ULONG>(second.size())), 0);
  }
  ksim::RunUntilIdle();
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(file->Append(second.data(), 4), -1) << "a file that failed takes nothing more";
  }
  file->Close();
  ksim::ClearWriteFaults();
  EXPECT_EQ(Stored(u"\\DosDevices\\C:\\failing.pcm"), before) << "nothing after the failed chunk, no gap";
  EXPECT_TRUE(ksim::DebugOutputContains("Error: dump write failed - C000007F"));
  EXPECT_EQ(ksim::OpenFileObjectCount(), 0u);
}

TEST_F(PcmDumpFileTest, PoolTagsReadAsThePoolMonitorShowsThem) {
  EXPECT_EQ(ksim::PoolTagName(kDumpWriterPoolTag), "elif");
  EXPECT_EQ(ksim::PoolTagName(kDumpChunkPoolTag), "eliF");
  EXPECT_EQ(ksim::PoolTagName(kDumpRingDataPoolTag), "0tlf");
  EXPECT_EQ(ksim::PoolTagName(kVoicePoolTag), "VOIP");
  EXPECT_EQ(ksim::PoolTagName(kVoiceCorePoolTag), "WAEC");
  // An open dump file holds its ring and chunk under them.
  const uint64_t mark = ksim::PoolMark();
  CPcmDumpFile* file = OpenDump(u"\\DosDevices\\C:\\tags.pcm");
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDumpRingDataPoolTag, mark), 1u);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDumpChunkPoolTag, mark), 2u);  // chunk buffer and ring header
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kDumpWriterPoolTag, mark), 1u);
  file->Close();
}

TEST_F(PcmDumpFileTest, NoWriterMemoryLeavesTheFileClosed) {
  ksim::FailAllocationsWithTag(kDumpWriterPoolTag, 1);
  CPcmDumpFile* file = OpenDump(u"\\DosDevices\\C:\\x.pcm");
  ksim::ClearPoolFaults();
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(PcmDumpWriterInstance(), nullptr);
  file->Close();
  EXPECT_EQ(ksim::LiveSystemThreadCount(), 0u);
}

}  // namespace
