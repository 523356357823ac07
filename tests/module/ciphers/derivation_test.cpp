// C_DeriveKey, against published answers and OpenSSL.
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <map>

#include "core/openssl_ptr.h"
#include "module/ciphers/fixture.h"
#include "support/key_numbers.h"
#include "support/openssl_key.h"

namespace quorlet::test {
namespace {

// The fixed-width number that the byte-string parameters use, whatever the width of CK_ULONG.
Blob word(std::size_t number) {
    return Value::of(static_cast<std::uint32_t>(number)).bytes();
}

// The byte-string form of VKO's parameter.
Mech vkoString(CK_MECHANISM_TYPE type, CK_ULONG kdf, const Blob& peer, const Blob& ukm) {
    // Each variable field comes after its length. With a peer key of 64 bytes and a UKM of 8 the
    // string has 4 + 4 + 64 + 4 + 8 = 84 bytes.
    return {type, word(kdf) + word(peer.size()) + peer + word(ukm.size()) + ukm};
}

// It points into its arguments.
Mech ecdhShaped(CK_MECHANISM_TYPE type, CK_ULONG kdf, BlobView peer, BlobView shared = {}) {
    return {type,
            Value::of(CK_ECDH1_DERIVE_PARAMS{kdf, lengthOf(shared), in(shared), lengthOf(peer), in(peer)})};
}

// The list is taken by value because the end marker, without which OpenSSL would read past it, is
// added here. The entries only point at their data, which must live until the derivation is done.
Blob opensslKdf(const char* name, std::vector<OSSL_PARAM> parameters, std::size_t length) {
    const OpenSslPtr<EVP_KDF, EVP_KDF_free> kdf{EVP_KDF_fetch(nullptr, name, nullptr)};
    const OpenSslPtr<EVP_KDF_CTX, EVP_KDF_CTX_free> context{EVP_KDF_CTX_new(kdf.get())};
    parameters.push_back(OSSL_PARAM_construct_end());
    Blob key(length);
    EXPECT_EQ(EVP_KDF_derive(context.get(), key.data(), key.size(), parameters.data()), 1);
    return key;
}

OSSL_PARAM octets(const char* name, const Blob& value) {
    return OSSL_PARAM_construct_octet_string(name, in(value), value.size());
}

// A length of 0 makes OpenSSL measure the string. The cast is needed because OSSL_PARAM holds a
// plain pointer for input as well as output.
OSSL_PARAM text(const char* name, const char* value) {
    return OSSL_PARAM_construct_utf8_string(name, const_cast<char*>(value), 0);
}

class Deriving : public CipherTest {
protected:
    // Works only for a derived key whose value may be read; tests of guarded keys use derive or
    // tryDerive and look at the handle or the result code.
    Blob derived(const Mech& mechanism, CK_OBJECT_HANDLE baseKey, const Attributes& attributes) const {
        return attribute(derive(*this, mechanism, baseKey, attributes), CKA_VALUE).bytes();
    }

    CK_OBJECT_HANDLE agreementKey(const Blob& curve, const Blob& hash, const Blob& value) const {
        return create(gostPrivateKey(curve, hash, value).with({{CKA_DERIVE, true}}));
    }

    // Builds the key from a vector's curve name and value. An unknown curve name throws from at,
    // so a new vector cannot pass by being ignored.
    CK_OBJECT_HANDLE agreementKey(const gost::Vector& vector) const {
        const std::map<std::string, Blob> curves{{"cryptopro-a", oids::kCryptoProA},
                                                 {"tc26-256-a", oids::kTc26_256A},
                                                 {"tc26-512-a", oids::kTc26_512A},
                                                 {"tc26-512-c", oids::kTc26_512C}};
        const Blob value = vector.bytes("private_key");
        // A value of 64 bytes can only go with the 512-bit hash. For 32 bytes the vector's hash
        // name decides between the hash of 1994 and that of 2012.
        const Blob& hash = value.size() == 64                             ? oids::kStreebog512
                           : vector.text("hash").starts_with("gostr3411") ? oids::kGost94
                                                                          : oids::kStreebog256;
        return agreementKey(curves.at(vector.text("curve")), hash, value);
    }

