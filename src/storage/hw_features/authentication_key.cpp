/*
 * Presents the token's authentication key, value and related data as attribute templates, and
 * imports a new key or value. The secrets themselves are not read: those templates describe them
 * and hold empty attributes for the inputs of a write. A write passes its three inputs through
 * importParameters, which checks their sizes against the key type found on the token. They then go
 * out in a single command, whose refusals are turned into PKCS #11 codes.
 */
#include "storage/hw_features/authentication_key.h"

#include <algorithm>

#include "protocol/device/data_objects.h"
#include "protocol/keys/object_files.h"
#include "protocol/keys/secret_keys.h"

namespace quorlet {
namespace {

constexpr std::size_t kKeySize = 32;

struct AuthKeyType {
    SecretKeyKind kind;
    CK_KEY_TYPE type;
    std::size_t importParameterSize;
};

// A kind without a row here makes readKeyType fail with CKR_DEVICE_ERROR, which stops reading the
// key as well as both writes.
constexpr AuthKeyType kAuthKeyTypes[] = {
    {SecretKeyKind::Gost28147, CKK_GOST28147, 8},
    {SecretKeyKind::Kuznyechik, CKK_KUZNYECHIK, 8},
    {SecretKeyKind::Magma, CKK_MAGMA, 4},
};

// Takes two commands: the first gives the number of the key's file, and selecting that file gives
// the kind. The file selected before is therefore no longer selected afterwards.
const AuthKeyType& readKeyType(TokenHost& host) {
    const std::uint8_t number = *host.checked(getTokenData3A(host.channel()));
    const SecretKeyKind kind = *host.checked(selectTokenFileById(host.channel(), number));
    const auto row = std::ranges::find(kAuthKeyTypes, kind, &AuthKeyType::kind);
    require(row != std::end(kAuthKeyTypes), CKR_DEVICE_ERROR);
    return *row;
}

// The three empty attributes are the inputs of a write.
BaseTemplate writeOnlySecret() {
    return {
        Attribute<CKA_MODIFIABLE>::make(true),
        Attribute<CKA_DESTROYABLE>::make(false),
        Attribute<CKA_EXTRACTABLE>::make(false),
        Attribute<CKA_SENSITIVE>::make(true),
        BaseAttribute{CKA_VALUE},
        BaseAttribute{CKA_VENDOR_IMPORT_PARAMETER},
        BaseAttribute{CKA_VENDOR_CHECK_DATA},
    };
}

void expectSize(ByteView value, std::size_t size) {
    if (value.size() != size) throw AttributeTemplateException{CKR_ATTRIBUTE_VALUE_INVALID};
}

// Checks the sizes of all three inputs.
ValueParameters importParameters(TokenHost& host, const BaseTemplate& feature, std::size_t valueSize) {
    const ValueParameters parameters{feature.bytesOf(CKA_VENDOR_CHECK_DATA),
                                     feature.bytesOf(CKA_VENDOR_IMPORT_PARAMETER)};
    expectSize(feature.bytesOf(CKA_VALUE), valueSize);
    expectSize(parameters.params40, kParameter40Size);
    // This check comes last because it has to ask the token, while the two above need only the
    // template. A Magma key takes 4 bytes here, the other two kinds take 8.
    expectSize(parameters.params41, readKeyType(host).importParameterSize);
    return parameters;
}

}  // namespace

BaseTemplate readAuthKey(TokenHost& host) {
    BaseTemplate object = writeOnlySecret();
    object.setAttribute<CKA_VENDOR_AUTH_KEY_DATA>(
        host.checked(getTokenData39(host.channel())).orThrow(CKR_DEVICE_ERROR));
    object.setAttribute<CKA_KEY_TYPE>(readKeyType(host).type);
    return object;
}

void writeAuthKey(TokenHost& host, const BaseTemplate& feature) {
    // The sizes are checked before the write is sent, so a malformed input leaves the key as it
    // is.
    const ValueParameters parameters = importParameters(host, feature, kKeySize);
    const ApduStatus outcome =
        host.checked(writeFileIn6003(host.channel(), parameters, feature.bytesOf(CKA_VALUE)));
    // The two refusals with a code of their own are tested first, since the last line would turn
    // them into CKR_FUNCTION_FAILED. A failed check of the import data is reported as an invalid
    // signature.
    require(outcome != status::kBlocked, CKR_VENDOR_AUTH_KEY_LOCKED);
    require(outcome != status::kCheckFailed, CKR_SIGNATURE_INVALID);
    require(outcome == status::kOk, CKR_FUNCTION_FAILED);
}

BaseTemplate readAuthData(TokenHost& host) {
    return {
        Attribute<CKA_VALUE>::make(*host.checked(getTokenData37(host.channel()))),
        Attribute<CKA_VENDOR_CHECK_DATA>::make(*host.checked(getTokenData38(host.channel()))),
        Attribute<CKA_MODIFIABLE>::make(false),
        Attribute<CKA_DESTROYABLE>::make(false),
    };
}

BaseTemplate readAuthValue(TokenHost& host) {
    BaseTemplate object = writeOnlySecret();
    // Only the length is read from the token; CKA_VALUE stays empty.
    object.setAttribute<CKA_VALUE_LEN>(*host.checked(vendorCommand7C(host.channel())));
    return object;
}

void writeAuthValue(TokenHost& host, const BaseTemplate& feature) {
    // The template's own CKA_VALUE_LEN sets the size that CKA_VALUE must have: with 16 there, a
    // value of 15 bytes is refused. Without the attribute the expected size is 0, and any value
    // that is not empty fails.
    const ValueParameters parameters =
        importParameters(host, feature, feature.getAttribute<CKA_VALUE_LEN>().value_or(0));
    const ApduStatus outcome =
        host.checked(vendorCommand7C02(host.channel(), parameters, feature.bytesOf(CKA_VALUE)));
    // Taken out before the general check so that a blocked key gets its own code.
    if (outcome == status::kBlocked) throw ApduException{outcome, CKR_VENDOR_AUTH_KEY_LOCKED};
    throwIfFailed(outcome);
}

}  // namespace quorlet
