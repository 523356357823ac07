// GnuTLS and the stock openssl command judge what the module makes, and the module what GnuTLS makes.
#include <gnutls/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "module/pki/pki_calls.h"

namespace quorlet::test {
namespace {

struct GostKind {
    const char* name;  // as certtool has it
    Blob curve;
    Blob hash;
    // GnuTLS counts the hash of 1994 as broken.
    bool broken = false;
};

const GostKind kGostKinds[] = {
    {"gost01", oids::kCryptoProA, oids::kGost94, true},
    {"gost12-256", oids::kCryptoProXchA, oids::kStreebog256},
    {"gost12-256", oids::kTc26_256B, oids::kStreebog256},
    {"gost12-512", oids::kTc26_512A, oids::kStreebog512},
};

const RequestTexts kTexts{{"CN", "Иванов Иван", "INNLE", "7701234567", "C", "RU"},
                          {"challengePassword", "secret"},
                          {"keyUsage", "critical,digitalSignature"}};

// Takes the bytes by value because a GnuTLS datum wants a pointer to mutable data. A request that
// cannot be parsed gives false just like one with a bad signature.
bool gnutlsVerifiesRequest(Blob der, unsigned flags) {
    gnutls_x509_crq_t request = nullptr;
    const gnutls_datum_t datum{der.data(), static_cast<unsigned>(der.size())};
    // The chain stops at the first step that fails, and the handle is released after it either
    // way. It starts as null in case not even the first step fills it.
    const bool good = gnutls_x509_crq_init(&request) == 0 &&
                      gnutls_x509_crq_import(request, &datum, GNUTLS_X509_FMT_DER) == 0 &&
                      gnutls_x509_crq_verify(request, flags) == 0;
    gnutls_x509_crq_deinit(request);
    return good;
}

// Makes a fresh temporary directory the current one, so that the helpers and the shell commands
// can share files by bare name. The current directory belongs to the whole process, so two of
// these tests cannot run at once in threads of one process.
class OutsideJudges : public UserTest {
protected:
    OutsideJudges() {
        // mkdtemp replaces the X's within this string, which afterwards holds the name of the new
        // directory.
        std::string pattern = std::filesystem::temp_directory_path() / "quorlet-pki.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error{"no temporary directory"};
        std::filesystem::current_path(pattern);
        write("content", kContent);
        write("changed", blob("Pay 900"));
        // certtool takes its answers from templates instead of asking for them. The two signing
        // lines let this authority issue both certificates and CRLs.
        write("ca.template", blob("cn = CA\nca\ncert_signing_key\ncrl_signing_key\n"));
        write("crl.template", blob("crl_next_update = 1\n"));
        write("signer.template", blob("cn = Signer\nsigning_key\n"));
    }
    ~OutsideJudges() override {
        const auto directory = std::filesystem::current_path();
        // Leaves the directory before deleting it, or the process would be left standing in one
        // that no longer exists.
        std::filesystem::current_path(startingDirectory_);
        std::filesystem::remove_all(directory);
    }

    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a command reads it.
    static void write(const char* name, const Blob& bytes) { std::ofstream{name} << Value{bytes}.text(); }
    // A file that is missing reads as empty bytes, not as an error.
    static Blob read(const char* name) {
        std::ifstream file{name};
        return {std::istreambuf_iterator<char>{file}, {}};
    }

    static testing::AssertionResult run(const std::string& command) {
        // Both output streams go to one log, which every run overwrites. Whoever needs the output,
        // as the test of RSA requests does, must read it before the next command.
        const bool good = std::system((command + " >log 2>&1").c_str()) == 0;
        return testing::AssertionResult{good} << command << '\n' << Value{read("log")}.text();
    }

    // The key type comes last in the command, so it can bring options along, as in "rsa --bits
    // 1024". A failed ASSERT leaves just this helper, and the calling test goes on.
    static void makeAuthority(const std::string& keyType) {
        ASSERT_TRUE(run("certtool --generate-privkey --outfile ca.key --key-type " + keyType));
        ASSERT_TRUE(run(
            "certtool --generate-self-signed --load-privkey ca.key --template ca.template --outfile ca.pem"));
        // certtool works with the PEM file, while the module is given the DER one.
        ASSERT_TRUE(run("certtool --certificate-info --infile ca.pem --outder --outfile ca.der"));
    }