    // The value defaults to 32 counting bytes, so the same key can be had on the token and in the
    // session and the results compared.
    CK_OBJECT_HANDLE baseKey(CK_KEY_TYPE type, bool onToken, const Blob& value = countingBytes(32)) const {
        return makeKey(type, onToken, value, {{CKA_DERIVE, true}});
    }

    // RFC 4490, 9.3.
    const Blob ownKey = hex("770f04919816afaf56da6d6d78425bf368ab6b1a6385e7da2b08d050e03b290b");
    const Blob peerKey =
        hex("4d2b2f3390e6dca3dd552acddfe0effb31f7737e4effbf78898a2bc3cd319404"
            "4b0e6048961fdbc75d126fdab2408a77b5bdeaf2ec34cb239f9b8bdd9e12c0f6");
    const Blob ukm = hex("9795e32c2bad2b0c");
};

using Vko2001 = OnEveryModel<Deriving>;
QUORLET_ON_EVERY_MODEL(Vko2001, sim::Ability::Cryptography);

// The models differ in how they are told the UKM, and in who hashes the shared point.
TEST_P(Vko2001, GivesTheKeyOfRfc4490InBothLayouts) {
    const auto key = agreementKey(oids::kCryptoProXchA, oids::kGost94, ownKey);
    const Blob plain = hex("f93c14da5cef67bedd6ae3a00ee78e96ff458d4cce885b745450e754630d6f57");
    const Blob diversified = hex("2cfaabe86b70c42cabf5108931e3f81fe58110fd43d1e2843262ef7cb1ca9a02");
    // The structure form holds pointers to the peer's key and the UKM; the string form used
    // further down holds the bytes themselves. Both must lead to the same two keys.
    const auto structure = [&](CK_ULONG kdf) {
        return Mech{CKM_GOSTR3410_DERIVE,
                    Value::of(CK_GOSTR3410_DERIVE_PARAMS{kdf, in(peerKey), 64, in(ukm), 8})};
    };
    const Attributes wanted = newSecret(CKK_GOST28147);
    EXPECT_EQ(derived(structure(CKD_NULL), key, wanted), plain);
    // The diversifying KDF works the UKM into the agreed key once more, hence another value from
    // the same inputs.
    EXPECT_EQ(derived(structure(CKD_CPDIVERSIFY_KDF), key, wanted), diversified);
    EXPECT_EQ(derived(vkoString(CKM_GOSTR3410_DERIVE, CKD_VENDOR_NULL_INLINE, peerKey, ukm), key, wanted),
              plain);

    // The handle is kept this time, so that the attributes of the key can be read along with its
    // value.
    const auto kek = derive(
        *this, vkoString(CKM_GOSTR3410_DERIVE, CKD_VENDOR_CPDIVERSIFY_INLINE, peerKey, ukm), key, wanted);
    EXPECT_EQ(attribute(kek, CKA_VALUE), diversified);
    EXPECT_EQ(attribute(kek, CKA_GOST28147_PARAMS), oids::kGost28147A);
    EXPECT_EQ(attribute(kek, CKA_UNWRAP), true);
}

TEST_F(Deriving, Vko2012GivesTheKnownAnswers) {
    gost::forEachVector("vko", [&](const gost::Vector& vector) {
        const Blob peer = vector.bytes("peer_public_key");
        const Blob itsUkm = vector.bytes("ukm");
        const Blob output = vector.bytes("output");
        // Vectors without a UKM and those with the older hash do not fit the mechanisms tried
        // here.
        if (itsUkm.empty() || !vector.text("hash").starts_with("streebog")) return;
        const auto key = agreementKey(vector);
        // An output of 64 bytes is a pair of keys and comes from the extended mechanism; the
        // string form below gives 32.
        if (output.size() == 64) {
            EXPECT_EQ(derived(ecdhShaped(CKM_VENDOR_GOSTR3410_DERIVE_EXT, CKD_NULL, peer, itsUkm), key,
                              newSecret(CKK_MAGMA_TWIN_KEY)),
                      output);
            return;
        }
        EXPECT_EQ(
            derived(vkoString(CKM_GOSTR3410_12_DERIVE, CKD_NULL, peer, itsUkm), key, newSecret(CKK_MAGMA)),
            output);
        // The KDF is one HMAC keyed with the plain agreed key. Its input is the counter 01, the
        // label 26bdb878, a zero, the UKM as seed, and 01 00, the 256 bits of the result. The test
        // works it out through the module's own HMAC with the vector's output as key.
        EXPECT_EQ(derived(vkoString(CKM_GOSTR3410_12_DERIVE, CKD_KDF_GOSTR3411_2012_256, peer, itsUkm), key,
                          newSecret(CKK_GENERIC_SECRET)),
                  sign(*this, CKM_GOSTR3411_12_256_HMAC, makeKey(CKK_GENERIC_SECRET, false, output),
                       hex("01 26bdb878 00") + itsUkm + hex("01 00")));
    });
}

TEST_F(Deriving, KegGivesTheKnownAnswers) {
    gost::forEachVector("keg", [&](const gost::Vector& vector) {
        const Blob peer = vector.bytes("peer_public_key");
        const Blob digest = vector.bytes("h");
        // The mechanism borrows the ECDH structure: the digest travels as shared data, and the
        // result is a twin key of both halves.
        EXPECT_EQ(derived(ecdhShaped(CKM_VENDOR_GOST_KEG, CKD_NULL, peer, digest), agreementKey(vector),
                          newSecret(CKK_KUZNYECHIK_TWIN_KEY)),
                  vector.bytes("output"));
    });
}

TEST_F(Deriving, MalformedGostAgreementsNeverReachTheToken) {
    const auto key = agreementKey(oids::kCryptoProXchA, oids::kStreebog256, ownKey);
    const auto vko = [&](CK_ULONG kdf, const Blob& peer, const Blob& itsUkm) {
        return vkoString(CKM_GOSTR3410_12_DERIVE, kdf, peer, itsUkm);
    };
    // Also lengthens: a well-formed string has 84 bytes, so 83 loses the last byte of the UKM and
    // 85 gains a zero after it. 3 bytes do not even hold the first number.
    const auto cut = [](Mech mechanism, std::size_t length) {
        mechanism.parameter.resize(length);
        return mechanism;
    };
    // KEG takes 24 bytes here, a UKM of 16 and a seed of 8. These have the right length, but the
    // UKM is zero, which is refused as it is for VKO.
    const Blob zeroUkmAndSeed = Blob(16) + ukm;
    // The UKM's limit depends on the KDF: 33 bytes are too many for the plain key, 17 for the KDF
    // of 2012 and 9 for CKD_KDF_4357. Plain ECDH refuses shared data when no KDF would use them,
    // and a GOST key refuses the SHA-256 KDF.
    const Mech kBadParameters[] = {
        cut(vko(CKD_NULL, peerKey, ukm), 3),
        cut(vko(CKD_NULL, peerKey, ukm), 83),
        cut(vko(CKD_NULL, peerKey, ukm), 85),
        cut(vko(CKD_VENDOR_NULL_INLINE, peerKey, ukm), 83),
        vko(CKD_NULL, peerKey, Blob(8)),
        vko(CKD_NULL, peerKey, Blob(33, 1)),
        vko(CKD_KDF_4357, peerKey, Blob(9, 1)),
        vko(CKD_KDF_GOSTR3411_2012_256, peerKey, Blob(17, 1)),
        vko(CKD_SHA1_KDF, peerKey, ukm),
        vkoString(CKM_GOSTR3410_DERIVE, CKD_VENDOR_NULL_INLINE, peerKey, ukm),  // the key's hash is of 2012
        {CKM_GOSTR3410_DERIVE, Value::of(CK_GOSTR3410_DERIVE_PARAMS{CKD_NULL, nullptr, 64, in(ukm), 8})},
        ecdhShaped(CKM_VENDOR_GOST_KEG, CKD_NULL, peerKey, ukm),
        ecdhShaped(CKM_VENDOR_GOST_KEG, CKD_NULL, peerKey, zeroUkmAndSeed),
        ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, peerKey, ukm),
        ecdhShaped(CKM_ECDH1_DERIVE, CKD_SHA256_KDF, peerKey),
    };
    clearLog();
    for (const Mech& mechanism : kBadParameters) {
        EXPECT_EQ(tryDerive(*this, mechanism, key, newSecret(CKK_MAGMA)), CKR_MECHANISM_PARAM_INVALID)
            << toHex(mechanism.parameter);
    }
    // The length field agrees with the 63 bytes, so the string is well formed and the blame falls
    // on the peer's key.
    EXPECT_EQ(tryDerive(*this, vko(CKD_NULL, Blob(63), ukm), key, newSecret(CKK_MAGMA)),
              CKR_PUBLIC_KEY_INVALID);
    // The mechanism is right in these calls and the template is not: a key type that VKO does not
    // give, an object on the token, and an attribute that the caller may not set.
    for (const Attributes& wanted : {newSecret(CKK_AES), newSecret(CKK_MAGMA).with({{CKA_TOKEN, true}}),
                                     newSecret(CKK_MAGMA).with({{CKA_NEVER_EXTRACTABLE, true}})}) {
        EXPECT_EQ(tryDerive(*this, vko(CKD_NULL, peerKey, ukm), key, wanted), CKR_TEMPLATE_INCONSISTENT);
    }
    // 22 is the instruction that prepares a key on the token; without it no agreement can have
    // begun.
    EXPECT_EQ(countSent("?? 22 *"), 0U);
}

TEST_F(Deriving, EcdhAgreesWithOpenSsl) {
    for (const Blob& curve : {oids::kP256, oids::kSecp256k1, oids::kP384, oids::kP521}) {
        const OpenSslKey own = OpenSslKey::ec(curve);
        const OpenSslKey peer = OpenSslKey::ec(curve);
        const OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context{EVP_PKEY_CTX_new(peer.get(), nullptr)};
        // 66 bytes hold a coordinate of P-521, the largest curve here; the call shortens the
        // length for the others.
        Blob secret(66);
        std::size_t length = secret.size();
        // OpenSSL works with the peer's private key and the module with the other one, so both
        // must reach the same point from opposite sides.
        ASSERT_TRUE(EVP_PKEY_derive_init(context.get()) == 1 &&
                    EVP_PKEY_derive_set_peer(context.get(), own.get()) == 1 &&
                    EVP_PKEY_derive(context.get(), secret.data(), &length) == 1);
        secret.resize(length);

        const auto key = create(own.privateTemplate().with({{CKA_DERIVE, true}}));
        const Blob point = attribute(create(peer.publicTemplate()), CKA_EC_POINT).bytes();
        // The attribute wraps the point in an ASN.1 octet string. Its last 2 * length + 1 bytes
        // are the bare point, 65 for P-256, and the module must take either form.
        const Blob barePoint{point.end() - 2 * length - 1, point.end()};
        // The last byte belongs to y, so the changed point keeps its form but no longer satisfies
        // the curve's equation.
        const Blob offTheCurve = withBitFlipped(point, point.size() - 1);
        const Attributes wanted = newSecret(CKK_GENERIC_SECRET);
        EXPECT_EQ(derived(ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, point), key, wanted), secret);
        // For P-521 the 66 bytes need three rounds of SHA-256, so the KDF's counter is tested as
        // well.
        EXPECT_EQ(derived(ecdhShaped(CKM_ECDH1_DERIVE, CKD_SHA256_KDF, barePoint, ukm), key, wanted),
                  opensslKdf("X963KDF",
                             {text("digest", "SHA256"), octets("key", secret), octets("info", ukm)}, length));
        EXPECT_EQ(tryDerive(*this, ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, offTheCurve), key, wanted),
                  CKR_MECHANISM_PARAM_INVALID);
    }
}

