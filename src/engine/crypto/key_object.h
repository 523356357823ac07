// A key object hangs on an RSA or EC_KEY of OpenSSL, and does the work that OpenSSL cannot do with that key.
#pragma once

#include <openssl/engine.h>

#include <memory>

#include "engine/util/owners.h"

namespace quorlet::engine {

class KeyObject {
public:
    KeyObject& operator=(const KeyObject&) = delete;
    virtual ~KeyObject() = default;

protected:
    KeyObject();
    KeyObject(const KeyObject&) : KeyObject{} {}

private:
    // The OpenSSL key points at the engine's methods, and a token key into a library that the engine loaded.
    Owner<ENGINE, ENGINE_free> engine_;
};

// The OpenSSL key must have the engine's method, which destroys the object together with it.
void attach(RSA* key, std::unique_ptr<KeyObject> object);
void attach(EC_KEY* key, std::unique_ptr<KeyObject> object);

// Null for a null key, and for one without an object.
KeyObject* attachedObject(const RSA* key);
KeyObject* attachedObject(const EC_KEY* key);

template <typename Kind, typename OpenSslKey>
Kind* attached(const OpenSslKey* key) {
    return dynamic_cast<Kind*>(attachedObject(key));
}

// Gives the object, if any, and leaves the key without.
KeyObject* detach(RSA* key) noexcept;
KeyObject* detach(EC_KEY* key) noexcept;

}  // namespace quorlet::engine
