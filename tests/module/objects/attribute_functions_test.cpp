/*
 * Checks how object attributes are read and changed through the PKCS #11 calls: which code a mixed
 * request returns, which changes go one way only, and that a refused change leaves nothing behind.
 * The tests create objects as a logged-in user and then look at results, stored files or sent
 * commands. The last two start a second client on the same token, whose writes or PIN change must
 * be noticed by the first one.
 */
#include "module/objects/sample_objects.h"
#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

class ObjectAttributes : public UserTest {};

TEST_F(ObjectAttributes, OneReadFillsEveryEntryAndReportsTheLastFailure) {
    const CK_OBJECT_HANDLE key = create(minimalSecretKey().with({{CKA_LABEL, "label"}, {CKA_ID, "id"}}));
    Blob small(2, 0xEE), value(32, 0xEE), roomy(4, 0xEE);
    // Tests read a growing prefix of this list. The label's five characters do not fit into two
    // bytes, a secret key has no modulus, and its value is sensitive, so counts of 2, 3 and 5 end
    // on three different codes. The identifier after the value succeeds and must not clear the
    // error.
    const std::vector<CK_ATTRIBUTE> request = {
        {CKA_KEY_TYPE, nullptr, 0},    {CKA_LABEL, small.data(), 2}, {CKA_MODULUS, nullptr, 0},
        {CKA_VALUE, value.data(), 32}, {CKA_ID, roomy.data(), 4},
    };
    const auto read = [&](std::vector<CK_ATTRIBUTE>& entries, CK_ULONG count) {
        // The call overwrites the lengths, so each read starts from a fresh copy.
        entries = request;
        return p11->C_GetAttributeValue(session, key, entries.data(), count);
    };
    std::vector<CK_ATTRIBUTE> entries;
    EXPECT_EQ(read(entries, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(read(entries, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(read(entries, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(read(entries, 5), CKR_ATTRIBUTE_SENSITIVE);

    std::vector<CK_ULONG> lengths;
    for (const CK_ATTRIBUTE& entry : entries) lengths.push_back(CK_ULONG{entry.ulValueLen});
    constexpr CK_ULONG kNone = CK_UNAVAILABLE_INFORMATION;
    // Failed entries get the unavailable mark as their length, while the entries around them are
    // still answered: the first reports the size it needs, the last the two bytes it wrote.
    EXPECT_EQ(lengths, (std::vector<CK_ULONG>{sizeof(CK_KEY_TYPE), kNone, kNone, kNone, 2}));
    EXPECT_EQ(small, Blob(2, 0xEE));
    EXPECT_EQ(value, Blob(32, 0xEE));
    EXPECT_EQ(toHex(roomy), "69 64 EE EE");
}

TEST_F(ObjectAttributes, AKeyCanBeHiddenButNeverRevealed) {
    const CK_OBJECT_HANDLE key =
        create(minimalSecretKey().with({{CKA_SENSITIVE, false}, {CKA_EXTRACTABLE, true}}));
    EXPECT_EQ(attribute(key, CKA_VALUE), countingBytes(32));
    set(key, {{CKA_SENSITIVE, true}, {CKA_EXTRACTABLE, false}});
    // Both flags move in one direction: once the key is sensitive or not extractable, the value
    // read above is out of reach for good.
    EXPECT_EQ(trySet(key, {{CKA_SENSITIVE, false}}), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(trySet(key, {{CKA_EXTRACTABLE, true}}), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(tryGet(key, CKA_VALUE), CKR_ATTRIBUTE_SENSITIVE);
}

TEST_F(ObjectAttributes, ATokenKeysMaterialCannotBeChanged) {
    const KeyPair rsa = generatePair(*this, rsaPair());
    const KeyPair gost = generatePair(*this, gostPair());
    const CK_OBJECT_HANDLE secret = create(minimalSecretKey().with({{CKA_TOKEN, true}}));
    const std::pair<CK_OBJECT_HANDLE, Attributes> cases[] = {
        {rsa.publicKey, {{CKA_MODULUS, countingBytes(128)}}},
        {rsa.publicKey, {{CKA_MODULUS_BITS, 2048}}},
        {rsa.privateKey, {{CKA_PUBLIC_EXPONENT, hex("03")}}},
        {gost.publicKey, {{CKA_VALUE, countingBytes(64)}}},
        {gost.privateKey, {{CKA_VALUE, countingBytes(32)}}},
        {secret, {{CKA_VALUE, countingBytes(32, 1)}}},
        {secret, {{CKA_SENSITIVE, false}}},
    };
    // Comparing the stored files shows that a refused change wrote nothing, which the return code
    // alone would not prove.
    const auto before = files();
    for (const auto& row : cases) {
        EXPECT_EQ(trySet(row.first, row.second), CKR_ATTRIBUTE_READ_ONLY) << "case " << &row - cases;
    }
    EXPECT_EQ(files(), before);
}

TEST_F(ObjectAttributes, ARefusedChangeLeavesTheObjectAsItWas) {
    const CK_OBJECT_HANDLE object =
        create(minimalCertificate().with({{CKA_LABEL, "old"}, {CKA_PRIVATE, true}}));
    CK_BYTE block[124] = {};
    // The loop adds a valid new label to each bad change. The label must still be the old one
    // afterwards, so a template is judged as a whole before any part of it is applied. 20241301
    // fails because there is no month 13.
    const std::pair<Attributes, CK_RV> cases[] = {
        {{{CKA_PRIVATE, false}}, CKR_ATTRIBUTE_READ_ONLY},
        {{{CKA_COPYABLE, false}}, CKR_ATTRIBUTE_TYPE_INVALID},
        {{{CKA_END_DATE, "20241301"}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {{{CKA_VALUE_LEN, 5}}, CKR_TEMPLATE_INCONSISTENT},
        {{{CKA_VENDOR_CRL_PREFIX, "x"}}, CKR_TEMPLATE_INCONSISTENT},
        {{{CKA_VENDOR_AUTHENTICATOR_RECORDS, Value::of(CK_VENDOR_BUFFER{block, sizeof block})}},
         CKR_TEMPLATE_INCONSISTENT},
        {{{CKA_TRUSTED, true}}, CKR_USER_NOT_LOGGED_IN},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(trySet(object, row.first.with({{CKA_LABEL, "new"}})), row.second)
            << "case " << &row - cases;
    }
    EXPECT_EQ(attribute(object, CKA_LABEL), "old");
}

TEST_F(ObjectAttributes, TheOfficerGrantsTrustAndCannotWithdrawIt) {
    const CK_OBJECT_HANDLE certificate = create(minimalCertificate());
    // The user must log out first, since the user and the officer cannot be logged in at the same
    // time.
    logout();
    login(CKU_SO);
    set(certificate, {{CKA_TRUSTED, true}});
    // Granting trust also makes the certificate unmodifiable, which is why even the officer cannot
    // take it back.
    EXPECT_EQ(attribute(certificate, CKA_MODIFIABLE), false);
    EXPECT_EQ(trySet(certificate, {{CKA_TRUSTED, false}}), CKR_TEMPLATE_INCONSISTENT);
}

TEST_F(ObjectAttributes, ThePinIsPresentedOnlyForAPrivateObjectThatIsNotCached) {
    const Attributes onToken = minimalData().with({{CKA_TOKEN, true}});
    const CK_OBJECT_HANDLE object = create(onToken.with({{CKA_PRIVATE, true}, {CKA_VALUE, "secret"}}));
    clearLog();
    EXPECT_EQ(attribute(object, CKA_VALUE), "secret");
    // The object was created through this module, so its value is already cached and no VERIFY
    // command is needed.
    EXPECT_EQ(countSent("00 20 *"), 0U);

    // Any write by another process makes the whole cache stale.
    {
        // The second client writes an unrelated public object and is gone at the end of the block.
        // The next read has to go back to the card, which demands the PIN exactly once for the
        // private object.
        Client other{secondModule()};
        other.reconnect();
        other.create(onToken);
    }
    clearLog();
    EXPECT_EQ(attribute(object, CKA_VALUE), "secret");
    EXPECT_EQ(countSent("00 20 00 02 08 *"), 1U);
}

TEST_F(ObjectAttributes, APinChangedElsewhereEndsAccessToACachedPrivateObject) {
    const CK_OBJECT_HANDLE object = create(minimalData().with({{CKA_TOKEN, true}, {CKA_PRIVATE, true}}));
    {
        Client other{secondModule()};
        other.reconnect();
        other.login();
        const std::string_view newPin = "97531864";
        ASSERT_OK(other.p11->C_SetPIN(other.session, in(kUserPin), lengthOf(kUserPin), in(newPin),
                                      lengthOf(newPin)));
    }
    // The value may still be cached, but the PIN that gave access to it is no longer the token's.
    // The read must fail instead of answering from the cache.
    EXPECT_EQ(tryGet(object, CKA_VALUE), CKR_OBJECT_HANDLE_INVALID);
}

}  // namespace
}  // namespace quorlet::test