// The answer is the product of RFC 4490's two keys, worked out with plain integers.
TEST_F(Deriving, EcdhWithAGostKeyGivesTheSharedXLowByteFirst) {
    EXPECT_EQ(derived(ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, peerKey),
                      agreementKey(oids::kCryptoProXchA, oids::kStreebog256, ownKey), newSecret(CKK_MAGMA)),
              hex("225af5bb6ff4f6f23dba4a3de64058828620aab664a778acb17a1ca73e8811c3"));
}

TEST_F(Deriving, EcdhWithGostKeysGivesBothSidesTheSameKeyAndNeverPadsIt) {
    const PairRequest request = gostPair(oids::kTc26_512A, oids::kStreebog512).with({{CKA_DERIVE, true}});
    const KeyPair alice = generatePair(*this, request);
    const KeyPair bob = generatePair(*this, request);
    const Blob alicePoint = attribute(alice.publicKey, CKA_VALUE).bytes();
    const Blob bobPoint = attribute(bob.publicKey, CKA_VALUE).bytes();
    const Mech withBob = ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, bobPoint);
    const Attributes wanted = newSecret(CKK_MAGMA_TWIN_KEY);
    const Blob shared = derived(withBob, alice.privateKey, wanted);
    // On a 512-bit curve the shared coordinate has 64 bytes, which fill both halves of the twin
    // key.
    EXPECT_EQ(shared.size(), 64U);
    EXPECT_EQ(derived(ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, alicePoint), bob.privateKey, wanted), shared);

    // Half of the expected 64 bytes with a good status word. Filling it up would give a key that
    // the other side does not have.
    service.injectOn("00 2A 80 86 *", Fault::answer(Blob(32, 1) + hex("90 00")));
    EXPECT_EQ(tryDerive(*this, withBob, alice.privateKey, wanted), CKR_DEVICE_ERROR);
}

