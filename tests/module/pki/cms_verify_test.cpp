/*
 * These tests sign messages in memory with a small tree of authorities, hand them to the module's
 * CMS verification and compare the code, content and signers that come back. The fixture's chain
 * runs from Root through Middle to Alice, with Bob directly under Root. The main table goes
 * through verifyAttached and verifyDetached, while the tests on arguments and on the life of an
 * operation also make the separate start, update, final and one-step calls. A started verification
 * belongs to the session, and a second start is refused until a verdict or a failure has ended the
 * first.
 */
#include <algorithm>

#include "module/pki/authority.h"
#include "module/pki/pki_calls.h"

namespace quorlet::test {
namespace {

constexpr CK_RV kBadChain = CKR_VENDOR_CERT_CHAIN_INVALID;

using Holders = std::vector<const Authority*>;

// Keeps the order of the holders, because the result is compared element by element with the
// signers the module names.
std::vector<Blob> certificatesOf(const Holders& holders) {
    std::vector<Blob> certificates;
    for (const Authority* holder : holders) certificates.push_back(holder->certificate());
    return certificates;
}

// Flips the lowest bit of the first byte where the part begins, so the length stays the same and
// an encoded message still parses. With kContent the leading P (0x50) becomes Q (0x51). The part
// must occur in the bytes, since the result of the search is dereferenced without a check.
Blob withChanged(Blob bytes, const Blob& part) {
    *std::ranges::search(bytes, part).begin() ^= 1;
    return bytes;
}

class CmsVerification : public SessionTest {
protected:
    // Middle's certificate travels inside the message, so a caller who trusts just the root can
    // still complete Alice's chain.
    Blob message(unsigned flags = 0) const { return Authority::sign({&alice}, kContent, flags, {&middle}); }
    Trust trust() const { return {.trusted = {root.certificate()}}; }

    CK_RV tryUpdate(BlobView piece = kContent) {
        return vendor->C_EX_PKCS7VerifyUpdate(session, in(piece), lengthOf(piece));
    }
    // With both outputs null the module has no list of signers to hand out, so nothing has to be
    // released after this call. The same goes for tryVerify.
    CK_RV tryFinal() { return vendor->C_EX_PKCS7VerifyFinal(session, nullptr, nullptr); }
    CK_RV tryVerify() { return vendor->C_EX_PKCS7Verify(session, nullptr, nullptr, nullptr, nullptr); }

