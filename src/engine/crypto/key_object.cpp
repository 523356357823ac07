/*
 * Ties a KeyObject to an OpenSSL key through an ex_data index, one for RSA and one for EC_KEY.
 * attach passes ownership to the key, attachedObject only lends the object, and detach clears the
 * key's pointer without destroying anything.
 */
#include "engine/crypto/key_object.h"

#include "engine/engine.h"
#include "engine/errors.h"

namespace quorlet::engine {
namespace {

// Negative if OpenSSL had none to give.
int newIndex(int keyClass, const char* label) {
    // With no callbacks, OpenSSL copies the bare pointer along with a key and frees nothing, so
    // the key's method must handle both.
    return CRYPTO_get_ex_new_index(keyClass, 0, const_cast<char*>(label), nullptr, nullptr, nullptr);
}

int rsaIndex() {
    // Asked for once per process. A failure is remembered too, and attach then fails each time.
    static const int index = newIndex(CRYPTO_EX_INDEX_RSA, "qvengine rsa");
    return index;
}

int ecIndex() {
    static const int index = newIndex(CRYPTO_EX_INDEX_EC_KEY, "qvengine ec_key");
    return index;
}

}  // namespace

KeyObject::KeyObject() {
    ENGINE* engine = nonNull(qv_eng_get_engine(), Reason::EngineHasNotBeenInitialized);
    // ENGINE_free in the owner gives back exactly this reference.
    require(ENGINE_up_ref(engine) == 1);
    engine_.reset(engine);
}

void attach(RSA* key, std::unique_ptr<KeyObject> object) {
    require(rsaIndex() >= 0 && RSA_set_ex_data(key, rsaIndex(), object.get()) == 1, Reason::Internal);
    // Released only after the key has taken it; on failure the object is destroyed here.
    object.release();
}

void attach(EC_KEY* key, std::unique_ptr<KeyObject> object) {
    require(ecIndex() >= 0 && EC_KEY_set_ex_data(key, ecIndex(), object.get()) == 1, Reason::Internal);
    object.release();
}

KeyObject* attachedObject(const RSA* key) {
    return key != nullptr ? static_cast<KeyObject*>(RSA_get_ex_data(key, rsaIndex())) : nullptr;
}

KeyObject* attachedObject(const EC_KEY* key) {
    return key != nullptr ? static_cast<KeyObject*>(EC_KEY_get_ex_data(key, ecIndex())) : nullptr;
}

KeyObject* detach(RSA* key) noexcept {
    KeyObject* object = attachedObject(key);
    if (object != nullptr) RSA_set_ex_data(key, rsaIndex(), nullptr);
    return object;
}

KeyObject* detach(EC_KEY* key) noexcept {
    KeyObject* object = attachedObject(key);
    if (object != nullptr) EC_KEY_set_ex_data(key, ecIndex(), nullptr);
    return object;
}

}  // namespace quorlet::engine
