/*
 * Signs CMS messages and certificate requests with a token's GOST keys and has the module verify
 * the messages against a root kept in OpenSSL. The fixture makes a key pair, lets the root certify
 * it and stores the certificate. Tests then sign with that certificate, and the module finds the
 * private key by CKA_ID unless a test names one. Further tests cover refusals, what is left behind
 * after a token error at each command, and locking when the module is called from within its own
 * call.
 */
#include <climits>

#include "module/pki/authority.h"
#include "module/pki/pki_calls.h"
#include "support/host_mutexes.h"

namespace quorlet::test {
namespace {

class CmsSigning : public UserTest {
protected:
    void start() override {
        UserTest::start();
        // If start() runs again in the same test, the pair is not made anew. A second one would
        // share the CKA_ID by which keys are looked up, and a token such as "mora" makes no
        // requests at all.
        if (!certificateDer.empty()) return;
        keys = generatePair(*this, gostPair().with({{CKA_ID, "id"}}));
        certificateDer = root.issue(createCsr(*this, keys));
        certificate = create(certificateObject(certificateDer).with({{CKA_TOKEN, true}}));
    }

    Trust trust() const { return {.trusted = {root.certificate()}}; }
    CK_OBJECT_HANDLE findCertificate() const { return findOne({{CKA_CLASS, CKO_CERTIFICATE}}); }

