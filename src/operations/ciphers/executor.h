// What runs a block cipher's mode: the token for a token key, qv_crypt or OpenSSL for a session key. An
// executor only moves bytes. It neither pads nor buffers, so a block mode must be given whole blocks.
#pragma once

#include <cstddef>
#include <memory>

#include "core/noncopyable.h"
#include "operations/base/key_view.h"
#include "operations/ciphers/cipher_direction.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {

class Executor : Noncopyable {
public:
    virtual ~Executor() = default;

    // `output` is as long as `input`, and may be the same memory. `last` ends a message that has no tag; in
    // ECB another may follow.
    virtual void process(ByteView input, MutableByteView output, bool last) = 0;

    // The two ends of an authenticated message, after at least one call of `process`.
    virtual void writeTag(MutableByteView tag) = 0;
    [[nodiscard]] virtual bool checkTag(ByteView tag) = 0;
};

using ExecutorPtr = std::unique_ptr<Executor>;

enum class AesMode { Ecb, Cbc, Gcm };

struct AesParameters {
    AesMode mode;
    ByteView iv{};  // CBC starts from zeros without one
    ByteView additionalData{};
};

// None of them keeps a pointer of `parameters`.
ExecutorPtr createGostSessionExecutor(KeyView& key, const qv_crypt_cipher_params& parameters,
                                      CipherDirection direction);
ExecutorPtr createGostTokenExecutor(const KeyView& key, const qv_crypt_cipher_params& parameters,
                                    CipherDirection direction);
// `key` has kAesKeySize bytes.
ExecutorPtr createAesSessionExecutor(ByteView key, const AesParameters& parameters,
                                     CipherDirection direction);
ExecutorPtr createAesTokenExecutor(const KeyView& key, const AesParameters& parameters,
                                   CipherDirection direction);

}  // namespace quorlet
