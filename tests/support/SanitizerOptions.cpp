// What every test runs with under the sanitizers: any report ends the test with a failure, and
// the leaks of system libraries the program cannot free are not reported. CTest's per-test
// environment cannot carry these, as the discovered tests split a list of variables into separate
// properties; the runtimes ask for these defaults themselves, and a variable set by hand still
// overrides them.

extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" MORVA_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
