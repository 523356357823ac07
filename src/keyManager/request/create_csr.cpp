/*
 * Creates a signed PKCS #10 request for a key pair on the token. createCsr reads both keys, checks
 * that the private one may sign, and branches on its type. Both branches fill the same unsigned
 * request, but an RSA request is signed by the slot's own signing operation and encoded by hand,
 * while a GOST request is signed by OpenSSL through the engine's key.
 */
#include "keyManager/request/create_csr.h"

#include <openssl/rsa.h>

#include "core/tlv.h"
#include "keyManager/signing_key.h"
#include "operations/primitives/bignum.h"
#include "operations/signature/sign_operation.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

using RequestPtr = OpenSslPtr<X509_REQ, X509_REQ_free>;

// The members of a privateKeyUsagePeriod, as lines of the generator's syntax that lack their time.
struct PeriodBound {
    // The attribute whose text gives the day.
    CK_ATTRIBUTE_TYPE date;
    // Starts with a line break, so that the bounds can simply be appended to the section's
    // heading.
    const char* line;
};

constexpr PeriodBound kPeriodBounds[] = {
    {CKA_START_DATE, "\nnotBefore=IMP:0,GENERALIZEDTIME:"},
    {CKA_END_DATE, "\nnotAfter=IMP:1,GENERALIZEDTIME:"},
};

// The key's own dates come first, and leave no room for a period of the caller's.
NamedTexts withUsagePeriod(NamedTexts extensions, const BaseTemplate& privateKey) {
    std::string bounds;
    for (const PeriodBound& bound : kPeriodBounds) {
        // A date of 20240131 gives notBefore the time 20240131000000Z, midnight UTC. An empty date
        // leaves its bound out, so the period may have only one.
        const std::string date{asText(privateKey.bytesOf(bound.date))};
        if (!date.empty()) bounds += bound.line + date + "000000Z";
    }
    // Without dates on the key, a period among the caller's extensions stays as it is.
    if (bounds.empty()) return extensions;

    for (const NamedText& extension : extensions) {
        // Compared by NID, so the short name, the long name and the dotted number are all
        // recognised.
        require(OBJ_txt2nid(extension.name.c_str()) != NID_private_key_usage_period, CKR_ARGUMENTS_BAD);
    }
    // The value spans several lines: the first refers to a section, and the rest is that section
    // with its bounds.
    extensions.insert(extensions.begin(),
                      {SN_private_key_usage_period,
                       "ASN1:SEQUENCE:privateKeyUsagePeriod\n[privateKeyUsagePeriod]" + bounds});
    return extensions;
}

// Everything but the signature, for both key types. The usage period comes from the private key,
// although the request carries only the public one.
RequestPtr makeUnsignedRequest(EVP_PKEY* publicKey, const PkiKey& privateKey, const CsrContent& content) {
    RequestPtr request{orThrow(X509_REQ_new(), CKR_HOST_MEMORY)};
    requireDone(X509_REQ_set_pubkey(request.get(), publicKey) == 1);
    setRequestSubject(request.get(), content.subject);
    addRequestAttributes(request.get(), content.attributes);
    addRequestExtensions(request.get(), withUsagePeriod(content.extensions, privateKey.attributes));
    return request;
}

EvpKeyPtr makeRsaPublicKey(const BaseTemplate& attributes) {
    // Checked first, so that an absent attribute ends here and not as a key made from an empty
    // number.
    requireDone(attributes.Has(CKA_MODULUS) && attributes.Has(CKA_PUBLIC_EXPONENT));
    BignumPtr modulus = toBignum(attributes.bytesOf(CKA_MODULUS));
    BignumPtr exponent = toBignum(attributes.bytesOf(CKA_PUBLIC_EXPONENT));
    const OpenSslPtr<RSA, RSA_free> rsa{orThrow(RSA_new())};
    // It fails only for a null number, so it takes both.
    requireDone(RSA_set0_key(rsa.get(), modulus.release(), exponent.release(), nullptr) == 1);
    EvpKeyPtr key{orThrow(EVP_PKEY_new())};
    // The new key takes its own reference, and `rsa` gives up its own on return.
    requireDone(EVP_PKEY_set1_RSA(key.get(), rsa.get()) == 1);
    return key;
}

