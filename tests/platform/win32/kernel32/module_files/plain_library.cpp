// A shared library that is no module: it has no module table.
extern "C" int PlainLibraryValue() { return 3; }
