/*
 * Deletes, finds and rewrites the token's own numbered objects by their file number, without a
 * directory lookup for existence.
 */
#include "storage/storagers/internal_storagers.h"

#include "storage/files/authenticator_file.h"
#include "storage/files/token_file.h"
#include "storage/loaders/internal_object_loader.h"
#include "storage/token.h"

namespace quorlet {

InternalStorager::InternalStorager(Token& token, StorageKind kind, FileId id, AccessValues access)
    : WannaBeTokenStorager{token, kind, access, std::make_unique<InternalObjectLoader>(token, kind, id)},
      id_{id} {}

void InternalStorager::remove() {
    token().DeleteObjectFiles(id_, kind());
}

bool InternalStorager::exists() {
    return TokenFile{token().host(), kind(), id_}.exists();
}

void AuthenticatorStorager::save(const FullTemplate& object) {
    // Dropped before the write, so that a write that fails halfway leaves no old template to be
    // served.
    uncache();
    writeAuthenticatorRecords(token().host(), id(), object);
}

}  // namespace quorlet
