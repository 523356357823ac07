// C_GenerateKeyPair and C_GenerateKey.

#include <openssl/rsa.h>

#include "support/ciphers.h"
#include "support/key_numbers.h"
#include "support/keys.h"
#include "support/module_test.h"
#include "support/openssl_key.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

// Generates key pairs and secret keys through PKCS#11 calls on a simulated token, then judges them
// by attributes read back, by signatures checked in OpenSSL or with another key object, by the
// commands the token received and by the files left in its memory. Tests of success mostly follow
// one path: generate, reconnect, find the key again by CKA_ID and use it. Tests of failure inject
// a bad answer, a pull or a reset, then set the return value against what is left on the token.
// The command log gathers whatever a test sends, so tests that look for the commands of one
// request clear it first.
const Blob kData = countingBytes(32, 1);

// Adds to the logged-in fixture a round trip for pairs and a count of key files. The count looks
// straight into the simulated card's memory, so it also sees files for which the module lists no
// object.
class KeyGeneration : public UserTest {
protected:
    // The pair as a new process finds it, having the same public value.
    KeyPair generateAndFindAgain(const PairRequest& request, CK_ATTRIBUTE_TYPE publicValue) {
        // Ids run "pair 1", "pair 2" and so on, because tests call this in a loop on one token and
        // findPair must meet the pair just made, not an earlier one.
        const std::string id = "pair " + std::to_string(++pairs_);
        // The public value is read through the handle that generation returned, before the
        // reconnect, so the later comparison sets what the module reported at once against what it
        // reads back from the token.
        const Value before =
            attribute(generatePair(*this, request.with({{CKA_ID, id}})).publicKey, publicValue);
        reconnect();
        const KeyPair pair = findPair(*this, id);
        EXPECT_EQ(attribute(pair.publicKey, publicValue), before);
        // The four flags must still be true after the reconnect, so the key's origin has to be
        // recorded on the token. An imported private key has CKA_LOCAL, CKA_ALWAYS_SENSITIVE and
        // CKA_NEVER_EXTRACTABLE false, and the two kinds must stay apart.
        for (const CK_ATTRIBUTE_TYPE flag :
             {CKA_LOCAL, CKA_SENSITIVE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE}) {
            EXPECT_EQ(attribute(pair.privateKey, flag), true) << flag;
        }
        return pair;
    }

    // Counts the direct children of one directory under 1000/1000. The directory has to exist on
    // the current token, because the result of find is dereferenced at once.
    std::size_t filesIn(sim::FileId keyDirectory) {
        return card().memory.find({sim::kMasterFile, 0x1000, 0x1000, keyDirectory})->children.size();
    }
    // Adds three counts that cannot be negative, so a sum of 0 means that the three directories
    // are empty. A generated secret key on the token adds one file, which the secret key tests
    // rely on.
    std::size_t keyFiles() { return filesIn(0x6001) + filesIn(0x6002) + filesIn(0x6003); }

private:
    int pairs_ = 0;
};

TEST_F(KeyGeneration, RsaPairsOfEverySizeSurviveAReconnect) {
    // 3072 is not in the list: the table of refused pairs below expects
    // CKR_ATTRIBUTE_VALUE_INVALID for it.
    for (const CK_ULONG bits : {512, 768, 1024, 1280, 1536, 1792, 2048, 4096}) {
        SCOPED_TRACE(bits);
        const KeyPair pair = generateAndFindAgain(rsaPair(bits), CKA_MODULUS);
        EXPECT_EQ(attribute(pair.publicKey, CKA_PUBLIC_EXPONENT), hex("01 00 01"));
        // CKM_RSA_PKCS pads its input without hashing it, so the 32 bytes of kData plus at least
        // 11 bytes of padding have to fit the modulus, which they do even at 64 bytes. The
        // signature is as long as the modulus: 512 bits give 64 bytes, 4096 bits give 512.
        const Blob signature = sign(*this, CKM_RSA_PKCS, pair.privateKey, kData);
        EXPECT_EQ(signature.size(), bits / 8);
        EXPECT_TRUE(
            OpenSslKey::of(*this, pair.publicKey).verifies(kData, signature, {nullptr, RSA_PKCS1_PADDING}));
    }
}

TEST_F(KeyGeneration, EllipticCurvePairsSurviveAReconnect) {
    for (const Blob& curve : {oids::kSecp256k1, oids::kP256, oids::kP384, oids::kP521, oids::kEd25519}) {
        SCOPED_TRACE(toHex(curve));
        const KeyPair pair = generateAndFindAgain(ecPair(curve), CKA_EC_POINT);
        // Ed25519 signs with CKM_EDDSA. The other curves use CKM_ECDSA, which expects a finished
        // hash, and the 32 bytes of kData serve as one. OpenSSL then verifies with the public key
        // read back after the reconnect, so the stored point and the private key must belong
        // together.
        const Blob signature =
            sign(*this, curve == oids::kEd25519 ? CKM_EDDSA : CKM_ECDSA, pair.privateKey, kData);
        EXPECT_TRUE(OpenSslKey::of(*this, pair.publicKey).verifies(kData, signature));
    }
}

