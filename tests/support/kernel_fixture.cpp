#include "tests/support/kernel_fixture.h"

#include <ksim/pool.h>
#include <ksim/verifier.h>

namespace ktest {

void KernelTest::SetUp() {
  poolMark_ = ksim::PoolMark();
  ksim::ClearPoolFaults();
  ksim::SetViolationHandler([this](const std::string& rule, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    violations_.push_back(rule + ": " + detail);
  });
}

void KernelTest::TearDown() {
  ksim::SetViolationHandler(nullptr);
  ksim::ClearPoolFaults();
  for (const std::string& v : Violations()) ADD_FAILURE() << "driver verifier: " << v;
  if (checkPoolLeaks_) {
    EXPECT_EQ(LeakReport(), "") << "pool leaked by this test";
  }
}

std::vector<std::string> KernelTest::Violations() {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

void KernelTest::ExpectViolation(const std::string& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool found = false;
  for (const std::string& v : violations_) found |= v.rfind(rule, 0) == 0;
  EXPECT_TRUE(found) << "expected a driver-verifier violation " << rule;
  violations_.clear();
}

std::string KernelTest::LeakReport() const { return ksim::PoolLeakReport(poolMark_); }

}  // namespace ktest
