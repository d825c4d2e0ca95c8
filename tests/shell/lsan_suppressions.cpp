// The desktop libraries keep caches for the life of the process (font
// configuration, JavaScriptCore's global strings): not ours to free. Built
// into the binary so that every way of running it sees them, not only ctest.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so.1\n"
         "leak:libjavascriptcoregtk-4.1.so.0\n";
}