TEST_F(KeyGeneration, GostPairsOnAllSevenCurvesSurviveAReconnect) {
    const auto check = [&](const Blob& curve, const Blob& hash, CK_MECHANISM_TYPE mechanism) {
        SCOPED_TRACE(toHex(curve));
        const KeyPair pair = generateAndFindAgain(gostPair(curve, hash), CKA_VALUE);
        EXPECT_EQ(attribute(pair.privateKey, CKA_GOSTR3410_PARAMS), curve);
        // Rebuilds the public key as a separate object from its curve, hash and CKA_VALUE alone.
        // Verifying with it instead of the generated handle shows that the value read out is
        // enough to check the private key's signatures.
        const auto inSoftware =
            create(gostPublicKey(curve, hash, attribute(pair.publicKey, CKA_VALUE).bytes()));
        EXPECT_OK(
            tryVerify(*this, mechanism, inSoftware, kData, sign(*this, mechanism, pair.privateKey, kData)));
    };
    // Hash and mechanism follow the width of the curve: these five go with Streebog-256, the three
    // below with Streebog-512. They cannot be mixed freely, as kCryptoProA with kStreebog512 is
    // refused further down.
    for (const Blob& curve :
         {oids::kCryptoProA, oids::kCryptoProB, oids::kCryptoProC, oids::kTc26_256A, oids::kTc26_256B}) {
        check(curve, oids::kStreebog256, CKM_GOSTR3410_WITH_GOSTR3411_12_256);
    }
    for (const Blob& curve : {oids::kTc26_512A, oids::kTc26_512B, oids::kTc26_512C}) {
        check(curve, oids::kStreebog512, CKM_GOSTR3410_WITH_GOSTR3411_12_512);
    }
}

TEST_F(KeyGeneration, GostPairsGetTheDefaultParameterSets) {
    // Both templates hold nothing but a label, so the parameter sets read back are those the
    // module filled in.
    const Attributes bare{{CKA_LABEL, "key"}};
    const auto setsOf = [&](CK_MECHANISM_TYPE mechanism) {
        const auto key = generatePair(*this, {mechanism, bare, bare}).privateKey;
        return std::vector{attribute(key, CKA_GOSTR3410_PARAMS).bytes(),
                           attribute(key, CKA_GOSTR3411_PARAMS).bytes(),
                           attribute(key, CKA_GOST28147_PARAMS).bytes()};
    };
    // The generating mechanism decides the defaults. Moving to the 512-bit generator changes the
    // curve, the hash and also the cipher set, from kGost28147A to kGost28147Z.
    EXPECT_EQ(setsOf(CKM_GOSTR3410_KEY_PAIR_GEN),
              (std::vector{oids::kCryptoProXchA, oids::kGost94, oids::kGost28147A}));
    EXPECT_EQ(setsOf(CKM_GOSTR3410_512_KEY_PAIR_GEN),
              (std::vector{oids::kTc26_512A, oids::kStreebog512, oids::kGost28147Z}));
}

TEST_F(KeyGeneration, TheKeysUsesAndRightsReachItsFile) {
    // Ties a request to bytes that must appear in a command sent for it. In the second row
    // CKA_DERIVE is true and the bytes hold 63 E0 41; with CKA_DERIVE false the same pair gives 63
    // E0 40, as the next test shows.
    const std::pair<PairRequest, const char*> cases[] = {
        {rsaPair(512), "47 02 02 02 00 00 00 02 00 00 00 00 00 00 00 85 06 23 00 01 AA 00 00"},
        {ecPair().withPrivate({{CKA_DERIVE, true}, {CKA_VENDOR_KEY_USAGE_FLAG, false}}),
         "85 06 63 E0 41 AA 00 00"},
        {gostPair().with({{CKA_VENDOR_PROTECTED_KEY, true}}),
         "42 00 FF 00 00 00 00 FF 00 00 00 00 00 00 00 85 06 03 20 04 AA 01 00"},
        {ecPair().withPrivate({{CKA_VENDOR_AUTHENTICATOR_ID, 5}}), "86 0F 47 06 06 06 00 00 00 06 05 05 05"},
    };
    for (const auto& [request, attributes] : cases) {
        // Without clearing here, bytes sent for an earlier request could satisfy the match. One
        // matching command is enough, and the return value plays no part in this check.
        clearLog();
        tryGeneratePair(*this, request);
        EXPECT_THAT(commands(), testing::Contains(testing::HasSubstr(attributes)));
    }
}

