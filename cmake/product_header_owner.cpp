// The library that owns the product libraries' precompiled header; it has
// no code of its own.
