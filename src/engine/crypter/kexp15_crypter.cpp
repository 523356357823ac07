// KExp15 and KImp15 as a key-wrap cipher: each update exports or imports one key.
#include <algorithm>

#include "engine/crypter/crypter.h"
#include "engine/errors.h"

namespace quorlet::engine {
namespace {

// The key is kept after use, unlike in a StreamCrypter, so one context can process several keys in
// turn.
class Kexp15Crypter final : public Crypter {
public:
    explicit Kexp15Crypter(const CipherInfo& info)
        : Crypter{info}, kexp15_{static_cast<std::uint32_t>(info.algorithm)} {}

    void init(EVP_CIPHER_CTX* context, const std::uint8_t* key, const std::uint8_t* iv) override {
        // A call without a key fails, even if it only brings a new IV. An IV given once stays in
        // the context and serves later calls that bring just a key.
        Crypter::init(context, nonNull(key, Reason::Internal), iv);
        if (iv != nullptr) hasIv_ = true;
    }

    std::size_t update(EVP_CIPHER_CTX* context, ByteView in, std::uint8_t* out) override {
        require(!key_.empty() && hasIv_, Reason::Internal);
        const bool exporting = direction(context) == Direction::Encrypt;
        const std::size_t size = exporting ? kexp15_.exportedSize() : QV_CRYPT_KEY_SIZE;
        // A null output asks for the size. This comes before the test of the input, because such a
        // question may have a null input too and must not be answered with 0.
        if (out == nullptr) return size;
        // OpenSSL's final call has nothing to add.
        if (in.data() == nullptr) return 0;
        if (exporting) {
            std::ranges::copy(kexp15_.exportKey(key_, runningIv(context), in), out);
        } else {
            std::ranges::copy(kexp15_.importKey(key_, runningIv(context), in), out);
        }
        return size;
    }

private:
    Kexp15 kexp15_;
    bool hasIv_ = false;
};

}  // namespace

std::unique_ptr<Crypter> newKexp15Crypter(const CipherInfo& info) {
    return std::make_unique<Kexp15Crypter>(info);
}

}  // namespace quorlet::engine
