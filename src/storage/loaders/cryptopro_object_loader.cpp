/*
 * Builds one object of a container's key: its public key, its private key or its certificate. All
 * three are made from the same key information, which comes from the token's container set.
 * readFromToken starts with the attributes that the three have in common and then merges those of
 * the class. The loader's identity joins the object's index with the container, which keeps the
 * objects of one container apart.
 */
#include "storage/loaders/cryptopro_object_loader.h"

#include <string>
#include <utility>

#include "algorithms/gost_paramsets.h"
#include "objects/templates/certificate_fields.h"
#include "storage/token.h"

namespace quorlet {
namespace {

// The trailing space matters, as the key file's number is appended: file 3 gives "Crypto Pro
// Private Key 3". Any class other than the two key classes is labelled as a certificate.
std::string labelPrefix(CK_OBJECT_CLASS objectClass) {
    if (objectClass == CKO_PUBLIC_KEY) return "Crypto Pro Public Key ";
    return objectClass == CKO_PRIVATE_KEY ? "Crypto Pro Private Key " : "Crypto Pro Certificate ";
}

BaseTemplate commonAttributes(CK_OBJECT_CLASS objectClass, const ContainerKeyInfo& key) {
    // Runs for the key objects too, so that they show the certificate's dates. The certificate may
    // be empty here, and extractCertificateFields has to cope with that.
    const CertificateFields certificate = extractCertificateFields(key.certificate);
    // The three objects of a key get the same CKA_ID, by which an application matches a key with
    // its certificate. The suffix, _E for an exchange key and _S otherwise, keeps two keys of one
    // container from sharing it.
    return {
        Attribute<CKA_CLASS>::make(objectClass),
        Attribute<CKA_TOKEN>::make(true),
        Attribute<CKA_MODIFIABLE>::make(false),
        Attribute<CKA_DESTROYABLE>::make(false),
        Attribute<CKA_PRIVATE>::make(objectClass == CKO_PRIVATE_KEY),
        Attribute<CKA_LABEL>::make(asBytes(labelPrefix(objectClass) + std::to_string(key.keyFile))),
        Attribute<CKA_ID>::make(concat({key.name, asBytes(key.file.isExchangeKey() ? "_E" : "_S")})),
        Attribute<CKA_VENDOR_KEY_NUMBER>::make(key.keyFile),
        Attribute<CKA_START_DATE>::make(certificate.startDate),
        Attribute<CKA_END_DATE>::make(certificate.endDate),
    };
}

// Serves both halves of the pair. Only an exchange key may derive.
BaseTemplate keyAttributes(const ContainerKeyInfo& key) {
    const bool is512 = key.file.algorithm() == kGostKeyAlgorithm512;
    return {
        Attribute<CKA_KEY_TYPE>::make(is512 ? CKK_GOSTR3410_512 : CKK_GOSTR3410),
        Attribute<CKA_LOCAL>::make(key.file.isLocal()),
        Attribute<CKA_VENDOR_PROTECTED_KEY>::make(key.file.isProtected()),
        Attribute<CKA_GOSTR3410_PARAMS>::make(key.keyParamset),
        Attribute<CKA_GOSTR3411_PARAMS>::make(key.digestParamset),
        Attribute<CKA_GOST28147_PARAMS>::make(key.cipherParamset),
        Attribute<CKA_DERIVE>::make(key.file.isExchangeKey()),
    };
}

// The class's defaults make the key sensitive and unextractable.
BaseTemplate privateKeyAttributes(const ContainerKeyInfo& key, const DeviceFeatures& features) {
    // Only a key made on the token can claim that it was always sensitive and never extractable;
    // an imported one existed outside before.
    return {
        Attribute<CKA_ALWAYS_SENSITIVE>::make(key.file.isLocal()),
        Attribute<CKA_NEVER_EXTRACTABLE>::make(key.file.isLocal()),
        Attribute<CKA_VENDOR_KEY_USAGE_FLAG>::make(features.keyAttributeSupport && key.file.hasUsageFlag()),
    };
}

// The serial number and the names follow from the value.
BaseTemplate certificateAttributes(const ContainerKeyInfo& key) {
    // Without a certificate only this object fails to load, and the key objects of the same key
    // are still built.
    if (key.certificate.empty()) throw LoadingObjectFailedException{};
    return {Attribute<CKA_VALUE>::make(key.certificate),
            Attribute<CKA_CERTIFICATE_CATEGORY>::make(CK_CERTIFICATE_CATEGORY_TOKEN_USER)};
}

}  // namespace

CryptoProObjectLoader::CryptoProObjectLoader(Token& token, FileId container, const CryptoProObject& object)
    : CashingLoader{token.templates(), makeCryptoProStorageId(object.index, container)},
      token_{token},
      container_{container},
      object_{object} {}

PKCSLoadedObj CryptoProObjectLoader::readFromToken() {
    return failingAs<LoadingObjectFailedException>([&] {
        const ContainerKeyInfo& key = token_.cryptoProContainers().keyInfo(container_, object_.spec);
        const CK_OBJECT_CLASS objectClass = object_.objectClass;
        BaseTemplate object = commonAttributes(objectClass, key);
        object.Merge(objectClass == CKO_CERTIFICATE ? certificateAttributes(key) : keyAttributes(key));
        // The value is set for the public key alone. The private key gets no value attribute, only
        // the flags merged below.
        if (objectClass == CKO_PUBLIC_KEY) object.setAttribute<CKA_VALUE>(key.publicKey);
        if (objectClass == CKO_PRIVATE_KEY) object.Merge(privateKeyAttributes(key, token_.host().features()));
        return PKCSLoadedObj{FullTemplate{std::move(object)}, key.keyFile};
    });
}

}  // namespace quorlet
