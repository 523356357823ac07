// A fingerprint library that only records its calls.
#include "stub_biolib.h"

namespace {

using Result = std::uint32_t;
using Word = std::uintptr_t;
using Byte = std::uint32_t;

// One instance for the whole library. Tests reach it through stubState() to set the answers and to
// read the last call.
quorlet::test::StubBiolib state;

// Keeps the pointer to the name, not a copy, which works because __func__ has static storage. The
// array has five places, as many as the longest function here, BIO_Authenticate, needs.
template <typename... Arguments>
Result record(const char* name, Arguments... arguments) {
    state.called = name;
    // Only the count is reset. Places beyond it keep values of earlier calls, so readers must stop
    // at the count.
    state.argumentCount = 0;
    ((state.arguments[state.argumentCount++] = arguments), ...);
    return state.result;
}

}  // namespace

extern "C" {

quorlet::test::StubBiolib* stubState() {
    return &state;
}

// Not recorded, so that a version check leaves the last call visible. It returns the set result
// and can thus be made to fail.
Result BIO_GetVersion(std::uint32_t* version) {
    version[0] = state.version;
    version[1] = version[2] = 7;
    return state.result;
}

// clang-format off
Result BIO_Initialize(Word a, Word b, Byte e) { return record(__func__, a, b, e); }
Result BIO_Finalize() { return record(__func__); }
Result BIO_ListScannersAdapters(Word a, Word b) { return record(__func__, a, b); }
Result BIO_ListScanners(Word a, Word b) { return record(__func__, a, b); }
Result BIO_SetDefaultScanner(Word a) { return record(__func__, a); }
Result BIO_GetFingerprintInfo(Word a, Word b, Word c, Word d) { return record(__func__, a, b, c, d); }
Result BIO_SetFingerprintInit(Word a, Word b, Word c, Word d) { return record(__func__, a, b, c, d); }
Result BIO_SetFingerprintStatus(Word a, Word b, Word c) { return record(__func__, a, b, c); }
Result BIO_SetFingerprintScan(Word a, Word b, Word c) { return record(__func__, a, b, c); }
Result BIO_SetFingerprintScanCancel(Word a) { return record(__func__, a); }
Result BIO_SetFingerprintFinal(Word a, Word b) { return record(__func__, a, b); }
Result BIO_UnblockFingerprint(Word a) { return record(__func__, a); }
Result BIO_Authenticate(Word a, Word b, Word c, Word d, Byte e) { return record(__func__, a, b, c, d, e); }
Result BIO_AuthenticateCancel(Word a) { return record(__func__, a); }
#ifdef COMPLETE
// The one function that depends on the macro: a library built without it has all the other entry
// points but lacks this one.
Result BIO_Deauthenticate(Word a, Byte e) { return record(__func__, a, e); }
#endif
// clang-format on

}  // extern "C"
