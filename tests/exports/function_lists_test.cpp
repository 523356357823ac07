/*
 * Checks the function lists of the built module as raw memory: the pointer at each tested position
 * must equal the address that the library exports under the expected name. entryAt() finds a
 * pointer by position, exported() finds one by name, and the tests compare the two, so a moved or
 * swapped entry fails. None of the tests calls C_Initialize; the functions they do call must
 * answer with a fixed error code without it.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "support/built_module.h"

namespace quorlet::test {
namespace {

void* exported(const std::string& name) {
    return builtModule().library().findSymbol(name.c_str());
}

// Reads a list as an application without our headers would: a version, then pointers.
template <typename List>
void* entryAt(const List& list, std::size_t position) {
    // The offset comes from the standard list and serves the other lists too, so those must also
    // open with a version followed by pointers. With the first pointer at offset 8 and pointers of
    // 8 bytes, position 4 is read at 8 + 4 * 8 = 40.
    constexpr std::size_t kFirstEntry = offsetof(CK_FUNCTION_LIST, C_Initialize);
    void* entry = nullptr;
    // Copying the bytes needs neither an aligned address nor a member of the matching function
    // type.
    std::memcpy(&entry, reinterpret_cast<const char*>(&list) + kFirstEntry + position * sizeof entry,
                sizeof entry);
    return entry;
}

TEST(FunctionLists, AreVersion240AndNeedNoInitialisation) {
    const auto& module = builtModule();
    for (const auto version : {module.standard().version, module.vendor().version, module.bio().version}) {
        EXPECT_EQ(version.major, 2);
        EXPECT_EQ(version.minor, 40);
    }
    EXPECT_EQ(module.standard().C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(module.vendor().C_EX_GetFunctionListExtended(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(module.bio().C_BIO_GetFunctionListBio(nullptr), CKR_ARGUMENTS_BAD);

    EXPECT_EQ(entryAt(module.standard(), 0), exported("C_Initialize"));
    // Position 67 is the last of the 68 functions in a 2.40 list, so an entry missing or added
    // before it would shift it.
    EXPECT_EQ(entryAt(module.standard(), 67), exported("C_WaitForSlotEvent"));
    EXPECT_EQ(entryAt(module.bio(), 0), exported("C_BIO_GetFunctionListBio"));
    EXPECT_EQ(entryAt(module.bio(), 15), exported("C_BIO_Deauthenticate"));
}

TEST(FunctionLists, VendorFunctionsKeepTheirPositionsAndGapsAreNotSupported) {
    const std::map<std::size_t, std::string> kPositions{
        {0, "GetFunctionListExtended"},
        {1, "InitToken"},
        {2, "GetTokenInfoExtended"},
        {3, "UnblockUserPIN"},
        {4, "SetTokenName"},
        {7, "GetCertificateInfoText"},
        {8, "PKCS7Sign"},
        {9, "CreateCSR"},
        {10, "FreeBuffer"},
        {11, "GetTokenName"},
        {12, "SetLocalPIN"},
        {15, "GetVolumesInfo"},
        {16, "GetDriveSize"},
        {17, "ChangeVolumeAttributes"},
        {18, "FormatDrive"},
        {19, "TokenManage"},
        {21, "GetJournal"},
        {24, "SlotManage"},
        {27, "PKCS7VerifyInit"},
        {28, "PKCS7Verify"},
        {29, "PKCS7VerifyUpdate"},
        {30, "PKCS7VerifyFinal"},
        {31, "Authenticate"},
        {32, "Deauthenticate"},
        {33, "UnblockAuthenticator"},
    };
    // Position 4 must be C_EX_SetTokenName, while 5 is absent from the map and must be C_EX_Stub.
    // The list must hold at least 99 pointers, as entryAt() checks no bound.
    for (std::size_t position = 0; position < 99; ++position) {
        const auto name = kPositions.contains(position) ? kPositions.at(position) : "Stub";
        EXPECT_EQ(entryAt(builtModule().vendor(), position), exported("C_EX_" + name)) << position;
    }
}

TEST(FunctionLists, UnsupportedFunctionsSaySoBeforeInitialisation) {
    for (const char* name :
         {"C_GetOperationState",   "C_SetOperationState",   "C_CopyObject",          "C_GetObjectSize",
          "C_DigestKey",           "C_SignRecoverInit",     "C_SignRecover",         "C_VerifyRecoverInit",
          "C_VerifyRecover",       "C_DigestEncryptUpdate", "C_DecryptDigestUpdate", "C_SignEncryptUpdate",
          "C_DecryptVerifyUpdate", "C_GetFunctionStatus",   "C_CancelFunction",      "C_EX_SignInvisibleInit",
          "C_EX_SignInvisible",    "C_EX_WrapKey",          "C_EX_UnwrapKey",        "C_EX_Stub"}) {
        // The caller clears the stack, so one type serves for functions of up to five arguments.
        const auto function =
            builtModule().library().findFunction<CK_RV (*)(void*, void*, void*, void*, void*)>(name);
        // Stops here on a missing export, since the next line would call through null.
        ASSERT_NE(function, nullptr) << name;
        EXPECT_EQ(function(nullptr, nullptr, nullptr, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED) << name;
    }
}

}  // namespace
}  // namespace quorlet::test
