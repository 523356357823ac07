// Signatures with key pairs. OpenSSL judges RSA, ECDSA and Ed25519; gost_peers_test.cpp has the GOST judges.

#include <openssl/rsa.h>

#include "support/keys.h"
#include "support/module_test.h"
#include "support/openssl_key.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

const Blob kMessage = countingBytes(700);
// Cuts kMessage into six full parts and a last one of 94 bytes. No border between parts falls on a
// 64 or 128 byte hash block, so a hash has to carry leftovers from call to call.
constexpr std::size_t kOddPart = 101;

Mech pss(CK_MECHANISM_TYPE type, CK_MECHANISM_TYPE hash, CK_RSA_PKCS_MGF_TYPE mgf, CK_ULONG salt) {
    return {type, Value::of(CK_RSA_PKCS_PSS_PARAMS{hash, mgf, salt})};
}

// Every signature that reaches OpenSSL has first been through signBothWays. The GOST tests call
// that method directly and bring their own session key.
class Signatures : public UserTest {
protected:
    // Signs whole and in parts. The token's public key and a session copy of it accept both signatures, and
    // refuse a changed one.
    std::vector<Blob> signBothWays(const Mech& mechanism, KeyPair pair, CK_OBJECT_HANDLE sessionKey,
                                   const Blob& data) {
        std::vector<Blob> signatures;
        for (const std::size_t partSize : {kWhole, kOddPart}) {
            const Blob signature = sign(*this, mechanism, pair.privateKey, data, partSize);
            Blob changed = signature;
            // In a 64 byte signature this changes byte 16. The signature must not be empty, or the
            // index would be out of range.
            changed[changed.size() / 4] ^= 1;
            for (const CK_OBJECT_HANDLE key : {pair.publicKey, sessionKey}) {
                EXPECT_OK(tryVerify(*this, mechanism, key, data, signature, partSize));
                EXPECT_EQ(tryVerify(*this, mechanism, key, data, changed, partSize), CKR_SIGNATURE_INVALID);
            }
            signatures.push_back(signature);
        }
        return signatures;
    }

    // signedData is what OpenSSL gets when it differs from what the module gets: plain
    // CKM_RSA_PKCS_PSS signs a finished hash, while OpenSSL hashes the message itself. Left out,
    // both get data.
    void expectOpenSslAgrees(KeyPair pair, const Mech& mechanism, const Blob& data,
                             const SignatureScheme& scheme = {}, std::optional<Blob> signedData = {}) {
        SCOPED_TRACE(testing::Message{} << "mechanism 0x" << std::hex << mechanism.type << " over 0x"
                                        << data.size());
        const OpenSslKey judge = OpenSslKey::of(*this, pair.publicKey);
        for (const Blob& signature : signBothWays(mechanism, pair, create(judge.publicTemplate()), data)) {
            EXPECT_TRUE(judge.verifies(signedData.value_or(data), signature, scheme));
        }
    }
};

