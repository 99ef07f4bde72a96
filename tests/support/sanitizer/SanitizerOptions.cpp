// Run-time defaults of the sanitizers, read before main: the tree's leak suppressions (those
// of every program, or with the browser's for a program with Qt WebEngine) and full stacks
// for undefined behaviour. ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS in the
// environment override them.

extern "C" {

#ifdef ORDAVINE_SANITIZER_BROWSER
// Chromium inside Qt WebEngine deletes objects through a base of another size, which is not
// ours to mend; the check stays on in every program without the browser.
const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

const char* __lsan_default_options()
{
    return "suppressions=" ORDAVINE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char* __ubsan_default_options()
{
    return "print_stacktrace=1";
}

}
