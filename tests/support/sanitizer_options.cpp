// The sanitizers guess where a loaded library's thread-local block ends. About one run in a few hundred
// they guess wrong, and the leak check at exit crashes; so they are told not to track those blocks.
//
// The runtimes call these before they have set themselves up, so they must not be instrumented, and
// neither may call an instrumented function. Clang knows no_sanitize in this spelling only.

namespace {
constexpr const char* kOptions = "intercept_tls_get_addr=0";
}

extern "C" {

__attribute__((visibility("default"), no_sanitize("address", "thread", "undefined"))) const char*
__asan_default_options() {
    return kOptions;
}

__attribute__((visibility("default"), no_sanitize("address", "thread", "undefined"))) const char*
__tsan_default_options() {
    return kOptions;
}
}
