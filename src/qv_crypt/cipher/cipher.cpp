// The cipher object: argument checks, and the life of the one operation it holds.
#include <algorithm>
#include <variant>

#include "qv_crypt/cipher/cipher_operation.h"
#include "qv_crypt/cipher/mac_operation.h"
#include "qv_crypt/context.h"

using namespace qv_crypt;

// Between operations the variant holds monostate, which is how the functions below tell that
// nothing is running. The context is a plain pointer and has to outlive the object.
struct qv_crypt_cipher {
    qv_crypt_ctx* ctx;
    const CipherAlgorithm* algorithm;
    // All key material lives here, so ending the operation wipes it.
    std::variant<std::monostate, Wiped<CipherOperation>, Wiped<MacOperation>> operation{};
};

namespace {

constexpr size_t kMinTagSize = 4;
constexpr size_t kMinMacSize = 1;

// Gives null when idle, during a MAC and during an operation of the other direction. Calling
// decrypt_update while encrypting therefore reports QV_CRYPT_NOT_INITIALIZED and leaves the
// encryption as it was.
CipherOperation* running(qv_crypt_cipher& cipher, Direction direction) {
    CipherOperation* operation = std::get_if<Wiped<CipherOperation>>(&cipher.operation);
    return operation != nullptr && operation->direction() == direction ? operation : nullptr;
}

MacOperation* runningMac(qv_crypt_cipher& cipher) {
    return std::get_if<Wiped<MacOperation>>(&cipher.operation);
}

// Destroys the operation and passes the result through, so that a caller can end and report in one
// statement. Pointers obtained from running or runningMac dangle afterwards.
qv_crypt_result end(qv_crypt_cipher& cipher, qv_crypt_result result) {
    cipher.operation.emplace<std::monostate>();
    return result;
}

qv_crypt_result endOnFailure(qv_crypt_cipher& cipher, qv_crypt_result result) {
    return result == QV_CRYPT_OK ? result : end(cipher, result);
}

// Shared by the cipher and MAC inits; `arguments` carries the direction for a cipher and is empty
// for a MAC. An operation already running is dropped in every case with a non-null object, even
// when the new arguments are refused, so a failed init can't leave the old key in use.
template <class Operation>
qv_crypt_result begin(qv_crypt_cipher* cipher, const uint8_t* key, size_t keyLength, const auto* params,
                      auto... arguments) {
    if (cipher == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (key == nullptr || keyLength != QV_CRYPT_KEY_SIZE || params == nullptr) {
        return end(*cipher, QV_CRYPT_INVALID_ARGUMENT);
    }
    auto& operation =
        cipher->operation.emplace<Wiped<Operation>>(*cipher->ctx, *cipher->algorithm, arguments...);
    // A failed start may have set the key but not the rest, so the operation is not kept.
    return endOnFailure(*cipher, operation.start(key, *params));
}

// Compares the distance between the starts with the length. Starts 8 bytes apart overlap for a
// length of 16, but for a length of 8 the ranges merely touch and are accepted.
bool overlap(const uint8_t* a, const uint8_t* b, size_t length) {
    const auto first = reinterpret_cast<uintptr_t>(a);
    const auto second = reinterpret_cast<uintptr_t>(b);
    return std::max(first, second) - std::min(first, second) < length;
}

// InPlace means that `in` and `out` are the same pointer, for which the overlap check would always
// refuse a non-empty update.
enum class Buffers { Separate, InPlace };

// Refused arguments leave the operation running, so the caller can correct the call and go on.
// Only a failure in process ends it, because by then part of the data has gone through and the
// state can't be taken back.
qv_crypt_result update(qv_crypt_cipher* cipher, Direction direction, Buffers buffers, const uint8_t* in,
                       uint8_t* out, size_t length) {
    if (cipher == nullptr || (buffers == Buffers::Separate && out == nullptr))
        return QV_CRYPT_INVALID_ARGUMENT;
    CipherOperation* operation = running(*cipher, direction);
    if (operation == nullptr) return QV_CRYPT_NOT_INITIALIZED;
    if (const auto error = operation->checkLength(length)) return error;
    // An empty update needs a running operation but no input pointer.
    if (length == 0) return QV_CRYPT_OK;
    if (in == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    if (buffers == Buffers::Separate && overlap(in, out, length)) return QV_CRYPT_OVERLAPPED_DATA;
    return endOnFailure(*cipher, operation->process(in, out, length));
}

// Like announceSize, for a block that the caller may have cut down to `minimum` bytes.
std::optional<qv_crypt_result> announceTruncated(size_t blockSize, size_t minimum, const uint8_t* out,
                                                 size_t* in_out_length) {
    // With a 16-byte block and a minimum of 4, a caller offering 8 bytes gets 8. One offering 3 or
    // 20, or no buffer at all, is measured against the full 16. The callers go on to produce the
    // value only when the optional comes back empty.
    const bool truncated = out != nullptr && *in_out_length >= minimum && *in_out_length < blockSize;
    return announceSize(truncated ? *in_out_length : blockSize, out, in_out_length);
}

}  // namespace

size_t qv_crypt_cipher_block_size(uint32_t alg_id) {
    const CipherAlgorithm* algorithm = findCipher(alg_id);
    return algorithm != nullptr ? algorithm->blockSize : 0;
}

qv_crypt_result qv_crypt_cipher_create(qv_crypt_ctx* ctx, uint32_t alg_id, qv_crypt_cipher** out_cipher) {
    if (ctx == nullptr || out_cipher == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // Checked at creation because each operation draws masks from the generator when its first key
    // is set.
    if (!ctx->generator) return QV_CRYPT_RNG_NOT_INITIALIZED;
    const CipherAlgorithm* algorithm = findCipher(alg_id);
    if (algorithm == nullptr) return QV_CRYPT_BAD_ALG;
    return createObject(ctx->config, out_cipher, ctx, algorithm);
}

qv_crypt_result qv_crypt_cipher_clone(const qv_crypt_cipher* cipher, qv_crypt_cipher** out_cipher) {
    if (!canClone(cipher, out_cipher)) return QV_CRYPT_INVALID_ARGUMENT;
    return createObject(cipher->ctx->config, out_cipher, *cipher);
}

void qv_crypt_cipher_free(qv_crypt_cipher* cipher) {
    freeObject(cipher);
}

uint32_t qv_crypt_cipher_get_alg(const qv_crypt_cipher* cipher) {
    return cipher != nullptr ? cipher->algorithm->id : 0;
}

// The object keeps its algorithm and context, so another init may follow.
void qv_crypt_cipher_reset(qv_crypt_cipher* cipher) {
    if (cipher != nullptr) end(*cipher, QV_CRYPT_OK);
}

qv_crypt_result qv_crypt_cipher_encrypt_init(qv_crypt_cipher* cipher, const uint8_t* key, size_t key_length,
                                             const qv_crypt_cipher_params* params) {
    return begin<CipherOperation>(cipher, key, key_length, params, Direction::Encrypt);
}

qv_crypt_result qv_crypt_cipher_decrypt_init(qv_crypt_cipher* cipher, const uint8_t* key, size_t key_length,
                                             const qv_crypt_cipher_params* params) {
    return begin<CipherOperation>(cipher, key, key_length, params, Direction::Decrypt);
}

qv_crypt_result qv_crypt_cipher_encrypt_update(qv_crypt_cipher* cipher, const uint8_t* input, uint8_t* output,
                                               size_t length) {
    return update(cipher, Direction::Encrypt, Buffers::Separate, input, output, length);
}

qv_crypt_result qv_crypt_cipher_decrypt_update(qv_crypt_cipher* cipher, const uint8_t* input, uint8_t* output,
                                               size_t length) {
    return update(cipher, Direction::Decrypt, Buffers::Separate, input, output, length);
}

qv_crypt_result qv_crypt_cipher_encrypt_update_inplace(qv_crypt_cipher* cipher, uint8_t* buffer,
                                                       size_t length) {
    return update(cipher, Direction::Encrypt, Buffers::InPlace, buffer, buffer, length);
}

qv_crypt_result qv_crypt_cipher_decrypt_update_inplace(qv_crypt_cipher* cipher, uint8_t* buffer,
                                                       size_t length) {
    return update(cipher, Direction::Decrypt, Buffers::InPlace, buffer, buffer, length);
}

qv_crypt_result qv_crypt_cipher_encrypt_final(qv_crypt_cipher* cipher, uint8_t* tag,
                                              size_t* in_out_tag_length) {
    if (cipher == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    CipherOperation* operation = running(*cipher, Direction::Encrypt);
    if (operation == nullptr) return QV_CRYPT_NOT_INITIALIZED;
    // Modes without a tag accept only null arguments here. Anything else is refused and the
    // operation stays open.
    if (!operation->hasTag()) {
        return tag == nullptr && in_out_tag_length == nullptr ? end(*cipher, QV_CRYPT_OK)
                                                              : QV_CRYPT_INVALID_ARGUMENT;
    }
    if (in_out_tag_length == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // Returns without ending the operation, so a caller may ask for the size first and call again
    // with a buffer.
    if (const auto outcome =
            announceTruncated(cipher->algorithm->blockSize, kMinTagSize, tag, in_out_tag_length)) {
        return *outcome;
    }
    // finishTag writes a whole block, which may be more than the caller's shortened tag can hold.
    Wiped<BlockBuffer> computed;
    operation->finishTag(computed.data());
    std::copy_n(computed.data(), *in_out_tag_length, tag);
    return end(*cipher, QV_CRYPT_OK);
}

// Decrypted data has already been handed out by the updates, so it must not be relied on until
// this returns QV_CRYPT_OK. Unusable arguments leave the operation open for another call, but a
// tag that doesn't match ends it.
qv_crypt_result qv_crypt_cipher_decrypt_final(qv_crypt_cipher* cipher, const uint8_t* tag,
                                              size_t tag_length) {
    if (cipher == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    CipherOperation* operation = running(*cipher, Direction::Decrypt);
    if (operation == nullptr) return QV_CRYPT_NOT_INITIALIZED;
    if (!operation->hasTag()) {
        return tag == nullptr && tag_length == 0 ? end(*cipher, QV_CRYPT_OK) : QV_CRYPT_INVALID_ARGUMENT;
    }
    if (tag == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // A shortened tag is compared over its own length only, and the minimum keeps that from
    // shrinking to nothing.
    if (tag_length < kMinTagSize || tag_length > cipher->algorithm->blockSize) return QV_CRYPT_INVALID_LENGTH;
    Wiped<BlockBuffer> computed;
    operation->finishTag(computed.data());
    return end(*cipher,
               equalSecrets(computed.data(), tag, tag_length) ? QV_CRYPT_OK : QV_CRYPT_INVALID_SIGNATURE);
}

qv_crypt_result qv_crypt_mac_init(qv_crypt_cipher* cipher, const uint8_t* key, size_t key_length,
                                  const qv_crypt_mac_params* params) {
    return begin<MacOperation>(cipher, key, key_length, params);
}

qv_crypt_result qv_crypt_mac_update(qv_crypt_cipher* cipher, const uint8_t* data, size_t length) {
    if (cipher == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    // Unlike a cipher update, an empty MAC update succeeds even when no MAC is running, because
    // this comes before the lookup.
    if (length == 0) return QV_CRYPT_OK;
    if (data == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    MacOperation* operation = runningMac(*cipher);
    if (operation == nullptr) return QV_CRYPT_NOT_INITIALIZED;
    return endOnFailure(*cipher, operation->update(data, length));
}

qv_crypt_result qv_crypt_mac_final(qv_crypt_cipher* cipher, uint8_t* out, size_t* in_out_length) {
    if (cipher == nullptr || in_out_length == nullptr) return QV_CRYPT_INVALID_ARGUMENT;
    MacOperation* operation = runningMac(*cipher);
    if (operation == nullptr) return QV_CRYPT_NOT_INITIALIZED;
    if (const auto outcome =
            announceTruncated(cipher->algorithm->blockSize, kMinMacSize, out, in_out_length)) {
        return *outcome;
    }
    // finish is an argument of end, so it has run before the operation is destroyed. The operation
    // ends whether or not it succeeds.
    return end(*cipher, operation->finish(out, *in_out_length));
}
