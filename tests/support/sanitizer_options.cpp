// The sanitizers guess where a loaded library's thread-local block ends. About one run in a few hundred
// they guess wrong, and the leak check at exit crashes; so they are told not to track those blocks.

extern "C" {

[[gnu::visibility("default")]] const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

[[gnu::visibility("default")]] const char* __tsan_default_options() {
    return __asan_default_options();
}
}
