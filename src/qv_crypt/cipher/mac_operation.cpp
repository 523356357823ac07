/*
 * Builds a MAC by XORing each block into chain_ and running the chain through the cipher. start
 * picks how the key changes and loads the first key, update gathers input in pending_, and finish
 * closes the chain in one of two ways, by algorithm, then copies out its first bytes.
 * sectionPosition_ counts the bytes absorbed under the current key, and changeKeyIfDue checks it
 * before a block goes in.
 */
#include "qv_crypt/cipher/mac_operation.h"

#include <algorithm>

#include "qv_crypt/cipher/galois.h"

namespace qv_crypt {

MacOperation::MacOperation(qv_crypt_ctx& ctx, const CipherAlgorithm& algorithm)
    : cipher_{ctx, algorithm}, keyStream_{ctx, algorithm, Direction::Encrypt} {}

qv_crypt_result MacOperation::start(const uint8_t* key, const qv_crypt_mac_params& params) {
    sectionSize_ = cipher_.algorithm().sectionSizeFor(params.section_size);
    if (!chooseKeyChange(params)) return QV_CRYPT_INVALID_ARGUMENT;
    // An IV replaces the zeros that the chain otherwise starts from. A pointer without a length is
    // refused, and so is a length without a pointer.
    if (params.iv != nullptr || params.iv_length != 0) {
        if (!cipher_.algorithm().isGost89() || params.iv == nullptr ||
            params.iv_length != cipher_.blockSize()) {
            return QV_CRYPT_INVALID_ARGUMENT;
        }
        std::copy_n(params.iv, params.iv_length, chain_.data());
    }
    if (keyChange_ == KeyChange::FromKeyStream) return startKeyStream(key, params.acpkm_section_size);
    return cipher_.setKey(key);
}

bool MacOperation::chooseKeyChange(const qv_crypt_mac_params& params) {
    const CipherAlgorithm& algorithm = cipher_.algorithm();
    switch (params.meshing) {
    case QV_CRYPT_MESHING_NONE:
        return true;
    case QV_CRYPT_MESHING_DEFAULT:
    case QV_CRYPT_MESHING_KEY_ONLY:
        if (!algorithm.isGost89()) return true;
        keyChange_ = KeyChange::MeshKey;
        return algorithm.allowsMeshingEvery(params.section_size);
    case QV_CRYPT_MESHING_OMAC_ACPKM:
        keyChange_ = KeyChange::FromKeyStream;
        // One draw takes a key and a subkey from the key stream, so a section of that stream must
        // hold whole draws: 48 bytes each for 16-byte blocks, 40 for 8-byte ones.
        return !algorithm.isGost89() && sectionSize_ % algorithm.blockSize == 0 &&
               params.acpkm_section_size != 0 &&
               params.acpkm_section_size % (QV_CRYPT_KEY_SIZE + algorithm.blockSize) == 0;
    default:
        return false;
    }
}

qv_crypt_result MacOperation::startKeyStream(const uint8_t* key, uint32_t sectionSize) {
    BlockBuffer iv;
    iv.fill(UINT8_MAX);
    const qv_crypt_cipher_params params = {.mode = QV_CRYPT_MODE_CTR,
                                           .meshing = QV_CRYPT_MESHING_ACPKM,
                                           .section_size = sectionSize,
                                           .iv = iv.data(),
                                           .iv_length = cipher_.blockSize() / 2};
    if (const auto error = keyStream_.start(key, params)) return error;
    return drawKeys();
}

qv_crypt_result MacOperation::drawKeys() {
    // Counter mode over zeros yields the bare key stream: the key first, then the subkey.
    SecretBytes<QV_CRYPT_KEY_SIZE + QV_CRYPT_MAX_BLOCK_SIZE> keys{};
    if (const auto error =
            keyStream_.process(keys.data(), keys.data(), QV_CRYPT_KEY_SIZE + cipher_.blockSize())) {
        return error;
    }
    std::copy_n(&keys[QV_CRYPT_KEY_SIZE], subkey_.size(), subkey_.data());
    return cipher_.setKey(keys.data());
}

qv_crypt_result MacOperation::changeKeyIfDue() {
    // A change waits until another block needs the key. With 32-byte sections and 16-byte blocks,
    // a 48-byte message changes key before its third block, and a 32-byte message never does.
    if (keyChange_ == KeyChange::None || sectionPosition_ < sectionSize_) return QV_CRYPT_OK;
    sectionPosition_ = 0;
    return keyChange_ == KeyChange::MeshKey ? cipher_.meshKey() : drawKeys();
}

qv_crypt_result MacOperation::absorbPending() {
    if (const auto error = changeKeyIfDue()) return error;
    xorBytes(chain_.data(), pending_.data(), chain_.data(), cipher_.blockSize());
    cipher_.macStep(chain_.data());
    chainStarted_ = true;
    sectionPosition_ += cipher_.blockSize();
    pending_ = {};
    pendingSize_ = 0;
    return QV_CRYPT_OK;
}

qv_crypt_result MacOperation::update(const uint8_t* data, size_t length) {
    for (size_t done = 0; done < length;) {
        // A full block is absorbed only once a further byte is at hand, so finish still finds the
        // last block in pending_.
        if (pendingSize_ == cipher_.blockSize()) {
            if (const auto error = absorbPending()) return error;
        }
        const size_t piece = std::min(length - done, cipher_.blockSize() - pendingSize_);
        std::copy_n(data + done, piece, &pending_[pendingSize_]);
        pendingSize_ += piece;
        done += piece;
    }
    return QV_CRYPT_OK;
}

qv_crypt_result MacOperation::finish(uint8_t* out, size_t length) {
    if (const auto error = cipher_.algorithm().isGost89() ? closeImitovstavka() : closeOmac()) return error;
    std::copy_n(chain_.data(), length, out);
    return QV_CRYPT_OK;
}

qv_crypt_result MacOperation::closeImitovstavka() {
    // It is defined for two blocks or more, so a zero block follows a shorter message.
    if (!chainStarted_) {
        if (const auto error = absorbPending()) return error;
    }
    return absorbPending();
}

qv_crypt_result MacOperation::closeOmac() {
    constexpr uint8_t kPaddingMark = 0x80;
    const size_t blockSize = cipher_.blockSize();
    // This must precede any use of subkey_, because drawKeys replaces it along with the key.
    if (const auto error = changeKeyIfDue()) return error;
    if (keyChange_ == KeyChange::None) {
        cipher_.encrypt(BlockBuffer{}.data(), subkey_.data());
        galois::doubleBlock(subkey_.data(), blockSize);
    }
    // A short last block takes a subkey doubled once more than a whole one does. In 16-byte
    // blocks, a 20-byte message leaves 4 bytes pending, so the mark goes to pending_[4]. An empty
    // message comes here too, with the mark at index 0.
    if (pendingSize_ < blockSize) {
        pending_[pendingSize_] = kPaddingMark;
        galois::doubleBlock(subkey_.data(), blockSize);
    }
    xorBytes(pending_.data(), subkey_.data(), pending_.data(), blockSize);
    return absorbPending();
}

}  // namespace qv_crypt
