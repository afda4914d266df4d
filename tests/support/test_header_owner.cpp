// The program that owns the test programs' precompiled header; it has no
// cases of its own.
