// C_CreateObject with keys.

#include <openssl/rsa.h>

#include "qv_crypt/owners.h"
#include "support/keys.h"
#include "support/module_test.h"
#include "support/openssl_key.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

// Brings keys made outside the token into it with C_CreateObject and checks that they work there,
// that their secrets stay hidden and that a refused or failed import leaves nothing behind. Key
// material comes from OpenSSL, from fixed bytes or, for GOST points, from the qv_crypt library, so
// results can be compared with a source other than the token. The halves of a pair are imported
// one at a time and meet through their CKA_ID, which decides whether they share a key number.
// Several tests therefore look at what happens to one half when the other is added, renamed or
// fails.
const Blob kData = countingBytes(32, 1);
const Attributes kOnToken{{CKA_TOKEN, true}};

// Computes the public point for a private scalar with qv_crypt, independently of the token. The
// point is twice as long as the scalar: 32 bytes give 64, 64 give 128. Failures are reported with
// EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value.
Blob gostPointOf(std::uint32_t curve, const Blob& scalar) {
    const qv_crypt_config config;
    qv_crypt::ContextPtr context;
    // Declared after the context, so it is destroyed before the context it was created from.
    qv_crypt::EcKeyPtr key;
    Blob point(2 * scalar.size());
    std::size_t length = point.size();
    EXPECT_EQ(qv_crypt_create(&config, qv_crypt::out(context)), QV_CRYPT_OK);
    EXPECT_EQ(qv_crypt_ec_key_create(context.get(), QV_CRYPT_KEY_GOST3410, curve, qv_crypt::out(key)),
              QV_CRYPT_OK);
    // No public part is passed, just the scalar, so the point read back next has to be calculated
    // from it.
    EXPECT_EQ(qv_crypt_ec_key_set(key.get(), nullptr, 0, scalar.data(), scalar.size(), true), QV_CRYPT_OK);
    EXPECT_EQ(qv_crypt_ec_key_get_public(key.get(), point.data(), &length), QV_CRYPT_OK);
    return point;
}

class KeyImport : public UserTest {
protected:
    // Imports both halves, and signs and verifies with them after a reconnect.
    Blob importAndSign(const Attributes& publicKey, const Attributes& privateKey,
                       CK_MECHANISM_TYPE mechanism) {
        // Both halves get the same id, which is what lets the second one join the first. The
        // counter keeps the pairs of a loop apart.
        const Attributes named{{CKA_ID, "pair" + std::to_string(++pairs_)}, {CKA_TOKEN, true}};
        create(privateKey.with(named));
        create(publicKey.with(named));
        reconnect();
        // Takes the id from the first attribute of named, so CKA_ID must stay at the front of that
        // list.
        pair = findPair(*this, named.begin()->value);
        EXPECT_EQ(attribute(pair.publicKey, CKA_VENDOR_KEY_NUMBER),
                  attribute(pair.privateKey, CKA_VENDOR_KEY_NUMBER));
        // Whatever the public template supplied must read back unchanged after the reconnect, and
        // the private key must still be marked as made elsewhere.
        for (const auto& [type, value] : publicKey) EXPECT_EQ(attribute(pair.publicKey, type), value) << type;
        expectKnownOutside(pair.privateKey);

        const Blob signature = sign(*this, mechanism, pair.privateKey, kData);
        EXPECT_OK(tryVerify(*this, mechanism, pair.publicKey, kData, signature));
        return signature;
    }

    // The secret of an imported key existed outside the token, so it can claim neither local
    // origin nor a past in which it was always sensitive and never extractable. This holds even if
    // the key is sensitive from now on.
    void expectKnownOutside(CK_OBJECT_HANDLE key) {
        for (const CK_ATTRIBUTE_TYPE flag : {CKA_LOCAL, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE}) {
            EXPECT_EQ(attribute(key, flag), false) << flag;
        }
    }

    // Left set by importAndSign so that a test can look at further attributes of the pair it
    // imported last.
    KeyPair pair;

private:
    int pairs_ = 0;
};

