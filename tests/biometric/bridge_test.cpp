/*
 * Drives the module's fingerprint functions against a stub library that records what reaches it.
 * The single test first walks through the cases in which initialising must fail, then lets a
 * suitable library be accepted, and after that checks the forwarded arguments and the mapping of
 * results. The stub's state is shared by reference: the test writes the version and result it
 * should answer with, and reads back the last call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "biometric/stub_biolib.h"
#include "support/built_module.h"

namespace quorlet::test {
namespace {

using Words = std::vector<CK_BIO_WORD>;

CK_BIO_WORD address(const void* pointer) {
    return reinterpret_cast<CK_BIO_WORD>(pointer);
}

// Expects a stub that answers 0 and reports the accepted version, since the first call here is the
// one that makes the module take the library.
void expectArgumentsArriveWhole(const BioFunctionList& bio, const StubBiolib& stub) {
    const auto expectCall = [&](CK_RV rv, const char* name, const Words& arguments) {
        EXPECT_EQ(rv, CKR_OK) << name;
        EXPECT_STREQ(stub.called, name);
        EXPECT_EQ(Words(stub.arguments, stub.arguments + stub.argumentCount), arguments) << name;
    };
    // The values of b and c use the whole width of a word (c is 0x55...55), so an argument cut to
    // 32 bits on a 64-bit platform would not compare equal.
    const CK_BIO_WORD a = address(&stub), b = UINTPTR_MAX - 1, c = UINTPTR_MAX / 3, d = 4;

    // The caller passes one argument and the library receives three: the module puts the addresses
    // of its own two function lists in front.
    expectCall(bio.C_BIO_Initialize(0xFE), "BIO_Initialize",
               {address(&builtModule().standard()), address(&builtModule().vendor()), 0xFE});
    expectCall(bio.C_BIO_ListScannersAdapters(a, b), "BIO_ListScannersAdapters", {a, b});
    expectCall(bio.C_BIO_ListScanners(a, b), "BIO_ListScanners", {a, b});
    expectCall(bio.C_BIO_SetDefaultScanner(a), "BIO_SetDefaultScanner", {a});
    expectCall(bio.C_BIO_GetFingerprintInfo(a, b, c, d), "BIO_GetFingerprintInfo", {a, b, c, d});
    expectCall(bio.C_BIO_SetFingerprintInit(a, b, c, d), "BIO_SetFingerprintInit", {a, b, c, d});
    expectCall(bio.C_BIO_SetFingerprintStatus(a, b, c), "BIO_SetFingerprintStatus", {a, b, c});
    expectCall(bio.C_BIO_SetFingerprintScan(a, b, c), "BIO_SetFingerprintScan", {a, b, c});
    expectCall(bio.C_BIO_SetFingerprintScanCancel(a), "BIO_SetFingerprintScanCancel", {a});
    expectCall(bio.C_BIO_SetFingerprintFinal(a, b), "BIO_SetFingerprintFinal", {a, b});
    expectCall(bio.C_BIO_UnblockFingerprint(a), "BIO_UnblockFingerprint", {a});
    expectCall(bio.C_BIO_Authenticate(a, b, c, d, 0x81), "BIO_Authenticate", {a, b, c, d, 0x81});
    expectCall(bio.C_BIO_AuthenticateCancel(a), "BIO_AuthenticateCancel", {a});
    expectCall(bio.C_BIO_Deauthenticate(a, 1), "BIO_Deauthenticate", {a, 1});
    // The pointer must be null and is not passed on. The library stays in place afterwards, as the
    // next check still calls it.
    expectCall(bio.C_BIO_Finalize(nullptr), "BIO_Finalize", {});
}

void expectResultsAreMapped(const BioFunctionList& bio, StubBiolib& stub) {
    // Codes from 0x80000000 up lie in the range that PKCS #11 leaves to vendors. Several results
    // share CKR_FUNCTION_FAILED.
    constexpr std::pair<std::uint32_t, CK_RV> kCases[] = {
        {1, 0x8000000D},
        {3, CKR_GENERAL_ERROR},
        {5, CKR_BUFFER_TOO_SMALL},
        {7, 0x80000012},
        {8, 0x80000011},
        {12, 0x80000010},
        {13, 0x80000016},
        {19, 0x8000001C},
        {20, CKR_FUNCTION_CANCELED},
        {24, CKR_PIN_INCORRECT},
        {29, 0x80000020},
        {30, CKR_FUNCTION_FAILED},
        {256, CKR_FUNCTION_FAILED},
        {258, 0x80000022},
        {260, CKR_FUNCTION_FAILED},
    };
    for (const auto& [result, rv] : kCases) {
        stub.result = result;
        // This function has a single argument and the stub returns the chosen result unchanged, so
        // only the mapping is under test.
        EXPECT_EQ(bio.C_BIO_UnblockFingerprint(0), rv) << result;
    }
}

// One test, because the module keeps the first library that suits it until the process ends. A library
// that the test has loaded by its path answers to its plain name, which is how the module finds the stubs.
TEST(BiometricBridge, RetriesUntilALibrarySuitsAndThenForwardsToIt) {
    const auto& bio = builtModule().bio();
    int reserved = 0;
    EXPECT_EQ(bio.C_BIO_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    // Nothing is loaded yet. If this succeeded, the module would already hold a library and the
    // steps below would prove nothing.
    ASSERT_EQ(bio.C_BIO_Initialize(CK_TRUE), CKR_LIBRARY_LOAD_FAILED);
    {
        // The block drops this library again before the complete one is loaded.
        const auto incomplete = loadLibrary(INCOMPLETE_BIOLIB);
        ASSERT_EQ(bio.C_BIO_Initialize(CK_TRUE), CKR_LIBRARY_LOAD_FAILED);
    }

    const auto complete = loadLibrary(COMPLETE_BIOLIB);
    auto& stub = *complete.findFunction<StubBiolib* (*)()>("stubState")();
    stub = {.version = 2};
    ASSERT_EQ(bio.C_BIO_Initialize(CK_TRUE), CKR_FUNCTION_NOT_SUPPORTED);
    // With the version still wrong, the error of the version query itself must win.
    stub = {.version = 2, .result = 4};
    ASSERT_EQ(bio.C_BIO_Initialize(CK_TRUE), CKR_ARGUMENTS_BAD);
    // The stub does not record the version query, so an empty name shows that no refused attempt
    // got as far as BIO_Initialize.
    EXPECT_STREQ(stub.called, "");

    // Back to version 1 and result 0, which the module accepts.
    stub = {};
    expectArgumentsArriveWhole(bio, stub);
    expectResultsAreMapped(bio, stub);
}

}  // namespace
}  // namespace quorlet::test
