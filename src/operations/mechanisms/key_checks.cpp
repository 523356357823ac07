/*
 * Decides whether a key, a mechanism and its parameter fit together for one use.
 * checkMechanismForKey compares the mechanism's row in the static table and the usage's row in
 * kUsages with the key's attributes. The signature and cipher paths both begin with it, then look
 * at the parameter, the key's own parameters and its list of allowed mechanisms. Signature checks
 * throw each refusal, while cipher checks return the later ones as codes. Nothing is remembered
 * between calls.
 */
#include "operations/mechanisms/key_checks.h"

#include <algorithm>

#include "algorithms/hash_paramsets.h"
#include "core/byte_reader.h"
#include "objects/key_types.h"
#include "objects/templates/change_rules.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/digests.h"
#include "slots/info/mechanisms.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

constexpr size_t kGost28147IvLength = 8;
constexpr size_t kCrispParameterLength = 5;
constexpr size_t kKeyImportParameterLengths[] = {4, 8};
constexpr size_t kPssOverhead = 2;  // the separator before the salt, and the trailer

// One row for each key attribute that permits a use, with the codes to report. The same fault has
// different codes for different uses: a key of the wrong type is CKR_KEY_TYPE_INCONSISTENT when
// signing but CKR_WRAPPING_KEY_TYPE_INCONSISTENT when wrapping.
struct Usage {
    CK_ATTRIBUTE_TYPE attribute;
    CK_OBJECT_CLASS pairHalf;  // the class that serves it if the key is not a secret key
    CK_RV mismatch;
    // Reported when the object has no CKA_KEY_TYPE at all.
    CK_RV notAKey;
};

// Wrapping and unwrapping name CKO_SECRET_KEY as the pair half, so neither half of a key pair can
// pass for them.
constexpr Usage kUsages[] = {
    {CKA_SIGN, CKO_PRIVATE_KEY, CKR_KEY_TYPE_INCONSISTENT, CKR_FUNCTION_FAILED},
    {CKA_VERIFY, CKO_PUBLIC_KEY, CKR_KEY_TYPE_INCONSISTENT, CKR_FUNCTION_FAILED},
    {CKA_ENCRYPT, CKO_PUBLIC_KEY, CKR_KEY_TYPE_INCONSISTENT, CKR_FUNCTION_FAILED},
    {CKA_DECRYPT, CKO_PRIVATE_KEY, CKR_KEY_TYPE_INCONSISTENT, CKR_FUNCTION_FAILED},
    {CKA_DERIVE, CKO_PRIVATE_KEY, CKR_KEY_TYPE_INCONSISTENT, CKR_FUNCTION_FAILED},
    {CKA_WRAP, CKO_SECRET_KEY, CKR_WRAPPING_KEY_TYPE_INCONSISTENT, CKR_TEMPLATE_INCOMPLETE},
    {CKA_UNWRAP, CKO_SECRET_KEY, CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, CKR_TEMPLATE_INCOMPLETE},
};

const Usage& usageOf(CK_ATTRIBUTE_TYPE attribute) {
    const auto found = std::ranges::find(kUsages, attribute, &Usage::attribute);
    require(found != std::end(kUsages), CKR_KEY_TYPE_INCONSISTENT);
    return *found;
}

// Such a key is excused twice: from having CKA_SIGN set, and from listing the mechanism in
// CKA_ALLOWED_MECHANISMS. Its type and class are still checked.
bool macsAKeyWrap(const KeyView& key, SignPurpose purpose) {
    return purpose == SignPurpose::KeyWrap && isTwinKeyType(key.keyType());
}

bool isValidOaep(const Pkcs11Mechanism& mechanism) {
    // The size has to match before the bytes are read as the structure.
    if (mechanism.parameter.size() != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) return false;
    const auto oaep = mechanism.parameterAs<CK_RSA_PKCS_OAEP_PARAMS>();
    // A label is not supported: the source data must be a null pointer with length 0.
    return isShaDigest(oaep.hashAlg) && digestOfMgf(oaep.mgf) && oaep.source <= CKZ_DATA_SPECIFIED &&
           oaep.pSourceData == nullptr && oaep.ulSourceDataLen == 0;
}