    // The key source names either a public key, for a key pair that stays in the module, or a
    // private key file that certtool made itself.
    static void issueCertificate(const std::string& keySource) {
        ASSERT_TRUE(
            run("certtool --generate-certificate --load-ca-certificate ca.pem --load-ca-privkey ca.key "
                "--template signer.template --outfile signer.pem " +
                keySource));
        ASSERT_TRUE(run("certtool --certificate-info --infile signer.pem --outder --outfile signer.der"));
    }

    static Blob makeCrl(const std::string& revoked = "") {
        // EXPECT and not ASSERT, because an ASSERT cannot leave a function that returns a value.
        // Without an argument the CRL revokes nobody.
        EXPECT_TRUE(
            run("certtool --generate-crl --load-ca-certificate ca.pem --load-ca-privkey ca.key "
                "--template crl.template --outder --outfile crl.der " +
                revoked));
        return read("crl.der");
    }

private:
    // Initialised before the constructor's body runs, so it records the directory from before the
    // change.
    const std::filesystem::path startingDirectory_ = std::filesystem::current_path();
};

TEST_F(OutsideJudges, GnuTlsVerifiesGostRequests) {
    for (const GostKind& kind : kGostKinds) {
        // The curve tells the kinds apart in a trace, since two of them share a name.
        SCOPED_TRACE(toHex(kind.curve));
        const unsigned flags = kind.broken ? GNUTLS_VERIFY_ALLOW_BROKEN : 0;
        Blob request = createCsr(*this, generatePair(*this, gostPair(kind.curve, kind.hash)), kTexts);
        EXPECT_TRUE(gnutlsVerifiesRequest(request, flags));
        // The last byte belongs to the signature. The second check uses the same flags, which
        // shows that allowing a broken hash does not make GnuTLS accept just anything.
        request.back() ^= 1;
        EXPECT_FALSE(gnutlsVerifiesRequest(request, flags));
    }
}

TEST_F(OutsideJudges, OpenSslVerifiesRsaRequests) {
    for (const CK_ULONG bits : {1024, 2048}) {
        write("request.der", createCsr(*this, generatePair(*this, rsaPair(bits)), kTexts));
        // The utf8 option has the name printed as it is, not escaped, so that the Cyrillic text
        // can be found in the log.
        ASSERT_TRUE(run("openssl req -inform DER -in request.der -verify -noout -subject -nameopt utf8"));
        // Its exit status does not tell.
        EXPECT_THAT(Value{read("log")}.text(),
                    testing::AllOf(testing::HasSubstr("verify OK"), testing::HasSubstr("CN=Иванов Иван")));
    }
}

TEST_F(OutsideJudges, CerttoolVerifiesTheModulesSignatures) {
    // One authority serves all the kinds, as just the signer's key has to vary.
    makeAuthority("gost12-256");
    for (const GostKind& kind : kGostKinds) {
        SCOPED_TRACE(toHex(kind.curve));
        // certtool takes no request with a broken hash, so it gets the bare key.
        const KeyPair keys = generatePair(*this, gostPair(kind.curve, kind.hash));
        write("request.der", createCsr(*this, keys));
        ASSERT_TRUE(run("certtool --pubkey-info --inder --load-request request.der --outfile key.pem"));
        issueCertificate("--load-pubkey key.pem");
        // Puts certtool's certificate beside the private key in the module, which then signs with
        // the two.
        const auto certificate = create(certificateObject(read("signer.der")));

        const std::string verify =
            std::string{"certtool --p7-verify --inder --infile message --load-ca-certificate ca.pem"} +
            (kind.broken ? " --verify-allow-broken" : "");
        // Hashing with and without PKCS7_HARDWARE_HASH must both give messages that certtool
        // accepts. The check against the changed content proves that it really compares the
        // detached data.
        for (const CK_FLAGS hashing : {0UL, PKCS7_HARDWARE_HASH}) {
            write("message", signCms(*this, {certificate, keys.privateKey, hashing}));
            EXPECT_TRUE(run(verify));
            write("message",
                  signCms(*this, {certificate, keys.privateKey, hashing | PKCS7_DETACHED_SIGNATURE}));
            EXPECT_TRUE(run(verify + " --load-data content"));
            EXPECT_FALSE(run(verify + " --load-data changed"));
        }
    }
}

TEST_F(OutsideJudges, TheModuleVerifiesCerttoolsSignatures) {
    for (const std::string keyType : {"gost01", "gost12-256", "gost12-512", "rsa --bits 1024", "ecdsa"}) {
        SCOPED_TRACE(keyType);
        makeAuthority(keyType);
        ASSERT_TRUE(run("certtool --generate-privkey --outfile signer.key --key-type " + keyType));
        issueCertificate("--load-privkey signer.key");
        const Trust trust{.trusted = {read("ca.der")}};

        // Without a time, certtool writes no signed attributes.
        for (const std::string time : {"", " --p7-time"}) {
            const std::string sign =
                "certtool --load-privkey signer.key --load-certificate signer.pem "
                "--infile content --outder --outfile message" +
                time;
            ASSERT_TRUE(run(sign + " --p7-sign"));
            const Verdict verdict = verifyAttached(*this, read("message"), trust);
            EXPECT_OK(verdict.rv);
            EXPECT_EQ(verdict.content, kContent);
            // The signer named must be byte for byte the certificate that certtool issued.
            EXPECT_THAT(verdict.signers, testing::ElementsAre(read("signer.der")));

            ASSERT_TRUE(run(sign + " --p7-detached-sign"));
            EXPECT_OK(verifyDetached(*this, read("message"), trust).rv);
            EXPECT_EQ(verifyDetached(*this, read("message"), trust, read("changed")).rv,
                      CKR_SIGNATURE_INVALID);
            Blob forged = read("message");
            forged.back() ^= 1;
            EXPECT_EQ(verifyDetached(*this, forged, trust).rv, CKR_SIGNATURE_INVALID);
        }

        // The signer's certificate comes from the caller, so that it can be forged.
        const Blob message = read("message");
        // The message is the one the loop left last, detached and with a signing time. The flag
        // keeps the intact certificate inside it from standing in for the caller's copy.
        Trust apart{
            trust.trusted, {read("signer.der")}, {}, PKCS7_CRL_LENIENT, PKCS7_VERIFY_NO_INTERNAL_CERTS};
        EXPECT_OK(verifyDetached(*this, message, apart).rv);
        // This byte lies in the certificate's signature. Its public key is untouched, so the
        // message's own signature still holds and the chain alone fails.
        apart.certificates[0].back() ^= 1;
        EXPECT_EQ(verifyDetached(*this, message, apart).rv, CKR_VENDOR_CERT_CHAIN_INVALID);

        // Read into memory at once, because the next makeCrl writes to the same file. This CRL
        // counts even under the default policy.
        const Blob revoking = makeCrl("--load-certificate signer.pem");
        EXPECT_EQ(verifyDetached(*this, message, {trust.trusted, {}, {revoking}}).rv,
                  CKR_VENDOR_CERT_CHAIN_INVALID);
        // One CRL satisfies the policy that wants them all, since the root is the sole issuer in
        // this chain.
        EXPECT_OK(
            verifyDetached(*this, message, {trust.trusted, {}, {makeCrl()}, PKCS7_CRL_ALL_REQUIRED}).rv);
    }
}

TEST_F(OutsideJudges, TheModuleVerifiesOpenSslsPssSignatures) {
    // The authority has a PSS key, so the certificate it issues is signed that way too. The
    // signer's key is plain RSA, and its padding is chosen when the message is signed.
    makeAuthority("rsa-pss --bits 1024");
    ASSERT_TRUE(run("certtool --generate-privkey --outfile signer.key --key-type rsa --bits 1024"));
    issueCertificate("--load-privkey signer.key");
    // Without -nodetach, openssl leaves the content out, hence the detached checks below. -binary
    // stops it from turning line ends into CR LF: kContent has a bare LF after "Pay 100", and the
    // signature would otherwise cover different bytes.
    ASSERT_TRUE(
        run("openssl cms -sign -binary -in content -signer signer.pem -inkey signer.key "
            "-keyopt rsa_padding_mode:pss -outform DER -out message"));
    const Trust trust{.trusted = {read("ca.der")}};
    EXPECT_OK(verifyDetached(*this, read("message"), trust).rv);
    EXPECT_EQ(verifyDetached(*this, read("message"), trust, read("changed")).rv, CKR_SIGNATURE_INVALID);
}

}  // namespace
}  // namespace quorlet::test
