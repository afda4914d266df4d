// A test fixture for code that runs on the kernel stand-in: it fails the test
// on any driver-verifier violation and on pool blocks left allocated by the
// test, and lets a test expect a violation on purpose.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <wdm.h>

namespace ktest {

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Violations seen so far; a test that provokes one calls ExpectViolation.
  std::vector<std::string> Violations();
  // Passes when a violation of `rule` was reported, and clears the list so
  // TearDown does not count it against the test.
  void ExpectViolation(const std::string& rule);
  // Blocks allocated since the test started and still live.
  std::string LeakReport() const;

  // Tests that deliberately keep memory (a fixture shared across tests) switch the leak check off.
  bool checkPoolLeaks_ = true;

 private:
  uint64_t poolMark_ = 0;
  std::mutex mutex_;
  std::vector<std::string> violations_;
};

// Runs the enclosing scope at the given IRQL, as code in a DPC would.
class ScopedIrql {
 public:
  explicit ScopedIrql(KIRQL irql) { KeRaiseIrql(irql, &old_); }
  ~ScopedIrql() { KeLowerIrql(old_); }
  ScopedIrql(const ScopedIrql&) = delete;
  ScopedIrql& operator=(const ScopedIrql&) = delete;

 private:
  KIRQL old_;
};

}  // namespace ktest