TEST_F(KeyImport, RsaKeysOfEverySize) {
    for (const unsigned bits : {512, 768, 1024, 1280, 1536, 1792, 2048, 4096}) {
        SCOPED_TRACE(bits);
        const OpenSslKey key = OpenSslKey::rsa(bits);
        // The signature is also verified by the OpenSSL key that supplied the parts, so a private
        // key damaged on its way into the token would be noticed even if the token's own check
        // agreed with itself.
        const Blob signature = importAndSign(key.publicTemplate(), key.privateTemplate(), CKM_RSA_PKCS);
        EXPECT_TRUE(key.verifies(kData, signature, {nullptr, RSA_PKCS1_PADDING}));
        EXPECT_EQ(attribute(pair.privateKey, CKA_VENDOR_CONTAINER_NAME), attribute(pair.privateKey, CKA_ID));
    }
}

TEST_F(KeyImport, EllipticCurveKeys) {
    for (const Blob& curve : {oids::kSecp256k1, oids::kP256, oids::kP384, oids::kP521, oids::kEd25519}) {
        SCOPED_TRACE(toHex(curve));
        const OpenSslKey key = OpenSslKey::ec(curve);
        const CK_MECHANISM_TYPE mechanism = curve == oids::kEd25519 ? CKM_EDDSA : CKM_ECDSA;
        EXPECT_TRUE(
            key.verifies(kData, importAndSign(key.publicTemplate(), key.privateTemplate(), mechanism)));
    }
}

TEST_F(KeyImport, GostKeysOnAllSevenCurves) {
    const std::pair<std::uint32_t, Blob> curves[] = {
        {42, oids::kTc26_256A}, {43, oids::kCryptoProA}, {44, oids::kCryptoProB}, {45, oids::kCryptoProC},
        {74, oids::kTc26_512A}, {75, oids::kTc26_512B},  {76, oids::kTc26_512C},
    };
    for (const auto& [id, curve] : curves) {
        SCOPED_TRACE(id);
        // The library tells how long a scalar is on the curve, and the rest follows from that: 64
        // bytes select Streebog-512 and its mechanism, 32 bytes the 256-bit ones.
        const Blob scalar = countingBytes(qv_crypt_ec_private_key_size(id), 0xE8);
        const bool wide = scalar.size() == 64;
        const Blob& hash = wide ? oids::kStreebog512 : oids::kStreebog256;
        importAndSign(gostPublicKey(curve, hash, gostPointOf(id, scalar)),
                      gostPrivateKey(curve, hash, scalar),
                      wide ? CKM_GOSTR3410_WITH_GOSTR3411_12_512 : CKM_GOSTR3410_WITH_GOSTR3411_12_256);
    }
}