TEST_F(Signatures, EveryRsaMechanismSatisfiesOpenSsl) {
    const struct {
        const char* name;
        CK_MECHANISM_TYPE hash, mgf, pkcs1, pss;
    } digests[] = {
        {"SHA1", CKM_SHA_1, CKG_MGF1_SHA1, CKM_SHA1_RSA_PKCS, CKM_SHA1_RSA_PKCS_PSS},
        {"SHA224", CKM_SHA224, CKG_MGF1_SHA224, CKM_SHA224_RSA_PKCS, CKM_SHA224_RSA_PKCS_PSS},
        {"SHA256", CKM_SHA256, CKG_MGF1_SHA256, CKM_SHA256_RSA_PKCS, CKM_SHA256_RSA_PKCS_PSS},
        {"SHA384", CKM_SHA384, CKG_MGF1_SHA384, CKM_SHA384_RSA_PKCS, CKM_SHA384_RSA_PKCS_PSS},
        {"SHA512", CKM_SHA512, CKG_MGF1_SHA512, CKM_SHA512_RSA_PKCS, CKM_SHA512_RSA_PKCS_PSS},
    };
    // PKCS #1 v1.5 adds at least 11 bytes, and the DigestInfo prefix of the SHA-2 hashes has 19.
    // SHA-1 has a shorter prefix but fits the smallest key anyway.
    constexpr std::size_t kPaddingAndDigestInfo = 11 + 19;
    for (const std::size_t size : {64, 96, 128, 160, 192, 224, 256, 512}) {
        SCOPED_TRACE(8 * size);
        const KeyPair pair = generatePair(*this, rsaPair(static_cast<CK_ULONG>(8 * size)));
        for (const auto& digest : digests) {
            const Blob hash = opensslDigest(digest.name, kMessage);
            // A 64 byte key takes SHA-256 (32 + 30 = 62) but not SHA-384 (48 + 30 = 78); from 96
            // bytes on even SHA-512 fits (64 + 30 = 94). The check covers PSS too, which needs
            // only the hash, the 20 byte salt and 2 bytes more.
            if (hash.size() + kPaddingAndDigestInfo > size) continue;
            expectOpenSslAgrees(pair, digest.pkcs1, kMessage, {digest.name, RSA_PKCS1_PADDING});
            const SignatureScheme salted{digest.name, RSA_PKCS1_PSS_PADDING, 20};
            expectOpenSslAgrees(pair, pss(digest.pss, digest.hash, digest.mgf, 20), kMessage, salted);
            expectOpenSslAgrees(pair, pss(CKM_RSA_PKCS_PSS, digest.hash, digest.mgf, 20), hash, salted,
                                kMessage);
        }
        expectOpenSslAgrees(pair, CKM_MD5_RSA_PKCS, kMessage, {"MD5", RSA_PKCS1_PADDING});
        // The longest data that the padding leaves room for: 53 bytes with a 64 byte key, 501 with
        // a 512 byte one. No digest is named, so OpenSSL takes the bytes as they are.
        expectOpenSslAgrees(pair, CKM_RSA_PKCS, countingBytes(size - 11), {nullptr, RSA_PKCS1_PADDING});
        const Blob block = countingBytes(size);  // whose leading zero the module has to put back
        // The module gets one byte less than the key's length, while OpenSSL without padding needs
        // the full block. The zero in front also keeps the block's value below the modulus.
        expectOpenSslAgrees(pair, CKM_RSA_X_509, {block.begin() + 1, block.end()}, {nullptr, RSA_NO_PADDING},
                            block);
    }
}

// ECDSA uses only as many leftmost bits of a hash as the curve's order has. On the 256 bit curves
// SHA-384 and SHA-512 must be cut, while SHA-1 is used whole. P-521 is wider than each digest
// here, so only raw data makes it cut: 66 bytes are 528 bits, of which the last 7 are dropped.
TEST_F(Signatures, EveryEcdsaMechanismSatisfiesOpenSslOnEveryCurve) {
    const std::pair<CK_MECHANISM_TYPE, const char*> hashing[] = {
        {CKM_ECDSA_SHA1, "SHA1"},     {CKM_ECDSA_SHA224, "SHA224"}, {CKM_ECDSA_SHA256, "SHA256"},
        {CKM_ECDSA_SHA384, "SHA384"}, {CKM_ECDSA_SHA512, "SHA512"},
    };
    for (const Blob& curve : {oids::kSecp256k1, oids::kP256, oids::kP384, oids::kP521}) {
        SCOPED_TRACE(toHex(curve));
        const KeyPair pair = generatePair(*this, ecPair(curve));
        for (const auto& [mechanism, digest] : hashing)
            expectOpenSslAgrees(pair, mechanism, kMessage, {digest});
        // From 66 bytes on, P-521 takes the leftmost 521 bits.
        for (const std::size_t size : {1, 65, 66, 128})
            expectOpenSslAgrees(pair, CKM_ECDSA, countingBytes(size, 0xC7));
    }
}

