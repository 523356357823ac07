// A search, with the card pulled at each of its commands in turn.
#pragma once

#include "support/module_test.h"

namespace quorlet::test {

// A pull after the objects are found leaves the result whole. The call that ends the search may then find
// its session closed or not, so its code does not count.
inline void expectAllFoundOrCardRemoved(ModuleTest& test, const Attributes& search, std::size_t count) {
    std::vector<CK_OBJECT_HANDLE> found;
    const auto prepare = [&] { found.clear(); };
    const auto call = [&] { return test.tryFind(search, &found); };
    const auto check = [&](CK_RV rv) {
        EXPECT_TRUE(rv == CKR_DEVICE_REMOVED || found.size() == count) << rv;
    };
    test.forEachCommand(Fault::pull(), {prepare, call, check});
}

}  // namespace quorlet::test