    // Members are built in the order of declaration and each issuer's address is passed on to
    // those below it, so an issuer has to stay above the holders it certifies.
    const Authority root{"Root"};
    const Authority middle{"Middle", &root};
    const Authority alice{"Alice", &middle};
    // The signatures of a message are sorted by their encoding, and an RSA one is the longer.
    const Authority bob{"Bob", &root, OpenSslKey::rsa(1024)};
    // Shares the root's name but is a separate authority. Its certificate must not serve as the
    // anchor, nor its CRL as the root's or Middle's, though the name fits.
    const Authority impostor{"Root"};
};

enum class Change { None, Content, Signature };

struct VerifyCase {
    const char* name;
    CK_RV rv;
    // Rows often fill this by position: trusted, certificates, crls, policy, flags. A new field in
    // the middle of Trust would silently shift them.
    Trust trust;
    Holders signers = {};  // Alice if none
    // The loop adds CMS_DETACHED itself, so a row gives just the other flags.
    unsigned signingFlags = 0;
    Change change = Change::None;
};

TEST_F(CmsVerification, JudgesAttachedAndDetachedMessagesAlike) {
    const std::vector<Blob> roots = {root.certificate()};
    const std::vector<Blob> own = {alice.certificate()};
    const Trust signatureOnly{.flags = PKCS7_VERIFY_SIGNATURE_ONLY};
    // One expected code serves both forms of the message. The rows on CRLs show that under the
    // default policy a missing CRL is accepted, while one that revokes or is forged still breaks
    // the chain. The stricter policies differ in reach: Middle's CRL is enough for the signer, but
    // requiring all of them needs the root's CRL too, because the root issued Middle.
    const VerifyCase cases[] = {
        {"good", CKR_OK, {roots}},
        {"no signed attributes", CKR_OK, {roots}, {}, CMS_NOATTR},
        {"changed content", CKR_SIGNATURE_INVALID, {roots}, {}, 0, Change::Content},
        {"changed content, no attributes", CKR_SIGNATURE_INVALID, {roots}, {}, CMS_NOATTR, Change::Content},
        {"changed signature", CKR_SIGNATURE_INVALID, {roots}, {}, 0, Change::Signature},
        {"no root", kBadChain, {}},
        {"another root of the same name", kBadChain, {{impostor.certificate()}}},
        {"the root is given but not trusted", kBadChain, {.certificates = roots}},

        {"revoked signer", kBadChain, {.trusted = roots, .crls = {middle.crl({&alice})}}},
        {"revoked intermediate", kBadChain, {.trusted = roots, .crls = {root.crl({&middle})}}},
        {"forged CRL", kBadChain, {.trusted = roots, .crls = {impostor.crl()}}},
        {"signer's CRL wanted, none", kBadChain, {roots, {}, {}, PKCS7_CRL_SIGNER_REQUIRED}},
        {"signer's CRL wanted, the root's", kBadChain, {roots, {}, {root.crl()}, PKCS7_CRL_SIGNER_REQUIRED}},
        {"signer's CRL wanted and there", CKR_OK, {roots, {}, {middle.crl()}, PKCS7_CRL_SIGNER_REQUIRED}},
        {"all CRLs wanted, one", kBadChain, {roots, {}, {middle.crl()}, PKCS7_CRL_ALL_REQUIRED}},
        {"all CRLs wanted and there",
         CKR_OK,
         {roots, {}, {middle.crl(), root.crl({&bob})}, PKCS7_CRL_ALL_REQUIRED}},

        {"signer nowhere", CKR_SIGNATURE_INVALID, {roots}, {}, CMS_NOCERTS},
        {"signer nowhere, no attributes", CKR_SIGNATURE_INVALID, {roots}, {}, CMS_NOCERTS | CMS_NOATTR},
        {"signer from the caller", CKR_OK, {roots, own}, {}, CMS_NOCERTS},
        {"0x1, signer only inside", CKR_SIGNATURE_INVALID, {.trusted = roots, .flags = 0x1}},
        {"0x1, intermediate only inside", CKR_OK, {.trusted = roots, .certificates = own, .flags = 0x1}},
        {"trusted intermediate", kBadChain, {{middle.certificate()}}},
        {"0x2, trusted intermediate", CKR_OK, {.trusted = {middle.certificate()}, .flags = 0x2}},
        {"0x3, trusted signer", CKR_OK, {.trusted = own, .flags = 0x3}},
        {"0x2, nothing trusted", kBadChain, {.certificates = {middle.certificate()}, .flags = 0x2}},
        {"0x4", CKR_OK, signatureOnly},
        {"0x4, changed content", CKR_SIGNATURE_INVALID, signatureOnly, {}, 0, Change::Content},
        {"0x4, changed signature", CKR_SIGNATURE_INVALID, signatureOnly, {}, 0, Change::Signature},

        {"two signers", CKR_OK, {roots}, {&alice, &bob}},
        {"the second is revoked", kBadChain, {.trusted = roots, .crls = {root.crl({&bob})}}, {&alice, &bob}},
        {"the second signature is changed",
         CKR_SIGNATURE_INVALID,
         {roots},
         {&alice, &bob},
         0,
         Change::Signature},
    };
    // Drops what setting up the fixture has logged, so that the check on commands() after the loop
    // concerns the verifications alone.
    clearLog();
    for (const VerifyCase& row : cases) {
        for (const bool detached : {false, true}) {
            SCOPED_TRACE(std::string{row.name} + (detached ? ", detached" : ", attached"));
            const Holders signers = row.signers.empty() ? Holders{&alice} : row.signers;
            Blob der = Authority::sign(signers, kContent, row.signingFlags | (detached ? CMS_DETACHED : 0),
                                       {&middle});
            Blob content = kContent;
            // The encoding ends with the last signature, so this changes a signature and no
            // length. With two signers it hits Bob's, which is sorted behind Alice's, and the
            // message must fail although the first signature is still good.
            if (row.change == Change::Signature) der.back() ^= 1;
            if (row.change == Change::Content) {
                // An attached message carries the content within its own bytes, a detached one
                // leaves it to the caller. The reference picks the copy that will really be
                // digested.
                Blob& holder = detached ? content : der;
                holder = withChanged(holder, kContent);
            }

            // Both helpers insist that the start succeeds, so a failing row has to fail at the
            // verdict and not while the message or the trust is being read.
            const Verdict verdict = detached ? verifyDetached(*this, der, row.trust, content)
                                             : verifyAttached(*this, der, row.trust);
            EXPECT_EQ(verdict.rv, row.rv);
            // Content comes back just for a good attached message. A detached one has none to
            // return, and a failed one must not give out what it could not confirm.
            EXPECT_EQ(verdict.content, row.rv == CKR_OK && !detached ? kContent : Blob{});
            // Checking the signature alone builds no chain, and then no signers are named even on
            // success. The flags are compared as a whole, so a row that combined this flag with
            // another would be expected to name them.
            const bool namesSigners = row.rv == CKR_OK && row.trust.flags != PKCS7_VERIFY_SIGNATURE_ONLY;
            EXPECT_EQ(verdict.signers, certificatesOf(namesSigners ? signers : Holders{}));
        }
    }
    // The whole table has to be judged without one logged command.
    EXPECT_THAT(commands(), testing::IsEmpty());
}

TEST_F(CmsVerification, AnOrdinaryCertificateIssuesNoOthers) {
    // Issued directly by the root and able to sign, which the first expectation proves. It merely
    // lacks the right to issue.
    const Authority holder{"Holder", &root, OpenSslKey::ec(oids::kP256), /*mayIssue=*/false};
    const Authority invented{"Invented", &holder};
    EXPECT_OK(verifyAttached(*this, Authority::sign({&holder}, kContent, 0), trust()).rv);
    // Invented, Holder and Root form a complete chain by name and signature, and Holder's
    // certificate is supplied. What breaks it is that Holder may not issue certificates.
    EXPECT_EQ(verifyAttached(*this, Authority::sign({&invented}, kContent, 0, {&holder}), trust()).rv,
              kBadChain);
}

TEST_F(CmsVerification, AMessageThatNobodySignedIsInvalid) {
    const Trust signatureOnly{.flags = PKCS7_VERIFY_SIGNATURE_ONLY};
    const Blob attached = hex(
        "3028 0609 2A864886F70D010702 A01B 3019 020101 3100 3010 0609 2A864886F70D010701 A003 040161 3100");
    const Blob detached =
        hex("3032 0609 2A864886F70D010702 A025 3023 020101 310F 300D 0609 608648016503040201 0500"
            "300B 0609 2A864886F70D010701 3100");
    const Blob plainData = hex("3010 0609 2A864886F70D010701 A003 040161");
    // All three messages pass the start, as the helpers demand, and are refused at the verdict.
    // Even when nothing but signatures is checked, having no signature to check must not count as
    // success.
    EXPECT_EQ(verifyAttached(*this, attached, signatureOnly).rv, CKR_SIGNATURE_INVALID);
    EXPECT_EQ(verifyDetached(*this, detached, signatureOnly).rv, CKR_SIGNATURE_INVALID);
    EXPECT_EQ(verifyAttached(*this, plainData, signatureOnly).rv, CKR_SIGNATURE_INVALID);
}

TEST_F(CmsVerification, RefusesArgumentsThatDoNotGoTogetherOrDoNotParse) {
    const Blob der = message();
    // A Trust left at its defaults is accepted at the start, as the row without a root shows, so
    // each of these is refused for what it adds.
    const Trust refused[] = {
        {.policy = 3},
        {.flags = 0x05},
        {.flags = 0x10},
        {.policy = PKCS7_CRL_SIGNER_REQUIRED, .flags = 0x04},
        {.trusted = {root.certificate()}, .flags = 0x08},
        {.trusted = {root.crl()}},
        {.certificates = {Blob{}}},
        {.crls = {root.certificate()}},
    };
    for (const Trust& row : refused)
        EXPECT_EQ(tryStartVerification(*this, der, row), CKR_ARGUMENTS_BAD) << &row - refused;
    // One byte short, so the outermost length runs past the end of the message.
    EXPECT_EQ(tryStartVerification(*this, {der.begin(), der.end() - 1}, trust()), CKR_ARGUMENTS_BAD);

    // Passes the store pointer as given. tryStartVerification cannot test a null store, because it
    // hands over one of its own every time.
    const auto start = [&](CK_VENDOR_X509_STORE* store, CK_FLAGS flags) {
        return vendor->C_EX_PKCS7VerifyInit(session, in(der), lengthOf(der), store, 0, flags);
    };
    // Claims one CRL while the pointer to the list stays null.
    CK_VENDOR_X509_STORE withoutList{.ulCrlCount = 1};
    EXPECT_EQ(start(&withoutList, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(start(nullptr, 0), CKR_ARGUMENTS_BAD);
    ASSERT_OK(start(nullptr, PKCS7_VERIFY_SIGNATURE_ONLY));
    // An operation is open by now, yet bad arguments are reported first. The next line shows that
    // good ones get the complaint about the open operation.
    EXPECT_EQ(start(&withoutList, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(start(nullptr, PKCS7_VERIFY_SIGNATURE_ONLY), CKR_OPERATION_ACTIVE);
    // Neither refused start has disturbed the operation opened before them.
    EXPECT_OK(tryVerify());
}

TEST_F(CmsVerification, EveryFailureEndsTheOperationButNeitherALogoutNorTheOneStepCall) {
    CK_BYTE* content = nullptr;
    CK_ULONG count = 0;
    // Each entry holds the signing flags, the call that must fail, and its code. An attached
    // message refuses the calls in pieces. A detached one refuses an empty piece and a count
    // without a list, and is invalid if finished before any content came.
    const std::tuple<unsigned, std::function<CK_RV()>, CK_RV> failures[] = {
        {0, [&] { return tryUpdate(); }, CKR_FUNCTION_FAILED},
        {0, [&] { return tryFinal(); }, CKR_FUNCTION_FAILED},
        {0, [&] { return vendor->C_EX_PKCS7Verify(session, &content, nullptr, nullptr, nullptr); },
         CKR_ARGUMENTS_BAD},
        {CMS_DETACHED, [&] { return tryUpdate(BlobView{kContent}.first(0)); }, CKR_ARGUMENTS_BAD},
        {CMS_DETACHED, [&] { return vendor->C_EX_PKCS7VerifyFinal(session, nullptr, &count); },
         CKR_ARGUMENTS_BAD},
        {CMS_DETACHED, [&] { return tryFinal(); }, CKR_SIGNATURE_INVALID},
    };
    for (const auto& [flags, call, rv] : failures) {
        ASSERT_OK(tryStartVerification(*this, message(flags), trust()));
        EXPECT_EQ(call(), rv);
        // A second final call would find the operation if the failure had left it open.
        EXPECT_EQ(tryFinal(), CKR_OPERATION_NOT_INITIALIZED);
    }

    login();
    ASSERT_OK(tryStartVerification(*this, message(CMS_DETACHED), trust()));
    // Unlike the failures above, the one-step call on a detached message reports that nothing is
    // open for it and leaves the operation as it was. The update and final calls below then finish
    // it, even after the logout.
    EXPECT_EQ(tryVerify(), CKR_OPERATION_NOT_INITIALIZED);
    logout();
    EXPECT_OK(tryUpdate());
    EXPECT_OK(tryFinal());
}

// The open operation holds keys and digests of the engine, which C_Finalize unloads.
TEST_F(CmsVerification, TheLibraryIsFinalisedWithAVerificationOpen) {
    login();
    const KeyPair keys = generatePair(*this, gostPair());
    const auto certificate = create(certificateObject(root.issue(createCsr(*this, keys))));
    const Blob der = signCms(*this, {certificate, keys.privateKey, PKCS7_DETACHED_SIGNATURE});
    ASSERT_OK(tryStartVerification(*this, der, trust()));
    // Feeds the content first, so that a digest is under way when the library is finalised.
    ASSERT_OK(tryUpdate());
    EXPECT_OK(p11->C_Finalize(nullptr));

    reconnect();
    EXPECT_OK(verifyDetached(*this, der, trust()).rv);
}

TEST_F(CmsVerification, TrustsTheTokensOwnStoreWhenAsked) {
    const Blob der = message();
    const Trust token{.flags = PKCS7_VERIFY_TOKEN_TRUSTED_CERTS};
    const Attributes anchor = certificateObject(root.certificate());
    login();
    // However these calls are answered, none may make an anchor.
    const Attributes mark = {{CKA_VENDOR_INTERNAL_TRUSTED, true}};
    // Tries to set the mark on a stored certificate, then to create a session object and a token
    // object with it. The results are ignored, since what counts is that the verification below
    // still finds no anchor.
    trySet(create(anchor.with({{CKA_TOKEN, true}})), mark);
    tryCreate(anchor.with(mark));
    tryCreate(anchor.with(mark).with({{CKA_TOKEN, true}}));
    EXPECT_EQ(verifyAttached(*this, der, token).rv, kBadChain);

    // The certificate that does count carries check data and no mark. CKA_TOKEN is not given
    // either, yet the anchor must outlast the logout and the reconnect that follow.
    create(anchor.without(CKA_ID).with({{CKA_VENDOR_CHECK_DATA, countingBytes(32)}}));
    logout();
    reconnect();
    ASSERT_OK(vendor->C_EX_PKCS7VerifyInit(session, in(der), lengthOf(der), nullptr, 0, token.flags));
    // Looked at while the operation is still open: starting must not keep the service reserved
    // until the verdict.
    EXPECT_FALSE(service.isReserved());
    EXPECT_OK(tryVerify());
    // The same certificate is no anchor unless the flag asks for the token's store.
    EXPECT_EQ(verifyAttached(*this, der, {}).rv, kBadChain);
    // The caller's CRLs and certificates still count beside the token's anchors: here a CRL
    // revokes Alice, and below her certificate comes from the caller because the message lacks it.
    EXPECT_EQ(verifyAttached(*this, der, {.crls = {middle.crl({&alice})}, .flags = token.flags}).rv,
              kBadChain);
    EXPECT_OK(verifyAttached(*this, message(CMS_NOCERTS),
                             {.certificates = {alice.certificate()}, .flags = token.flags})
                  .rv);

    useToken("qvsc");
    EXPECT_EQ(tryStartVerification(*this, der, token), CKR_ARGUMENTS_BAD);
}

}  // namespace
}  // namespace quorlet::test
