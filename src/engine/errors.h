// The engine's two OpenSSL error libraries, XTENG and GOST. Inside the engine a failure is put in OpenSSL's
// error queue where it is found, and then travels as a `Failure` to the callback that OpenSSL called.
#pragma once

#include <openssl/err.h>
#include <quorlet/pkcs11.h>

#include <source_location>

#include "qv_crypt/qv_crypt.h"

namespace quorlet::engine {

// The XTENG library.
enum class Reason : int {
    AmbiguousP11Uri = 100,
    CryptInternal = 101,
    BufferTooSmall = 101,  // shares its code, and so its text
    CouldNotFindPrivateKey = 102,
    CouldNotFindPublicKey = 103,
    CouldNotFindSymbolInLibrary = 104,
    CouldNotFindToken = 105,
    CouldNotLoadLibrary = 106,
    CouldNotUnloadLibrary = 107,
    CryptBadAlg = 108,
    CryptHasBeenAlreadyInitialized = 109,
    CryptInvalidKey = 110,
    CryptInvalidLength = 111,
    CryptInvalidParamset = 112,
    CryptInvalidSignature = 113,
    CryptNotInitialized = 114,
    CryptNotPadded = 115,
    CryptOverlappedData = 116,
    CryptRngNotInitialized = 117,
    CryptUnknownError = 118,
    CryptUnsupportedAlg = 119,
    CryptUnsupportedMode = 120,
    EngineHasBeenAlreadyCreated = 121,
    EngineHasNotBeenInitialized = 122,
    EngineNotDefault = 123,
    ErrorParsingKeyTransportInfo = 124,
    FunctionNotPermitted = 125,
    InvalidCipherParamOid = 126,
    InvalidIvLength = 127,
    InvalidMacKeySize = 128,
    MacKeyNotSet = 129,
    MutexLockFailed = 130,
    MutexUnlockFailed = 132,
    UnknownControl = 133,  // has no text
    NoEcGroup = 134,
    NoPeerKey = 135,
    NoPkcs11LibraryLoaded = 136,
    NoPublicKey = 137,
    // 138 to 225 stand for the PKCS#11 return values: see qv_eng_ckr_to_reason.
    ReferencesRemained = 226,
    RngError = 227,
    SessionNotSet = 228,
    UnknownKeyType = 230,
    UnknownOid = 231,
    UnsupportedAttrType = 232,
    ValueHasBeenAlreadySet = 234,
    WrongContext = 235,
    WrongCtrl = 236,
    WrongDataFromToken = 237,
    WrongEngineId = 238,
    WrongKekLen = 239,
    WrongKey = 240,
    WrongKeyLen = 241,
    WrongMacLen = 242,
    WrongUkmLen = 244,
    WrongUri = 245,
    WrongDigestLen = 246,

    // OpenSSL's common reasons.
    EcLibrary = ERR_R_EC_LIB,
    Fatal = ERR_R_FATAL,
    Internal = ERR_R_INTERNAL_ERROR,
    InvalidArgument = ERR_R_PASSED_INVALID_ARGUMENT,
    NullParameter = ERR_R_PASSED_NULL_PARAMETER,
    OutOfMemory = ERR_R_MALLOC_FAILURE,
    Unsupported = ERR_R_UNSUPPORTED,
};

// The GOST library, which the key methods use.
enum class GostReason : int {
    BadKeyParametersFormat = 100,
    BadPkeyParametersFormat = 101,
    CannotPackEphemeralKey = 102,
    CtrlCallFailed = 103,
    ErrorComputingSharedKey = 104,
    ErrorParsingKeyTransportInfo = 105,
    ErrorPointMul = 106,
    IncompatibleAlgorithms = 107,
    IncompatiblePeerKey = 108,
    InvalidCipherParams = 109,
    InvalidCipherParamOid = 110,
    InvalidDigestType = 111,
    InvalidIvLength = 112,
    InvalidMacKeyLength = 113,
    InvalidParamset = 114,
    KeyIsNotInitialized = 115,
    KeyParametersMissing = 116,
    MacKeyNotSet = 117,
    NoParametersSet = 118,
    NoPeerKey = 119,
    NoPrivatePartOfNonEphemeralKeypair = 120,
    PublicKeyUndefined = 121,
    RngError = 122,
    SignatureMismatch = 123,
    SignaturePartsGreaterThanQ = 124,
    UkmNotSet = 125,
    UnsupportedCipherCtlCommand = 126,
    UnsupportedParameterSet = 127,
    InvalidMacKeySize = 128,
    InvalidMacSize = 129,
    InvalidMacParams = 130,

    // These have no text.
    UnknownKeyWrap = 132,
    BadOriginatorKey = 133,
    OriginatorKeyRefused = 134,
    UnsupportedRecipient = 135,
    NoKeyWrapContext = 136,
    NoOriginatorKey = 139,

    EcLibrary = ERR_R_EC_LIB,
    Internal = ERR_R_INTERNAL_ERROR,
    InvalidArgument = ERR_R_PASSED_INVALID_ARGUMENT,
    OutOfMemory = ERR_R_MALLOC_FAILURE,
};

Reason qv_eng_ckr_to_reason(CK_RV rv);
Reason qv_eng_crypt_code_to_reason(qv_crypt_result result);

// The texts of both libraries are known to OpenSSL while this object lives.
class ErrorStrings {
public:
    ErrorStrings();
    ErrorStrings(const ErrorStrings&) = delete;
    ErrorStrings& operator=(const ErrorStrings&) = delete;
    ~ErrorStrings();
};

// Whatever there is to say about it is in the error queue already.
struct Failure {};

using Location = std::source_location;

// Queue an error and return.
void report(Reason reason, Location where = Location::current()) noexcept;
void report(GostReason reason, Location where = Location::current()) noexcept;
// For a catch block: queues the reason of an exception other than `Failure`.
void reportCurrentException() noexcept;

template <typename AnyReason>
[[noreturn]] void fail(AnyReason reason, Location where = Location::current()) {
    report(reason, where);
    throw Failure{};
}

template <typename AnyReason>
void require(bool condition, AnyReason reason, Location where = Location::current()) {
    if (!condition) fail(reason, where);
}

// For a failure that has its reason from OpenSSL, or none.
inline void require(bool condition) {
    if (!condition) throw Failure{};
}

template <typename T, typename AnyReason = Reason>
T* nonNull(T* pointer, AnyReason reason = Reason::OutOfMemory, Location where = Location::current()) {
    require(pointer != nullptr, reason, where);
    return pointer;
}

void check(qv_crypt_result result, Location where = Location::current());
void checkRv(CK_RV rv, Location where = Location::current());

// Runs `body`, and adds `reason` to those of its failure.
template <typename AnyReason, typename Body>
auto failingAs(AnyReason reason, Body body, Location where = Location::current()) {
    try {
        return body();
    } catch (const Failure&) {
        fail(reason, where);
    }
}

}  // namespace quorlet::engine
