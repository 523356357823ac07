// A blob is a random nonce, the AES-256-GCM ciphertext and the tag; the entropy is the associated data.

#include "platform/data_protection.h"

#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/system_random.h"

namespace quorlet::platform {
namespace {

using ByteView = std::span<const std::uint8_t>;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// The key has a page to itself, which core dumps leave out and which is not swapped if the limits allow.
const std::uint8_t* makeKey() {
    void* page = mmap(nullptr, kKeySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    auto* key = static_cast<std::uint8_t*>(page);
    // A failed lock is tolerated, but a page that could reach a core dump, or that was not filled,
    // is given up below.
    mlock(page, kKeySize);
    if (madvise(page, kKeySize, MADV_DONTDUMP) == 0 && fillSystemRandom({key, kKeySize})) return key;
    munmap(page, kKeySize);
    return nullptr;
}

// Makes the key on first use and keeps it until the process ends. A failed attempt leaves it null,
// so the next call tries again. Blobs open only under this key, so another process cannot open
// them unless it was forked after the key was made.
const std::uint8_t* processKey() {
    static constinit std::mutex mutex;
    static constinit const std::uint8_t* key = nullptr;
    const std::lock_guard lock{mutex};
    if (key == nullptr) key = makeKey();
    return key;
}

enum class Direction { Open, Seal };

// `out` takes as many bytes as `in` has. `tag` is read when opening and written when sealing.
bool runGcm(Direction direction, ByteView nonce, ByteView entropy, ByteView in, std::uint8_t* out,
            std::uint8_t* tag) {
    const std::uint8_t* key = processKey();
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context{EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free};
    if (key == nullptr || !context || in.size() > INT_MAX || entropy.size() > INT_MAX) return false;

    const bool seal = direction == Direction::Seal;
    int written = 0;
    // A null `to` marks the input as associated data, which GCM must get before the text. Empty
    // input is skipped, as its pointer may be null.
    const auto update = [&](std::uint8_t* to, ByteView from) {
        return from.empty() ||
               EVP_CipherUpdate(context.get(), to, &written, from.data(), static_cast<int>(from.size())) == 1;
    };
    const auto tagControl = [&](int command) {
        return EVP_CIPHER_CTX_ctrl(context.get(), command, kTagSize, tag) == 1;
    };
    // When opening, the expected tag must be set before the final call, which checks it; when
    // sealing, the tag exists only after that call. GCM puts out no bytes in the final call, so
    // `tag` merely serves as its output pointer.
    return EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce.data(), seal) == 1 &&
           update(nullptr, entropy) && update(out, in) && (seal || tagControl(EVP_CTRL_GCM_SET_TAG)) &&
           EVP_CipherFinal_ex(context.get(), tag, &written) == 1 &&
           (!seal || tagControl(EVP_CTRL_GCM_GET_TAG));
}

}  // namespace

ProtectionResult protectData(ByteView clear, ByteView entropy) {
    // A 20-byte secret gives 12 + 20 + 16 = 48 bytes.
    SecureBytes blob(kNonceSize + clear.size() + kTagSize);
    const auto nonce = std::span{blob}.first(kNonceSize);
    const auto body = std::span{blob}.subspan(kNonceSize);
    if (!fillSystemRandom(nonce) ||
        !runGcm(Direction::Seal, nonce, entropy, clear, body.data(), body.last(kTagSize).data())) {
        return {.error = EIO};
    }
    return {.bytes = std::move(blob)};
}

ProtectionResult unprotectData(ByteView blob, ByteView entropy) {
    // This also keeps the subtraction below from wrapping round. A blob of exactly 28 bytes passes
    // and stands for an empty secret.
    if (blob.size() < kNonceSize + kTagSize) return {.error = EBADMSG};
    std::uint8_t tag[kTagSize];
    std::ranges::copy(blob.last(kTagSize), tag);
    SecureBytes clear(blob.size() - kNonceSize - kTagSize);
    // Decryption writes to `clear` before the tag is checked; on failure the buffer is wiped and
    // its text is not returned.
    if (!runGcm(Direction::Open, blob.first(kNonceSize), entropy, blob.subspan(kNonceSize, clear.size()),
                clear.data(), tag)) {
        return {.error = EBADMSG};
    }
    return {.bytes = std::move(clear)};
}

}  // namespace quorlet::platform