// A boolean byte other than 0 is held as 1, so the rules that want the byte to be exactly 1 and those that
// want it non-zero judge 02 as they judge 01: in the key's file, in its template and when it is used.
TEST_F(KeyGeneration, ABooleanByteAboveOneCountsAsOneInEveryKeyRule) {
    // The index into this array joins the tables below: files[i] and results[i] are what kBytes[i]
    // must lead to. The flags travel as raw bytes because a C++ bool could not carry 02 into the
    // template.
    const Blob kBytes[] = {hex("00"), hex("01"), hex("02")};
    const auto usageOfEcPair = [&](const Blob& derive) {
        return ecPair().withPrivate({{CKA_DERIVE, derive}, {CKA_VENDOR_KEY_USAGE_FLAG, false}});
    };
    // Both halves get the same byte, since rights to encrypt and decrypt that disagree are
    // refused: a public CKA_ENCRYPT of false by itself gives CKR_TEMPLATE_INCONSISTENT in the
    // table of refused pairs.
    const auto usageOfRsaPair = [&](const Blob& exchange) {
        return rsaPair(512).withPublic({{CKA_ENCRYPT, exchange}}).withPrivate({{CKA_DECRYPT, exchange}});
    };
    const auto protectedGostPair = [&](const Blob& flag) {
        return gostPair().with({{CKA_VENDOR_PROTECTED_KEY, flag}});
    };
    // From the first column to the second, CKA_DERIVE turns 40 into 41, the RSA exchange rights
    // turn the 00 before AA into 01, and protection turns 00 AA 00 into 04 AA 01. The second and
    // third columns must stay equal, since they stand for 01 and 02.
    const struct {
        std::function<PairRequest(const Blob&)> request;
        const char* files[3];
    } kFiles[] = {
        {usageOfEcPair, {"85 06 63 E0 40 AA 00 00", "85 06 63 E0 41 AA 00 00", "85 06 63 E0 41 AA 00 00"}},
        {usageOfRsaPair, {"85 06 23 00 00 AA 00 00", "85 06 23 00 01 AA 00 00", "85 06 23 00 01 AA 00 00"}},
        {protectedGostPair,
         {"85 06 03 20 00 AA 00 00", "85 06 03 20 04 AA 01 00", "85 06 03 20 04 AA 01 00"}},
    };
    for (const auto& row : kFiles) {
        for (std::size_t i = 0; i < std::size(kBytes); ++i) {
            clearLog();
            ASSERT_OK(tryGeneratePair(*this, row.request(kBytes[i])));
            EXPECT_THAT(commands(), testing::Contains(testing::HasSubstr(row.files[i]))) << toHex(kBytes[i]);
        }
    }

    // Takes a genuine public value from a generated pair, so that a refusal of the session public
    // key below comes from its CKA_PRIVATE byte and not from a bad point.
    const Blob point = attribute(generatePair(*this, gostPair()).publicKey, CKA_VALUE).bytes();
    const auto sessionPublicKey = [&](const Blob& isPrivate) {
        return tryCreate(gostPublicKey(oids::kCryptoProA, oids::kStreebog256, point)
                             .with({{CKA_TOKEN, false}, {CKA_PRIVATE, isPrivate}}));
    };
    const auto privateKey = [&](const Blob& isPrivate) {
        return tryCreate(gostPrivateKey(oids::kCryptoProA, oids::kStreebog256, countingBytes(32, 1))
                             .with({{CKA_PRIVATE, isPrivate}}));
    };
    const auto publicTokenSecret = [&](const Blob& onToken) {
        return tryCreate(
            secretKey(CKK_MAGMA, countingBytes(32)).with({{CKA_PRIVATE, false}, {CKA_TOKEN, onToken}}));
    };
    // CKA_DERIVE is judged when the base key is used, not when it is created. The base is
    // therefore created with 00 as well, and the refusal comes from the derivation, which joins it
    // to the second key passed as the mechanism's parameter.
    const auto derivesFrom = [&](const Blob& derive) {
        const CK_OBJECT_HANDLE other = create(secretKey(CKK_MAGMA, countingBytes(32)));
        const CK_OBJECT_HANDLE base =
            create(secretKey(CKK_MAGMA, countingBytes(32, 7)).with({{CKA_DERIVE, derive}}));
        return tryDerive(*this, {CKM_CONCATENATE_BASE_AND_KEY, other}, base,
                         {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_TOKEN, false}});
    };
    constexpr CK_RV kInconsistent = CKR_TEMPLATE_INCONSISTENT;
    // The first two rows use CKA_PRIVATE in opposite senses: a public key passes with 00 and fails
    // with 01 or 02, a private key the other way round. A byte misread in either direction
    // therefore shows up in one of them.
    const struct {
        const char* rule;
        std::function<CK_RV(const Blob&)> call;
        CK_RV results[3];
    } kResults[] = {
        {"a public key that is private", sessionPublicKey, {CKR_OK, kInconsistent, kInconsistent}},
        {"a private key that is not private", privateKey, {kInconsistent, CKR_OK, CKR_OK}},
        {"a public secret key on the token", publicTokenSecret, {CKR_OK, kInconsistent, kInconsistent}},
        {"a base key that derives", derivesFrom, {CKR_KEY_FUNCTION_NOT_PERMITTED, CKR_OK, CKR_OK}},
    };
    for (const auto& row : kResults) {
        for (std::size_t i = 0; i < std::size(kBytes); ++i)
            EXPECT_EQ(row.call(kBytes[i]), row.results[i]) << row.rule << " with " << toHex(kBytes[i]);
    }
}

