// What the ciphers refuse, when an operation ends, and what they do with a token that misbehaves.
#include "module/ciphers/fixture.h"

namespace quorlet::test {
namespace {

// The output buffer is filled with 0xEE, so a test can tell bytes the module left alone from bytes
// it wrote or cleared.
class CipherRules : public CipherTest {
protected:
    const Blob block = countingBytes(16);
    // Eight bytes: the first four are the section size and the last four the nonce.
    // TheTokenGetsTheseCommands finds them again under the tags 8A and 87.
    const Mech ctr{CKM_MAGMA_CTR, hex("00 00 20 00  01 02 03 04")};
    Blob out = Blob(64, 0xEE);
    CK_ULONG length = lengthOf(out);

    // C_EncryptUpdate, C_DecryptUpdate, C_Encrypt and C_Decrypt share one signature, so any of
    // them fits here. The length is reset to the full room first, and afterwards holds what the
    // function answered.
    CK_RV update(CK_C_EncryptUpdate function, const Blob& part) {
        length = lengthOf(out);
        return function(session, in(part), lengthOf(part), out.data(), &length);
    }
};

TEST_F(CipherRules, MalformedParametersAreRefused) {
    const Blob nonce = countingBytes(8);
    const Blob highNonce = countingBytes(8, 0x80);
    const Blob longIv(257);
    const auto gcmWith = [](CK_GCM_PARAMS parameters) { return Mech{CKM_AES_GCM, Value::of(parameters)}; };
    // For Magma the MGM nonce must have 8 bytes with the top bit clear, and the tag bits are wrong
    // at 24 (too few), 36 (no whole bytes) and 72 (more than a block). GCM refuses an IV of 0 or
    // 257 bytes and a tag of 0 bits. The last two cases announce 12 bytes of IV and 5 bytes of
    // associated data behind null pointers.
    const std::pair<CK_KEY_TYPE, Mech> kCases[] = {
        {CKK_GOST28147, {CKM_VENDOR_GOST_CBC, Blob(4)}},
        {CKK_GOST28147, {CKM_GOST28147, Blob(9)}},
        {CKK_KUZNYECHIK, {CKM_KUZNYECHIK_CTR, hex("00 00 00 40") + nonce}},
        {CKK_MAGMA, authenticated(CKM_MAGMA_MGM, block, {}, 64)},
        {CKK_MAGMA, authenticated(CKM_MAGMA_MGM, highNonce, {}, 64)},
        {CKK_MAGMA, authenticated(CKM_MAGMA_MGM, nonce, {}, 24)},
        {CKK_MAGMA, authenticated(CKM_MAGMA_MGM, nonce, {}, 36)},
        {CKK_MAGMA, authenticated(CKM_MAGMA_MGM, nonce, {}, 72)},
        {CKK_AES, {CKM_AES_CBC, Blob(12)}},
        {CKK_AES, {CKM_AES_GCM, Blob(4)}},
        {CKK_AES, authenticated(CKM_AES_GCM, {}, {}, 128)},
        {CKK_AES, authenticated(CKM_AES_GCM, longIv, {}, 128)},
        {CKK_AES, authenticated(CKM_AES_GCM, nonce, {}, 0)},
        {CKK_AES, gcmWith({nullptr, 12, 0, nullptr, 0, 128})},
        {CKK_AES, gcmWith({in(nonce), 8, 0, nullptr, 5, 128})},
    };
    for (const auto& [type, mechanism] : kCases) {
        // The refusal comes from C_EncryptInit itself and leaves no operation active; otherwise
        // the next case would meet CKR_OPERATION_ACTIVE on the same session.
        EXPECT_EQ(p11->C_EncryptInit(session, mechanism.get(), makeKey(type, false)),
                  CKR_MECHANISM_PARAM_INVALID)
            << mechanism.type << ": " << toHex(mechanism.parameter);
    }
}

TEST_F(CipherRules, KeysThatCannotRunTheMechanismAreRefused) {
    // GCM is refused for a key on the token; the other tests here run it with session keys.
    EXPECT_EQ(tryEncrypt(*this, authenticated(CKM_AES_GCM, block, {}, 128), makeKey(CKK_AES, true), block),
              CKR_MECHANISM_INVALID);
    // The key is created with its normal value and then cut to 16 bytes, so the size is met when
    // the key is used and not when it is made.
    const auto shortened = [&](CK_KEY_TYPE type) {
        const auto key = makeKey(type, false);
        set(key, {{CKA_VALUE, block}});
        return key;
    };
    // The key's size is judged before the parameter.
    for (const Mech& aes :
         {Mech{CKM_AES_ECB}, Mech{CKM_AES_CBC, Blob(12)}, authenticated(CKM_AES_GCM, block, {}, 0)}) {
        // The second and third mechanisms also carry a bad parameter, a 12-byte IV and a 0-bit
        // tag, and the key's size still decides the answer.
        EXPECT_EQ(tryEncrypt(*this, aes, shortened(CKK_AES), block), CKR_KEY_SIZE_RANGE) << aes.type;
    }
    EXPECT_EQ(tryEncrypt(*this, CKM_MAGMA_ECB, shortened(CKK_MAGMA), block), CKR_TEMPLATE_INCONSISTENT);

    const Attributes crispOnly{{CKA_ALLOWED_MECHANISMS, std::vector<CK_ULONG>{CKM_VENDOR_CRISP}}};
    // The key allows CRISP, so the refusal below is about the context: the handle in the parameter
    // names an ordinary Magma key.
    const auto notAContext = static_cast<std::uint32_t>(makeKey(CKK_MAGMA, true, Blob(32, 1), crispOnly));
    // The parameter is the context's handle in four bytes, followed by the key identifier, here
    // the single byte 1. The cast above is needed because a handle is a CK_ULONG, which may be
    // wider.
    const Mech crisp{CKM_VENDOR_CRISP, Value::of(notAContext).bytes() + Blob{1}};
    EXPECT_EQ(tryEncrypt(*this, crisp, notAContext, block), CKR_MECHANISM_PARAM_INVALID);
    // The parameter is as bad as in the call before, yet a session key gets another answer: the
    // key is judged before the context.
    EXPECT_EQ(tryEncrypt(*this, crisp, makeKey(CKK_MAGMA, false, Blob(32, 1), crispOnly), block),
              CKR_KEY_TYPE_INCONSISTENT);
}

TEST_F(CipherRules, LengthsThatAModeDoesNotTakeAreRefused) {
    const Blob nonce = countingBytes(8);
    const struct {
        CK_KEY_TYPE type;
        Mech mechanism;
        std::size_t length;
        CK_RV encrypting;
    } kCases[] = {
        {CKK_MAGMA, CKM_MAGMA_ECB, 40, CKR_DATA_LEN_RANGE},
        {CKK_KUZNYECHIK, CKM_KUZNYECHIK_ECB, 8, CKR_DATA_LEN_RANGE},
        {CKK_GOST28147, CKM_VENDOR_GOST_CBC, 0, CKR_OK},
        {CKK_GOST28147, CKM_VENDOR_GOST_CBC, 13, CKR_OK},
        {CKK_MAGMA, authenticated(CKM_MAGMA_MGM, nonce, {}, 32), 0, CKR_DATA_LEN_RANGE},
        {CKK_MAGMA, authenticated(CKM_MAGMA_MGM, nonce, {}, 32), 3, CKR_OK},
        {CKK_AES, CKM_AES_ECB, 32, CKR_DATA_LEN_RANGE},
        {CKK_AES, CKM_AES_CBC, 20, CKR_DATA_LEN_RANGE},
        {CKK_AES, CKM_AES_CBC_PAD, 0, CKR_OK},
        {CKK_AES, CKM_AES_CBC_PAD, 17, CKR_OK},
        {CKK_AES, authenticated(CKM_AES_GCM, nonce, {}, 96), 11, CKR_OK},
    };
    for (const auto& [type, mechanism, size, encrypting] : kCases) {
        SCOPED_TRACE(testing::Message{} << mechanism.type << " with " << size);
        const auto key = makeKey(type, false);
        // The answer must not depend on whether the input comes in one call or through the
        // multi-part functions.
        for (const std::size_t partSize : {kWhole, std::size_t{64}}) {
            EXPECT_EQ(tryEncrypt(*this, mechanism, key, Blob(size), nullptr, {partSize}), encrypting);
            EXPECT_EQ(tryDecrypt(*this, mechanism, key, Blob(size), nullptr, {partSize}),
                      CKR_ENCRYPTED_DATA_LEN_RANGE);
        }
    }
    EXPECT_EQ(tryEncrypt(*this, CKM_AES_ECB, makeKey(CKK_AES, false), block, nullptr, {16}),
              CKR_ARGUMENTS_BAD);
}

TEST_F(CipherRules, BadPaddingIsRefused) {
    // With an IV of zeros, one block of CBC is one of ECB.
    const auto verdict = [&](CK_KEY_TYPE type, const Blob& plaintext) {
        // The plaintext is encrypted with its padding already in place, by a mode that adds none.
        // The padded mode then has to judge exactly those bytes.
        const auto key = makeKey(type, false);
        const bool aes = type == CKK_AES;
        return tryDecrypt(*this, aes ? CKM_AES_CBC_PAD : CKM_VENDOR_GOST_CBC, key,
                          encrypt(*this, aes ? CKM_AES_ECB : CKM_GOST28147_ECB, key, plaintext));
    };
    EXPECT_EQ(verdict(CKK_AES, Blob(16, 0x00)), CKR_ENCRYPTED_DATA_INVALID);
    // 0x11 claims 17 bytes of padding, one more than an AES block holds.
    EXPECT_EQ(verdict(CKK_AES, Blob(16, 0x11)), CKR_ENCRYPTED_DATA_INVALID);
    // The last byte claims three bytes of padding, but only two of them are 03.
    EXPECT_EQ(verdict(CKK_AES, Blob(14) + hex("03 03")), CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_EQ(verdict(CKK_GOST28147, Blob(8, 0x00)), CKR_ENCRYPTED_DATA_INVALID);
    // 9 is one more than the 8 bytes of a GOST 28147 block.
    EXPECT_EQ(verdict(CKK_GOST28147, Blob(8, 0x09)), CKR_ENCRYPTED_DATA_INVALID);
    // Here the last byte alone is judged: 03 is within 1 to 8, and the zeros before it are
    // accepted, unlike in the AES case with 03 03.
    EXPECT_OK(verdict(CKK_GOST28147, Blob(7) + hex("03")));
}

TEST_F(CipherRules, AChangedMessageGivesNoPlaintext) {
    // MGM runs once with a token key and once with a session key, so both ways of decrypting must
    // keep the same promise.
    const std::pair<CK_MECHANISM_TYPE, CK_OBJECT_HANDLE> kCases[] = {
        {CKM_KUZNYECHIK_MGM, makeKey(CKK_KUZNYECHIK, true)},
        {CKM_KUZNYECHIK_MGM, makeKey(CKK_KUZNYECHIK, false)},
        {CKM_AES_GCM, makeKey(CKK_AES, false)}};
    for (const auto& [type, key] : kCases) {
        const Mech mechanism = authenticated(type, block, block, 128);
        const Blob message = encrypt(*this, mechanism, key, Blob(20, 0x55));
        // The message is 20 bytes of ciphertext and a 16-byte tag, 36 in all. Byte 0 changes the
        // ciphertext and byte 35 the end of the tag.
        for (const std::size_t changed : {0, 35}) {
            SCOPED_TRACE(testing::Message{} << type << " with byte " << changed << " changed");
            const Blob changedMessage = withBitFlipped(message, changed);
            // The buffer has room for more than the 20 bytes of plaintext; none of it keeps what it held.
            out.assign(64, 0xEE);
            ASSERT_OK(p11->C_DecryptInit(session, mechanism.get(), key));
            ASSERT_OK(update(p11->C_DecryptUpdate, changedMessage));
            // Nothing is handed out before the tag has been checked, so the update reports no
            // bytes and leaves the buffer alone.
            EXPECT_EQ(length, 0U);
            EXPECT_EQ(out, Blob(64, 0xEE));
            length = lengthOf(out);
            EXPECT_EQ(p11->C_DecryptFinal(session, out.data(), &length), CKR_ENCRYPTED_DATA_INVALID);
            // On failure the whole room of 64 bytes is cleared, not just the 20 that the plaintext
            // would have filled.
            EXPECT_EQ(out, Blob(64));

            out.assign(64, 0xEE);
            // The failed final call ended the operation, so the one-call form can start on the
            // same session.
            ASSERT_OK(p11->C_DecryptInit(session, mechanism.get(), key));
            EXPECT_EQ(update(p11->C_Decrypt, changedMessage), CKR_ENCRYPTED_DATA_INVALID);
            EXPECT_EQ(out, Blob(64));
        }
    }
}

TEST_F(CipherRules, AQueryOrAShortBufferConsumesNothing) {
    const auto key = makeKey(CKK_AES, true);
    ASSERT_OK(p11->C_EncryptInit(session, Mech{CKM_AES_CBC_PAD}.get(), key));
    // A session runs one operation at a time, and the refused calls here and below must leave the
    // encryption as it was.
    EXPECT_EQ(p11->C_DecryptInit(session, Mech{CKM_AES_CBC_PAD}.get(), key), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(update(p11->C_DecryptUpdate, block), CKR_OPERATION_NOT_INITIALIZED);
    clearLog();

    // Five bytes do not fill a block, so they are kept and nothing is written.
    ASSERT_OK(update(p11->C_EncryptUpdate, slice(block, 0, 5)));
    EXPECT_EQ(length, 0U);
    // C_Encrypt cannot finish what C_EncryptUpdate has begun, and the attempt must not end the
    // operation.
    EXPECT_EQ(update(p11->C_Encrypt, block), CKR_OPERATION_NOT_INITIALIZED);
    // With the 5 bytes held there would be 85, of which 80 make whole blocks. The buffer has 64,
    // so the needed room is reported and the 80 bytes are not taken.
    EXPECT_EQ(update(p11->C_EncryptUpdate, Blob(80)), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 80U);
    // One byte less than the padded last block needs.
    length = 15;
    EXPECT_EQ(p11->C_EncryptFinal(session, out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out, Blob(64, 0xEE));
    EXPECT_EQ(countSent("?? 2A *"), 0U);

    // Le is what the token owes, whatever the room.
    out.resize(length = 256);
    ASSERT_OK(p11->C_EncryptFinal(session, out.data(), &length));
    // The data are the 5 bytes held and eleven bytes of padding, 0B; none of the 80 refused bytes
    // is among them. Le is 11 hexadecimal, 17 bytes: one leading byte and the block of 16.
    EXPECT_TRUE(sent({"00 2A 86 80 10 00 01 02 03 04 0B 0B 0B 0B 0B 0B 0B 0B 0B 0B 0B 11"}));
    EXPECT_EQ(length, 16U);
}

TEST_F(CipherRules, AFinalQueryEndsTheOperationOnlyWhenItAnswersZero) {
    ASSERT_OK(p11->C_EncryptInit(session, ctr.get(), makeKey(CKK_MAGMA, false)));
    // The query answers 1 although nothing is left to write. An answer of 0 would end the
    // operation, and the real call after it shows that the operation is still there.
    ASSERT_OK(p11->C_EncryptFinal(session, nullptr, &length));
    EXPECT_EQ(length, 1U);
    ASSERT_OK(p11->C_EncryptFinal(session, out.data(), &length));
    EXPECT_EQ(length, 0U);

    ASSERT_OK(p11->C_EncryptInit(session, Mech{CKM_AES_CBC}.get(), makeKey(CKK_AES, false)));
    // CBC without padding has nothing left, so the query answers 0 and ends the operation; a
    // caller that sees 0 need not call again.
    ASSERT_OK(p11->C_EncryptFinal(session, nullptr, &length));
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(p11->C_EncryptFinal(session, out.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(CipherRules, AFinalQueryNeverDropsAPartialBlock) {
    const auto key = makeKey(CKK_AES, false);
    for (const auto& [calls, refusal] : {std::pair{encryption(*this), CKR_DATA_LEN_RANGE},
                                         std::pair{decryption(*this), CKR_ENCRYPTED_DATA_LEN_RANGE}}) {
        ASSERT_OK(calls.init(session, Mech{CKM_AES_CBC}.get(), key));
        // 17 bytes leave one byte over after the first block. A query that answered 0 would end
        // the operation and lose that byte without a word.
        ASSERT_OK(update(calls.update, Blob(17)));
        // The refusal also ends the operation, as the second round can start a decryption on the
        // same session.
        EXPECT_EQ(calls.final(session, nullptr, &length), refusal);
    }
}

TEST_F(CipherRules, TheTokenGetsTheseCommands) {
    const auto key = makeKey(CKK_MAGMA, true);
    clearLog();
    // 250 bytes go as F8, which is 248 or 31 whole Magma blocks, with the chaining bit set in the
    // class byte, and then as the last 2 without it.
    encrypt(*this, ctr, key, Blob(250));
    EXPECT_TRUE(sent({"00 22 F4 00*",
                      "00 22 C1 B8 25 95 01 C0 83 01 ?? 89 01 07 87 04 01 02 03 04 "
                      "8A 14 00 00 00 00 00 00 20 00 00 40 00 00 00 00 00 00 00 00 00 00",
                      "10 2A 86 80 F8 *", "00 2A 86 80 02 00 00 02"}));

    const Blob nonce = countingBytes(8);
    const Blob aad = hex("AA BB");
    const Mech mgm = authenticated(CKM_MAGMA_MGM, nonce, aad, 32);
    decrypt(*this, mgm, key, encrypt(*this, mgm, key, hex("01 02 03")));
    // The associated data go first, then the text, then a command for the tag alone. The Le of 04
    // after the three bytes of text is one leading byte and three of ciphertext; the last 04 is
    // the 32-bit tag.
    EXPECT_TRUE(
        sent({"10 2A 86 80 02 AA BB 02", "10 2A 00 00*", "10 2A 86 80 03 01 02 03 04", "00 2A 86 00 04"}));
    // Decryption keeps the same order. The ciphertext is sent with a leading 00, and the tag goes
    // in the last command.
    EXPECT_TRUE(sent(
        {"10 2A 80 86 02 AA BB 02", "10 2A 00 00*", "10 2A 80 86 04 00 ?? ?? ?? 03", "00 2A 00 86 04 *"}));
}

TEST_F(CipherRules, AnAnswerOfTheWrongLengthIsADeviceError) {
    const auto magma = makeKey(CKK_MAGMA, true);
    const auto aes = makeKey(CKK_AES, true);
    for (const std::size_t answered : {0, 15, 17}) {
        // Lc is 11 hexadecimal, a leading byte and one block of 16, for CTR and CBC alike, so the
        // same pattern meets both decryptions below. A correct answer would have 16 bytes.
        service.injectOn("00 2A 80 86 11 *", Fault::answer(Blob(answered) + hex("90 00")), 2);
        EXPECT_EQ(tryDecrypt(*this, ctr, magma, block), CKR_DEVICE_ERROR);
        EXPECT_EQ(tryDecrypt(*this, CKM_AES_CBC, aes, block), CKR_DEVICE_ERROR);
    }
    service.injectOn("00 2A 80 86 11 *", Fault::answer("69 96"));
    EXPECT_EQ(tryDecrypt(*this, ctr, magma, block), CKR_ENCRYPTED_DATA_INVALID);
    // The status word stays readable in the session's information even though the return value has
    // been translated.
    EXPECT_EQ(sessionInfo().ulDeviceError, 0x6996U);
}

TEST_F(CipherRules, NoFailedCommandPassesForSuccess) {
    makeKey(CKK_KUZNYECHIK, true);
    const Blob data = countingBytes(300);
    const Mech mgm = authenticated(CKM_KUZNYECHIK_MGM, block, data, 128);
    // The expected message comes from a session key of the same value, so it does not depend on
    // the commands that are made to fail.
    const Blob expected = encrypt(*this, mgm, makeKey(CKK_KUZNYECHIK, false), data);
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    Blob result;
    // The encryption is run with failures at one command after another. An error is a fair result,
    // and so is success after a retry, but CKR_OK with another message is not. The key is looked
    // up again in each preparation, since an old handle may not be valid there.
    forEachCommand(Fault::answer("6F 00"),
                   {.prepare =
                        [&] {
                            key = findOne({{CKA_CLASS, CKO_SECRET_KEY}, {CKA_TOKEN, true}});
                        },
                    .call = [&] { return tryEncrypt(*this, mgm, key, data, &result); },
                    .check = [&](CK_RV rv) { EXPECT_TRUE(rv != CKR_OK || result == expected); }});
}

TEST_F(CipherRules, SessionsNeverRunUnderEachOthersKey) {
    const auto mine = makeKey(CKK_AES, true);
    const auto theirs = makeKey(CKK_AES, true, Blob(32, 0x77));
    const Blob expected = encrypt(*this, CKM_AES_CBC, mine, block);
    // openSession replaces the fixture's session, so the first handle must be kept to go on with
    // its operation.
    const CK_SESSION_HANDLE first = session;
    openSession();
    const auto step = [&] { return p11->C_EncryptUpdate(first, in(block), 16, out.data(), &length); };

    ASSERT_OK(p11->C_EncryptInit(first, Mech{CKM_AES_CBC}.get(), mine));
    // A complete encryption under the other key comes between the first session's init and its
    // first data. The first session must still get the result of its own key.
    encrypt(*this, CKM_AES_CBC, theirs, block);
    ASSERT_OK(step());
    EXPECT_EQ(slice(out, 0, length), expected);

    ASSERT_OK(p11->C_EncryptInit(session, Mech{CKM_AES_CBC}.get(), theirs));
    // This time the second session has already sent data and its operation is still open when the
    // first one tries to go on.
    ASSERT_OK(p11->C_EncryptUpdate(session, in(block), 16, out.data(), &length));
    clearLog();
    // The first session fails without sending any cipher command, because its block could
    // otherwise be processed under the other key. The second session can finish undisturbed.
    EXPECT_EQ(step(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(countSent("?? 2A *"), 0U);
    EXPECT_OK(p11->C_EncryptFinal(session, out.data(), &length));
}

}  // namespace
}  // namespace quorlet::test