// The token's answer is judged before anything is made of it.
TEST_F(Deriving, AnAgreedValueOfAnotherLengthIsRefused) {
    const auto gostKey = agreementKey(oids::kCryptoProXchA, oids::kStreebog256, ownKey);
    const OpenSslKey own = OpenSslKey::ec(oids::kP256);
    const auto ecKey = create(own.privateTemplate().with({{CKA_DERIVE, true}}));
    const Blob ecPoint =
        attribute(create(OpenSslKey::ec(oids::kP256).publicTemplate()), CKA_EC_POINT).bytes();
    // 16 bytes of UKM that are not all zero and 8 of seed, so that the KEG case gets as far as the
    // token's answer.
    const Blob sharedData = countingBytes(24, 1);
    const struct {
        Mech mechanism;
        CK_OBJECT_HANDLE key;
        Attributes wanted;
        std::size_t answered;
        CK_RV refusal;
    } kCases[] = {
        {vkoString(CKM_GOSTR3410_12_DERIVE, CKD_NULL, peerKey, ukm), gostKey, newSecret(CKK_MAGMA), 48,
         CKR_DEVICE_ERROR},
        {vkoString(CKM_GOSTR3410_12_DERIVE, CKD_NULL, peerKey, ukm), gostKey, newSecret(CKK_MAGMA), 128,
         CKR_DEVICE_ERROR},
        {ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, ecPoint), ecKey, newSecret(CKK_GENERIC_SECRET), 32,
         CKR_DEVICE_ERROR},
        {ecdhShaped(CKM_ECDH1_DERIVE, CKD_NULL, ecPoint), ecKey, newSecret(CKK_GENERIC_SECRET), 128,
         CKR_DEVICE_ERROR},
        {ecdhShaped(CKM_VENDOR_GOST_KEG, CKD_NULL, peerKey, sharedData), gostKey,
         newSecret(CKK_KUZNYECHIK_TWIN_KEY), 64, CKR_FUNCTION_FAILED},
    };
    // Counted after the keys above were made, so that an object left behind by a refused
    // derivation would show.
    const std::size_t objects = find().size();
    for (const auto& [mechanism, key, wanted, answered, refusal] : kCases) {
        service.injectOn("00 2A 80 86 *", Fault::answer(Blob(answered, 1) + hex("90 00")));
        EXPECT_EQ(tryDerive(*this, mechanism, key, wanted), refusal)
            << mechanism.type << " with " << answered;
    }
    EXPECT_EQ(find().size(), objects);
}

