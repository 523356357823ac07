#include "objects/cache/object_cache.h"

#include "core/exceptions.h"

namespace quorlet {
namespace {

constexpr std::uint32_t kTrustedCertificateKind = 13;
constexpr std::uint32_t kHwFeatureKind = 14;
// In the other kinds these two bits of an ID are marks (trusted, private) and not part of the identity.
constexpr std::uint16_t kMarkBits = 0x6000;
constexpr std::uint32_t kCryptoProKeys = 0xF0000000;
constexpr int kIdBits = 16;

}  // namespace

ObjectKey makeStorageId(std::uint16_t id, std::uint32_t kind) {
    const bool unmarked = kind == kTrustedCertificateKind || kind == kHwFeatureKind;
    return kind << kIdBits | static_cast<std::uint16_t>(unmarked ? id : id & ~kMarkBits);
}

ObjectKey makeCryptoProStorageId(std::uint16_t keyId, std::uint16_t container) {
    return kCryptoProKeys | std::uint32_t{container} << kIdBits | keyId;
}

// A sensitive token key's secret never leaves the token, so its template has nothing to hide.
PKCSObjCash::Protection PKCSObjCash::protectionFor(const FullTemplate& object) {
    if (object.IsSensitiveTokenKey() || !object.IsPrivate()) return Protection::Plain;
    return object.IsTrusted() ? Protection::PrivateTrusted : Protection::Private;
}

void PKCSObjCash::store(ObjectKey key, const PKCSLoadedObj& object, std::uint32_t stamp) {
    entries_.remove(key);
    Entry entry{protectionFor(object.attributes), nullptr};
    if (entry.protection == Protection::Plain) {
        entry.container = std::make_unique<PlainFullTemplate>(object);
    } else {
        entry.container = std::make_unique<CryptFullTemplate>(object);
    }
    entries_.store(key, std::move(entry), stamp);
}

std::optional<PKCSLoadedObj> PKCSObjCash::load(ObjectKey key, std::uint32_t stamp) {
    const Entry* entry = entries_.at(key, stamp);
    if (!entry) return std::nullopt;
    try {
        return entry->container->open();
    } catch (const LoadingObjectFailedException&) {
        return std::nullopt;
    }
}

void PKCSObjCash::clear(bool all) noexcept {
    entries_.removeIf([all](const Entry& entry) {
        return entry.protection == Protection::Private ||
               (all && entry.protection == Protection::PrivateTrusted);
    });
}

}  // namespace quorlet
