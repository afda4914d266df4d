// kestrel-dts-tables: writes driver/effects/dts/dts_standard_tables.cpp from
// the coherent-acoustics core tables in a folder of text files.
//
//   kestrel-dts-tables <table folder> [<output file>]   (standard output without one)
#include <cstdio>

#include "tools/common/generated_source.h"
#include "tools/dts-tables/dts_table_source.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s <table folder> [<output file>]\n", argv[0]);
    return 2;
  }
  std::string error;
  const std::string source = dtstables::GenerateTablesSource(argv[1], &error);
  if (source.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  argv[1] = argv[0];
  return kestrel::tools::WriteGeneratedSource(argc - 1, argv + 1, source);
}