// The mechanism hashes as well as signs, so `data` is the whole encoded text and not its digest.
Bytes signWithTokenKey(Session& session, CK_OBJECT_HANDLE privateKey, ByteView data) {
    Slot& slot = session.slot();
    const Object* key =
        slot.objects().CheckAccess(session, privateKey, /*forWrite=*/false, /*checkExists=*/false);
    return signOneShot(slot, *orThrow(key, CKR_KEY_HANDLE_INVALID), Pkcs11Mechanism{CKM_SHA1_RSA_PKCS}, data);
}

// Encodes the outer SEQUENCE itself, in the order info, algorithm, signature, so that the
// algorithm can be written with the identifier below.
Bytes signRsaRequest(Session& session, X509_REQ* request, CK_OBJECT_HANDLE privateKey) {
    // SHA-1 under its old identifier 1.3.14.3.2.29, which the receivers of these requests have always been
    // sent.
    constexpr std::uint8_t kSha1WithRsa[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                             0x03, 0x02, 0x1D, 0x05, 0x00};
    // A BIT STRING starts with the number of unused bits in its last byte. A signature has whole
    // bytes, so this is 0, and a 256-byte signature fills 257 bytes.
    constexpr std::uint8_t kNoUnusedBits[] = {0};
    // The same bytes are signed and then copied into the result. Encoding them a second time could
    // break the match.
    const Bytes info = toDer(i2d_re_X509_REQ_tbs, request);
    const Bytes signature = concat({kNoUnusedBits, signWithTokenKey(session, privateKey, info)});
    return wrapInTlv(V_ASN1_CONSTRUCTED | V_ASN1_SEQUENCE,
                     concat({info, kSha1WithRsa, wrapInTlv(V_ASN1_BIT_STRING, signature)}));
}

Bytes signGostRequest(const P11SessionHolder& session, X509_REQ* request, EVP_PKEY* key) {
    int digest = NID_undef;
    // The key names its own digest, so one path serves every GOST key length.
    requireDone(EVP_PKEY_get_default_digest_nid(key, &digest) > 0);
    const OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> context{orThrow(EVP_MD_CTX_new())};
    requireDone(
        EVP_DigestSignInit(context.get(), nullptr, orThrow(EVP_get_digestbynid(digest)), nullptr, key) == 1);
    // The context must have its digest by now but no data yet, since X509_REQ_sign_ctx feeds it
    // the request and signs at once.
    session.hashOnToken(context.get());
    requireDone(X509_REQ_sign_ctx(request, context.get()) > 0);
    return toDer(i2d_X509_REQ, request);
}

}  // namespace

Bytes createCsr(Session& session, const CK_FUNCTION_LIST& functions, const CsrContent& content) {
    require(session.slot().isUserLoggedIn(), CKR_USER_NOT_LOGGED_IN);
    const PkiKey publicKey = readPkiKey(session, content.publicKey, CKO_PUBLIC_KEY);
    const PkiKey privateKey = findSigningKey(session, content.privateKey, content.publicKey);
    checkSigningKey(session, privateKey);

    // This branch needs neither the engine nor `functions`. The public key is rebuilt in software
    // from the token object's attributes, and only the signature is made with the private key.
    if (privateKey.type == CKK_RSA) {
        const EvpKeyPtr key = makeRsaPublicKey(publicKey.attributes);
        return signRsaRequest(session, makeUnsignedRequest(key.get(), privateKey, content).get(),
                              privateKey.handle);
    }
    // Declared before the key made from it, so that the key is freed first.
    const P11SessionHolder engineSession{functions, session};
    const EvpKeyPtr key = engineSession.makeKey(privateKey.handle, publicKey.handle);
    return signGostRequest(engineSession, makeUnsignedRequest(key.get(), privateKey, content).get(),
                           key.get());
}

}  // namespace quorlet