// The sizes lie around the 248 byte piece in which a message goes to the token: nothing, one byte,
// exactly one piece, one byte more, exactly two pieces, and two pieces with 204 bytes left over.
TEST_F(Signatures, Ed25519SatisfiesOpenSslInOnePassAndInTwo) {
    const KeyPair pair = generatePair(*this, ecPair(oids::kEd25519));
    for (const std::size_t size : {0, 1, 248, 249, 496, 700})
        expectOpenSslAgrees(pair, CKM_EDDSA, countingBytes(size));
}

// A hash can be computed apart and signed raw, or within the signing call. Both ways must fit
// together: a signature from the hashing mechanism has to verify as a raw signature over the
// separately computed hash.
TEST_F(Signatures, GostMechanismsAgreeWhereverTheHashIsComputed) {
    const struct {
        std::vector<Blob> curves;
        Blob hash;
        CK_MECHANISM_TYPE digest, raw, hashing;
    } cases[] = {
        {{oids::kCryptoProA, oids::kCryptoProB, oids::kCryptoProC},
         oids::kGost94,
         CKM_GOSTR3411,
         CKM_GOSTR3410,
         CKM_GOSTR3410_WITH_GOSTR3411},
        {{oids::kTc26_256A, oids::kCryptoProA, oids::kCryptoProB, oids::kCryptoProC},
         oids::kStreebog256,
         CKM_GOSTR3411_12_256,
         CKM_GOSTR3410,
         CKM_GOSTR3410_WITH_GOSTR3411_12_256},
        {{oids::kTc26_512A, oids::kTc26_512B, oids::kTc26_512C},
         oids::kStreebog512,
         CKM_GOSTR3411_12_512,
         CKM_GOSTR3410_512,
         CKM_GOSTR3410_WITH_GOSTR3411_12_512},
    };
    for (const auto& gost : cases) {
        for (const Blob& curve : gost.curves) {
            SCOPED_TRACE(toHex(curve));
            const KeyPair pair = generatePair(*this, gostPair(curve, gost.hash));
            const auto sessionKey =
                create(gostPublicKey(curve, gost.hash, attribute(pair.publicKey, CKA_VALUE).bytes()));
            for (const Blob& message : {Blob{}, kMessage}) {
                const Blob hash = digest(*this, {gost.digest, gost.hash}, message);
                signBothWays(gost.raw, pair, sessionKey, hash);
                // Leaving out the hash parameter must mean the same as naming the key's own one.
                for (const Mech& mechanism : {Mech{gost.hashing}, Mech{gost.hashing, gost.hash}}) {
                    for (const Blob& signature : signBothWays(mechanism, pair, sessionKey, message)) {
                        EXPECT_OK(tryVerify(*this, gost.raw, sessionKey, hash, signature));
                    }
                }
            }
        }
    }
}

TEST_F(Signatures, TheTokenSignsTheGostHashThatItHolds) {
    const KeyPair pair = generatePair(*this, gostPair());
    clearLog();
    // The message goes out in the hash command, and the signing command at the end carries no
    // data. Only the token's own state links the two, so the hash has to come first.
    sign(*this, CKM_GOSTR3410_WITH_GOSTR3411_12_256, pair.privateKey, hex("AA BB CC"));
    EXPECT_TRUE(sent({"00 22 F4 00", "00 22 41 AA 03 80 01 02", "00 2A 90 80 03 AA BB CC", "00 22 F4 00",
                      "00 22 41 B6 03 84 01 02", "00 2A 9E 00 00"}));
}

