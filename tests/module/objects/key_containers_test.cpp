/*
 * Checks how a certificate on the token gets the container ID and container name of the key pair
 * that it belongs to. OpenSSL makes the keys, importPair stores both halves under one CKA_ID, and
 * certificateOf wraps a key in a self-signed certificate with the same ID. The tests then read the
 * two attributes as certificates come and go, and reconnect to see what holds when the objects are
 * loaded afresh.
 */
#include <openssl/x509.h>

#include "module/objects/sample_objects.h"
#include "support/keys.h"
#include "support/module_test.h"
#include "support/openssl_key.h"

namespace quorlet::test {
namespace {

class KeyContainers : public UserTest {
protected:
    static constexpr const char* kId = "pair";

    void importPair(const OpenSslKey& key) {
        create(key.publicTemplate().with({{CKA_TOKEN, true}, {CKA_ID, kId}}));
        create(key.privateTemplate().with({{CKA_ID, kId}}));
    }

    static Attributes certificateOf(const OpenSslKey& key, const char* label = "") {
        const std::unique_ptr<X509, decltype(&X509_free)> x509{X509_new(), X509_free};
        X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(x509.get()), 60);
        X509_set_pubkey(x509.get(), key.get());
        EXPECT_GT(X509_sign(x509.get(), key.get(), EVP_sha256()), 0);
        // The first i2d_X509 call only measures. The second writes and moves its pointer past the
        // end, so it is given a copy, out.
        Blob der(i2d_X509(x509.get(), nullptr));
        auto* out = der.data();
        i2d_X509(x509.get(), &out);
        return minimalCertificate().with(
            {{CKA_TOKEN, true}, {CKA_ID, kId}, {CKA_LABEL, label}, {CKA_VALUE, der}});
    }

    // Gives 0 both for an ID of 0 and for an object whose ID cannot be read, so the tests treat
    // the two alike, as having no container.
    CK_ULONG containerOf(CK_OBJECT_HANDLE object) const {
        Value id;
        return tryGet(object, CKA_VENDOR_CONTAINER_ID, &id) == CKR_OK ? id.number() : 0;
    }
};

TEST_F(KeyContainers, TheNewestCertificateOfAnRsaPairHoldsItsContainer) {
    const auto key = OpenSslKey::rsa(1024);
    importPair(key);
    const CK_ULONG container = containerOf(findPair(*this, kId).privateKey);
    // With 0 here, the comparisons with container below would pass for certificates that hold
    // none.
    ASSERT_NE(container, 0U);

    EXPECT_EQ(containerOf(create(certificateOf(OpenSslKey::rsa(1024)))), 0U)
        << "the same ID, but another key";
    const CK_OBJECT_HANDLE first = create(certificateOf(key, "first"));
    EXPECT_EQ(containerOf(first), container);
    const CK_OBJECT_HANDLE second = create(certificateOf(key, "second"));
    EXPECT_EQ(containerOf(first), 0U);
    EXPECT_EQ(attribute(first, CKA_VENDOR_CONTAINER_NAME), "");
    EXPECT_EQ(containerOf(second), container);
    EXPECT_EQ(attribute(second, CKA_VENDOR_CONTAINER_NAME), kId);

    // Neither finding nor destroying the displaced certificate may disturb its successor's place.
    reconnect();
    clearLog();
    destroy(findOne({{CKA_LABEL, "first"}}));
    EXPECT_EQ(countSent("00 E4 00 00 02 FF FD"), 0U) << "the container map was rewritten";

    destroy(findPair(*this, kId).privateKey);
    reconnect();
    for (const CK_OBJECT_HANDLE object : find()) EXPECT_EQ(containerOf(object), 0U);
}

TEST_F(KeyContainers, AnEcCertificateGetsOnlyItsPairsName) {
    const auto key = OpenSslKey::ec(oids::kP256);
    importPair(key);
    EXPECT_EQ(attribute(create(certificateOf(OpenSslKey::ec(oids::kP256))), CKA_VENDOR_CONTAINER_NAME), "");
    const CK_OBJECT_HANDLE certificate = create(certificateOf(key, "own"));
    EXPECT_EQ(attribute(certificate, CKA_VENDOR_CONTAINER_NAME), kId);
    EXPECT_EQ(containerOf(certificate), 0U);

    reconnect();
    // The certificate of the other key is among these objects: its name was empty on creation, yet
    // the pair's name is expected after the reconnect.
    for (const CK_OBJECT_HANDLE object : find()) EXPECT_EQ(attribute(object, CKA_VENDOR_CONTAINER_NAME), kId);
}

TEST_F(KeyContainers, SessionObjectsHaveNoPartInThem) {
    const auto key = OpenSslKey::rsa(1024);
    create(key.publicTemplate().with({{CKA_ID, kId}}));
    importPair(key);
    EXPECT_NE(containerOf(create(certificateOf(key))), 0U);

    const auto before = files();
    // Had the session certificate taken the container, or its destruction freed it, the files
    // would differ.
    destroy(create(certificateOf(key).with({{CKA_TOKEN, false}})));
    EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace quorlet::test
