/*
 * Holds a session object's template in a container, with a copy of its access values beside it so
 * that access is decided without unsealing. Loading opens the container. Saving builds a new
 * container and then refreshes the access values.
 */
#include "objects/session_storager.h"

#include "core/exceptions.h"

namespace quorlet {
namespace {

std::unique_ptr<FullTemplateContainer> makeContainer(const FullTemplate& object) {
    PKCSLoadedObj held{object};
    if (object.IsPrivate() || object.ObjectClass() == CKO_SECRET_KEY) {
        try {
            // The constructor takes `held` by const reference, so it is still whole for the plain
            // container if sealing fails.
            return std::make_unique<CryptFullTemplate>(held);
        } catch (const StorageException&) {
            // Some accounts have no data protection; their objects are kept in plain memory instead.
        }
    }
    return std::make_unique<PlainFullTemplate>(std::move(held));
}

}  // namespace

SessionStorager::SessionStorager(const FullTemplate& object)
    : access_{object}, container_{makeContainer(object)} {}

// The flag is ignored because the container holds the whole template, on-demand values included.
FullTemplate SessionStorager::load(bool) {
    try {
        return container_->open().attributes;
    } catch (const LoadingObjectFailedException&) {
        throw StorageException{};
    }
}

void SessionStorager::save(const FullTemplate& object) {
    // Built before anything is replaced: if this throws, the old container and access values still
    // belong together.
    container_ = makeContainer(object);
    access_ = AccessValues{object};
}

}  // namespace quorlet