// What the token is sent, byte for byte: big numbers go least significant byte first.
TEST_F(Signatures, EachKeySignsOrVerifiesInTheTokensOwnCommands) {
    const Blob hash = countingBytes(32, 1);
    const Blob reversedHash{hash.rbegin(), hash.rend()};
    const KeyPair ecdsa = generatePair(*this, ecPair());
    const KeyPair ed25519 = generatePair(*this, ecPair(oids::kEd25519));
    const KeyPair gost = generatePair(*this, gostPair());
    const KeyPair rsa = generatePair(*this, rsaPair(1024));
    // What the 1024 bit RSA key signs for the two bytes AA BB: 126 zeros in front bring them to
    // 128 bytes. Reversed for the token, the block starts with BB AA.
    Blob block(126);
    block.insert(block.end(), {0xAA, 0xBB});

    clearLog();
    sign(*this, CKM_ECDSA, ecdsa.privateKey, hash);
    EXPECT_TRUE(
        sent({"00 22 F4 00", "00 22 41 B6 03 84 01 ??", "00 2A 9E 9A 20 " + toHex(reversedHash) + " 40"}));

    // Ed25519 hashes the message twice, so a message longer than one piece goes twice.
    const Blob piece = countingBytes(248);
    const Blob rest = countingBytes(52, 0x80);
    Blob message = piece;
    message.insert(message.end(), rest.begin(), rest.end());
    clearLog();
    sign(*this, CKM_EDDSA, ed25519.privateKey, message);
    // In hex, F8 is 248 and 34 is 52, the two pieces of the 300 byte message. Class byte 10 says
    // that more of the chain follows; the last command has 00 and asks for 40, that is 64,
    // signature bytes.
    EXPECT_TRUE(sent({"00 22 F4 00", "00 22 41 B6 03 84 01 ??", "10 2A 9E 80 F8 " + toHex(piece),
                      "10 2A 9E 80 34 " + toHex(rest), "10 2A 00 00", "10 2A 9E 80 F8 " + toHex(piece),
                      "00 2A 9E 80 34 " + toHex(rest) + " 40"}));

    const Blob signature = sign(*this, CKM_GOSTR3410, gost.privateKey, hash);
    clearLog();
    EXPECT_OK(tryVerify(*this, CKM_GOSTR3410, gost.publicKey, hash, signature));
    // The length 64 is hex for 100: 2 + 32 bytes for the hash and 2 + 64 for the signature. The
    // GOST hash goes in the caller's order, unlike the ECDSA hash above; only the signature is
    // reversed.
    EXPECT_TRUE(sent({"00 22 F4 00", "00 22 81 B6 03 83 01 ??",
                      "00 2A 00 A8 64 9A 20 " + toHex(hash) + " 9E 40 " +
                          toHex(Blob{signature.rbegin(), signature.rend()})}));

    clearLog();
    sign(*this, CKM_RSA_X_509, rsa.privateKey, hex("AA BB"));
    EXPECT_TRUE(sent({"00 22 F4 00", "00 22 41 B6 03 84 01 ??",
                      "00 2A 9E 9A 80 " + toHex(Blob{block.rbegin(), block.rend()}) + " 00"}));
}

TEST_F(Signatures, AGostSignatureIsTheTokensAnswerReversed) {
    const KeyPair pair = generatePair(*this, gostPair());
    Blob answer = countingBytes(64);
    // Taken before the status 90 00 is added, which is no part of the signature. For the token's
    // 00 01 ... 3F the caller must get 3F 3E ... 00.
    const Blob expected{answer.rbegin(), answer.rend()};
    answer.insert(answer.end(), {0x90, 0x00});
    service.injectOn("00 2A 9E 9A 20 00 01 02 *", Fault::answer(answer));
    EXPECT_EQ(sign(*this, CKM_GOSTR3410, pair.privateKey, countingBytes(32)), expected);
}

