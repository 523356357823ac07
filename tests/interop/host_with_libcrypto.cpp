// A host that works with the system's libcrypto, which the module's engine must never reach.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/x509.h>
#include <quorlet/pkcs11.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Signed with its own key, and read back as one from a file would be.
Certificate certify(EVP_PKEY* newKey) {
    // Takes ownership of the key. A null key, from a failed generation, leads to a null
    // certificate, which the caller asserts against.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{newKey, EVP_PKEY_free};
    const Certificate draft{X509_new(), X509_free};
    // Both dates are the present moment. That does no harm, as X509_verify checks the signature
    // and not the validity period.
    X509_gmtime_adj(X509_getm_notBefore(draft.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(draft.get()), 0);
    // The public key is set before signing because the signature covers it.
    const bool made = key && X509_set_pubkey(draft.get(), key.get()) == 1 &&
                      X509_sign(draft.get(), key.get(), EVP_sha256()) > 0;
    return {made ? X509_dup(draft.get()) : nullptr, X509_free};
}

class Host : public testing::Test {
protected:
    void expectLibcryptoUntouched(const char* moment) {
        SCOPED_TRACE(moment);
        // The certificates pile up over the calls, so each call also verifies those of earlier
        // stages. The fourth call checks eight, some made before the module was loaded and some
        // while it was in use.
        certificates_.push_back(certify(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024})));
        certificates_.push_back(certify(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")));
        for (const Certificate& certificate : certificates_) {
            ASSERT_NE(certificate, nullptr);
            EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
        }
        // No engine may have become the default for RSA, and no GOST digest may be found by name,
        // in the host's own library.
        EXPECT_EQ(ENGINE_get_pkey_meth_engine(EVP_PKEY_RSA), nullptr);
        EXPECT_EQ(EVP_get_digestbyname("md_gost12_256"), nullptr);
    }

private:
    std::vector<Certificate> certificates_;
};

TEST_F(Host, KeepsItsKeysAndCertificatesWhateverItDoesWithTheModule) {
    // RTLD_NOLOAD succeeds only if the library is already loaded, which shows that the host really
    // has the shared libcrypto in its process.
    ASSERT_NE(dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD), nullptr);
    expectLibcryptoUntouched("before");

    // RTLD_GLOBAL offers the module's symbols to libraries loaded later, so they are not kept
    // private to it.
    void* module = dlopen(std::getenv("QUORLET_MODULE"), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(module, nullptr);
    CK_FUNCTION_LIST* p11 = nullptr;
    ASSERT_EQ(reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&p11), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    expectLibcryptoUntouched("initialised");

    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    expectLibcryptoUntouched("finalised");

    // Once the module is unloaded, any pointer to its code left in libcrypto could lead to
    // unmapped memory, so keys and certificates are tried once more.
    dlclose(module);
    expectLibcryptoUntouched("unloaded");
}

}  // namespace