TEST_F(KeyImport, AGostPublicKeysCheckDataGoesAheadOfItsValue) {
    const Attributes key =
        gostPublicKey(oids::kCryptoProA, oids::kGost94, gostPointOf(43, kData)).with(kOnToken);
    EXPECT_EQ(tryCreate(key.with({{CKA_VENDOR_CHECK_DATA, Blob(31)}})), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_OK(tryCreate(key.with({{CKA_VENDOR_CHECK_DATA, kData}})));
    // 20 is the length of the 32 bytes of check data, which begin 01 02 03. In the import command
    // 46 stands for 70 bytes: four for 80 02 00 40, two for A9 40 and 64 for the point. The check
    // data has to be on the token before the point arrives.
    EXPECT_TRUE(sent({"00 E0 *", "00 DA 01 40 20 01 02 03 *", "00 24 01 00 46 80 02 00 40 A9 40 *"}));
}

TEST_F(KeyImport, SecretKeysGetTheFileOfTheirTypeAndUse) {
    // The expected bytes depend on use as well as type: a Magma key gives 62 01 01 for signing, 62
    // 07 01 for wrapping and 62 07 00 when limited to CKM_VENDOR_CRISP. Rows without a mac keep 0
    // there, which skips the comparison of MACs.
    const struct {
        CK_KEY_TYPE type;
        Attributes attributes;
        const char* proprietary;
        CK_MECHANISM_TYPE mac = 0;
    } cases[] = {
        {CKK_AES, {}, "85 06 22 00 01 AA 00 00"},
        {CKK_GOST28147, {}, "85 06 02 63 01 AA 00 00", CKM_GOST28147_MAC},
        {CKK_GOST28147,
         {{CKA_GOST28147_PARAMS, oids::kGost28147Z}},
         "85 06 02 33 01 AA 00 00",
         CKM_GOST28147_MAC},
        {CKK_KUZNYECHIK, {{CKA_SIGN, true}}, "85 06 82 01 01 AA 20 00", CKM_KUZNYECHIK_MAC},
        {CKK_MAGMA, {{CKA_SIGN, true}}, "85 06 62 01 01 AA 20 00", CKM_MAGMA_MAC},
        {CKK_MAGMA, {{CKA_WRAP, true}}, "85 06 62 07 01 AA 00 00"},
        {CKK_MAGMA, {{CKA_ALLOWED_MECHANISMS, CKM_VENDOR_CRISP}}, "85 06 62 07 00 AA 00 00"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.proprietary);
        const Attributes key = secretKey(row.type, kData).with(row.attributes);
        clearLog();
        // The expected bytes double as the label. They differ from row to row, so the search after
        // the reconnect finds this row's key while the earlier ones are still on the token.
        expectKnownOutside(create(key.with({{CKA_TOKEN, true}, {CKA_LABEL, row.proprietary}})));
        EXPECT_THAT(commands(), testing::Contains(testing::HasSubstr(row.proprietary)));

        reconnect();
        const auto found = findOne({{CKA_LABEL, row.proprietary}, {CKA_KEY_TYPE, row.type}});
        expectKnownOutside(found);
        if (row.mac != 0) {
            // Computes the same MAC with a second object made without CKA_TOKEN. Equal results
            // show that the token holds the right key value and uses it with the right parameter
            // set.
            EXPECT_EQ(sign(*this, row.mac, found, kData), sign(*this, row.mac, create(key), kData));
        }
    }
    expectKnownOutside(create(secretKey(CKK_GENERIC_SECRET, kData).with({{CKA_PRIVATE, false}})));
}

TEST_F(KeyImport, NoSecretPartIsWrittenIntoTheObjectsRecord) {
    for (const Attributes& key :
         {OpenSslKey::rsa(512).privateTemplate(), OpenSslKey::ec(oids::kP256).privateTemplate(),
          secretKey(CKK_AES, kData).with({{CKA_TOKEN, true}, {CKA_SENSITIVE, false}})}) {
        clearLog();
        const auto object = create(key);
        // Joins the UPDATE BINARY commands, 00 D6, which carry the object's record. The command
        // that loads the key itself is left out, since the secret has to be in that one.
        std::string written;
        for (const std::string& command : commands()) {
            if (command.starts_with("00 D6")) written += command;
        }
        for (const auto& [type, value] : key) {
            // Picks the secret attributes: CKA_VALUE and the run from CKA_PRIVATE_EXPONENT to
            // CKA_COEFFICIENT, which covers the primes and the CRT values. Reading them must fail
            // even for the AES key, whose template sets CKA_SENSITIVE to false.
            if (type != CKA_VALUE && (type < CKA_PRIVATE_EXPONENT || type > CKA_COEFFICIENT)) continue;
            EXPECT_NE(tryGet(object, type), CKR_OK) << type;
            // Searches for the first eight bytes and not the whole value, because a long value
            // could be split between commands and would then not match in one piece.
            EXPECT_THAT(written, testing::Not(testing::HasSubstr(toHex(BlobView{value.bytes()}.first(8)))))
                << type;
        }
    }
}

TEST_F(KeyImport, OnlyTheMissingHalfOfAPairSharesItsNumber) {
    const OpenSslKey key = OpenSslKey::ec(oids::kP256);
    const auto numberOf = [&](const Attributes& half, const char* id) {
        const Attributes placed{{CKA_TOKEN, true}, {CKA_ID, id}, {CKA_VENDOR_KEY_NUMBER, 1}};
        return attribute(create(half.with(placed)), CKA_VENDOR_KEY_NUMBER);
    };
    // Each call asks for number 1. The public half gets it, and the private half with the same id
    // joins it there. A second private key with id "a" finds that place filled and moves on to 2,
    // so an existing private key is not overwritten.
    EXPECT_EQ(numberOf(key.publicTemplate(), "a"), 1);
    EXPECT_EQ(numberOf(key.privateTemplate(), "a"), 1);
    EXPECT_EQ(numberOf(key.privateTemplate(), "a"), 2);
    EXPECT_EQ(numberOf(key.publicTemplate(), ""), 3);
    EXPECT_EQ(numberOf(key.privateTemplate(), ""), 4);
}

TEST_F(KeyImport, AHalfThatWasGivenAnotherIdKeepsItsFiles) {
    useToken("qvsc");
    const KeyPair old = generatePair(*this, gostPair().with({{CKA_ID, "a"}}));
    set(old.privateKey, {{CKA_ID, "b"}});
    // Looks the file up afresh at each call and gives null once it is gone, which is how a
    // deletion by the import would show.
    const auto storedEnvironment = [&] { return card().memory.find({sim::kMasterFile, 0x1000, 0x1000, 2}); };
    ASSERT_NE(storedEnvironment(), nullptr);

    const Attributes key = gostPrivateKey(oids::kCryptoProA, oids::kStreebog256, kData);
    // The old public key still has id "a" but its private half is now "b", so by id alone the pair
    // seems to lack a private key. The import must not take over that number, or the old private
    // key would lose its files and stop signing.
    EXPECT_OK(tryCreate(key.with({{CKA_ID, "a"}})));
    EXPECT_NE(storedEnvironment(), nullptr);
    EXPECT_OK(tryVerify(*this, CKM_GOSTR3410, old.publicKey, kData,
                        sign(*this, CKM_GOSTR3410, old.privateKey, kData)));
}

TEST_F(KeyImport, ARefusedKeyLeavesTheTokenUntouched) {
    const OpenSslKey rsa = OpenSslKey::rsa(512);
    const OpenSslKey ec = OpenSslKey::ec(oids::kP256);
    const auto gostPublic = [](const Blob& point) {
        return gostPublicKey(oids::kCryptoProA, oids::kGost94, point);
    };
    // Well formed but not on the curve: 04 41 announces 65 bytes, the next 04 marks an
    // uncompressed point, and 64 bytes of 01 fill both coordinates. A check of length and format
    // alone would let it through.
    const Attributes offCurve =
        ec.publicTemplate().with({{CKA_EC_POINT, hex("04 41 04" + toHex(Blob(64, 1)))}});
    // Lengths are missed by one where that is possible: a 31-byte prime and a 65-byte modulus for
    // a 512-bit key, a 63-byte GOST point. A bad point is CKR_ATTRIBUTE_VALUE_INVALID for EC keys
    // but CKR_PUBLIC_KEY_INVALID for GOST. Check data, accepted for a public key on the token, is
    // refused for one that is not.
    const std::pair<Attributes, CK_RV> cases[] = {
        {secretKey(CKK_RSA, kData), CKR_TEMPLATE_INCONSISTENT},
        {secretKey(CKK_AES, Blob(16)), CKR_ATTRIBUTE_VALUE_INVALID},
        {secretKey(CKK_AES, Blob(24)).with(kOnToken), CKR_ATTRIBUTE_VALUE_INVALID},
        {secretKey(CKK_AES, kData).with({{CKA_VALUE_LEN, 32}}), CKR_TEMPLATE_INCONSISTENT},
        {secretKey(CKK_MAGMA, {}).with(kOnToken), CKR_ATTRIBUTE_VALUE_INVALID},
        {secretKey(CKK_GENERIC_SECRET, kData).with(kOnToken), CKR_TEMPLATE_INCONSISTENT},
        {secretKey(CKK_MAGMA_TWIN_KEY, kData), CKR_ATTRIBUTE_VALUE_INVALID},
        {secretKey(CKK_MAGMA_TWIN_KEY, Blob(64)).with(kOnToken), CKR_TEMPLATE_INCONSISTENT},
        {secretKey(CKK_MAGMA_TWIN_KEY, Blob(64)).with({{CKA_DERIVE, true}}), CKR_TEMPLATE_INCONSISTENT},
        {rsa.privateTemplate().with({{CKA_SENSITIVE, false}}), CKR_TEMPLATE_INCONSISTENT},
        {rsa.privateTemplate().with({{CKA_PRIME_1, Blob(31, 1)}}), CKR_ATTRIBUTE_VALUE_INVALID},
        {rsa.privateTemplate().without(CKA_COEFFICIENT), CKR_TEMPLATE_INCOMPLETE},
        {rsa.publicTemplate().with(kOnToken).with({{CKA_MODULUS, Blob(65, 1)}}), CKR_ATTRIBUTE_VALUE_INVALID},
        {rsa.publicTemplate().with(kOnToken).with({{CKA_PUBLIC_EXPONENT, Blob(33, 1)}}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {ec.privateTemplate().with({{CKA_VALUE, Blob(40, 1)}}), CKR_ATTRIBUTE_VALUE_INVALID},
        {ec.publicTemplate().without(CKA_EC_POINT), CKR_TEMPLATE_INCOMPLETE},
        {ec.publicTemplate().with({{CKA_KEY_TYPE, CKK_EC_EDWARDS}}), CKR_CURVE_NOT_SUPPORTED},
        {offCurve, CKR_ATTRIBUTE_VALUE_INVALID},
        {offCurve.with(kOnToken), CKR_ATTRIBUTE_VALUE_INVALID},
        {OpenSslKey::ec(oids::kEd25519).publicTemplate().with({{CKA_EC_POINT, Blob(64, 1)}}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {gostPublic(Blob(63, 1)), CKR_PUBLIC_KEY_INVALID},
        {gostPublic(Blob(64, 1)).with(kOnToken), CKR_PUBLIC_KEY_INVALID},
        {gostPublic(gostPointOf(43, kData)).with({{CKA_VENDOR_CHECK_DATA, kData}}),
         CKR_TEMPLATE_INCONSISTENT},
        {gostPublic(gostPointOf(43, kData)).with({{CKA_GOSTR3410_PARAMS, oids::kGost94}}),
         CKR_ATTRIBUTE_VALUE_INVALID},
        {gostPrivateKey(oids::kCryptoProA, oids::kGost94, Blob(32)), CKR_ATTRIBUTE_VALUE_INVALID},
    };
    clearLog();
    for (const auto& row : cases) EXPECT_EQ(tryCreate(row.first), row.second) << "row " << &row - cases;
    EXPECT_EQ(countSent("00 E0 *"), 0U);
}

TEST_F(KeyImport, EachFamilyReportsTheTokensRefusalInItsOwnWay) {
    const Attributes aes = secretKey(CKK_AES, kData).with(kOnToken);
    const Attributes gost = gostPrivateKey(oids::kCryptoProA, oids::kGost94, kData);
    const Attributes ec = OpenSslKey::ec(oids::kP256).privateTemplate();
    // The same status can mean different errors: 6A 84 is CKR_DEVICE_MEMORY for AES and GOST keys
    // but CKR_DEVICE_ERROR for EC. A shared mapping of statuses would break one of these rows.
    const std::tuple<Attributes, const char*, CK_RV> cases[] = {
        {aes, "6A 84", CKR_DEVICE_MEMORY},
        {aes, "6A 80", CKR_DEVICE_ERROR},
        {gost, "69 83", CKR_VENDOR_AUTH_KEY_LOCKED},
        {gost, "6A 84", CKR_DEVICE_MEMORY},
        {ec, "6A 84", CKR_DEVICE_ERROR},
    };
    // The refusal hits the command that loads the key, by which time files may have been created.
    // Comparing with this one listing after each case shows that they were removed again and that
    // the next case starts from the same state.
    const auto before = files();
    for (const auto& [key, status, rv] : cases) {
        service.injectOn("00 24 *", Fault::answer(status));
        EXPECT_EQ(tryCreate(key), rv) << status;
        EXPECT_EQ(files(), before);
    }
}

TEST_F(KeyImport, AFailedImportOfOneHalfDoesNotHarmTheOther) {
    const OpenSslKey key = OpenSslKey::rsa(512);
    create(key.privateTemplate().with({{CKA_ID, "a"}}));
    const auto call = [&] {
        return tryCreate(key.publicTemplate().with({{CKA_TOKEN, true}, {CKA_ID, "a"}}));
    };
    // The private half was stored first and shares its id with the public key being imported.
    // Cleaning up after a failure must therefore remove the new public key alone, and the private
    // key has to sign whichever way the import ended.
    const auto check = [&](CK_RV rv) {
        reconnect();
        EXPECT_EQ(find({{CKA_CLASS, CKO_PUBLIC_KEY}}).size(), rv == CKR_OK ? 1U : 0U);
        EXPECT_OK(trySign(*this, CKM_RSA_PKCS, findOne({{CKA_CLASS, CKO_PRIVATE_KEY}}), kData));
    };
    forEachCommand(Fault::answer("65 81"), {.call = call, .check = check});
}

}  // namespace
}  // namespace quorlet::test
