// The driver-verifier checks of the simulated machine: rules the driver must
// keep (IRQL, pool, locks). A broken rule goes to one handler; by default it
// prints the rule and aborts, tests install one that fails the test.
#pragma once
#include <functional>
#include <string>
#include <wdm.h>

namespace ksim {

using ViolationHandler = std::function<void(const std::string& rule, const std::string& detail)>;

// Installs a handler and returns the previous one (an empty handler restores the default).
ViolationHandler SetViolationHandler(ViolationHandler handler);
void ReportViolation(const std::string& rule, const std::string& detail);

// The kernel's own checks: `caller` names the kernel routine that was called.
void RequireIrqlAtMost(KIRQL highest, const char* caller);
void RequireIrqlExactly(KIRQL level, const char* caller);

// Sets the calling thread's IRQL without the raise/lower checks (DPC context, spin locks).
void SetCurrentIrql(KIRQL irql);

}  // namespace ksim
