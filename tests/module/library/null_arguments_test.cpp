#include <set>
#include <tuple>

#include "support/module_test.h"

namespace quorlet::test {
namespace {

// Calls with null for every pointer, `first` for a leading handle or slot ID, and `number` for the rest.
template <typename... Arguments>
CK_RV callWithNulls(CK_RV (*function)(Arguments...), CK_ULONG first, CK_ULONG number) {
    const auto next = [&]<typename T>(std::type_identity<T>) {
        if constexpr (std::is_pointer_v<T>) {
            return T{};
        } else {
            return static_cast<T>(std::exchange(first, number));
        }
    };
    return std::apply(function, std::tuple<Arguments...>{next(std::type_identity<Arguments>{})...});
}

struct Function {
    std::string name;
    std::function<CK_RV(CK_ULONG first, CK_ULONG number)> call;
};

std::vector<Function> everyFunction(const Client& client) {
#define QUORLET_LISTED(list, name)                               \
    {#name, [&client](CK_ULONG first, CK_ULONG number) {         \
         return callWithNulls(client.list->name, first, number); \
     }},
#define QUORLET_STANDARD(name) QUORLET_LISTED(p11, name)
#define QUORLET_VENDOR(name) QUORLET_LISTED(vendor, name)
    return {
#include "../../../src/entry/exports.inc"
    };
}

using NullArguments = ModuleTest;

TEST_F(NullArguments, NothingWorksBeforeInitialisation) {
    const std::set<std::string> stateless = {"C_GetFunctionList", "C_EX_GetFunctionListExtended",
                                             "C_EX_FreeBuffer"};
    for (const auto& [name, call] : everyFunction(*this)) {
        if (name == "C_Initialize") continue;
        const CK_RV rv = call(0, 8);
        if (rv == CKR_FUNCTION_NOT_SUPPORTED) continue;
        EXPECT_EQ(rv, stateless.contains(name) ? CKR_ARGUMENTS_BAD : CKR_CRYPTOKI_NOT_INITIALIZED) << name;
    }
}

TEST_F(NullArguments, AreRefusedWithASessionOrASlot) {
    const std::set<std::string> withoutPointers = {"C_Finalize", "C_CloseSession", "C_CloseAllSessions",
                                                   "C_Logout", "C_EX_UnblockUserPIN"};
    initialize();
    for (const auto& [name, call] : everyFunction(*this)) {
        if (withoutPointers.contains(name)) continue;
        EXPECT_NE(call(slot, 8), CKR_OK) << name;
        openSession();
        login();
        EXPECT_NE(call(session, 8), CKR_OK) << name;
        ASSERT_OK(p11->C_CloseAllSessions(slot));
    }
}

}  // namespace
}  // namespace quorlet::test
