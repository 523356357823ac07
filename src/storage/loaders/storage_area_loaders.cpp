/*
 * Loads objects whose value lies in a storage area of the token. A loader first gets the other
 * attributes, from a record file or from the fixed CRL template, and completeWithRecord then adds
 * the value or checks that its record is there. Values and the list of CRL keys both pass through
 * readThrough, which ties a token command to one of the caches.
 */
#include "storage/loaders/storage_area_loaders.h"

#include <utility>

#include "storage/token.h"

namespace quorlet {
namespace {

// A refused command throws inside the loader handed to the cache, so the cache receives no answer
// to keep.
template <typename Cache, typename Key, typename Command>
auto readThrough(Cache& cache, const Key& key, TokenHost& host, Command command) {
    return failingAs<StorageException>([&] {
        return cache.load(key, [&] {
            auto answer = host.checked(command(host.channel()));
            if (!answer) throw LoadingObjectFailedException{answer.status()};
            return *std::move(answer);
        });
    });
}

// The check without a value goes straight to the token, so a record deleted meanwhile fails the
// load even if its value is still cached.
void completeWithRecord(Token& token, RecordLocation record, bool withValue, FullTemplate& object) {
    TokenHost& host = token.host();
    if (withValue) {
        const auto read = [&](CardChannel& card) { return readStorageRecord(card, record.area, record.key); };
        setValueAttribute(object, readThrough(token.areas().records(record.area), record.key, host, read));
    } else if (host.checked(storageCommandX004(host.channel(), record.area, record.key)) != status::kOk) {
        throw LoadingObjectFailedException{};
    }
}

}  // namespace

RecordLocation storageAreaLocation(const FullTemplate& object) {
    const auto key = object.getAttribute<CKA_VENDOR_RECORD_KEY>();
    if (!key) throw AttributeTemplateException{CKR_TEMPLATE_INCONSISTENT};
    if (!object.isTrue(CKA_VENDOR_IN_TRUSTED_AREA)) return {StorageArea::General, *key};
    return {object.ObjectClass() == CKO_CERTIFICATE ? StorageArea::Certificates : kCrlArea, *key};
}

std::vector<RecordKey> loadCrlKeys(Token& token) try {
    const auto list = [](CardChannel& card) -> ApduResult<std::vector<RecordKey>> {
        std::vector<RecordKey> keys;
        const ApduStatus listed = listStorageRecordKeys(card, kCrlArea, keys);
        if (listed != status::kOk) return listed;
        return keys;
    };
    return readThrough(token.areas().keyList(kCrlArea), kCrlArea, token.host(), list);
} catch (const StorageException&) {
    // A removed device is no StorageException and still reaches the caller.
    return {};
}

PKCSLoadedObj PkcsStorageObjectLoader::load(bool withOnDemandAttributes) {
    // The flag changes nothing here: the frame of PkcsObjectLoader ignores it.
    PKCSLoadedObj object = attributes_.load(false);
    // Another process may have put another object in this one's place.
    if (!object.attributes.isTrue(CKA_VENDOR_IN_STORAGE_AREA) ||
        storageAreaLocation(object.attributes) != location_) {
        throw LoadingObjectFailedException{};
    }
    completeWithRecord(token_, location_, withOnDemandAttributes, object.attributes);
    return object;
}

void PkcsStorageObjectLoader::uncache() noexcept {
    // Attributes and value are cached apart, so both entries must go.
    attributes_.uncache();
    token_.areas().records(location_.area).remove(location_.key);
}

PKCSLoadedObj CrlObjectLoader::load(bool withOnDemandAttributes) {
    FullTemplate crl{crlObjectTemplate()};
    crl.setAttribute<CKA_VENDOR_RECORD_KEY>(key_);
    completeWithRecord(token_, {kCrlArea, key_}, withOnDemandAttributes, crl);
    return {std::move(crl)};
}

void CrlObjectLoader::uncache() noexcept {
    token_.areas().records(kCrlArea).remove(key_);
}

}  // namespace quorlet
