// Feeds the registry's text loader (the file the simulated machine keeps its
// settings in between runs) arbitrary text. Whatever it accepts must save
// and load back to the same text, and what it saved, cut short anywhere,
// must be refused without touching the store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <ksim/registry.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!ksim::RegistryFromText(text, &error)) return 0;
  const std::string saved = ksim::RegistryToText();
  if (!ksim::RegistryFromText(saved, &error)) std::abort();  // what it wrote it cannot read
  if (ksim::RegistryToText() != saved) std::abort();         // not the same store after a round trip
  if (ksim::RegistryFromText(saved.substr(0, size % saved.size()), &error)) std::abort();  // half a hive
  if (ksim::RegistryToText() != saved) std::abort();  // a refused load changed the store
  return 0;
}
