// Digests, HMACs and MACs, and their chains of commands on the token.

#include "support/keys.h"
#include "support/module_test.h"
#include "support/openssl_key.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

using Digests = SessionTest;

// SHA-2, SHA-1 and MD5 are worked out without the token, so starting one must leave the card
// unreserved, unlike the token's own digests further down.
TEST_F(Digests, OpenSslsDigestsHoldNoCard) {
    const std::pair<CK_MECHANISM_TYPE, const char*> digests[] = {
        {CKM_MD5, "MD5"},       {CKM_SHA_1, "SHA1"},    {CKM_SHA224, "SHA224"},
        {CKM_SHA256, "SHA256"}, {CKM_SHA384, "SHA384"}, {CKM_SHA512, "SHA512"},
    };
    const Blob message = countingBytes(300);
    for (const auto& [mechanism, name] : digests) {
        EXPECT_EQ(digest(*this, mechanism, message), opensslDigest(name, message));
        EXPECT_EQ(digest(*this, mechanism, message, 7), opensslDigest(name, message));
        EXPECT_EQ(digest(*this, mechanism, {}), opensslDigest(name, {}));
    }
    ASSERT_OK(p11->C_DigestInit(session, Mech{CKM_SHA256}.get()));
    EXPECT_FALSE(service.isReserved());
}

// A mechanism that carries the OID of its parameter set is computed in software, and the same
// mechanism without it by the token. Comparing the two forms checks each against the other.
TEST_F(Digests, TheTokenAndTheSoftwareAgreeAndTheEmptyMessageNeedsNoCommand) {
    for (const Mech& inSoftware :
         {Mech{CKM_GOSTR3411, oids::kGost94}, Mech{CKM_GOSTR3411_12_256, oids::kStreebog256},
          Mech{CKM_GOSTR3411_12_512, oids::kStreebog512}}) {
        // Cleared before the software digest too, so the count of zero below covers both the 449
        // bytes hashed in software and the empty messages given to the token's form.
        clearLog();
        const Blob expected = digest(*this, inSoftware, countingBytes(449));
        EXPECT_EQ(digest(*this, inSoftware.type, {}), digest(*this, inSoftware, {}));
        // C_DigestFinal straight after C_DigestInit too: the token is not asked for the digest of nothing.
        EXPECT_EQ(digest(*this, inSoftware.type, {}, 1), digest(*this, inSoftware, {}));
        EXPECT_EQ(countSent("?? 2A *") + countSent("00 22 *"), 0U);
        // Now the token does hash. Its pieces hold 224 bytes, so 449 make two full pieces and one
        // byte over, and parts of 100 fill each piece from several calls.
        EXPECT_EQ(digest(*this, inSoftware.type, countingBytes(449), 100), expected);
    }
}

// Only the last command of a chain has class 00; those before it have class 10. A full piece may
// prove to be the last, so the module must keep it until more data or the end comes.
TEST_F(Digests, TheLastPieceIsHeldBackAndAnAbandonedChainIsClosed) {
    const Blob data = countingBytes(448);
    ASSERT_OK(p11->C_DigestInit(session, Mech{CKM_GOSTR3411}.get()));
    EXPECT_TRUE(service.isReserved());
    clearLog();
    ASSERT_OK(p11->C_DigestUpdate(session, in(data), 100));
    ASSERT_OK(p11->C_DigestUpdate(session, in(data), 124));
    EXPECT_TRUE(sentExactly({}));
    // The first two updates filled one piece exactly, 100 + 124 = 224, and sent nothing. The total
    // is now 672 bytes, three pieces of 224 (E0): two go out chained and the third is held.
    ASSERT_OK(p11->C_DigestUpdate(session, in(data), 448));
    EXPECT_TRUE(
        sentExactly({"00 22 F4 00", "00 22 41 AA 03 8B 01 A0", "10 2A 90 80 E0 *", "10 2A 90 80 E0 *"}));

    // Closing the session must not leave the token in mid-chain. A last command of class 00
    // carries one zero byte and asks for 32 bytes (20), a digest nobody reads, and the card is
    // released.
    ASSERT_OK(p11->C_CloseSession(session));
    EXPECT_TRUE(sent({"10 2A 90 80 E0 *", "00 2A 90 80 01 00 20"}));
    EXPECT_FALSE(service.isReserved());
}

