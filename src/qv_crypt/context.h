// The inside of a context, and the conventions that all objects made through one follow.
#pragma once

#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "qv_crypt/drbg.h"
#include "qv_crypt/qv_crypt.h"
#include "qv_crypt/support/cpu.h"
#include "qv_crypt/support/secret.h"

struct qv_crypt_ctx {
    qv_crypt_config config;  // with the defaults filled in
    qv_crypt::Cpu cpu;
    std::mutex generatorLock{};
    std::optional<qv_crypt::Drbg> generator{};  // present when there is an entropy callback
};

namespace qv_crypt {

template <class T, class... Arguments>
qv_crypt_result createObject(const qv_crypt_config& config, T** out, Arguments&&... arguments) {
    static_assert(alignof(T) <= alignof(uint64_t), "malloc promises no more on 32-bit Windows");
    void* memory = config.alloc(sizeof(T));
    if (memory == nullptr) return QV_CRYPT_OUT_OF_MEMORY;
    *out = new (memory) T{std::forward<Arguments>(arguments)...};
    return QV_CRYPT_OK;
}

template <class T>
void destroyObject(const qv_crypt_config& config, T* object) {
    const auto release = config.free;  // `config` may be part of the object
    object->~T();
    wipe(object, sizeof(T));
    release(object);
}

template <class T>
void freeObject(T* object) {
    if (object != nullptr) destroyObject(object->ctx->config, object);
}

// A clone stored over its own source would lose the source.
template <class T>
bool canClone(const T* source, T* const* out) {
    return source != nullptr && out != nullptr && *out != source;
}

// Stores the size of a result. Gives the call's outcome if it ends here: as a size query, or for lack of
// room.
inline std::optional<qv_crypt_result> announceSize(size_t size, const uint8_t* out, size_t* in_out_length) {
    const size_t capacity = std::exchange(*in_out_length, size);
    if (out == nullptr) return QV_CRYPT_OK;
    if (capacity < size) return QV_CRYPT_INVALID_LENGTH;
    return std::nullopt;
}

qv_crypt_result underLock(std::mutex& mutex, auto work) {
    try {
        const std::lock_guard lock{mutex};
        return work();
    } catch (const std::system_error&) {
        return QV_CRYPT_INTERNAL;
    }
}

}  // namespace qv_crypt
