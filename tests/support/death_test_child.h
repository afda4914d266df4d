// The end of a death test's child that runs checks in a fresh process: its
// failures printed where the death test shows them, then an exit code the
// parent's ExitedWithCode(0) judges.
#pragma once
#include <gtest/gtest.h>
#include <ksim/files.h>

#include <cstdio>
#include <cstdlib>

namespace ktest {

[[noreturn]] inline void EndDeathTestChild() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.summary());
  }
  std::fflush(stderr);
  // The child never reaches its fixture's TearDown, nor the exit handlers:
  // the temporary state folder its SetUp made (Win32FilesTest) goes here, or
  // every run would leave one in the temp dir.
  ksim::RemoveTemporaryStateFolder();
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace ktest