// The token may answer the last piece with more than the digest; only a shorter answer is a fault.
TEST_F(Digests, BytesAfterTheTokensDigestAreIgnored) {
    const Blob message = countingBytes(300);
    for (const Mech& inSoftware :
         {Mech{CKM_GOSTR3411_12_256, oids::kStreebog256}, Mech{CKM_GOSTR3411_12_512, oids::kStreebog512}}) {
        const Blob expected = digest(*this, inSoftware, message);
        service.injectOn("00 2A 90 80 *", Fault::answer(toHex(expected) + " 5A 5A 90 00"));
        EXPECT_EQ(digest(*this, inSoftware.type, message), expected);
        // Without this count the test would also pass if the altered answer had never been used.
        EXPECT_EQ(service.faultsFired(), 1U);
        service.clearFaults();
    }
}

TEST_F(Digests, InitRefusesWhatTheMechanismOrTheTokenLacks) {
    EXPECT_EQ(tryDigest(*this, CKM_SHA256_RSA_PKCS, {}), CKR_MECHANISM_INVALID);
    EXPECT_EQ(tryDigest(*this, {CKM_SHA256, "x"}, {}), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(tryDigest(*this, {CKM_GOSTR3411_12_256, oids::kStreebog512}, {}), CKR_MECHANISM_PARAM_INVALID);
    // What a token lacks is refused even in the form that elsewhere runs in software: the 512-bit
    // hash with its OID here, and plain SHA-256 on the next token.
    useToken("ky6");
    EXPECT_EQ(tryDigest(*this, {CKM_GOSTR3411_12_512, oids::kStreebog512}, {}), CKR_MECHANISM_INVALID);
    useToken("mora");
    EXPECT_EQ(tryDigest(*this, CKM_SHA256, {}), CKR_FUNCTION_NOT_SUPPORTED);
}

class Macs : public UserTest {
protected:
    // Keys of one type made with the default value differ only in where they live, so a token
    // result can be compared with a session result.
    CK_OBJECT_HANDLE macKey(CK_KEY_TYPE type, bool onToken, const Blob& value = countingBytes(32)) {
        return create(secretKey(type, value).with({{CKA_TOKEN, onToken}, {CKA_SIGN, true}}));
    }
};

TEST_F(Macs, PublishedAnswersComeFromTokenAndSessionKeys) {
    // GOST R 34.13-2015, A.1.6 and A.2.6, and RFC 7836, appendix B.
    const struct {
        CK_MECHANISM_TYPE mechanism;
        CK_KEY_TYPE keyType;
        const char *key, *message, *mac;
    } cases[] = {
        {CKM_KUZNYECHIK_MAC, CKK_KUZNYECHIK,
         "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef",
         "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"
         "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011",
         "336f4d296059fbe34ddeb35b37749c67"},
        {CKM_MAGMA_MAC, CKK_MAGMA, "ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         "92def06b3c130a59db54c704f8189d204a98fb2e67a8024c8912409b17b57e41", "154e72102030c5bb"},
        {CKM_GOSTR3411_12_256_HMAC, CKK_MAGMA,
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "0126bdb87800af214341456563780100",
         "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9"},
    };
    for (const auto& known : cases) {
        for (const bool onToken : {false, true}) {
            const auto key = macKey(known.keyType, onToken, hex(known.key));
            Blob mac = hex(known.mac);
            EXPECT_EQ(sign(*this, known.mechanism, key, hex(known.message)), mac);
            EXPECT_OK(tryVerify(*this, known.mechanism, key, hex(known.message), mac, 5));
            mac.back() ^= 1;
            EXPECT_EQ(tryVerify(*this, known.mechanism, key, hex(known.message), mac), CKR_SIGNATURE_INVALID);
        }
    }
}

// A token key is named once, when the operation starts; the data follows in the token's pieces.
TEST_F(Macs, ATokenKeyIsAskedInTheTokensOwnCommands) {
    const Blob piece = countingBytes(248);
    const Blob rest = countingBytes(52, 0x80);
    Blob message = piece;
    message.insert(message.end(), rest.begin(), rest.end());
    const Blob hmacPiece(message.begin(), message.begin() + 255);
    const Blob hmacRest(message.begin() + 255, message.end());

    clearLog();
    sign(*this, CKM_MAGMA_MAC, macKey(CKK_MAGMA, true), message);
    EXPECT_TRUE(sent({"00 22 F4 00", "00 22 C1 B4 06 95 01 C0 83 01 ??"}));
    // The message has 300 bytes. The MAC cuts it into 248 (F8), chained with class 10, and 52 (34)
    // with class 00, where the closing 08 is the length of the MAC asked for.
    EXPECT_TRUE(sent({"10 2A 8E 80 F8 " + toHex(piece), "00 2A 8E 80 34 " + toHex(rest) + " 08"}));

    // The token knows no initial value: it is folded into the first bytes, and this MAC wants two blocks.
    clearLog();
    // Five zero bytes are padded to a block of eight, and folding F0 to F7 into zeros leaves F0 to
    // F7. A second block of zeros makes 16 bytes (10), and 04 asks for a MAC of four.
    sign(*this, {CKM_GOST28147_MAC, countingBytes(8, 0xF0)}, macKey(CKK_GOST28147, true), Blob(5));
    EXPECT_TRUE(sent({"00 2A 8E 80 10 F0 F1 F2 F3 F4 F5 F6 F7 00 00 00 00 00 00 00 00 04"}));

    clearLog();
    sign(*this, CKM_GOSTR3411_12_256_HMAC, macKey(CKK_MAGMA, true), message);
    EXPECT_TRUE(
        sent({"00 22 F4 00", "00 22 C1 B4 09 95 01 C0 83 01 ?? 80 01 01", "00 22 41 AA 03 80 01 02"}));
    // The HMAC cuts at 255 (FF) and chains its last 45 bytes (2D) as well; a command without data
    // then ends the chain.
    EXPECT_TRUE(
        sent({"10 2A 8E 80 FF " + toHex(hmacPiece), "10 2A 8E 80 2D " + toHex(hmacRest), "00 2A 8E 00 00"}));
}

// The token ends a chain only with a last piece of data: a block of what is held, and zeros where too
// little is. The token accepts it, and its MAC is not wanted.
TEST_F(Macs, AnAbandonedChainIsClosedWithABlockOfWhatIsHeld) {
    // The closing bytes follow from the held data. The message counts modulo 251, so byte 248 is
    // F8, byte 250 is FA and byte 251 is 00 again. Of 300 bytes, 248 are sent and 52 held, enough
    // for a block of 8 or 16. Of 250, only F8 and F9 are held, so 14 zeros fill the block. The
    // last byte of each command is the MAC's length.
    const struct {
        CK_MECHANISM_TYPE mechanism;
        CK_KEY_TYPE keyType;
        std::size_t size;
        const char* closing;
    } cases[] = {
        {CKM_MAGMA_MAC, CKK_MAGMA, 300, "00 2A 8E 80 08 F8 F9 FA 00 01 02 03 04 08"},
        {CKM_KUZNYECHIK_MAC, CKK_KUZNYECHIK, 300,
         "00 2A 8E 80 10 F8 F9 FA 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 10"},
        {CKM_KUZNYECHIK_MAC, CKK_KUZNYECHIK, 250,
         "00 2A 8E 80 10 F8 F9 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10"},
        {CKM_GOST28147_MAC, CKK_GOST28147, 251, "00 2A 8E 80 08 F8 F9 FA 00 00 00 00 00 04"},
    };
    openSession();  // the first keeps the login
    for (const auto& [mechanism, keyType, size, closing] : cases) {
        SCOPED_TRACE(closing);
        const Blob message = countingBytes(size);
        ASSERT_OK(p11->C_SignInit(session, Mech{mechanism}.get(), macKey(keyType, true)));
        ASSERT_OK(p11->C_SignUpdate(session, in(message), lengthOf(message)));
        // Cleared after the update, so that the first exchange in the log is the command caused by
        // closing the session.
        clearLog();
        ASSERT_OK(p11->C_CloseSession(session));
        const sim::Exchange first = service.exchanges().front();
        EXPECT_EQ(toHex(first.command), closing);
        EXPECT_EQ(toHex(std::span{first.answer}.last(2)), "90 00");
        EXPECT_EQ(countSent("?? 2A *"), 1U);
        EXPECT_FALSE(service.isReserved());
        openSession();
    }
}

TEST_F(Macs, TokenAndSessionKeysAgreeOnPaddingInitialValueAndNothing) {
    const std::pair<Mech, CK_KEY_TYPE> cases[] = {
        {CKM_GOST28147_MAC, CKK_GOST28147},
        {{CKM_GOST28147_MAC, countingBytes(8, 0xF0)}, CKK_GOST28147},
        {CKM_MAGMA_MAC, CKK_MAGMA},
        {CKM_KUZNYECHIK_MAC, CKK_KUZNYECHIK},
        {CKM_GOSTR3411_12_512_HMAC, CKK_MAGMA},
    };
    for (const auto& [mechanism, keyType] : cases) {
        const auto onToken = macKey(keyType, true);
        const auto inSession = macKey(keyType, false);
        // The sizes stand around the block and the MAC's piece of 248: nothing, part of a block,
        // one full piece, one byte more, and 500, which is two pieces and 4 bytes. Only the
        // token's key gets the message in parts.
        for (const std::size_t size : {0, 3, 8, 15, 248, 249, 500}) {
            const Blob message = countingBytes(size);
            EXPECT_EQ(sign(*this, mechanism, onToken, message, 99),
                      sign(*this, mechanism, inSession, message))
                << size;
        }
    }
    // The loop only compares the two kinds of key with each other. This fixes the value itself: an
    // empty message without an initial value gives four zero bytes.
    EXPECT_EQ(sign(*this, CKM_GOST28147_MAC, macKey(CKK_GOST28147, false), {}), Blob(4));
}

TEST_F(Macs, SomeKeysServeOnlyOneDirectionOrOnlyInASession) {
    const auto aes = macKey(CKK_AES, false);
    const Blob hmac = sign(*this, CKM_GOSTR3411_HMAC, aes, {});
    EXPECT_EQ(tryVerify(*this, CKM_GOSTR3411_HMAC, aes, {}, hmac), CKR_KEY_TYPE_INCONSISTENT);
    // The default mechanisms of an AES key name no HMAC, and its list may name only those.
    EXPECT_EQ(trySign(*this, CKM_GOSTR3411_12_256_HMAC, macKey(CKK_AES, true), {}), CKR_MECHANISM_INVALID);
    EXPECT_EQ(tryCreate(secretKey(CKK_AES, countingBytes(32))
                            .with({{CKA_SIGN, true}, {CKA_ALLOWED_MECHANISMS, CKM_GOSTR3411_12_256_HMAC}})),
              CKR_ATTRIBUTE_VALUE_INVALID);
    // Where the key lives matters here: the peer tests sign with this HMAC under a GOST 28147
    // session key, but a token key of that type is refused.
    EXPECT_EQ(trySign(*this, CKM_GOSTR3411_12_256_HMAC, macKey(CKK_GOST28147, true), {}),
              CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(trySign(*this, CKM_GOSTR3411_HMAC, macKey(CKK_MAGMA, true), {}), CKR_MECHANISM_INVALID);
    EXPECT_EQ(trySign(*this, CKM_MAGMA_MAC, create(secretKey(CKK_MAGMA_TWIN_KEY, Blob(64))), {}),
              CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_EQ(trySign(*this, {CKM_MAGMA_MAC, Blob(8)}, macKey(CKK_MAGMA, false), {}),
              CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(trySign(*this, {CKM_GOST28147_MAC, Blob(7)}, macKey(CKK_GOST28147, false), {}),
              CKR_MECHANISM_PARAM_INVALID);
}

TEST_F(Macs, NoFailedOrShortAnswerPassesForAResult) {
    create(secretKey(CKK_MAGMA, countingBytes(32)).with({{CKA_TOKEN, true}, {CKA_SIGN, true}}));
    const Blob message = countingBytes(600);
    for (const CK_MECHANISM_TYPE mechanism :
         {CKM_MAGMA_MAC, CKM_GOSTR3411_12_256_HMAC, CKM_GOSTR3411_12_256}) {
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        Blob result;
        const auto prepare = [&] { key = findOne({{CKA_CLASS, CKO_SECRET_KEY}}); };
        const auto call = [&] {
            return mechanism == CKM_GOSTR3411_12_256 ? tryDigest(*this, mechanism, message, &result)
                                                     : trySign(*this, mechanism, key, message, &result);
        };
        prepare();
        ASSERT_OK(call());
        const Blob expected = result;
        // A command that fails with 6F 00 may still leave the call successful, but then the result
        // must be the right one. A card left reserved is a failure in both cases.
        forEachCommand(Fault::answer("6F 00"), {prepare, call, [&](CK_RV rv) {
                                                    EXPECT_TRUE(rv != CKR_OK || result == expected);
                                                    EXPECT_FALSE(service.isReserved());
                                                }});
        // Here the status is good, but three bytes are fewer than the MAC, the HMAC or the digest
        // needs. Class 00 picks out the command that ends the chain for all three.
        service.injectOn("00 2A *", Fault::answer("01 02 03 90 00"));
        EXPECT_EQ(call(), CKR_DEVICE_ERROR);
    }
}

// The sessions of a slot share the token's one security environment.
class InterleavedMacs : public Macs {
protected:
    // The session opened by the base class becomes first, and a new one takes its place as the
    // current session. Helpers given *this then work in the new one, so a single thread can
    // interleave the two.
    void start() override {
        Macs::start();
        key = macKey(CKK_MAGMA, true);
        otherKey = macKey(CKK_MAGMA, true, countingBytes(32, 9));
        first = session;
        openSession();
    }

    // The size of mac is passed as the room and is not adjusted afterwards, so the caller must
    // size it to the MAC it expects.
    CK_RV finishFirst(Blob& mac) {
        CK_ULONG length = lengthOf(mac);
        return p11->C_SignFinal(first, mac.data(), &length);
    }

    const Blob message = countingBytes(600);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE, otherKey = CK_INVALID_HANDLE;
    CK_SESSION_HANDLE first = CK_INVALID_HANDLE;
};

TEST_F(InterleavedMacs, AnOperationThatHasSentNoDataSetsItsEnvironmentAgain) {
    for (const CK_MECHANISM_TYPE mechanism : {CKM_MAGMA_MAC, CKM_GOSTR3411_12_256_HMAC}) {
        const Blob expected = sign(*this, mechanism, key, message);
        ASSERT_OK(p11->C_SignInit(first, Mech{mechanism}.get(), key));
        // This replaces the key named in the token's environment. The first operation has sent no
        // data yet, so it loses nothing by setting its environment again; without that its MAC
        // would be made under otherKey.
        sign(*this, mechanism, otherKey, message);
        ASSERT_OK(p11->C_SignUpdate(first, in(message), lengthOf(message)));
        Blob mac(expected.size());
        ASSERT_OK(finishFirst(mac));
        EXPECT_EQ(mac, expected);
    }
}

TEST_F(InterleavedMacs, AnOperationWhoseDataIsLostFailsAndSendsNothingMore) {
    const KeyPair pair = generatePair(*this, ecPair());
    const std::function<void()> intruders[] = {
        [&] { sign(*this, CKM_MAGMA_MAC, otherKey, message); },
        [&] { sign(*this, CKM_ECDSA_SHA256, pair.privateKey, message); },
        [&] { digest(*this, CKM_GOSTR3411, message); },
        // Sets no environment, but any command ends the token's chain.
        [&] {
            generateKey(*this, CKM_MAGMA_KEY_GEN, {{CKA_TOKEN, false}});
        },
    };
    for (const auto& intrude : intruders) {
        ASSERT_OK(p11->C_SignInit(first, Mech{CKM_MAGMA_MAC}.get(), key));
        // Of the 600 bytes, 496 go to the token at once and 104 are held. An intruder's command
        // makes the token forget the sent ones, so the operation must fail rather than return a
        // wrong MAC.
        ASSERT_OK(p11->C_SignUpdate(first, in(message), lengthOf(message)));
        intrude();
        clearLog();
        Blob mac(8);
        EXPECT_EQ(finishFirst(mac), CKR_FUNCTION_FAILED);
        EXPECT_EQ(countSent("?? 2A *"), 0U);
    }
}

}  // namespace
}  // namespace quorlet::test
