/*
 * Calls the functions listed in exports.inc with chosen pointer arguments null and checks what
 * they return. Macros turn that list into a table of names and lambdas, and each lambda goes
 * through callWithNulls, which makes up the arguments from the function's own parameter types. The
 * tests walk the table before initialisation, with a slot ID or a session handle in front, and on
 * two token models whose refusals they compare.
 */
#include <set>
#include <tuple>

#include "support/module_test.h"

namespace quorlet::test {
namespace {

// Bit n stands for a function's n-th pointer.
using PointerSet = unsigned;
constexpr PointerSet kAllPointers = ~0U;
// A function with more pointers than this would index past the end of `zeros`, so the number has
// to keep up with the longest signature in the list.
constexpr int kMostPointers = 8;

// Calls with `first` for a leading handle or slot ID and 8 for every other number. The pointers that are not
// in `nulls` lead to zeros, so the pointers inside a structure are null too.
template <typename... Arguments>
CK_RV callWithNulls(CK_RV (*function)(Arguments...), CK_ULONG first, PointerSet nulls) {
    CK_ULONG zeros[kMostPointers][256] = {};
    int pointers = 0;
    const auto next = [&]<typename T>(std::type_identity<T>) {
        if constexpr (std::is_pointer_v<T>) {
            const int n = pointers++;
            // With `nulls` at 2, pointer 0 gives 2 >> 0 & 1 = 0 and gets its buffer, while pointer
            // 1 gives 1 and becomes null.
            return (nulls >> n & 1) != 0 ? T{} : reinterpret_cast<T>(zeros[n]);
        } else {
            // The first number takes `first` even if a pointer stands before it.
            return static_cast<T>(std::exchange(first, 8));
        }
    };
    // The braces matter: they evaluate the calls of `next` from left to right, so its two counters
    // follow the parameter order.
    return std::apply(function, std::tuple<Arguments...>{next(std::type_identity<Arguments>{})...});
}

struct Function {
    std::string name;
    std::function<CK_RV(CK_ULONG first, PointerSet nulls)> call;
};

// The lambdas hold a reference to the client and read its function list at each call, so the
// client must outlive the table.
std::vector<Function> everyFunction(const Client& client) {
#define QUORLET_LISTED(list, name)                              \
    {#name, [&client](CK_ULONG first, PointerSet nulls) {       \
         return callWithNulls(client.list->name, first, nulls); \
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
        // A null argument is valid for C_Initialize, so the call would end the state under test.
        if (name == "C_Initialize") continue;
        const CK_RV rv = call(0, kAllPointers);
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
        EXPECT_NE(call(slot, kAllPointers), CKR_OK) << name;
        openSession();
        login();
        // The table does not say whether a function takes a slot or a session, so both are tried.
        EXPECT_NE(call(session, kAllPointers), CKR_OK) << name;
        ASSERT_OK(p11->C_CloseAllSessions(slot));
    }
}

// With all pointers null, the check of the first hides whether the others have one.
TEST_F(NullArguments, CrashNothingOneAtATime) {
    // C_Finalize accepts null and would end the module, C_WaitForSlotEvent may block because a
    // slot ID or handle lands in its flags, and C_EX_FreeBuffer would be handed an array on the
    // stack.
    const std::set<std::string> unsuited = {"C_Finalize", "C_WaitForSlotEvent", "C_EX_FreeBuffer"};
    for (const auto& [name, call] : everyFunction(*this)) {
        if (unsuited.contains(name)) continue;
        SCOPED_TRACE(name);
        useToken("vel");
        initialize();
        // Results are ignored, since a null pointer can be legitimate: surviving the call is the
        // test. Past the function's last pointer, nothing is null.
        for (int n = 0; n < kMostPointers; ++n) call(slot, 1U << n);
        for (int n = 0; n < kMostPointers; ++n) {
            openSession();
            login();
            call(session, 1U << n);
            ASSERT_OK(p11->C_CloseAllSessions(slot));
        }
    }
}

// The functions that refuse to be called at all in a session with a token of that model.
std::set<std::string> unsupportedOn(ModuleTest& test, std::string_view model) {
    test.useToken(model);
    test.initialize();
    std::set<std::string> names;
    for (const auto& [name, call] : everyFunction(test)) {
        if (name == "C_Finalize") continue;
        // A new session each time, because the function called before may have closed the last
        // one.
        if (call(test.openSession(), kAllPointers) == CKR_FUNCTION_NOT_SUPPORTED) names.insert(name);
        EXPECT_OK(test.p11->C_CloseAllSessions(test.slot));
    }
    return names;
}

TEST_F(NullArguments, ALightTokenRefusesAllCryptographyBeforeLookingAtThem) {
    std::set<std::string> expected = unsupportedOn(*this, "vel");
    for (const std::string family :
         {"C_Sign", "C_Verify", "C_Encrypt", "C_Decrypt", "C_Digest", "C_EX_PKCS7Verify"}) {
        // The empty step stands for the one-part function, so "C_Sign" yields C_SignInit, C_Sign,
        // C_SignUpdate and C_SignFinal.
        for (const char* step : {"Init", "", "Update", "Final"}) expected.insert(family + step);
    }
    expected.insert({"C_GenerateKey", "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey",
                     "C_EX_PKCS7Sign", "C_EX_CreateCSR", "C_EX_TokenManage", "C_EX_Deauthenticate"});
    EXPECT_THAT(unsupportedOn(*this, "mora"), testing::ContainerEq(expected));
}

}  // namespace
}  // namespace quorlet::test
