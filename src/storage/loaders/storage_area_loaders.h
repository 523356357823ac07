// Loads the objects whose value is a record of a storage area. Such a value may be large, so it is read only
// on demand; otherwise the token is just asked whether the record is there.
#pragma once

#include <vector>

#include "protocol/vendor/storage_records.h"
#include "storage/loaders/pkcs_object_loader.h"

namespace quorlet {

inline constexpr StorageArea kCrlArea = StorageArea::Data;

struct RecordLocation {
    StorageArea area;
    RecordKey key;

    bool operator==(const RecordLocation&) const = default;
};

// Throws AttributeTemplateException(CKR_TEMPLATE_INCONSISTENT) for a template without a record key.
RecordLocation storageAreaLocation(const FullTemplate& object);

// Empty when the token gives no list, as one whose areas have not been set up.
std::vector<RecordKey> loadCrlKeys(Token& token);

// The other attributes are a record in a file, like those of any object.
class PkcsStorageObjectLoader final : public TokenObjectLoader {
public:
    PkcsStorageObjectLoader(Token& token, ObjectId id, StorageKind kind, RecordLocation location)
        : token_{token}, attributes_{token, id, kind}, location_{location} {}

    PKCSLoadedObj load(bool withOnDemandAttributes) override;
    void uncache() noexcept override;

private:
    Token& token_;
    PkcsObjectLoader attributes_;
    RecordLocation location_;
};

// The other attributes are the same for every CRL.
class CrlObjectLoader final : public TokenObjectLoader {
public:
    CrlObjectLoader(Token& token, RecordKey key) : token_{token}, key_{key} {}

    PKCSLoadedObj load(bool withOnDemandAttributes) override;
    void uncache() noexcept override;

private:
    Token& token_;
    RecordKey key_;
};

}  // namespace quorlet
