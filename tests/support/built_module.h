// The module as it was built, loaded the way an application loads it.
#pragma once

#include <quorlet/pkcs11_bio.h>
#include <quorlet/pkcs11_vendor.h>

#include "platform/shared_library.h"

namespace quorlet::test {

class BuiltModule {
public:
    // Throws std::runtime_error if the module does not load.
    explicit BuiltModule(const char* file = path());

    static const char* path();

    const CK_FUNCTION_LIST& standard() const { return *standard_; }
    const CK_FUNCTION_LIST_EXTENDED& vendor() const { return *vendor_; }
    const BioFunctionList& bio() const { return *bio_; }
    const platform::SharedLibrary& library() const { return library_; }

private:
    platform::SharedLibrary library_;
    CK_FUNCTION_LIST* standard_;
    CK_FUNCTION_LIST_EXTENDED* vendor_;
    BioFunctionList* bio_;
};

// One instance for the whole test program, loaded on first use.
const BuiltModule& builtModule();

// Throws std::runtime_error if the file does not load.
platform::SharedLibrary loadLibrary(const char* path);

}  // namespace quorlet::test
