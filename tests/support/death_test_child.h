// The end of a death test's child that runs checks in a fresh process: its
// failures printed where the death test shows them, then an exit code the
// parent's ExitedWithCode(0) judges.
#pragma once
#include <gtest/gtest.h>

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
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace ktest
