// SDL keeps the hints it is given until SDL_Quit, which a process that may
// open the input layer again never calls: not a leak that grows. Built into
// the binary so that every way of running it sees them, not only ctest.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so.0\n"; }
