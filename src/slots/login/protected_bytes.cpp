/*
 * Wraps a secret as length, content and padding, and has the platform protect it with entropy made
 * anew for each assign. Reading it back needs the same entropy, so the two fields belong together
 * and are replaced together.
 */
#include "slots/login/protected_bytes.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/exceptions.h"
#include "core/process_random.h"
#include "platform/data_protection.h"

namespace quorlet {
namespace {

// Short secrets are padded, so that the size of a blob does not tell the length of a PIN.
constexpr std::size_t kMinClearSize = 128;
constexpr std::uint32_t kErrorInvalidData = 13;

Bytes orThrow(platform::ProtectionResult result) {
    if (!result) throw ApiException{result.error};
    return std::move(result.bytes);
}

}  // namespace

void ProtectedBytes::assign(ByteView secret) {
    wipe();
    if (secret.size() > kMaxSize) throw ApiException{kErrorInvalidData};

    Bytes clear = ByteWriter{}.u32le(static_cast<std::uint32_t>(secret.size())).bytes(secret).take();
    // A PIN of 8 bytes takes 12 with its length and is filled with zeros to 128. Anything above
    // 124 bytes is not padded; the stored length lets unprotect cut the padding off.
    clear.resize(std::max(clear.size(), kMinClearSize));
    entropy_ = toBytes(generateUuid());
    blob_ = orThrow(platform::protectData(clear, entropy_));
}

Bytes ProtectedBytes::unprotect() const {
    if (empty()) return {};
    const Bytes clear = orThrow(platform::unprotectData(blob_, entropy_));
    ByteReader in{clear, throwing<ApiException, kErrorInvalidData>};
    return toBytes(in.take(in.u32le()));
}

void ProtectedBytes::wipe() noexcept {
    quorlet::wipe(entropy_);
    quorlet::wipe(blob_);
}

}  // namespace quorlet
