/*
 * Loads objects that live in numbered files of the token's own tree, choosing by storage kind how
 * an object is built. Certificates and protocol contexts come from the content of their file, and
 * authenticators from the file's control parameters. Both ways pass through valueOf, which turns a
 * refused command into a storage exception.
 */
#include "storage/loaders/internal_object_loader.h"

#include <utility>

#include "protocol/files/token_tree.h"
#include "storage/files/authenticator_file.h"
#include "storage/files/token_file.h"
#include "storage/records/protocol_context_record.h"
#include "storage/token.h"

namespace quorlet {
namespace {

constexpr std::uint8_t kOperationalState = 0x05;
constexpr std::size_t kRetryCounterByte = 3;

template <typename T>
T valueOf(ApduResult<T> result) {
    // Tested before the general failure, so that a lack of rights is reported as such and not as a
    // broken object.
    if (result.status() == status::kSecurityNotSatisfied)
        throw NoLoadingObjectRightsException{result.status()};
    if (!result) throw StorageException{result.status()};
    return *std::move(result);
}

}  // namespace

// The storage identity includes the kind, so files with the same number but of different kinds
// stay distinct.
InternalObjectLoader::InternalObjectLoader(Token& token, StorageKind kind, FileId id)
    : CashingLoader{token.templates(), makeStorageId(id, kind)}, host_{token.host()}, kind_{kind}, id_{id} {}

// Any kind not named here is parsed as a protocol context, so a new kind needs its own line before
// the last.
PKCSLoadedObj InternalObjectLoader::readFromToken() {
    if (kind_ == StorageKind::InternalTrustedCert) return {readTrustedCertificate()};
    if (kind_ == StorageKind::Authenticator) return {readAuthenticator()};
    return {parseProtocolContextRecord(readFile())};
}

FullTemplate InternalObjectLoader::readTrustedCertificate() const {
    return FullTemplate{{
        Attribute<CKA_CLASS>::make(CKO_CERTIFICATE),
        Attribute<CKA_TOKEN>::make(true),
        Attribute<CKA_PRIVATE>::make(false),
        Attribute<CKA_MODIFIABLE>::make(false),
        Attribute<CKA_DESTROYABLE>::make(true),
        Attribute<CKA_VENDOR_INTERNAL_TRUSTED>::make(true),
        Attribute<CKA_VALUE>::make(readFile()),
    }};
}

// The file's content cannot be read: all that is known of an authenticator is in its control parameters.
FullTemplate InternalObjectLoader::readAuthenticator() const {
    const auto path = tokenPath(TokenDirectory::LocalPins, id_);
    const Bytes fcp = valueOf(host_.checked(selectFileByPathFcp(host_.channel(), path)));
    const auto state = findInFcp(fcp, fcp_tag::kLifeCycle, 1);
    const auto size = findSizeInFcp(fcp);
    // Four bytes are asked for, because the retry counter is read from index 3 below.
    const auto proprietary = findInFcp(fcp, fcp_tag::kProprietary, kRetryCounterByte + 1);
    // A file in any state but operational gives no object, even when its size and counter can be
    // read.
    if (!state || state->front() != kOperationalState || !size || !proprietary) throw StorageException{};

    const std::uint8_t retryCounter = (*proprietary)[kRetryCounterByte];
    // One byte holds both counters: 0xA7 means 7 tries left out of 10. The capacity is a whole
    // number of records, with any remainder of the file size dropped.
    return FullTemplate{{
        Attribute<CKA_CLASS>::make(CKO_VENDOR_AUTHENTICATOR),
        Attribute<CKA_VENDOR_AUTHENTICATOR_ID>::make(id_),
        Attribute<CKA_VENDOR_AUTHENTICATOR_CAPACITY>::make(
            static_cast<CK_ULONG>(*size / kMaxFingerRecordSize)),
        Attribute<CKA_VENDOR_AUTHENTICATOR_RETRIES_LEFT>::make(retryCounter & 0x0FU),
        Attribute<CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT>::make(retryCounter >> 4U),
    }};
}

Bytes InternalObjectLoader::readFile() const {
    return valueOf(TokenFile{host_, kind_, id_}.read());
}

}  // namespace quorlet
