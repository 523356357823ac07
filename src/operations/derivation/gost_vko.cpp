// VKO (RFC 4357, RFC 7836), and the diversification of its result into a key-encryption key.
#include <algorithm>

#include "algorithms/oids.h"
#include "core/byte_reader.h"
#include "objects/key_types.h"
#include "operations/derivation/agreement.h"
#include "operations/derivation/derivation.h"
#include "operations/keys/template_rules.h"
#include "operations/primitives/gost.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

using enum AgreementAlgorithm;

// This is the exact UKM length in the inline and CK_GOSTR3410_DERIVE_PARAMS layouts, and the least
// that either diversification takes in the byte-string layout.
constexpr size_t kUkmSize = 8;
constexpr size_t kMaxKdf256UkmSize = 16;

enum class Diversification { None, CryptoPro, Kdf256 };

struct VkoKdf {
    CK_EC_KDF_TYPE code;
    Diversification diversification;
    // Set when the parameter carries the key and the UKM in its own bytes, each behind a length.
    // readPeer looks at this before it looks at the algorithm.
    bool inlineLayout = false;
};

// A code that is not in this table is refused by readKdf, so a new KDF needs a row here and a
// branch in diversify.
constexpr VkoKdf kKdfs[] = {
    {CKD_NULL, Diversification::None},
    {CKD_CPDIVERSIFY_KDF, Diversification::CryptoPro},
    {CKD_KDF_4357, Diversification::CryptoPro},
    {CKD_KDF_GOSTR3411_2012_256, Diversification::Kdf256},
    {CKD_VENDOR_NULL_INLINE, Diversification::None, true},
    {CKD_VENDOR_CPDIVERSIFY_INLINE, Diversification::CryptoPro, true},
};

// Both members are views and own nothing, so the bytes behind them must last until the agreement
// and the diversification are done.
struct Peer {
    ByteView publicKey;
    ByteView ukm;
};

// Whatever is not one of the two mechanisms tested here counts as Vko2012_512, so the caller must
// send only VKO mechanisms this way.
AgreementAlgorithm algorithmOf(CK_MECHANISM_TYPE mechanism) {
    if (mechanism == CKM_GOSTR3410_DERIVE) return Vko2001;
    return mechanism == CKM_GOSTR3410_12_DERIVE ? Vko2012_256 : Vko2012_512;
}

ByteReader parameterReader(const Derivation& derivation) {
    return ByteReader{derivation.parameter(), throwing<Pkcs11Exception, CKR_MECHANISM_PARAM_INVALID>};
}

// Every layout starts with the code: as four bytes, or as a little-endian CK_ULONG.
const VkoKdf& readKdf(const Derivation& derivation, AgreementAlgorithm algorithm) {
    // Four bytes are enough to find the row even where CK_ULONG has eight. The structure layouts
    // compare their whole kdf field with the row's code later, in readStructure.
    const CK_EC_KDF_TYPE code = parameterReader(derivation).u32le();
    const auto kdf = std::ranges::find(kKdfs, code, &VkoKdf::code);
    requireValidParameter(kdf != std::end(kKdfs));
    // Together these two checks leave Vko2012_512 with no diversification at all, and Vko2001 with
    // None or CryptoPro.
    requireValidParameter(kdf->diversification != Diversification::CryptoPro || algorithm != Vko2012_512);
    requireValidParameter(kdf->diversification != Diversification::Kdf256 || algorithm == Vko2012_256);
    return *kdf;
}

void requirePublicKeySize(bool condition) {
    require(condition, CKR_PUBLIC_KEY_INVALID);
}

Peer readInline(ByteReader in) {
    // The parameter may be longer than the structure, as nothing here asks for the reader to end
    // empty. The byte-string layout is stricter and must be used up exactly.
    requireValidParameter(in.remaining() >= sizeof(CK_VENDOR_GOSTR3410_DERIVE_INLINE_PARAMS));
    // Each layout gets a fresh reader, so the code that readKdf has already read must be stepped
    // over again.
    in.skip(sizeof(uint32_t));
    requirePublicKeySize(in.u32le() == kGost256PublicKeySize);
    const ByteView publicKey = in.take(kGost256PublicKeySize);
    requireValidParameter(in.u32le() == kUkmSize);
    return {publicKey, in.take(kUkmSize)};
}

Peer readByteString(ByteReader in, Diversification diversification) {
    in.skip(sizeof(uint32_t));
    const size_t keySize = in.u32le();
    requirePublicKeySize(keySize == kGost256PublicKeySize || keySize == kGost512PublicKeySize);
    const ByteView publicKey = in.take(keySize);
    const ByteView ukm = in.take(in.u32le());
    // The UKM may be up to half as long as the public key: a 64-byte key allows 32 bytes. Bytes
    // left over after the UKM make the parameter invalid.
    requireValidParameter(in.empty() && ukm.size() <= keySize / 2);
    if (diversification != Diversification::None) {
        const size_t longest = diversification == Diversification::Kdf256 ? kMaxKdf256UkmSize : kUkmSize;
        // Diversification narrows the range further: CryptoPro takes exactly 8 bytes, Kdf256 takes
        // 8 to 16. A 12-byte UKM thus passes with Kdf256 and fails with CryptoPro.
        requireValidParameter(ukm.size() >= kUkmSize && ukm.size() <= longest);
    }
    return {publicKey, ukm};
}