TEST_F(KeyGeneration, RsaAndEcPairsJoinAContainer) {
    // CKA_ID serves as the container name for RSA and EC pairs alike: "mail" and "web" come back
    // as CKA_VENDOR_CONTAINER_NAME.
    const KeyPair rsa = generatePair(*this, rsaPair(512).with({{CKA_ID, "mail"}}));
    const KeyPair ec = generatePair(*this, ecPair().with({{CKA_ID, "web"}}));
    EXPECT_EQ(attribute(rsa.privateKey, CKA_VENDOR_CONTAINER_NAME), "mail");
    EXPECT_EQ(attribute(ec.privateKey, CKA_VENDOR_CONTAINER_NAME), "web");
    // The container's id is not known beforehand, so it is taken from the public half here. After
    // the reconnect the private half must report the same one, which shows that the halves share a
    // container and that it is stored on the token.
    const Value container = attribute(rsa.publicKey, CKA_VENDOR_CONTAINER_ID);
    reconnect();
    const auto found = findPair(*this, "mail").privateKey;
    EXPECT_EQ(attribute(found, CKA_VENDOR_CONTAINER_NAME), "mail");
    EXPECT_EQ(attribute(found, CKA_VENDOR_CONTAINER_ID), container);
}

TEST_F(KeyGeneration, ARefusedPairLeavesTheTokenUntouched) {
    const auto dates = [](const char* start, const char* end) {
        return Attributes{{CKA_START_DATE, start}, {CKA_END_DATE, end}};
    };
    const auto exponent = [](const char* value) {
        return rsaPair().withPublic({{CKA_PUBLIC_EXPONENT, hex(value)}});
    };
    // An end date equal to the start date is already too early. Of the exponents, 01 00 00 is even
    // and 01 00 00 00 01 needs five bytes, so both are refused, while 00 00 00 00 03 after the
    // table passes: it is five bytes long too, but just one of them is significant.
    const std::pair<PairRequest, CK_RV> cases[] = {
        {{CKM_AES_KEY_GEN, rsaPair().publicKey, rsaPair().privateKey}, CKR_MECHANISM_INVALID},
        {rsaPair().withPrivate({{CKA_VALUE, "x"}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPublic({{CKA_LOCAL, true}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPublic({{CKA_TOKEN, false}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPublic({{CKA_PRIVATE, true}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPrivate({{CKA_KEY_TYPE, CKK_EC}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPublic({{CKA_ENCRYPT, false}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPrivate({{CKA_VENDOR_PROTECTED_KEY, true}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPublic({{CKA_VENDOR_AUTHENTICATOR_ID, 5}}), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().withPrivate({{CKA_VENDOR_AUTHENTICATOR_ID, 2}}), CKR_ARGUMENTS_BAD},
        {rsaPair().with(dates("20240131", "20240131")), CKR_TEMPLATE_INCONSISTENT},
        {rsaPair().with({{CKA_ALLOWED_MECHANISMS, CKM_ECDSA}}), CKR_ATTRIBUTE_VALUE_INVALID},
        {{CKM_RSA_PKCS_KEY_PAIR_GEN, rsaPair().privateKey, rsaPair().privateKey}, CKR_TEMPLATE_INCOMPLETE},
        {rsaPair(3072), CKR_ATTRIBUTE_VALUE_INVALID},
        {exponent("01 00 00"), CKR_ATTRIBUTE_VALUE_INVALID},
        {exponent("01 00 00 00 01"), CKR_ATTRIBUTE_VALUE_INVALID},
        {exponent(""), CKR_ATTRIBUTE_VALUE_INVALID},
        {ecPair().withPublic({{CKA_EC_PARAMS, oids::kEd25519}}), CKR_CURVE_NOT_SUPPORTED},
        {ecPair().withPrivate({{CKA_EC_PARAMS, oids::kP256}}), CKR_TEMPLATE_INCONSISTENT},
        {ecPair().withPrivate({{CKA_DECRYPT, true}}), CKR_TEMPLATE_INCONSISTENT},
        {gostPair().withPrivate({{CKA_GOSTR3410_PARAMS, oids::kCryptoProB}}), CKR_TEMPLATE_INCONSISTENT},
        {gostPair(oids::kTc26_256B, oids::kGost94), CKR_TEMPLATE_INCONSISTENT},
        {gostPair(oids::kTc26_256B).with({{CKA_GOST28147_PARAMS, oids::kGost28147Z}}),
         CKR_TEMPLATE_INCONSISTENT},
        {gostPair(oids::kTc26_512A), CKR_TEMPLATE_INCONSISTENT},
        {gostPair(oids::kCryptoProA, oids::kStreebog512), CKR_ATTRIBUTE_VALUE_INVALID},
        {gostPair().with({{CKA_VENDOR_PROTECTED_KEY, true}, {CKA_DERIVE, true}}), CKR_TEMPLATE_INCONSISTENT},
        {gostPair().with({{CKA_VENDOR_PROTECTED_KEY, true}, {CKA_MODIFIABLE, true}}),
         CKR_TEMPLATE_INCONSISTENT},
    };
    // Cleared once before the loop, so the zero count after it covers the whole table. Templates
    // must be judged before the first CREATE FILE command, 00 E0, is sent, or a refusal would
    // leave files to clean up.
    clearLog();
    for (const auto& row : cases)
        EXPECT_EQ(tryGeneratePair(*this, row.first), row.second) << "row " << &row - cases;
    EXPECT_EQ(countSent("00 E0 *"), 0U);

    EXPECT_OK(tryGeneratePair(*this, exponent("00 00 00 00 03").with(dates("20240131", ""))));
    // The exponent given as 00 00 00 00 03 goes out as 03 00 00 00: leading zeros are dropped,
    // then the value fills four bytes with the lowest first. The common 01 00 01 reads the same in
    // both directions, so 3 is the better witness of the byte order.
    EXPECT_EQ(countSent("00 46 80 01 08 A6 06 94 04 03 00 00 00 80"), 1U);
}

TEST_F(KeyGeneration, WhatTheTokenOrTheSessionLacksIsRefused) {
    // The two refusals of EC pairs differ. On "ky" the mechanism is accepted and the curve is not,
    // hence CKR_CURVE_NOT_SUPPORTED; on "qvsc" the mechanism itself is refused.
    useToken("ky");
    EXPECT_EQ(tryGeneratePair(*this, ecPair(oids::kP384)), CKR_CURVE_NOT_SUPPORTED);
    useToken("qvsc");
    EXPECT_EQ(tryGeneratePair(*this, ecPair()), CKR_MECHANISM_INVALID);
    EXPECT_EQ(tryGeneratePair(*this, gostPair(oids::kTc26_256A)), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(tryGenerateKey(*this, CKM_GOST28147_KEY_GEN,
                             {{CKA_TOKEN, true}, {CKA_GOST28147_PARAMS, oids::kGost28147Z}}),
              CKR_TEMPLATE_INCONSISTENT);
    logout();
    EXPECT_EQ(tryGeneratePair(*this, rsaPair()), CKR_USER_NOT_LOGGED_IN);
    // Opens a session without the read-write flag and logs in again, so that the read-only state,
    // and no longer the missing login, is what stops the generation.
    openSession(0);
    login();
    EXPECT_EQ(tryGeneratePair(*this, rsaPair()), CKR_SESSION_READ_ONLY);
}

TEST_F(KeyGeneration, AValueWithoutItsPointerIsABadArgument) {
    // A length of 4 with a null pointer claims bytes that are not there. In the pair call the
    // public template is sound and the private one broken, so a check of the first template alone
    // would miss it. The temporary Mech lives to the end of the full expression, which covers the
    // call.
    CK_ATTRIBUTE broken{CKA_LABEL, nullptr, 4};
    const Attributes sound{{CKA_TOKEN, true}};
    KeyPair pair;
    EXPECT_EQ(p11->C_GenerateKey(session, Mech{CKM_MAGMA_KEY_GEN}.get(), &broken, 1, &pair.publicKey),
              CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_GenerateKeyPair(session, Mech{CKM_GOSTR3410_KEY_PAIR_GEN}.get(), sound.data(), 1,
                                     &broken, 1, &pair.publicKey, &pair.privateKey),
              CKR_ARGUMENTS_BAD);
}

TEST_F(KeyGeneration, TheLastKeyNumbersGoToThoseThatMayHaveThem) {
    // Leaves 1 and 15 as the free key numbers. The first GOST pair asks for 77, which is not to be
    // had, and gets 15; the second gets 1. Nothing is left for the EC pair, which must fail before
    // a file is created.
    occupyNumbersExcept(card(), {1, 15});
    const auto numberOf = [&](KeyPair pair) { return attribute(pair.privateKey, CKA_VENDOR_KEY_NUMBER); };
    const KeyPair spareOne = generatePair(*this, gostPair().with({{CKA_VENDOR_KEY_NUMBER, 77}}));
    EXPECT_EQ(numberOf(spareOne), 15);
    EXPECT_EQ(numberOf(generatePair(*this, gostPair())), 1);

    clearLog();
    EXPECT_EQ(tryGeneratePair(*this, ecPair()), CKR_DEVICE_MEMORY);
    EXPECT_EQ(countSent("00 E0 *"), 0U);
    // Both halves are destroyed so that 15 is unused again. The Magma key still gets
    // CKR_DEVICE_MEMORY, so 15 is a number that a GOST pair may take and this secret key may not.
    destroy(spareOne.publicKey);
    destroy(spareOne.privateKey);
    EXPECT_EQ(tryGenerateKey(*this, CKM_MAGMA_KEY_GEN, {{CKA_TOKEN, true}}), CKR_DEVICE_MEMORY);
}

TEST_F(KeyGeneration, EveryFailedCommandGivesAnErrorAndNoKeyFileOrTheWholePair) {
    const std::tuple<const char*, PairRequest, CK_MECHANISM_TYPE> cases[] = {
        {"vel", rsaPair(512), CKM_RSA_PKCS},
        {"vel", ecPair(), CKM_ECDSA},
        {"qvsc", gostPair(), CKM_GOSTR3410},
    };
    for (const auto& row : cases) {
        useToken(std::get<0>(row));
        const PairRequest request = std::get<1>(row).with({{CKA_ID, "new"}});
        const CK_MECHANISM_TYPE mechanism = std::get<2>(row);
        const auto check = [&](CK_RV rv) {
            // Counted before the reconnect, because a failed call could leave an object in the
            // running session that a new one would no longer show. The sum below then covers
            // files, objects of the old session and objects of the new one.
            const std::size_t loaded = find({{CKA_ID, "new"}}).size();
            reconnect();
            if (rv != CKR_OK) {
                EXPECT_EQ(keyFiles() + loaded + find({{CKA_ID, "new"}}).size(), 0U);
                return;
            }
            const KeyPair pair = findPair(*this, "new");
            EXPECT_OK(tryVerify(*this, mechanism, pair.publicKey, kData,
                                sign(*this, mechanism, pair.privateKey, kData)));
        };
        // Repeats the request with the error status 65 81 answering one command after another, and
        // hands the return value to check. CKR_OK is allowed in spite of the failed command, but
        // then the pair must be found and must work.
        forEachCommand(Fault::answer("65 81"),
                       {.call = [&] { return tryGeneratePair(*this, request); }, .check = check});
    }
}

TEST_F(KeyGeneration, EveryFailedCommandGivesAnErrorAndNoKeyFileOrTheWholeSecretKey) {
    // One secret key on the token is one file, so files and found objects must agree: one of both
    // after CKR_OK, none after an error. A failed ASSERT_EQ leaves just this lambda, so the
    // remaining commands are still tried.
    const auto check = [&](CK_RV rv) {
        reconnect();
        const auto keys = find({{CKA_CLASS, CKO_SECRET_KEY}});
        EXPECT_EQ(keyFiles(), keys.size());
        ASSERT_EQ(keys.size(), rv == CKR_OK ? 1U : 0U);
        for (const auto key : keys) EXPECT_OK(trySign(*this, CKM_MAGMA_MAC, key, kData));
    };
    const auto call = [&] {
        return tryGenerateKey(*this, CKM_MAGMA_KEY_GEN, {{CKA_TOKEN, true}, {CKA_SIGN, true}});
    };
    forEachCommand(Fault::answer("65 81"), {.call = call, .check = check});
}

TEST_F(KeyGeneration, AfterAPullOrResetSuccessStillMeansAWholePairAndTheTokenStaysUsable) {
    const auto call = [&] { return tryGeneratePair(*this, rsaPair(512).with({{CKA_ID, "new"}})); };
    // After an error nothing is asked about leftovers, since a token that was pulled or reset may
    // give the failed call no chance to clean up. CKR_OK, however, must mean a pair that can sign
    // after the reconnect.
    const auto check = [&](CK_RV rv) {
        reconnect();
        if (rv == CKR_OK) {
            EXPECT_OK(trySign(*this, CKM_RSA_PKCS, findPair(*this, "new").privateKey, kData));
        }
        // A pull while a directory file is first written leaves it unreadable until the token is initialised.
        // Searches report that, and so does every creation, which reads all directories before it writes.
        const CK_RV searched = tryFind({});
        EXPECT_THAT(searched, testing::AnyOf(CKR_OK, CKR_VENDOR_CORRUPTED_DIRECTORY));
        EXPECT_EQ(tryGeneratePair(*this, ecPair()), searched);
    };
    for (const Fault& fault : {Fault::pull(), Fault::reset()}) {
        useToken("vel");
        forEachCommand(fault, {.call = call, .check = check});
    }
}

// The token never deletes the files of a protected key, so a failure can only leave them unused.
TEST_F(KeyGeneration, WhatAFailedProtectedPairLeavesStandsInNobodysWay) {
    const PairRequest request = gostPair().with({{CKA_VENDOR_PROTECTED_KEY, true}});
    // The private keys are counted before the next pair is made, as that pair adds one. The same
    // request is then repeated without a fault: files left by the failure must neither block it
    // nor spoil the keys it creates.
    const auto check = [&](CK_RV rv) {
        reconnect();
        EXPECT_EQ(find({{CKA_CLASS, CKO_PRIVATE_KEY}}).size(), rv == CKR_OK ? 1U : 0U);
        const KeyPair next = generatePair(*this, request);
        EXPECT_OK(tryVerify(*this, CKM_GOSTR3410, next.publicKey, kData,
                            sign(*this, CKM_GOSTR3410, next.privateKey, kData)));
    };
    forEachCommand(Fault::answer("65 81"),
                   {.call = [&] { return tryGeneratePair(*this, request); }, .check = check});
}

TEST_F(KeyGeneration, ALeftoverRecordThatCannotBeDeletedKeepsItsId) {
    generatePair(*this, gostPair().with({{CKA_VENDOR_PROTECTED_KEY, true}}));
    auto& records = card().memory.find({sim::kMasterFile, 0x1000, 0x1001})->children;
    // The high byte of the file id marks the kind of record, so 0x0203 >> 8 gives 0x02. The count
    // of exactly 1 asserted below also makes it valid to dereference the result of find_if.
    const auto isPublicKey = [](const sim::File& file) { return file.id >> 8 == 0x02; };
    ASSERT_EQ(std::ranges::count_if(records, isPublicKey), 1);
    // A copy and not a reference, because the loop changes its id and push_back may move the
    // elements of the container.
    sim::File leftover = *std::ranges::find_if(records, isPublicKey);
    const sim::FileId listed = leftover.id;
    // Puts a copy of the record under the ids 0202 to 02FF, leaving out the one already in use, so
    // none of these ids is free when the EC pair is made. The copies stem from a protected key's
    // record, so the module cannot delete them to make room.
    for (leftover.id = 0x0202; leftover.id <= 0x02FF; ++leftover.id) {
        if (leftover.id != listed) records.push_back(leftover);
    }
    // Doubles the capacity so that the space taken by the copies is not what decides whether the
    // new pair fits.
    card().memory.capacity *= 2;
    EXPECT_OK(tryGeneratePair(*this, ecPair()));
}

TEST_F(KeyGeneration, AShortPublicKeyFromTheTokenGivesAnErrorAndNoKeyFile) {
    for (const PairRequest& request : {rsaPair(512), ecPair(), ecPair(oids::kEd25519), gostPair()}) {
        // The command is carried out first and its answer then replaced by 31 bytes and a success
        // status. That is one byte less than an Ed25519 public key and far less than the 64-byte
        // RSA modulus. The files exist by then, so the module has to remove them after noticing
        // the short answer.
        service.injectOn("00 46 *", Fault::answer(toHex(Blob(31, 0x10)) + " 90 00").afterRunning());
        EXPECT_EQ(tryGeneratePair(*this, request), CKR_DEVICE_ERROR);
        EXPECT_EQ(keyFiles(), 0U);
    }
}

TEST_F(KeyGeneration, SecretKeysAreGeneratedInsideTheTokenAndSurviveAReconnect) {
    // In the last row CKA_KEY_TYPE overrides the type that the Magma generator implies, which the
    // Kuznyechik MAC proves.
    const struct {
        CK_MECHANISM_TYPE generator;
        Attributes attributes;
        CK_MECHANISM_TYPE mac;
    } cases[] = {
        {CKM_GOST28147_KEY_GEN, {}, CKM_GOST28147_MAC},
        {CKM_MAGMA_KEY_GEN, {}, CKM_MAGMA_MAC},
        {CKM_KUZNYECHIK_KEY_GEN, {}, CKM_KUZNYECHIK_MAC},
        {CKM_MAGMA_KEY_GEN, {{CKA_KEY_TYPE, CKK_KUZNYECHIK}}, CKM_KUZNYECHIK_MAC},
    };
    for (const auto& [generator, attributes, mechanism] : cases) {
        // The number of key files serves as a fresh id: each round adds one file, so the ids are
        // "0" to "3".
        const Attributes named{{CKA_ID, std::to_string(keyFiles())}};
        const auto key =
            generateKey(*this, generator, attributes.with(named).with({{CKA_TOKEN, true}, {CKA_SIGN, true}}));
        const Blob mac = sign(*this, mechanism, key, kData);
        reconnect();
        EXPECT_OK(tryVerify(*this, mechanism, findOne(named), kData, mac));
        EXPECT_EQ(attribute(findOne(named), CKA_LOCAL), true);
    }
    generateKey(*this, CKM_AES_KEY_GEN, {{CKA_TOKEN, true}, {CKA_VALUE_LEN, 32}});
    reconnect();
    EXPECT_EQ(attribute(findOne({{CKA_KEY_TYPE, CKK_AES}}), CKA_ENCRYPT), true);
    // Four keys from the table and the AES key make five generate commands. A key made in software
    // and then written to the token would leave the count short.
    EXPECT_EQ(countSent("00 DA 01 65"), 5U);
}

TEST_F(KeyGeneration, SessionKeysGetTheTokensRandomBytes) {
    const Attributes readable{{CKA_SENSITIVE, false}, {CKA_EXTRACTABLE, true}};
    // 0A asks the token for ten random bytes, the length in the template. The key must equal the
    // injected answer, so the bytes are used as they arrive, with no further mixing.
    service.injectOn("00 84 00 00 0A", Fault::answer("01 02 03 04 05 06 07 08 09 0A 90 00"));
    const auto secret = generateKey(*this, CKM_GENERIC_SECRET_KEY_GEN, readable.with({{CKA_VALUE_LEN, 10}}));
    EXPECT_EQ(attribute(secret, CKA_VALUE), countingBytes(10, 1));

    // C_CreateObject without a CKA_VALUE makes a twin key out of random bytes, 64 of them. As with
    // the secret above, no key file appears for it.
    const auto twin = create(secretKey(CKK_MAGMA_TWIN_KEY, {}).without(CKA_VALUE).with(readable));
    EXPECT_EQ(attribute(twin, CKA_VALUE).bytes().size(), 64U);
    EXPECT_EQ(keyFiles(), 0U);
}

TEST_F(KeyGeneration, SecretKeyTemplatesAreChecked) {
    // Generic secrets are refused at 9 and 257 bytes, while 10 passes in the test above. The code
    // for a template with nothing but CKA_TOKEN false depends on the mechanism:
    // CKR_TEMPLATE_INCONSISTENT for a generic secret, CKR_TEMPLATE_INCOMPLETE for AES.
    // CKM_VENDOR_CRISP is refused beside CKM_MAGMA_ECB, though an imported Magma key may name it
    // alone.
    const struct {
        CK_MECHANISM_TYPE mechanism;
        Attributes attributes;
        CK_RV rv;
    } cases[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, {{CKA_TOKEN, true}}, CKR_MECHANISM_INVALID},
        {CKM_GENERIC_SECRET_KEY_GEN, {{CKA_VALUE_LEN, 9}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKM_GENERIC_SECRET_KEY_GEN, {{CKA_VALUE_LEN, 257}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKM_GENERIC_SECRET_KEY_GEN, {{CKA_TOKEN, false}}, CKR_TEMPLATE_INCONSISTENT},
        {CKM_GENERIC_SECRET_KEY_GEN, {{CKA_TOKEN, true}, {CKA_VALUE_LEN, 32}}, CKR_TEMPLATE_INCONSISTENT},
        {CKM_AES_KEY_GEN, {{CKA_TOKEN, false}}, CKR_TEMPLATE_INCOMPLETE},
        {CKM_AES_KEY_GEN, {{CKA_TOKEN, true}, {CKA_VALUE_LEN, 16}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {CKM_MAGMA_KEY_GEN, {{CKA_CLASS, CKO_DATA}}, CKR_TEMPLATE_INCONSISTENT},
        {CKM_MAGMA_KEY_GEN, {{CKA_KEY_TYPE, CKK_MAGMA_TWIN_KEY}}, CKR_TEMPLATE_INCONSISTENT},
        {CKM_MAGMA_KEY_GEN, {{CKA_ENCRYPT, true}, {CKA_DERIVE, true}}, CKR_TEMPLATE_INCONSISTENT},
        {CKM_MAGMA_KEY_GEN, {{CKA_TOKEN, true}, {CKA_PRIVATE, false}}, CKR_TEMPLATE_INCONSISTENT},
        {CKM_MAGMA_KEY_GEN, {{CKA_VENDOR_SHARED_BY_PIN_PAIRS, true}}, CKR_TEMPLATE_INCONSISTENT},
        {CKM_MAGMA_KEY_GEN,
         {{CKA_ALLOWED_MECHANISMS, std::vector{CKM_VENDOR_CRISP, CKM_MAGMA_ECB}}},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {CKM_GOST28147_KEY_GEN, {{CKA_GOST28147_PARAMS, oids::kGost94}}, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(tryGenerateKey(*this, row.mechanism, row.attributes), row.rv) << "row " << &row - cases;
    }
}

}  // namespace
}  // namespace quorlet::test