// The label and the seed are not constant because one test replaces them to try a second set of
// answers.
class GostKdfs : public Deriving {
protected:
    // The parameters are the number of counter bytes, the length of the whole stream in bytes and
    // the place in it where the key begins. The structure points at label and seed, so it must be
    // used before they change.
    Mech tree(CK_ULONG r, CK_ULONG l, CK_ULONG offset) const {
        return {CKM_VENDOR_KDF_TREE,
                Value::of(CK_KDF_TREE_GOST_PARAMS{lengthOf(label), in(label), lengthOf(seed), in(seed), r, l,
                                                  offset})};
    }

    // RFC 7836, appendix B.
    Blob label = hex("26bdb878");
    Blob seed = hex("af21434145656378");
    const Blob stream =
        hex("22b6837845c6bef65ea71672b265831086d3c76aebe6dae91cad51d83f79d16b"
            "074c9330599d7f8d712fca54392f4ddde93751206b3584c8f43f9e6dc51531f9");
};

TEST_F(GostKdfs, GiveTheKnownAnswersWithSessionAndTokenBaseKeys) {
    for (const bool onToken : kBothPlaces) {
        const auto key = baseKey(CKK_MAGMA, onToken);
        // Here the parameter is the HMAC's whole input, counter, label, zero, seed and length, and
        // not a structure.
        EXPECT_EQ(derived({CKM_VENDOR_KDF_256, hex("01") + label + hex("00") + seed + hex("01 00")}, key,
                          newSecret(CKK_MAGMA)),
                  hex("a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"));
        EXPECT_EQ(derived(tree(1, 64, 0), key, newSecret(CKK_MAGMA_TWIN_KEY)), stream);
        // Bytes 20 to 51 lie across the border between the first two blocks of 32, so the key must
        // be put together from both.
        EXPECT_EQ(derived(tree(1, 64, 20), key, newSecret(CKK_MAGMA)), slice(stream, 20, 32));
    }

    label = hex("8fa6f025e685");
    seed = hex("fb43d9c93cc9");
    const Blob value = hex("2cdf51c6b0a313afbc854aa3794a87e7ad48347017cc038acdea3419deca2526");
    for (const bool onToken : kBothPlaces) {
        // The key covers bytes 8150 to 8181. Block 255 ends at byte 8159, so the counter has to
        // reach 256 and would not fit in one byte.
        EXPECT_EQ(
            derived(tree(4, 8200, 8150), baseKey(CKK_KUZNYECHIK, onToken, value), newSecret(CKK_KUZNYECHIK)),
            hex("93fe581b407cacce756134c5aa41298fd55a480b78846db42f6bbcad4a928916"));
    }
}