Peer readStructure(const CK_GOSTR3410_DERIVE_PARAMS& parameters, const VkoKdf& kdf) {
    requirePublicKeySize(parameters.ulPublicDataLen == kGost256PublicKeySize);
    requireValidParameter(parameters.kdf == kdf.code && parameters.ulUKMLen == kUkmSize);
    return {parameterBytes(parameters.pPublicData, parameters.ulPublicDataLen),
            parameterBytes(parameters.pUKM, parameters.ulUKMLen)};
}

Peer readStructure(const CK_ECDH1_DERIVE_PARAMS& parameters, const VkoKdf& kdf) {
    requirePublicKeySize(parameters.ulPublicDataLen == kGost512PublicKeySize);
    requireValidParameter(parameters.kdf == kdf.code &&
                          parameters.ulSharedDataLen <= kGost512PublicKeySize / 2);
    return {parameterBytes(parameters.pPublicData, parameters.ulPublicDataLen),
            parameterBytes(parameters.pSharedData, parameters.ulSharedDataLen)};
}

Peer readPeer(const Derivation& derivation, AgreementAlgorithm algorithm, const VkoKdf& kdf) {
    // The inline codes must be caught first, because their parameter is not the structure or byte
    // string that the algorithm would otherwise select.
    if (kdf.inlineLayout) return readInline(parameterReader(derivation));
    if (algorithm == Vko2012_256) return readByteString(parameterReader(derivation), kdf.diversification);
    return algorithm == Vko2001 ? readStructure(derivation.parameterAs<CK_GOSTR3410_DERIVE_PARAMS>(), kdf)
                                : readStructure(derivation.parameterAs<CK_ECDH1_DERIVE_PARAMS>(), kdf);
}

void checkKeys(const Derivation& derivation, AgreementAlgorithm algorithm) {
    const CK_KEY_TYPE type = derivation.newKeyType();
    requireConsistent(algorithm == Vko2012_512 ? isTwinKeyType(type)
                                               : isGostCipherKeyType(type) || type == CKK_GENERIC_SECRET);
    const auto hash = derivation.baseKey.attributes().getAttribute<CKA_GOSTR3411_PARAMS>();
    requireValidValue(hash.has_value());
    // For the 256-bit algorithms the equality works in both directions: Vko2001 needs a GOST R
    // 34.11-94 set on the base key, and Vko2012_256 refuses one.
    requireValidParameter(algorithm == Vko2012_512
                              ? isStreebog512Oid(*hash)
                              : isGost3411_94ParamSetOid(*hash) == (algorithm == Vko2001));
}

// Some tokens answer with the shared point, and leave the hashing to the module.
Bytes keyFromAnswer(Bytes answer, const KeyView& baseKey) {
    if (answer.size() == QV_CRYPT_KEY_SIZE) return answer;
    require(answer.size() == kGost256PublicKeySize, CKR_DEVICE_ERROR);
    const ByteView hash = baseKey.attributes().bytesOf(CKA_GOSTR3411_PARAMS);
    requireValidValue(isGost3411ParamSetOid(hash));
    return qvCryptHash(isStreebogOid(hash) ? HashParamset::Streebog256 : HashParamset::Gost94, answer);
}

// The GOST 28147-89 cipher that diversifies: the new key's own, or set A for a key of another type.
uint32_t completeCipherParams(Derivation& derivation) {
    if (derivation.newKeyType() != CKK_GOST28147) return QV_CRYPT_CIPHER_GOST89_A;
    // The default is written into the template, so the new key records the same parameter set that
    // diversifies it.
    derivation.key.setIfAbsent<CKA_GOST28147_PARAMS>(oid::kGost28147A);
    const ByteView paramset = derivation.key.bytesOf(CKA_GOST28147_PARAMS);
    requireValidValue(isGost28147ParamSetOid(paramset));
    return gost28147CipherIdFromOid(paramset);
}

void diversify(Derivation& derivation, Diversification diversification, Bytes& value, ByteView ukm) {
    // This runs even when nothing is diversified, so a GOST 28147-89 key still gets its parameter
    // set filled in and checked.
    const uint32_t cipher = completeCipherParams(derivation);
    qv_crypt_ctx* context = derivation.slot().services().cryptContext;
    if (diversification == Diversification::CryptoPro) {
        // The value is replaced in place, with the same UKM that went into the agreement. Only
        // this variant depends on the cipher.
        requireSuccess(
            qv_crypt_kek_diversify_cpro(context, cipher, value.data(), value.size(), ukm.data(), ukm.size()));
    } else if (diversification == Diversification::Kdf256) {
        requireSuccess(
            qv_crypt_kek_diversify_kdf(context, value.data(), value.size(), ukm.data(), ukm.size()));
    }
}

}  // namespace

// All checks of the parameter and of both keys come before the token is asked to agree, so a bad
// request fails without a token operation.
Object& DeriveGostVko(Derivation& derivation) {
    derivation.requireSessionKey();
    const AgreementAlgorithm algorithm = algorithmOf(derivation.mechanism.mechanism);
    const VkoKdf& kdf = readKdf(derivation, algorithm);
    const Peer peer = readPeer(derivation, algorithm, kdf);
    checkUkm(peer.ukm);
    checkKeys(derivation, algorithm);

    Bytes value = agreeWithTokenKey(derivation.baseKey, algorithm, peer.ukm, peer.publicKey);
    // The 512-bit agreement yields a twin key, which is used just as the token answers it, with
    // neither hashing nor diversification.
    if (algorithm != Vko2012_512) {
        value = keyFromAnswer(std::move(value), derivation.baseKey);
        diversify(derivation, kdf.diversification, value, peer.ukm);
    }
    derivation.addSensitivityDefaults();
    derivation.addWrappingDefaults();
    return derivation.makeSessionKey(value);
}

}  // namespace quorlet
