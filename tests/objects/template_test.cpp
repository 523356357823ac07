/*
 * Tests templates as a whole: validation of what a caller passes, the defaults a full template
 * fills in, secrecy of key material, changes to an existing object, fields derived from
 * certificates and the default lists of mechanisms. Small helpers build attributes, and objectOf
 * completes them into a FullTemplate of a given class. From there the tests either query the
 * result or apply changes and compare the object with what it was. Tables are used where the order
 * or combination of attributes decides the result.
 */
#include <gtest/gtest.h>

#include "objects/allowed_mechanisms.h"
#include "objects/code_of.h"
#include "objects/sample_certificates.h"
#include "objects/templates/certificate_fields.h"
#include "objects/templates/full_template.h"
#include "support/hex.h"

namespace quorlet {
namespace {

using test::codeOf;
using test::hex;
using test::toHex;

BaseAttribute yes(CK_ATTRIBUTE_TYPE type) {
    return BaseAttribute::fromBool(type, true);
}
BaseAttribute no(CK_ATTRIBUTE_TYPE type) {
    return BaseAttribute::fromBool(type, false);
}
BaseAttribute number(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    return BaseAttribute::fromNumber(type, value);
}
// The value is written in hex, and the default is one byte for cases in which the content does not
// matter.
BaseAttribute bytes(CK_ATTRIBUTE_TYPE type, std::string_view value = "01") {
    return BaseAttribute::fromBytes(type, hex(value));
}

// The attributes are taken by value, so setting the class changes only this copy. The class is
// added first because a FullTemplate without one throws CKR_TEMPLATE_INCOMPLETE.
FullTemplate objectOf(CK_OBJECT_CLASS objectClass, BaseTemplate attributes = {}) {
    attributes.setAttribute<CKA_CLASS>(objectClass);
    return FullTemplate{attributes};
}

FullTemplate feature(CK_HW_FEATURE_TYPE type) {
    return objectOf(CKO_HW_FEATURE, {number(CKA_HW_FEATURE_TYPE, type)});
}

TEST(Templates, TheFirstBadAttributeDecidesValidation) {
    const auto data = number(CKA_CLASS, CKO_DATA);
    // Order counts: with the unknown class 7 in front the class itself is blamed, but with
    // CKA_TOKEN in front the result is CKR_TEMPLATE_INCONSISTENT. A label alone passes, since
    // Validate does not ask for a class.
    const std::pair<BaseTemplate, CK_RV> cases[] = {
        {{bytes(CKA_LABEL)}, CKR_OK},
        {{bytes(CKA_LABEL), bytes(CKA_LABEL)}, CKR_TEMPLATE_INCONSISTENT},
        {{data, number(CKA_KEY_TYPE, CKK_RSA)}, CKR_TEMPLATE_INCONSISTENT},
        {{number(CKA_CLASS, 7), yes(CKA_TOKEN)}, CKR_ATTRIBUTE_VALUE_INVALID},
        {{yes(CKA_TOKEN), number(CKA_CLASS, 7)}, CKR_TEMPLATE_INCONSISTENT},
        {{data, number(CKA_VENDOR_RESERVED_NUMBER, 1)}, CKR_ATTRIBUTE_TYPE_INVALID},
        {{data, bytes(CKA_COPYABLE)}, CKR_ATTRIBUTE_TYPE_INVALID},
        {{data, BaseAttribute{CKA_TOKEN}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {{number(CKA_CLASS, CKO_HW_FEATURE), yes(CKA_TOKEN)}, CKR_TEMPLATE_INCONSISTENT},
    };
    for (const auto& row : cases) EXPECT_EQ(row.first.Validate(), row.second) << "case " << &row - cases;
    // Alongside a class, CKA_COPYABLE gives CKR_ATTRIBUTE_TYPE_INVALID; here the missing class is
    // reported instead.
    EXPECT_EQ(codeOf([] { FullTemplate{BaseTemplate{bytes(CKA_COPYABLE)}}; }), CKR_TEMPLATE_INCOMPLETE);
}

TEST(Templates, KeyMaterialIsSensitiveUnlessBothFlagsReleaseIt) {
    // The class is added to whatever flags are passed, so each call below differs only in its two
    // flags. The value is released only when the key is both extractable and not sensitive; one of
    // the two is not enough.
    const auto hidesValue = [](BaseTemplate flags) {
        return objectOf(CKO_SECRET_KEY, flags).IsSensitive(CKA_VALUE);
    };
    EXPECT_TRUE(hidesValue({yes(CKA_SENSITIVE), yes(CKA_EXTRACTABLE)}));
    EXPECT_TRUE(hidesValue({no(CKA_SENSITIVE), no(CKA_EXTRACTABLE)}));
    EXPECT_FALSE(hidesValue({no(CKA_SENSITIVE), yes(CKA_EXTRACTABLE)}));

    // No flags are given, so the defaults have to protect the secret parts of a private key while
    // leaving the modulus readable.
    const FullTemplate key = objectOf(CKO_PRIVATE_KEY);
    for (const auto type : {CKA_VALUE, CKA_PRIVATE_EXPONENT, CKA_COEFFICIENT})
        EXPECT_TRUE(key.IsSensitive(type));
    EXPECT_FALSE(key.IsSensitive(CKA_MODULUS));
    EXPECT_FALSE(objectOf(CKO_PUBLIC_KEY).IsSensitive(CKA_VALUE));
}

TEST(Templates, KeyDefaultsFollowTheKeyTypeAndTheSecrecyFlags) {
    EXPECT_TRUE(objectOf(CKO_PUBLIC_KEY).isFalse(CKA_ENCRYPT));
    // CKA_DECRYPT defaults to false for this GOST key type and to true for DH, so the default
    // depends on the key type and not only on the class.
    EXPECT_TRUE(objectOf(CKO_PRIVATE_KEY, {number(CKA_KEY_TYPE, CKK_GOSTR3410_512)}).isFalse(CKA_DECRYPT));
    EXPECT_TRUE(objectOf(CKO_PRIVATE_KEY, {number(CKA_KEY_TYPE, CKK_DH)}).isTrue(CKA_DECRYPT));

    // With neither flag given, the history attributes take the closed state. They follow the flags
    // at creation, so a key that starts open can claim neither.
    const FullTemplate closed = objectOf(CKO_SECRET_KEY);
    EXPECT_TRUE(closed.isTrue(CKA_NEVER_EXTRACTABLE) && closed.isTrue(CKA_ALWAYS_SENSITIVE));
    const FullTemplate open = objectOf(CKO_SECRET_KEY, {yes(CKA_EXTRACTABLE), no(CKA_SENSITIVE)});
    EXPECT_TRUE(open.isFalse(CKA_NEVER_EXTRACTABLE) && open.isFalse(CKA_ALWAYS_SENSITIVE));
}

TEST(Templates, ChangesAreAppliedWholeOrNotAtAll) {
    constexpr CK_RV kReadOnly = CKR_ATTRIBUTE_READ_ONLY;
    const auto label = bytes(CKA_LABEL);
    const auto value = bytes(CKA_VALUE);
    // A date has to be eight characters of text, which the one-byte default of the helper could
    // not provide.
    const auto date = BaseAttribute::fromBytes(CKA_START_DATE, asBytes("20240101"));
    const auto check = bytes(CKA_VENDOR_CHECK_DATA);
    const auto parameter = bytes(CKA_VENDOR_IMPORT_PARAMETER);
    const auto crlPrefix = bytes(CKA_VENDOR_CRL_PREFIX);
    // The defaults make this key sensitive and not extractable, so the rows that use it start from
    // the closed state.
    const auto secret = objectOf(CKO_SECRET_KEY);
    const auto publicKey = objectOf(CKO_PUBLIC_KEY, {yes(CKA_TRUSTED)});
    const auto areaData = objectOf(CKO_DATA, {yes(CKA_VENDOR_IN_STORAGE_AREA)});
    const auto crl = objectOf(CKO_DATA, {yes(CKA_VENDOR_IN_STORAGE_AREA), yes(CKA_VENDOR_IN_TRUSTED_AREA)});
    // Secrecy moves one way: a closed key cannot be opened, but an open one may become sensitive
    // and not extractable. Some attributes must come together: an authentication key needs value,
    // check data and parameter, and a CRL prefix needs its value. The two GOST parameter rows
    // differ in a single byte, 23 against 1E, and only the first is accepted. A trusted public key
    // still takes changes, whereas a trusted certificate does not.
    const struct {
        FullTemplate object;
        BaseTemplate changes;
        CK_RV expected;
    } cases[] = {
        {objectOf(CKO_DATA, {no(CKA_MODIFIABLE)}), {label}, kReadOnly},
        {objectOf(CKO_CERTIFICATE, {yes(CKA_TRUSTED)}), {label}, kReadOnly},
        {publicKey, {label, date, bytes(CKA_MODULUS)}, CKR_OK},
        {objectOf(CKO_PRIVATE_KEY), {date}, kReadOnly},
        {objectOf(CKO_PRIVATE_KEY), {label, no(CKA_SIGN)}, kReadOnly},
        {objectOf(CKO_PUBLIC_KEY, {yes(CKA_TOKEN)}), {bytes(CKA_MODULUS)}, kReadOnly},
        {publicKey, {bytes(CKA_GOSTR3410_PARAMS, "06 07 2A 85 03 02 02 23 01")}, CKR_OK},
        {publicKey, {bytes(CKA_GOSTR3410_PARAMS, "06 07 2A 85 03 02 02 1E 01")}, CKR_ATTRIBUTE_VALUE_INVALID},
        {secret, {no(CKA_SENSITIVE)}, kReadOnly},
        {secret, {yes(CKA_EXTRACTABLE)}, kReadOnly},
        {secret, {no(CKA_ALWAYS_SENSITIVE)}, kReadOnly},
        {objectOf(CKO_SECRET_KEY, {yes(CKA_EXTRACTABLE)}), {yes(CKA_NEVER_EXTRACTABLE)}, kReadOnly},
        {objectOf(CKO_SECRET_KEY, {yes(CKA_EXTRACTABLE), no(CKA_SENSITIVE)}),
         {no(CKA_EXTRACTABLE), yes(CKA_SENSITIVE)},
         CKR_OK},
        {secret, {crlPrefix}, CKR_TEMPLATE_INCONSISTENT},
        {objectOf(CKO_DATA), {BaseAttribute{CKA_VENDOR_AUTHENTICATOR_RECORDS}}, CKR_TEMPLATE_INCONSISTENT},
        {feature(CKH_VENDOR_AUTH_KEY), {value}, CKR_TEMPLATE_INCOMPLETE},
        {feature(CKH_VENDOR_AUTH_KEY), {value, check, parameter}, CKR_OK},
        {feature(CKH_VENDOR_AUTH_VALUE), {value, check, parameter, number(CKA_VALUE_LEN, 1)}, kReadOnly},
        {feature(CKH_VENDOR_TIMERS), {no(CKA_MODIFIABLE)}, kReadOnly},
        {areaData, {value}, kReadOnly},
        {areaData, {label}, CKR_OK},
        {crl, {value, crlPrefix}, CKR_OK},
        {crl, {value, label}, kReadOnly},
        {crl, {crlPrefix}, CKR_TEMPLATE_INCONSISTENT},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        // Apply works on a copy, so row.object still holds the earlier state for the comparison
        // below.
        FullTemplate object = row.object;
        EXPECT_EQ(object.Apply(row.changes), row.expected);
        // After success the object must contain each change. After a refusal, all it holds must
        // still match the original. Case 4 tests this best: the label comes before the forbidden
        // CKA_SIGN, so a label written too early would remain and be noticed.
        EXPECT_TRUE(row.expected == CKR_OK ? object.Matches(row.changes) : row.object.Matches(object));
    }
}

TEST(Templates, CertificateFieldsFollowTheValueUnlessTheCallerGaveTheirOwn) {
    // The issuer AA deliberately differs from the one in the certificate, so it can be seen
    // whether the caller's value or the derived one wins.
    FullTemplate certificate =
        objectOf(CKO_CERTIFICATE, {bytes(CKA_VALUE, test::kRsaCertificate), bytes(CKA_ISSUER, "AA")});
    EXPECT_EQ(toHex(certificate.bytesOf(CKA_SUBJECT)), "30 0C 31 0A 30 08 06 03 55 04 03 0C 01 41");
    // The serial number is the whole DER integer, with its tag and length, not just the number 5.
    EXPECT_EQ(toHex(certificate.bytesOf(CKA_SERIAL_NUMBER)), "02 01 05");
    EXPECT_EQ(asText(certificate.bytesOf(CKA_START_DATE)), "20261226");
    // A derived field is marked as not to be stored, a field given by the caller as to be stored.
    // This is how the two can be told apart later.
    EXPECT_FALSE(certificate.Find(CKA_SUBJECT)->StoreFlag());
    EXPECT_TRUE(certificate.Find(CKA_ISSUER)->StoreFlag());

    // A new value derives the fields again: the last byte of the subject changes from 41 to 42.
    // The issuer keeps the caller's AA, and the serial number, derived until now, becomes the
    // caller's BB.
    ASSERT_EQ(certificate.Apply({bytes(CKA_VALUE, test::kEcCertificate), bytes(CKA_SERIAL_NUMBER, "BB")}),
              CKR_OK);
    EXPECT_EQ(toHex(certificate.bytesOf(CKA_SUBJECT)), "30 0C 31 0A 30 08 06 03 55 04 03 0C 01 42");
    EXPECT_EQ(asText(certificate.bytesOf(CKA_END_DATE)), "20270115");
    EXPECT_EQ(toHex(certificate.bytesOf(CKA_ISSUER)), "AA");
    EXPECT_EQ(toHex(certificate.bytesOf(CKA_SERIAL_NUMBER)), "BB");

    // A value that is no certificate is still accepted. The subject must then become empty and not
    // keep that of the previous certificate.
    ASSERT_EQ(certificate.Apply({bytes(CKA_VALUE, "00")}), CKR_OK);
    EXPECT_TRUE(certificate.bytesOf(CKA_SUBJECT).empty());
}

TEST(Templates, OnlyAnRsaCertificateHasAModulus) {
    const Bytes modulus = extractCertificateFields(hex(test::kRsaCertificate)).modulus;
    // The 512-bit modulus takes 64 bytes. Its first byte B6 has the top bit set, so DER puts a
    // zero byte before it, and that byte must not be part of the result.
    EXPECT_EQ(modulus.size(), 64U);
    EXPECT_TRUE(startsWith(modulus, hex("B6 65 95 0F")));
    EXPECT_TRUE(extractCertificateFields(hex(test::kEcCertificate)).modulus.empty());
}

TEST(Templates, DefaultMechanismsAreThoseThatTokenAndKeyBothAllow) {
    // This stand-alone token knows four mechanisms and answers nullopt for all others, so anything
    // else in a result would come from ignoring the token.
    struct Token final : MechanismSupport {
        std::optional<CK_FLAGS> mechanismFlags(CK_MECHANISM_TYPE mechanism) const override {
            if (mechanism == CKM_RSA_PKCS) return CKF_SIGN | CKF_ENCRYPT;
            if (mechanism == CKM_RSA_PKCS_OAEP || mechanism == CKM_MAGMA_ECB) return CKF_ENCRYPT;
            if (mechanism == CKM_VENDOR_CRISP) return CKF_HW;
            return std::nullopt;
        }
    } token;
    using Lists = std::vector<MechanismList>;
    const auto rsa = number(CKA_KEY_TYPE, CKK_RSA);
    // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces. Denying only CKA_SIGN keeps CKM_RSA_PKCS in the list; denying
    // CKA_VERIFY as well removes it.
    EXPECT_EQ(DefaultAllowedMechanisms({rsa, no(CKA_SIGN)}, token),
              (Lists{{CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP}}));
    EXPECT_EQ(DefaultAllowedMechanisms({rsa, no(CKA_SIGN), no(CKA_VERIFY)}, token),
              Lists{{CKM_RSA_PKCS_OAEP}});
    // CKM_VENDOR_CRISP has only the CKF_HW flag here, and it is expected in a second list of its
    // own.
    EXPECT_EQ(DefaultAllowedMechanisms({number(CKA_KEY_TYPE, CKK_MAGMA)}, token),
              (Lists{{CKM_MAGMA_ECB}, {CKM_VENDOR_CRISP}}));
    // Without a key type the result is one empty list, which is not the same as no list.
    EXPECT_EQ(DefaultAllowedMechanisms({}, token), Lists(1));
}

}  // namespace
}  // namespace quorlet
