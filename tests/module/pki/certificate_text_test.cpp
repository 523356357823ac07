/*
 * Checks the text that the module prints for a certificate: what it contains, what is refused, and
 * that a private certificate stops being served when its login ends. Certificates come from an
 * Authority, one of them around a key made on the token, and enter the module through create().
 * tryPrint() makes the call and leaves the text in the fixture for the checks that follow.
 */
#include <algorithm>

#include "module/pki/authority.h"
#include "module/pki/pki_calls.h"

namespace quorlet::test {
namespace {

using testing::HasSubstr;

class CertificateText : public UserTest {
protected:
    // A call that gives no buffer leaves the earlier text in place, so tests read it only after a
    // call that succeeded.
    CK_RV tryPrint(CK_OBJECT_HANDLE certificate) {
        CK_CHAR* buffer = nullptr;
        CK_ULONG size = 0;
        const CK_RV rv = vendor->C_EX_GetCertificateInfoText(session, certificate, &buffer, &size);
        if (buffer != nullptr) text = Value{takeBuffer(*this, buffer, size)}.text();
        return rv;
    }

    std::string text;
};

TEST_F(CertificateText, PrintsNamesInUtf8AndAGostKeyOnAnyToken) {
    const Blob der = Authority{"Root"}.issue(
        createCsr(*this, generatePair(*this, gostPair()), {{"CN", "Иванов, И.", "INNLE", "7701234567"}}));
    // The certificate is already in the test's memory, so it can be printed on a token other than
    // the one that made its key.
    useToken("mora");
    ASSERT_OK(tryPrint(create(certificateObject(der).with({{CKA_TOKEN, true}}))));
    EXPECT_THAT(text, testing::StartsWith("Certificate:\n    Data:\n"));
    EXPECT_THAT(text, HasSubstr("Subject: CN=Иванов, И.,INNLE=7701234567\n"));
    EXPECT_THAT(text, HasSubstr("Public Key Algorithm: GOST R 34.10-2012 with 256 bit modulus"));
    EXPECT_THAT(text, testing::Not(HasSubstr("Unable to load")));
    // The size counts the terminating zero, which must be the only one.
    EXPECT_EQ(text.find('\0'), text.size() - 1);
}

TEST_F(CertificateText, TellsNothingOfEarlierCalls) {
    Blob der = Authority{"Root"}.certificate();
    const Blob ecPublicKey = hex("06 07 2A8648CE3D0201");
    // This is the last byte of the identifier of EC public keys. Changing it gives an unknown
    // algorithm of the same length, so the certificate still parses but its key cannot be loaded.
    std::ranges::search(der, ecPublicKey).back() = 0x7F;
    const auto unknownKey = create(certificateObject(der));
    // The refused request has "private" among its arguments. An error kept from it would show up
    // where the printing reports the key that it cannot load.
    ASSERT_EQ(tryCreateCsr(*this, generatePair(*this, gostPair()), {.extensions = {"keyUsage", "private"}}),
              CKR_FUNCTION_FAILED);
    ASSERT_OK(tryPrint(unknownKey));
    EXPECT_THAT(text, HasSubstr("Unable to load"));
    EXPECT_THAT(text, testing::Not(HasSubstr("private")));
}

TEST_F(CertificateText, RefusesWhatIsNoCertificateOrHidden) {
    EXPECT_EQ(tryPrint(create({{CKA_CLASS, CKO_DATA}})), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(tryPrint(create(certificateObject(blob("not DER")))), CKR_FUNCTION_FAILED);

    const auto hidden = create(
        certificateObject(Authority{"Root"}.certificate()).with({{CKA_TOKEN, true}, {CKA_PRIVATE, true}}));
    CK_ULONG size = 0;
    // A null buffer pointer is refused, so the size cannot be asked for alone.
    EXPECT_EQ(vendor->C_EX_GetCertificateInfoText(session, hidden, nullptr, &size), CKR_ARGUMENTS_BAD);
    EXPECT_OK(tryPrint(hidden));
    logout();
    EXPECT_EQ(tryPrint(hidden), CKR_OBJECT_HANDLE_INVALID);
}

// The login ends here, or with a PIN that another program changes; the certificate goes with it.
TEST_F(CertificateText, APrivateCertificateIsNotServedOnceItsLoginHasEnded) {
    const auto logOut = [this] {
        logout();
        // The next round creates a private object again and needs the login.
        return [this] { login(); };
    };
    const auto changePinElsewhere = [this] {
        sim::Terminal other = otherClient();
        other.verify(2, kUserPin);
        other.changePin(2, "changed!");
        other.dropRights();
        // The PIN stays changed, so this case is the last in the table and has nothing to restore.
        return [] {};
    };
    const struct {
        const char* ending;
        bool onToken;
        std::function<std::function<void()>()> end;  // gives what starts the next round
    } cases[] = {
        {"logout", true, logOut},
        {"logout", false, logOut},
        {"PIN changed elsewhere", true, changePinElsewhere},
    };
    for (const auto& [ending, onToken, end] : cases) {
        const auto hidden = create(certificateObject(Authority{"Root"}.certificate())
                                       .with({{CKA_TOKEN, onToken}, {CKA_PRIVATE, true}}));
        // Printing works first, so the refusal below can only come from the ending in between.
        ASSERT_OK(tryPrint(hidden));
        const auto next = end();
        EXPECT_EQ(tryPrint(hidden), CKR_OBJECT_HANDLE_INVALID) << ending << ", on the token: " << onToken;
        next();
    }
}

}  // namespace
}  // namespace quorlet::test
