// Loads an object that is kept as a record in a file of its own.
#pragma once

#include "storage/directory/object_id.h"
#include "storage/loaders/object_loader.h"
#include "storage/records/object_parser.h"
#include "storage/storage_kind.h"

namespace quorlet {

class Token;
class TokenHost;

// Without the right to its value, a guarded data object loads with an empty value and no companion file ID.
class PkcsObjectLoader final : public CashingLoader {
public:
    PkcsObjectLoader(Token& token, ObjectId id, StorageKind kind);

private:
    PKCSLoadedObj readFromToken() override;
    ParsedRecord loadRecord() const;
    Bytes readRecordFile() const;
    void loadGuardedValue(BaseTemplate& object) const;
    void completeCertificate(BaseTemplate& certificate) const;

    TokenHost& host_;
    ObjectId id_;
    StorageKind kind_;
};

}  // namespace quorlet