TEST_F(GostKdfs, TheTokenDerivesAKeyThatStaysInside) {
    const auto base = baseKey(CKK_KUZNYECHIK, true);
    const Attributes wanted = newSecret(CKK_KUZNYECHIK).with({{CKA_TOKEN, true}});
    const auto key = derive(*this, tree(1, 64, 32), base, wanted);
    // The value cannot be read through the module, so the test asks the simulated token whether it
    // holds the second half of the stream.
    EXPECT_TRUE(holds(key, slice(stream, 32, 32)));
    EXPECT_EQ(attribute(key, CKA_SENSITIVE), true);
    EXPECT_EQ(attribute(key, CKA_EXTRACTABLE), false);

    // A refused derivation must not leave a half-made key, so the token's files are compared after
    // the three failures.
    const auto before = files();
    // A token key can only be derived by the token, which does not have the value of a session's
    // base key.
    EXPECT_EQ(tryDerive(*this, tree(1, 64, 0), baseKey(CKK_KUZNYECHIK, false), wanted),
              CKR_TEMPLATE_INCONSISTENT);
    EXPECT_NE(tryDerive(*this, tree(1, 64, 0), base, wanted.with({{CKA_MODULUS_BITS, 1}})), CKR_OK);
    // Opened without the read-write flag, so an object on the token may not be created.
    openSession(0);
    EXPECT_EQ(tryDerive(*this, tree(1, 64, 0), base, wanted), CKR_SESSION_READ_ONLY);
    EXPECT_TRUE(files() == before);

    openSession();
    // With the key numbers taken there is no place for another key, and the caller is told that
    // the token is full.
    occupyNumbersExcept(card(), {});
    EXPECT_EQ(tryDerive(*this, tree(1, 64, 0), base, wanted), CKR_DEVICE_MEMORY);
}

