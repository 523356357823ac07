// What a test tells the stub fingerprint library, and what the stub saw of the last call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlet::test {

struct StubBiolib {
    std::uint32_t version = 1;
    std::uint32_t result = 0;

    const char* called = "";
    std::uintptr_t arguments[5] = {};
    std::size_t argumentCount = 0;
};

}  // namespace quorlet::test