TEST_F(Signatures, DataThatTheMechanismCannotTakeIsRefused) {
    const KeyPair rsa = generatePair(*this, rsaPair(1024));
    const KeyPair ec = generatePair(*this, ecPair());
    const KeyPair gost = generatePair(*this, gostPair());
    // Each size lies just outside what the mechanism takes. The 1024 bit key has 128 bytes, so
    // padding leaves 117 and raw RSA 128. ECDSA takes 1 to 128 bytes; GOST and PSS need exactly
    // the 32 bytes of the hash.
    const struct {
        Mech mechanism;
        KeyPair pair;
        std::size_t size;
    } cases[] = {
        {CKM_RSA_PKCS, rsa, 118},
        {CKM_RSA_X_509, rsa, 129},
        {CKM_ECDSA, ec, 0},
        {CKM_ECDSA, ec, 129},
        {CKM_GOSTR3410, gost, 31},
        {CKM_GOSTR3410, gost, 33},
        {pss(CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 0), rsa, 31},
    };
    for (const auto& [mechanism, pair, size] : cases) {
        EXPECT_EQ(trySign(*this, mechanism, pair.privateKey, Blob(size), nullptr, 20), CKR_DATA_LEN_RANGE)
            << size;
    }
    // The modulus itself has the right length, so it is refused for its value: raw RSA takes only
    // numbers below the modulus.
    EXPECT_EQ(trySign(*this, CKM_RSA_X_509, rsa.privateKey, attribute(rsa.publicKey, CKA_MODULUS).bytes()),
              CKR_DATA_INVALID);
}

TEST_F(Signatures, AnRsaSignatureMustLieBelowTheModulus) {
    // Modulo 0x37, both 2 and 0x39 have the cube 8.
    const auto key = create({{CKA_CLASS, CKO_PUBLIC_KEY},
                             {CKA_KEY_TYPE, CKK_RSA},
                             {CKA_MODULUS, hex("37")},
                             {CKA_PUBLIC_EXPONENT, hex("03")}});
    EXPECT_OK(tryVerify(*this, CKM_RSA_X_509, key, hex("08"), hex("02")));
    // 0x39 is 0x37 + 2, so the arithmetic alone would accept it just as it accepts 2. Only the
    // comparison with the modulus refuses this second form.
    EXPECT_EQ(tryVerify(*this, CKM_RSA_X_509, key, hex("08"), hex("39")), CKR_SIGNATURE_INVALID);
    EXPECT_EQ(tryVerify(*this, CKM_SHA256_RSA_PKCS, key, hex("08"), hex("02")), CKR_SIGNATURE_INVALID);
}

