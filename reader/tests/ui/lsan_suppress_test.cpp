// fontconfig keeps its caches until the process ends; the leak checker must
// not count them against the window tests.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus-1\n";
}
