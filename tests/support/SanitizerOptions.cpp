// What every test runs with under the sanitizers: any report ends the test with a failure, and
// the leaks of system libraries the program cannot free are not reported. CTest's per-test
// environment cannot carry these, as the discovered tests split a list of variables into separate
// properties; the runtimes ask for these defaults themselves, and a variable set by hand still
// overrides them.

// MORVA_LEAK_CHECK=0 builds the same defaults without the leak check at the end, for a suite that
// runs windows on a real X server (see morva_add_test's WITHOUT_LEAK_CHECK).
#if !defined(MORVA_LEAK_CHECK) || MORVA_LEAK_CHECK
#define MORVA_DETECT_LEAKS "detect_leaks=1"
#else
#define MORVA_DETECT_LEAKS "detect_leaks=0"
#endif

// The runtime's watch on __tls_get_addr takes a block of thread-local storage of a loaded library
// (a plug-in's, a Qt plug-in's) that happens to start 16 bytes into a page for a block of a glibc
// older than 2.25, and reads its place from the two words before it: the leak check at the end then
// walks wherever those point and dies ("Tracer caught signal 11"), a test that passed failing by
// chance. Without the watch those blocks are heap blocks like any other, found through the thread's
// own table of them, so the check still sees everything they hold.
extern "C" const char* __asan_default_options()
{
    return MORVA_DETECT_LEAKS ":abort_on_error=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" MORVA_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