TEST_F(Signatures, InitRefusesAKeyOrParameterThatDoesNotSuit) {
    const KeyPair rsa = generatePair(*this, rsaPair(512));
    const KeyPair gost = generatePair(*this, gostPair());
    const auto gostWith = [&](const Attributes& changes) {
        return generatePair(*this, gostPair().withPrivate(changes)).privateKey;
    };
    // The rows also fix which error wins: a wrong key type comes before a bad parameter. With a 64
    // byte key and SHA-256, PSS has 64 - 32 - 2 = 30 bytes for the salt, so 30 passes and 31 does
    // not. A salt of ~0UL must not slip through by overflow: added to 34 it wraps to 33, which
    // would seem to fit.
    const struct {
        Mech mechanism;
        CK_OBJECT_HANDLE key;
        CK_RV rv;
    } cases[] = {
        {CKM_RSA_PKCS_OAEP, rsa.privateKey, CKR_MECHANISM_INVALID},
        {CKM_RSA_PKCS, 0x7777, CKR_KEY_HANDLE_INVALID},
        {CKM_RSA_PKCS, create({{CKA_CLASS, CKO_DATA}}), CKR_FUNCTION_FAILED},
        {CKM_RSA_PKCS, rsa.publicKey, CKR_KEY_TYPE_INCONSISTENT},
        {{CKM_ECDSA, "type before parameter"}, rsa.privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {CKM_SHA384_RSA_PKCS, rsa.privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {{CKM_SHA256_RSA_PKCS, "x"}, rsa.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {CKM_RSA_PKCS_PSS, rsa.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {pss(CKM_SHA256_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 0), rsa.privateKey,
         CKR_MECHANISM_PARAM_INVALID},
        {pss(CKM_RSA_PKCS_PSS, CKM_MD5, CKG_MGF1_SHA1, 0), rsa.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {pss(CKM_RSA_PKCS_PSS, CKM_SHA256, 6, 0), rsa.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {pss(CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA1, 30), rsa.privateKey, CKR_OK},
        {pss(CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA1, 31), rsa.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {pss(CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA1, ~0UL), rsa.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {CKM_GOSTR3410_512, gost.privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {{CKM_GOSTR3410, oids::kStreebog256}, gost.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {{CKM_GOSTR3410_WITH_GOSTR3411_12_256, oids::kGost94}, gost.privateKey, CKR_MECHANISM_PARAM_INVALID},
        {CKM_GOSTR3410_WITH_GOSTR3411, gost.privateKey, CKR_KEY_TYPE_INCONSISTENT},
        {CKM_GOSTR3410, gostWith({{CKA_SIGN, false}}), CKR_KEY_FUNCTION_NOT_PERMITTED},
        {CKM_GOSTR3410_WITH_GOSTR3411_12_256, gostWith({{CKA_ALLOWED_MECHANISMS, CKM_GOSTR3410}}),
         CKR_MECHANISM_INVALID},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(trySign(*this, row.mechanism, row.key, Blob(32)), row.rv) << "row " << &row - cases;
        EXPECT_FALSE(service.isReserved());
    }
}

// One status gives two results: for the protected key 6A 88 is reported as invalid data, for the
// plain one as another error. The fault is injected twice, once for each signing call.
TEST_F(Signatures, ATokensRefusalIsReportedWithItsStatus) {
    const KeyPair plain = generatePair(*this, gostPair());
    const KeyPair guarded = generatePair(*this, gostPair().with({{CKA_VENDOR_PROTECTED_KEY, true}}));
    service.injectOn("00 2A 9E *", Fault::answer("6A 88"), 2);
    EXPECT_EQ(trySign(*this, CKM_GOSTR3410, guarded.privateKey, Blob(32)), CKR_DATA_INVALID);
    EXPECT_EQ(sessionInfo().ulDeviceError, 0x6A88U);
    EXPECT_THAT(trySign(*this, CKM_GOSTR3410, plain.privateKey, Blob(32)),
                testing::Not(testing::AnyOf(CKR_OK, CKR_DATA_INVALID)));
}

TEST_F(Signatures, AnAnswerOfTheWrongLengthIsNeverASignature) {
    // The RSA key has 512 bits so that its signature has 64 bytes, like the other three. Then 63
    // and 65 miss by one in each row, and as the answer ends in 90 00, only its length shows that
    // it is wrong.
    const std::pair<CK_MECHANISM_TYPE, PairRequest> cases[] = {{CKM_RSA_PKCS, rsaPair(512)},
                                                               {CKM_ECDSA, ecPair()},
                                                               {CKM_EDDSA, ecPair(oids::kEd25519)},
                                                               {CKM_GOSTR3410, gostPair()}};
    for (const auto& [mechanism, request] : cases) {
        const KeyPair pair = generatePair(*this, request);
        for (const std::size_t size : {0, 63, 65}) {
            service.injectOn("00 2A 9E *", Fault::answer(toHex(Blob(size, 1)) + " 90 00"));
            EXPECT_EQ(trySign(*this, mechanism, pair.privateKey, Blob(32)), CKR_DEVICE_ERROR)
                << mechanism << ' ' << size;
        }
    }
}

using SignaturesOnEveryModel = OnEveryModel<Signatures>;
QUORLET_ON_EVERY_MODEL(SignaturesOnEveryModel, sim::Ability::Cryptography);

// Only RSA goes to OpenSSL here. The GOST signatures are verified through the module alone, with
// the token's key and a session key made from its point.
TEST_P(SignaturesOnEveryModel, RsaAndGostSignAndVerify) {
    expectOpenSslAgrees(generatePair(*this, rsaPair(2048)), CKM_SHA256_RSA_PKCS, kMessage,
                        {"SHA256", RSA_PKCS1_PADDING});

    const KeyPair gost = generatePair(*this, gostPair(oids::kCryptoProA, oids::kGost94));
    const Blob point = attribute(gost.publicKey, CKA_VALUE).bytes();
    signBothWays(CKM_GOSTR3410_WITH_GOSTR3411, gost,
                 create(gostPublicKey(oids::kCryptoProA, oids::kGost94, point)), kMessage);
}

}  // namespace
}  // namespace quorlet::test