bool isValidPss(const Pkcs11Mechanism& mechanism, const Mechanism& row, const KeyView& key) {
    if (mechanism.parameter.size() != sizeof(CK_RSA_PKCS_PSS_PARAMS)) return false;
    const auto pss = mechanism.parameterAs<CK_RSA_PKCS_PSS_PARAMS>();
    const CK_MECHANISM_TYPE digest = pss.hashAlg;
    // The row of CKM_RSA_PKCS_PSS names no digest, so value_or compares the caller's digest with
    // itself and any SHA digest passes. CKM_SHA256_RSA_PKCS_PSS names one, and the parameter must
    // repeat it.
    if (!isShaDigest(digest) || !digestOfMgf(pss.mgf) || digest != row.digest.value_or(digest)) return false;

    const size_t modulusLength = key.required<CKA_MODULUS>().size();
    const size_t withoutSalt = digestLengthForMechanism(digest) + kPssOverhead;
    // The first comparison keeps the unsigned subtraction from wrapping. A 2048-bit modulus has
    // 256 bytes; SHA-256 takes 32 + 2 = 34 of them, which leaves at most 222 for the salt. With
    // SHA-512 and a 64-byte modulus, 66 > 64 already refuses.
    return withoutSalt <= modulusLength && pss.sLen <= modulusLength - withoutSalt;
}

bool isValidCrisp(ByteView parameter, const DeviceFeatures& features) {
    if (parameter.size() != kCrispParameterLength) return false;
    ByteReader in{parameter};
    // Four bytes of context and one byte of code make up the five. The context must not be
    // CK_INVALID_HANDLE, and the code must be one that the token lists.
    const uint32_t context = in.u32le();
    return context != CK_INVALID_HANDLE && std::ranges::count(features.codeList(), in.u8()) != 0;
}

// Requires a row with a digest, as the optional is dereferenced unchecked. The table keeps to this
// by giving OptionalDigestOid only to rows that name one.
ByteView digestOid(const Mechanism& row) {
    return hashParamsetOid(hashParamsetFromMechanism(*row.digest));
}

bool checkKeyMatchesMechanism(CK_MECHANISM_TYPE type, const KeyView& key) {
    const Mechanism& row = mechanismOf(type);
    // A mechanism that hashes must use the digest the key was made for. Plain GOST signatures name
    // no digest and skip this comparison.
    if (row.scheme == Scheme::GostSignature && row.digest) {
        return equalBytes(key.attributes().bytesOf(CKA_GOSTR3411_PARAMS), digestOid(row));
    }
    // Only these two digests do not fit the smallest modulus.
    if (type == CKM_SHA384_RSA_PKCS || type == CKM_SHA512_RSA_PKCS) {
        const CK_MECHANISM_INFO info = getMechanismInfo(key.slot().features(), type);
        const size_t modulusLength = key.attributes().bytesOf(CKA_MODULUS).size();
        // The limits are in bits and the modulus is in bytes: a minimum of 1024 would ask for 128
        // bytes.
        return modulusLength >= info.ulMinKeySize / 8 && modulusLength <= info.ulMaxKeySize / 8;
    }
    return true;
}

void checkKeyForSignature(CK_ATTRIBUTE_TYPE usage, const Pkcs11Mechanism& mechanism, const KeyView& key,
                          SignPurpose purpose) {
    // Has to come first: the later steps rely on a known mechanism and a key type that suits it,
    // for instance when they read the modulus.
    checkMechanismForKey(usage, mechanism.type, key, purpose);
    require(checkMechanismParameters(mechanism, &key), CKR_MECHANISM_PARAM_INVALID);
    require(checkKeyMatchesMechanism(mechanism.type, key), CKR_KEY_TYPE_INCONSISTENT);
    require(macsAKeyWrap(key, purpose) || isMechanismAllowedForKey(key, mechanism.type),
            CKR_MECHANISM_INVALID);
}

CK_RV checkKeyForCipher(CK_ATTRIBUTE_TYPE usage, const CK_MECHANISM& mechanism, const KeyView& key,
                        CK_RV unknownParamset) {
    checkMechanismForKey(usage, mechanism.mechanism, key);
    if (!checkMechanismParameters(Pkcs11Mechanism{mechanism}, &key)) return CKR_MECHANISM_PARAM_INVALID;
    // The caller picks this code, because encryption and wrapping report a bad parameter set as an
    // attribute value, decryption and unwrapping as a mechanism parameter.
    if (!checkGostParamOids(key.attributes())) return unknownParamset;
    return isMechanismAllowedForKey(key, mechanism.mechanism) ? CKR_OK : CKR_MECHANISM_INVALID;
}

}  // namespace

void checkMechanismFlag(const Slot& slot, CK_MECHANISM_TYPE type, CK_FLAGS flags) {
    require((getMechanismInfo(slot.features(), type).flags & flags) != 0, CKR_MECHANISM_INVALID);
}