    // Each test has its own root, so a certificate verifies only against the trust() of the same
    // test.
    const Authority root{"Root"};
    KeyPair keys;
    Blob certificateDer;
    CK_OBJECT_HANDLE certificate = CK_INVALID_HANDLE;
};

TEST_F(CmsSigning, TheFlagsChooseWhereContentAndDigestsAre) {
    // The content, and then the signed attributes.
    constexpr std::size_t kDigests = 2;
    // 0 to 3 take the two low bits through their four combinations. 0xFC sets the six bits above
    // and neither of those two.
    for (const CK_FLAGS flags : {0x00UL, 0x01UL, 0x02UL, 0x03UL, 0xFCUL}) {
        SCOPED_TRACE(flags);
        const bool detached = (flags & PKCS7_DETACHED_SIGNATURE) != 0;
        clearLog();
        const Blob message = signCms(*this, {.certificate = certificate, .flags = flags});
        // Without the hardware flag the token gets no hash command, so the digests are made on the
        // host.
        EXPECT_EQ(countSent("00 2A 90 80 *"), (flags & PKCS7_HARDWARE_HASH) != 0 ? kDigests : 0);
        EXPECT_EQ(occurrences(message, kContent), detached ? 0U : 1U);
        const Verdict verdict =
            detached ? verifyDetached(*this, message, trust()) : verifyAttached(*this, message, trust());
        EXPECT_OK(verdict.rv);
        EXPECT_THAT(verdict.signers, testing::ElementsAre(certificateDer));
    }
    // Whatever signing and verifying put into the session is gone again.
    EXPECT_THAT(find({{CKA_TOKEN, false}}), testing::IsEmpty());
}

TEST_F(CmsSigning, KeysOnTheTc26CurvesSignToo) {
    for (const Blob& curve : {oids::kTc26_256A, oids::kTc26_256B, oids::kTc26_512C}) {
        // A key on the 512-bit curve goes with the 512-bit digest, and the two 256-bit curves with
        // the shorter one.
        const Blob& hash = curve == oids::kTc26_512C ? oids::kStreebog512 : oids::kStreebog256;
        const KeyPair pair = generatePair(*this, gostPair(curve, hash));
        // Its CKA_ID is another key's, which does not matter when the key is named.
        const auto own = create(certificateObject(root.issue(createCsr(*this, pair))));
        EXPECT_OK(verifyAttached(*this, signCms(*this, {own, pair.privateKey}), trust()).rv) << toHex(curve);
    }
}

TEST_F(CmsSigning, EachFurtherCertificateIsEmbeddedOnce) {
    const Blob rootDer = root.certificate();
    const auto further = create(certificateObject(rootDer, "root"));
    // The root is listed twice, and the signer's own certificate is embedded without being listed,
    // so both lead to a duplicate unless the module drops it.
    const Blob message =
        signCms(*this, {.certificate = certificate, .further = {further, certificate, further}});
    EXPECT_EQ(occurrences(message, rootDer), 1U);
    EXPECT_EQ(occurrences(message, certificateDer), 1U);
}

TEST_F(CmsSigning, RefusesKeysAndCertificatesThatDoNotFit) {
    const auto object = [this](const Blob& der) { return create(certificateObject(der)); };
    const auto garbage = object(blob("not DER"));
    const auto data = create({{CKA_CLASS, CKO_DATA}});
    const KeyPair rsa = generatePair(*this, rsaPair());
    const KeyPair longer = generatePair(*this, gostPair(oids::kTc26_512A, oids::kStreebog512));
    const auto rsaCertificate = object(root.issue(createCsr(*this, rsa)));
    // The first handle is the certificate, the second the private key. Rows without a key go
    // through the lookup by CKA_ID, so the same object can give a different error there: data
    // alone ends in CKR_FUNCTION_FAILED, data with a key in CKR_ATTRIBUTE_TYPE_INVALID.
    const std::pair<Signing, CK_RV> cases[] = {
        {{create(certificateObject(certificateDer, "other"))}, CKR_KEY_HANDLE_INVALID},
        {{CK_INVALID_HANDLE}, CKR_KEY_HANDLE_INVALID},
        {{CK_INVALID_HANDLE, keys.privateKey}, CKR_OBJECT_HANDLE_INVALID},
        {{data}, CKR_FUNCTION_FAILED},
        {{data, keys.privateKey}, CKR_ATTRIBUTE_TYPE_INVALID},
        {{garbage}, CKR_ARGUMENTS_BAD},
        {{.certificate = certificate, .further = {garbage}}, CKR_FUNCTION_FAILED},
        {{rsaCertificate, rsa.privateKey}, CKR_KEY_TYPE_INCONSISTENT},
        {{rsaCertificate}, CKR_FUNCTION_FAILED},
        {{object(root.certificate())}, CKR_FUNCTION_FAILED},
        {{object(root.issue(createCsr(*this, longer)))}, CKR_FUNCTION_FAILED},
    };
    // The number printed on a failure is the row's index in the table.
    for (const auto& row : cases) EXPECT_EQ(trySignCms(*this, row.first), row.second) << &row - cases;
    EXPECT_THAT(find({{CKA_TOKEN, false}, {CKA_CLASS, CKO_PUBLIC_KEY}}), testing::IsEmpty());
}

TEST_F(CmsSigning, ChecksItsArgumentsAndTheSessionsState) {
    const auto sign = [this](CK_BYTE* data, CK_ULONG size, CK_ULONG furtherCount) {
        CK_BYTE* out = nullptr;
        CK_ULONG outSize = 0;
        const CK_RV rv = vendor->C_EX_PKCS7Sign(session, data, size, certificate, &out, &outSize, 0, nullptr,
                                                furtherCount, 0);
        vendor->C_EX_FreeBuffer(out);
        return rv;
    };
    CK_BYTE byte = 0;
    // The list is null in both calls, so the count alone decides: 128 is still taken and 129 is
    // not.
    EXPECT_OK(sign(&byte, 1, 128));
    EXPECT_EQ(sign(&byte, 1, 129), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(sign(nullptr, 0, 0), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(sign(&byte, 0, 0), CKR_DATA_LEN_RANGE);
    // Only one byte stands behind the pointer, so the size has to be refused before the data is
    // read.
    EXPECT_EQ(sign(&byte, CK_ULONG{INT_MAX} + 1, 0), CKR_DATA_LEN_RANGE);

    // A search left open occupies the session, and signing is refused until it is closed.
    ASSERT_OK(p11->C_FindObjectsInit(session, nullptr, 0));
    EXPECT_EQ(sign(&byte, 1, 0), CKR_OPERATION_ACTIVE);
    EXPECT_OK(p11->C_FindObjectsFinal(session));
    logout();
    EXPECT_EQ(sign(&byte, 1, 0), CKR_USER_NOT_LOGGED_IN);

    useToken("mora");
    // The same arguments gave CKR_ARGUMENTS_BAD above, so support by the token is checked first.
    EXPECT_EQ(sign(nullptr, 0, 0), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(tryCreateCsr(*this, {}), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(tryStartVerification(*this, {}, {}), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(CmsSigning, LetsGoOfTheKeyItLookedUpButNotOfOneTheApplicationFound) {
    // After this the application holds no handle of the key, so the module has to look it up for
    // the first signature.
    reconnect();
    certificate = findCertificate();
    signCms(*this, {certificate});

    const auto key = findOne({{CKA_CLASS, CKO_PRIVATE_KEY}});
    signCms(*this, {certificate});
    // The application found this key itself, so the signature before must not have dropped it.
    EXPECT_OK(tryGet(key, CKA_ID));

    // The login takes the private key's object with it, and the key comes back under the same handle.
    logout();
    login();
    signCms(*this, {certificate});
    // Since the login only the module has looked the key up, and it let go of it at the end of the
    // call. The application's own search then makes the handle valid again.
    EXPECT_EQ(tryGet(key, CKA_ID), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(findOne({{CKA_CLASS, CKO_PRIVATE_KEY}}), key);
}

TEST_F(CmsSigning, ATokenErrorLeavesNoOperationObjectOrHeldCard) {
    Blob message;
    const auto checkNothingIsLeft = [&] {
        EXPECT_FALSE(service.isReserved());
        std::vector<CK_OBJECT_HANDLE> left;
        // An active operation would refuse the search.
        EXPECT_THAT(tryFind({{CKA_TOKEN, false}}, &left), testing::AnyOf(CKR_OK, CKR_SESSION_HANDLE_INVALID));
        EXPECT_THAT(left, testing::IsEmpty());
    };
    for (const Fault& fault : {Fault::answer("6F 00"), Fault::pull(), Fault::reset()}) {
        // The certificate is searched for before each run, since a handle from before the last
        // fault may no longer hold.
        forEachCommand(fault, {.prepare = [&] { certificate = findCertificate(); },
                               .call =
                                   [&] {
                                       return trySignCms(
                                           *this, {.certificate = certificate, .flags = PKCS7_HARDWARE_HASH},
                                           &message);
                                   },
                               .check =
                                   [&](CK_RV rv) {
                                       checkNothingIsLeft();
                                       // A call may succeed despite the fault, but then its
                                       // message has to be whole. The new connection comes first,
                                       // because the fault may have cost the session that
                                       // verification needs.
                                       if (rv != CKR_OK) return;
                                       reconnect();
                                       EXPECT_OK(verifyAttached(*this, message, trust()).rv);
                                   }});
        forEachCommand(fault, {.prepare =
                                   [&] {
                                       // Only the public key is filled in.
                                       keys = {findOne({{CKA_CLASS, CKO_PUBLIC_KEY}})};
                                   },
                               .call = [&] { return tryCreateCsr(*this, keys); },
                               .check = [&](CK_RV) { checkNothingIsLeft(); }});
    }
}

// The engine's call back into the module is the first to meet the loss, while the outer call still uses the
// session, its key and the connection.
TEST_F(CmsSigning, APulledCardIsLetGoOnlyByTheOutermostCall) {
    service.injectOn("00 2A 9E 9A *", Fault::pull());
    clearLog();
    EXPECT_NE(trySignCms(*this, {certificate}), CKR_OK);
    settle();
    // The card check that closes the slot comes after the outer call's transaction.
    const std::vector<std::string> calls = service.calls();
    const auto ended = std::ranges::find(calls, "SCardEndTransaction");
    // The range runs from the end of the transaction to the disconnect. Had the inner call closed
    // the connection, the disconnect would come before the transaction's end and not after a
    // status check in this range.
    EXPECT_THAT(std::vector(ended, std::find(ended, calls.end(), "SCardDisconnect")),
                testing::Contains("SCardStatus"));
}

TEST_F(CmsSigning, WorksUnderMutexesThatDoNotAdmitTheirOwnerAgain) {
    // The fixture has already started the module, and mutexes can be given only when it is
    // initialised.
    finalize();
    CK_C_INITIALIZE_ARGS args = HostMutexes::args();
    ASSERT_OK(p11->C_Initialize(&args));
    openSession();
    login();
    // Signing calls back into the module on the same thread, so a mutex still held by the outer
    // call would be locked twice.
    const Blob message = signCms(*this, {.certificate = findCertificate(), .flags = PKCS7_HARDWARE_HASH});
    EXPECT_OK(verifyAttached(*this, message, trust()).rv);
    EXPECT_OK(tryCreateCsr(*this, findPair(*this, "id")));
    // Without this the test would also pass if the module never used the mutexes it was given.
    EXPECT_GT(HostMutexes::locks, 0);
    EXPECT_OK(p11->C_Finalize(nullptr));
}

}  // namespace
}  // namespace quorlet::test
