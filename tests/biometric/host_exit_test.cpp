#include <gtest/gtest.h>

#include <cstdlib>

#include "support/built_module.h"

namespace quorlet::test {
namespace {

[[noreturn]] void runHost() {
    static const BioFunctionList& bio = builtModule().bio();
    // Registered before the library is loaded, so it runs after whatever the loading registers.
    std::atexit([] { std::_Exit(bio.C_BIO_Finalize(nullptr) == CKR_OK ? EXIT_SUCCESS : EXIT_FAILURE); });
    {
        // From the end of this block only the module holds the library.
        const auto stub = loadLibrary(COMPLETE_BIOLIB);
        if (bio.C_BIO_Initialize(CK_TRUE) != CKR_OK) std::abort();
    }
    std::exit(EXIT_FAILURE);
}

TEST(BiometricHost, MayFinaliseFromItsExitHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runHost(), testing::ExitedWithCode(EXIT_SUCCESS), "^$");
}

}  // namespace
}  // namespace quorlet::test
