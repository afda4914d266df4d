// IRQL bookkeeping and the verifier's violation handler.
#include <ksim/verifier.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ksim {
namespace {

thread_local KIRQL t_irql = PASSIVE_LEVEL;

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
ViolationHandler& Handler() {
  static ViolationHandler h;
  return h;
}

const char* IrqlName(KIRQL irql) {
  switch (irql) {
    case PASSIVE_LEVEL: return "PASSIVE_LEVEL";
    case APC_LEVEL: return "APC_LEVEL";
    case DISPATCH_LEVEL: return "DISPATCH_LEVEL";
    default: return "above DISPATCH_LEVEL";
  }
}

}  // namespace

ViolationHandler SetViolationHandler(ViolationHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  ViolationHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

void ReportViolation(const std::string& rule, const std::string& detail) {
  ViolationHandler handler;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) {
    handler(rule, detail);
    return;
  }
  std::fprintf(stderr, "DRIVER VERIFIER: %s: %s\n", rule.c_str(), detail.c_str());
  std::abort();
}

void RequireIrqlAtMost(KIRQL highest, const char* caller) {
  if (t_irql > highest) {
    ReportViolation("IRQL_NOT_LESS_OR_EQUAL", std::string(caller) + " called at " + IrqlName(t_irql) +
                                                  ", allowed up to " + IrqlName(highest));
  }
}

void RequireIrqlExactly(KIRQL level, const char* caller) {
  if (t_irql != level) {
    ReportViolation("IRQL_NOT_LESS_OR_EQUAL",
                    std::string(caller) + " called at " + IrqlName(t_irql) + ", must be " + IrqlName(level));
  }
}

void SetCurrentIrql(KIRQL irql) { t_irql = irql; }

}  // namespace ksim

KIRQL KeGetCurrentIrql() { return ksim::t_irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  KIRQL current = ksim::t_irql;
  if (newIrql < current) {
    ksim::ReportViolation("IRQL_NOT_GREATER_OR_EQUAL", "KeRaiseIrql to a lower IRQL");
  }
  *oldIrql = current;
  ksim::t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > ksim::t_irql) {
    ksim::ReportViolation("IRQL_NOT_LESS_OR_EQUAL", "KeLowerIrql to a higher IRQL");
  }
  ksim::t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}