void checkMechanismForKey(CK_ATTRIBUTE_TYPE usage, CK_MECHANISM_TYPE type, const KeyView& key,
                          SignPurpose purpose) {
    const Usage& use = usageOf(usage);
    const FullTemplate& attributes = key.attributes();
    require(attributes.Has(CKA_KEY_TYPE), use.notAKey);
    const CK_KEY_TYPE keyType = key.keyType();
    const CK_OBJECT_CLASS keyClass = attributes.ObjectClass();
    // A derivation judges the mechanism before the class.
    require(usage == CKA_DERIVE || keyClass == CKO_SECRET_KEY || keyClass == use.pairHalf, use.mismatch);

    const Mechanism& row = mechanismOf(type);
    require(row.serves(usage), CKR_MECHANISM_INVALID);
    require(row.takes(keyType, usage, key.isOnToken()), use.mismatch);
    // Catches what the earlier class check lets through. An object of class CKO_PRIVATE_KEY with
    // type CKK_AES passes that check for CKA_SIGN, but AES is no pair type, so the class must be
    // CKO_SECRET_KEY. For a derivation this is the only test of the class.
    require(keyClass == (isKeyPairType(keyType) ? use.pairHalf : CKO_SECRET_KEY), use.mismatch);
    require(type != CKM_VENDOR_GOST_KEG || isStreebogOid(attributes.bytesOf(CKA_GOSTR3411_PARAMS)),
            use.mismatch);

    // Permission is judged last, so a key of the wrong kind is reported as such even when its
    // usage attribute is also false.
    require(attributes.isTrue(usage) || macsAKeyWrap(key, purpose), CKR_KEY_FUNCTION_NOT_PERMITTED);
}

// Gives false for a bad parameter but throws for a mechanism that the table lacks. The Pss and
// Crisp rules depend on the key or its slot, so without a key they fail.
bool checkMechanismParameters(const Pkcs11Mechanism& mechanism, const KeyView* key) {
    const Mechanism& row = mechanismOf(mechanism.type);
    const ByteView parameter = mechanism.parameter;
    switch (row.parameter) {
    case ParameterRule::Unchecked:
        break;
    case ParameterRule::None:
        return parameter.empty();
    case ParameterRule::FixedLength:
        return parameter.size() == row.parameterLength;
    case ParameterRule::OptionalIv:
        return parameter.empty() || parameter.size() == kGost28147IvLength;
    case ParameterRule::OptionalDigestOid:
        return parameter.empty() || equalBytes(parameter, digestOid(row));
    case ParameterRule::Pss:
        return key != nullptr && isValidPss(mechanism, row, *key);
    case ParameterRule::Oaep:
        return isValidOaep(mechanism);
    case ParameterRule::Crisp:
        return key != nullptr && isValidCrisp(parameter, key->slot().features());
    case ParameterRule::KeyImport:
        return std::ranges::count(kKeyImportParameterLengths, parameter.size()) != 0;
    }
    return true;
}

bool isMechanismAllowedForKey(const KeyView& key, CK_MECHANISM_TYPE type) {
    const auto allowed = key.attributes().getAttribute<CKA_ALLOWED_MECHANISMS>();
    // A missing list and an empty one both allow every mechanism.
    return !allowed || allowed->empty() || std::ranges::count(*allowed, type) != 0;
}

void checkKeyForSign(const Pkcs11Mechanism& mechanism, const KeyView& key, SignPurpose purpose) {
    checkKeyForSignature(CKA_SIGN, mechanism, key, purpose);
}

void checkKeyForVerify(const Pkcs11Mechanism& mechanism, const KeyView& key) {
    // Always on behalf of the application, so the exemption for twin keys cannot apply to
    // verification.
    checkKeyForSignature(CKA_VERIFY, mechanism, key, SignPurpose::Application);
}

CK_RV checkKeyForEncrypt(const CK_MECHANISM& mechanism, const KeyView& key) {
    return checkKeyForCipher(CKA_ENCRYPT, mechanism, key, CKR_ATTRIBUTE_VALUE_INVALID);
}

CK_RV checkKeyForDecrypt(const CK_MECHANISM& mechanism, const KeyView& key) {
    return checkKeyForCipher(CKA_DECRYPT, mechanism, key, CKR_MECHANISM_PARAM_INVALID);
}

CK_RV checkKeyForWrap(const CK_MECHANISM& mechanism, const KeyView& key) {
    return checkKeyForCipher(CKA_WRAP, mechanism, key, CKR_ATTRIBUTE_VALUE_INVALID);
}

// The presence of the key selects the mechanisms. Without one, only the KeyImport scheme is
// accepted. With one, that scheme is refused, since its row serves no usage, CKA_UNWRAP included.
CK_RV checkKeyForUnwrap(const CK_MECHANISM& mechanism, const KeyView* key) {
    if (key != nullptr) return checkKeyForCipher(CKA_UNWRAP, mechanism, *key, CKR_MECHANISM_PARAM_INVALID);
    require(mechanismOf(mechanism.mechanism).scheme == Scheme::KeyImport, CKR_MECHANISM_INVALID);
    return checkMechanismParameters(Pkcs11Mechanism{mechanism}, nullptr) ? CKR_OK
                                                                         : CKR_MECHANISM_PARAM_INVALID;
}

}  // namespace quorlet
