// The EVP_PKEY_ASN1_METHOD of the three GOST R 34.10 key types.
#include <climits>

#include "engine/orig/gost_cms.h"
#include "engine/orig/gost_encoding.h"
#include "engine/orig/key_types.h"
#include "engine/soft/soft_gost_key.h"
#include "engine/util/callback.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

// Goes by the type number of the EVP_PKEY alone, so size and bits can be asked for before there is
// any key material.
const GostKeyType& typeOf(const EVP_PKEY* key) {
    return *nonNull(findGostKeyType(EVP_PKEY_get_id(key)), Reason::WrongKey);
}

int signatureSize(const EVP_PKEY* key) {
    return static_cast<int>(typeOf(key).signatureSize());
}

int keyBits(const EVP_PKEY* key) {
    // A scalar of 32 bytes gives 256, one of 64 gives 512.
    return static_cast<int>(typeOf(key).scalarSize * CHAR_BIT);
}

void freeKey(EVP_PKEY* key) noexcept {
    // Null is fine here: an EVP_PKEY that was never filled has nothing to free.
    EC_KEY_free(static_cast<EC_KEY*>(EVP_PKEY_get0(key)));
}

int comparePublicKeys(const EVP_PKEY* a, const EVP_PKEY* b) {
    // Compares the points only. The curves are the business of compareParameters.
    return gostKeyOf(a).publicKey() == gostKeyOf(b).publicKey();
}

// On their own, the parameters of a 2001 key are the identifier of its curve.
int decodeParameters(EVP_PKEY* target, const unsigned char** der, int size) {
    const ObjectPtr name{d2i_ASN1_OBJECT(nullptr, der, size)};
    // No reason is added, as the decoder has queued its own.
    require(name != nullptr);
    const Curve* curve = findNid(kCurves, OBJ_obj2nid(name.get()));
    // An identifier OpenSSL does not know becomes NID_undef, and like a known one that is not in
    // kCurves it has to end as UnsupportedParameterSet. The key is made from type and curve alone.
    qv_eng_soft_ec_key_new(target, {kGost2001, *nonNull(curve, GostReason::UnsupportedParameterSet)});
    return 1;
}

int encodeParameters(const EVP_PKEY* key, unsigned char** der) {
    // Gives the length, and with a null der nothing else, as i2d functions do.
    return i2d_ASN1_OBJECT(OBJ_nid2obj(gostKeyOf(key).curve().nid), der);
}

int lacksParameters(const EVP_PKEY* key) noexcept {
    // The curve is held by the GostKey, so a key without that object has no parameters yet. This
    // is a normal answer and not an error, hence find and not gostKeyOf.
    return findGostKey(key) == nullptr;
}

int param_copy_gost_ec(EVP_PKEY* to, const EVP_PKEY* from) {
    failingAs(GostReason::Internal, [&] {
        const GostKey& source = gostKeyOf(from);
        // Only type and curve go across; the scalar and the public point of the source do not.
        qv_eng_soft_ec_key_new(to, {source.type(), source.curve()});
    });
    return 1;
}

int compareParameters(const EVP_PKEY* a, const EVP_PKEY* b) {
    return gostKeyOf(a).curve().nid == gostKeyOf(b).curve().nid;
}

void printLine(BIO* out, int indent, const char* label, const char* text, const BIGNUM* number = nullptr) {
    constexpr int kMaxIndent = 128;
    // A count of 0 from BIO_printf is taken as failure, so label and text must not both be empty.
    // A null number is left out; any other is printed in hex. OpenSSL cuts the indent at 128.
    require(BIO_indent(out, indent, kMaxIndent) == 1 && BIO_printf(out, "%s%s", label, text) > 0 &&
            (number == nullptr || BN_print(out, number) == 1) && BIO_puts(out, "\n") > 0);
}

int printParameters(BIO* out, const EVP_PKEY* key, int indent, ASN1_PCTX*) {
    printLine(out, indent, "Parameter set: ", OBJ_nid2ln(gostKeyOf(key).curve().nid));
    return 1;
}

int printPublicKey(BIO* out, const EVP_PKEY* key, int indent, ASN1_PCTX* style) {
    constexpr int kCoordinateIndent = 3;
    // Fetched before the first line is written, so a key without a usable point leaves no
    // half-printed output.
    const auto point = failingAs(GostReason::EcLibrary, [&] { return gostKeyOf(key).publicPoint(); });
    printLine(out, indent, "Public key:", "");
    printLine(out, indent + kCoordinateIndent, "X:", "", point.x.get());
    printLine(out, indent + kCoordinateIndent, "Y:", "", point.y.get());
    return printParameters(out, key, indent, style);
}

int printPrivateKey(BIO* out, const EVP_PKEY* key, int indent, ASN1_PCTX* style) {
    const BIGNUM* scalar = EC_KEY_get0_private_key(gostKeyOf(key).ecKey());
    printLine(out, indent, "Private key: ", scalar != nullptr ? "" : "<undefined>", scalar);
    // The printers are chained: private key, then public key, then parameter set. A missing scalar
    // is shown as undefined and does not stop the rest.
    return printPublicKey(out, key, indent, style);
}

}  // namespace

// The functions that can throw are registered through callback, as an exception must not pass
// through OpenSSL's C code. freeKey and lacksParameters are noexcept and go in bare.
void fillGostAsn1Method(EVP_PKEY_ASN1_METHOD* method, int nid) {
    EVP_PKEY_asn1_set_free(method, freeKey);
    EVP_PKEY_asn1_set_ctrl(method, callback<controlGostKey>);
    EVP_PKEY_asn1_set_public(method, callback<pub_decode_gost_ec>, callback<pub_encode_gost_ec>,
                             callback<comparePublicKeys>, callback<printPublicKey>,
                             callback<signatureSize, -1>, callback<keyBits, -1>);
    EVP_PKEY_asn1_set_security_bits(method, callback<keyBits, -1>);
    EVP_PKEY_asn1_set_private(method, callback<priv_decode_gost>, callback<priv_encode_gost>,
                              callback<printPrivateKey>);

    // Only the 2001 type can have its parameters read, written and printed on their own; the
    // others get null there. Copying and comparing are set for each type, and printPublicKey calls
    // printParameters directly, so the curve is still shown with a key.
    const bool hasLoneParameters = nid == kGost2001.nid;
    EVP_PKEY_asn1_set_param(method, hasLoneParameters ? callback<decodeParameters> : nullptr,
                            hasLoneParameters ? callback<encodeParameters> : nullptr, lacksParameters,
                            callback<param_copy_gost_ec>, callback<compareParameters>,
                            hasLoneParameters ? callback<printParameters> : nullptr);
}

}  // namespace quorlet::engine
