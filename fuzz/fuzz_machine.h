// What every fuzz target shares: one simulated machine for the process, with
// a state folder of its own that is removed when the fuzzer exits. The
// verifier's default handler aborts, so a broken kernel rule is a finding.
#pragma once

namespace kfuzz {

// Sets up the machine once; safe to call on every input.
void UseFuzzMachine();

}  // namespace kfuzz