TEST_F(GostKdfs, OnlyTheTreeInsistsOnTheSizeOfItsBaseKey) {
    const Blob value = countingBytes(16);
    const auto key = baseKey(CKK_MAGMA, false);
    set(key, {{CKA_VALUE, value}});
    // The key now has 16 bytes. The tree insists on the full size, while the single HMAC below
    // takes what it gets.
    EXPECT_EQ(tryDerive(*this, tree(1, 64, 0), key, newSecret(CKK_MAGMA)), CKR_KEY_SIZE_RANGE);

    // HMAC fills a short key with zeros.
    const Mech kdf256{CKM_VENDOR_KDF_256, hex("01 AA 01 00")};
    EXPECT_EQ(derived(kdf256, key, newSecret(CKK_MAGMA)),
              derived(kdf256, baseKey(CKK_MAGMA, false, value + Blob(16)), newSecret(CKK_MAGMA)));
}

TEST_F(GostKdfs, ParametersOutOfRangeAreRefused) {
    const auto key = baseKey(CKK_MAGMA, false);
    // The counter has 1 to 4 bytes. With one byte there are at most 255 blocks, 8160 bytes, so
    // 8161 is too long. A key of 32 bytes at offset 33 would end at 65 of 64. With ~0UL the sum of
    // offset and size would wrap around, so it must not pass a careless comparison. The single KDF
    // wants 01 at the start, 01 00 at the end and something between.
    for (const Mech& mechanism :
         {tree(0, 64, 0), tree(5, 64, 0), tree(1, 8161, 0), tree(1, 64, 33), tree(1, 64, ~0UL),
          Mech{CKM_VENDOR_KDF_256, hex("01 01 00")}, Mech{CKM_VENDOR_KDF_256, hex("01 AA 01 01")}}) {
        EXPECT_EQ(tryDerive(*this, mechanism, key, newSecret(CKK_MAGMA)), CKR_MECHANISM_PARAM_INVALID);
    }
    EXPECT_EQ(tryDerive(*this, tree(1, 64, 0), key, newSecret(CKK_KUZNYECHIK_TWIN_KEY)),
              CKR_TEMPLATE_INCONSISTENT);
}

TEST_F(Deriving, AJoinedKeyIsGuardedAsWellAsItsHalves) {
    const Attributes open{{CKA_SENSITIVE, false}, {CKA_EXTRACTABLE, true}};
    const Attributes wanted{{CKA_CLASS, CKO_SECRET_KEY}};
    const auto base = makeKey(CKK_MAGMA, false, Blob(32, 1), open.with({{CKA_SIGN, true}}));
    const auto with = [&](CK_KEY_TYPE type, bool onToken, const Attributes& more) {
        return Mech{CKM_CONCATENATE_BASE_AND_KEY, makeKey(type, onToken, Blob(32, 2), more)};
    };
    // With both halves open the result can be read, and it shows the order: the base key first,
    // then the key named in the parameter.
    EXPECT_EQ(derived(with(CKK_MAGMA, false, open), base, wanted), Blob(32, 1) + Blob(32, 2));

    // The second half is made with the default attributes, which guard its value.
    const Mech withGuarded = with(CKK_MAGMA, false, {});
    EXPECT_EQ(tryGet(derive(*this, withGuarded, base, wanted), CKA_VALUE), CKR_ATTRIBUTE_SENSITIVE);
    // Each of these attributes alone would make the joined key more open than its guarded half, so
    // asking for any one is refused.
    for (const auto& [type, value] : open.with({{CKA_PRIVATE, false}})) {
        EXPECT_EQ(tryDerive(*this, withGuarded, base, wanted.with({{type, value}})),
                  CKR_TEMPLATE_INCONSISTENT);
    }
    // The second half must be of the base key's type and, as the next line shows, must not lie on
    // the token.
    EXPECT_EQ(tryDerive(*this, with(CKK_KUZNYECHIK, false, {}), base, wanted), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(tryDerive(*this, with(CKK_MAGMA, true, {}), base, wanted), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(tryDerive(*this, {CKM_CONCATENATE_BASE_AND_KEY, 0}, base, wanted), CKR_MECHANISM_PARAM_INVALID);
}

// The format structures are members because the mechanism only points at them; they and the items
// must outlive the call that uses it.
class CounterKdf : public Deriving {
protected:
    template <typename Plain>
    static CK_PRF_DATA_PARAM item(CK_ULONG type, Plain& value) {
        return {type, &value, sizeof value};
    }

    // The counter is listed last, and still goes first.
    Mech mechanism() {
        // The list is built anew each time, so a mechanism from an earlier call must not be used
        // after the next one. The key length also moves: it is listed second and goes last.
        items = {{CK_SP800_108_BYTE_ARRAY, in(label), lengthOf(label)},
                 item(CK_SP800_108_DKM_LENGTH, keyLength),
                 item(CK_SP800_108_BYTE_ARRAY, separator),
                 {CK_SP800_108_BYTE_ARRAY, in(context), lengthOf(context)},
                 item(CK_SP800_108_ITERATION_VARIABLE, counter)};
        return {CKM_SP800_108_COUNTER_KDF,
                Value::of(CK_SP800_108_KDF_PARAMS{CKM_AES_CMAC, lengthOf(items), items.data(), 0, nullptr})};
    }

    // Opens the result explicitly so that its value can be compared.
    static Attributes readable(CK_ULONG length) {
        return newSecret(CKK_GENERIC_SECRET)
            .with({{CKA_VALUE_LEN, length}, {CKA_SENSITIVE, false}, {CKA_EXTRACTABLE, true}});
    }

    CK_SP800_108_COUNTER_FORMAT counter{CK_FALSE, 32};
    CK_SP800_108_DKM_LENGTH_FORMAT keyLength{CK_SP800_108_DKM_LENGTH_SUM_OF_KEYS, CK_FALSE, 32};
    const Blob label = blob("label");
    CK_BYTE separator = 0;
    // Longer than one command can carry, so the input of the PRF has to be sent as a chain.
    const Blob context = countingBytes(300);
    std::vector<CK_PRF_DATA_PARAM> items;
};

TEST_F(CounterKdf, AgreesWithOpenSsl) {
    const Blob value = countingBytes(32);
    // OpenSSL calls the label "salt" and the context "info". 50 bytes need four CMAC blocks of 16,
    // the last of them cut to 2.
    const Blob expected = opensslKdf("KBKDF",
                                     {text("mac", "CMAC"), text("cipher", "AES-256-CBC"),
                                      octets("key", value), octets("salt", label), octets("info", context)},
                                     50);
    for (const bool onToken : kBothPlaces) {
        EXPECT_EQ(derived(mechanism(), baseKey(CKK_AES, onToken), readable(50)), expected);
    }
}

TEST_F(CounterKdf, WritesItsNumbersAsAskedAndRefusesWhatTheyCannotHold) {
    const auto key = baseKey(CKK_AES, true);
    // Little-endian and 2 bits wide: the counter goes as one byte but may not exceed 3.
    counter = {CK_TRUE, 2};
    keyLength = {CK_SP800_108_DKM_LENGTH_SUM_OF_KEYS, CK_TRUE, 16};
    const auto guarded = derive(*this, mechanism(), key, newSecret(CKK_AES).with({{CKA_VALUE_LEN, 32}}));
    EXPECT_EQ(tryGet(guarded, CKA_VALUE), CKR_ATTRIBUTE_SENSITIVE);
    // This is the second block: counter 02, "label", the separator 00, and then the context, which
    // begins 00 01. 1 + 5 + 1 + 241 bytes of context make the 248 (F8) of the command.
    EXPECT_EQ(countSent("10 2A 8E 80 F8 02 6C 61 62 65 6C 00 00 01 *"), 1U);
    // The last 59 bytes of the context and the key length, 256 bits written low byte first as 00
    // 01, make 61 (3D). Only the counter differs between the two blocks of a 32-byte key, so this
    // command is sent twice.
    EXPECT_EQ(countSent("00 2A 8E 80 3D " + toHex(slice(context, 241, 59)) + " 00 01 10"), 2U);

    // 49 bytes need a fourth block, and 2 bits count no further than 3.
    EXPECT_EQ(tryDerive(*this, mechanism(), key, readable(49)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(tryDerive(*this, mechanism(), key, readable(9)), CKR_TEMPLATE_INCONSISTENT);
    // 32 bytes are 256 bits, one more than 8 bits can express.
    keyLength.ulWidthInBits = 8;
    EXPECT_EQ(tryDerive(*this, mechanism(), key, readable(32)), CKR_TEMPLATE_INCONSISTENT);
}

}  // namespace
}  // namespace quorlet::test
