/*
 * Runs data through a block cipher mode in calls of varying length, changing the key at section
 * borders. start sets the key, checks the parameters and loads the register; after that each piece
 * of data goes through checkLength and then process. process cuts the data at section borders and
 * hands it to runMode, which picks block, CBC or stream handling. The register, the unused gamma
 * and the positions in segment and section carry over between calls, so a stream may be split at
 * any byte.
 */
#include "qv_crypt/cipher/cipher_operation.h"

#include <algorithm>

#include "qv_crypt/cipher/counters.h"
#include "qv_crypt/context.h"

namespace qv_crypt {

CipherOperation::CipherOperation(qv_crypt_ctx& ctx, const CipherAlgorithm& algorithm, Direction direction)
    : cipher_{ctx, algorithm}, authenticator_{ctx.cpu}, direction_{direction} {}

qv_crypt_result CipherOperation::start(const uint8_t* key, const qv_crypt_cipher_params& params) {
    // The key comes first because loadIv and the authenticator already use the cipher.
    if (const auto error = cipher_.setKey(key)) return error;

    const size_t blockSize = cipher_.blockSize();
    // Set before the checks below, since hasTag, chooseKeyChange and acceptsIv read these members.
    mode_ = params.mode;
    segmentSize_ = params.segment_size != 0 ? params.segment_size : blockSize;
    sectionSize_ = cipher_.algorithm().sectionSizeFor(params.section_size);

    const bool hasIv = params.iv != nullptr && params.iv_length != 0;
    // A non-null pointer counts as additional data even with length zero, and every mode but MGM
    // refuses it.
    const bool hasAad = params.aad != nullptr || params.aad_length != 0;
    // GOST 28147-89 works only in whole-block segments, while the other ciphers accept any size up
    // to a block.
    const bool segmentFits =
        cipher_.algorithm().isGost89() ? segmentSize_ == blockSize : segmentSize_ <= blockSize;
    if (params.iv_length > QV_CRYPT_MAX_IV_SIZE || (mode_ != QV_CRYPT_MODE_ECB && !hasIv) || !segmentFits ||
        !chooseKeyChange(params) || (hasAad && !hasTag())) {
        return QV_CRYPT_INVALID_ARGUMENT;
    }
    if (mode_ > QV_CRYPT_MODE_MGM) return QV_CRYPT_UNSUPPORTED_MODE;
    if (!acceptsIv(params)) return QV_CRYPT_INVALID_ARGUMENT;
    loadIv(params);

    if (hasTag()) {
        if (params.aad == nullptr && params.aad_length != 0) return QV_CRYPT_INVALID_ARGUMENT;
        if (!authenticator_.hasRoomFor(cipher_, params.aad_length)) return QV_CRYPT_INVALID_ARGUMENT;
        // Takes the IV from the parameters, since loadIv has by now encrypted the copy in the
        // register.
        authenticator_.start(cipher_, params.iv, params.aad, params.aad_length);
    }
    return QV_CRYPT_OK;
}

// Sets keyChange_ and tells whether the requested change is allowed for this cipher, mode and
// section size.
bool CipherOperation::chooseKeyChange(const qv_crypt_cipher_params& params) {
    const CipherAlgorithm& algorithm = cipher_.algorithm();
    switch (params.meshing) {
    case QV_CRYPT_MESHING_NONE:
        return true;
    case QV_CRYPT_MESHING_ACPKM:
        keyChange_ = KeyChange::Acpkm;
        // Together the two divisions make a section a whole number of segments, so no gamma made
        // under the old key is left over when the key changes. With 16-byte blocks, segments of 4
        // or 8 pass and 3 does not.
        return !algorithm.isGost89() && mode_ == QV_CRYPT_MODE_CTR &&
               sectionSize_ % algorithm.blockSize == 0 && algorithm.blockSize % segmentSize_ == 0;
    case QV_CRYPT_MESHING_DEFAULT:
        // By default only GOST 28147-89 changes its key; Magma and Kuznyechik keep theirs.
        if (!algorithm.isGost89()) return true;
        [[fallthrough]];
    case QV_CRYPT_MESHING_CRYPTOPRO:
    case QV_CRYPT_MESHING_KEY_ONLY:
        // Meshing applies in every mode, also in those for which RFC 4357 does not define it: data has been
        // encrypted that way. ECB and MGM have no register in the RFC's sense.
        keyChange_ = params.meshing == QV_CRYPT_MESHING_KEY_ONLY || mode_ == QV_CRYPT_MODE_ECB || hasTag()
                         ? KeyChange::MeshKey
                         : KeyChange::MeshKeyAndRegister;
        return algorithm.isGost89() && algorithm.allowsMeshingEvery(params.section_size);
    default:
        return false;
    }
}

bool CipherOperation::acceptsIv(const qv_crypt_cipher_params& params) const {
    const size_t blockSize = cipher_.blockSize();
    switch (mode_) {
    case QV_CRYPT_MODE_CNT:
        return blockSize == Gost89::kBlockSize && params.iv_length == blockSize;
    case QV_CRYPT_MODE_CTR:
        // The IV fills the left half of the block. The right half keeps the zeros of register_,
        // and counting starts there.
        return params.iv_length == blockSize / 2;
    case QV_CRYPT_MODE_CFB:
        return params.iv_length >= blockSize;
    case QV_CRYPT_MODE_CBC:
    case QV_CRYPT_MODE_OFB:
        // An IV of several blocks gives a longer register. With two blocks, each block is chained
        // to the one two places back.
        return params.iv_length % blockSize == 0;
    case QV_CRYPT_MODE_MGM:
        return params.iv_length == blockSize && (params.iv[0] & MgmAuthenticator::kDomainBit) == 0;
    default:
        return true;
    }
}

void CipherOperation::loadIv(const qv_crypt_cipher_params& params) {
    if (mode_ == QV_CRYPT_MODE_ECB) return;
    registerSize_ = params.iv_length;
    std::copy_n(params.iv, registerSize_, register_.data());
    // These two modes count from the encrypted IV, not from the IV itself.
    if (mode_ == QV_CRYPT_MODE_CNT || mode_ == QV_CRYPT_MODE_MGM)
        cipher_.encrypt(register_.data(), register_.data());
}

qv_crypt_result CipherOperation::checkLength(size_t length) const {
    const bool needsWholeBlocks = mode_ == QV_CRYPT_MODE_ECB || mode_ == QV_CRYPT_MODE_CBC;
    if (needsWholeBlocks && length % cipher_.blockSize() != 0) return QV_CRYPT_NOT_PADDED;
    if (hasTag() && !authenticator_.hasRoomFor(cipher_, length)) return QV_CRYPT_INVALID_LENGTH;
    return QV_CRYPT_OK;
}

qv_crypt_result CipherOperation::process(const uint8_t* in, uint8_t* out, size_t length) {
    if (keyChange_ == KeyChange::None) {
        runMode(in, out, length);
        return QV_CRYPT_OK;
    }
    for (size_t done = 0; done < length;) {
        // With sections of 1024 bytes and 1000 already used, a call with 100 bytes runs 24,
        // changes the key and runs the other 76.
        const size_t piece = std::min(length - done, sectionSize_ - sectionPosition_);
        runMode(in + done, out + done, piece);
        done += piece;
        sectionPosition_ += piece;
        // The key changes as soon as a section is full, even if no more data follows. If that
        // fails, the output before it has already been written.
        if (sectionPosition_ == sectionSize_) {
            if (const auto error = changeKey()) return error;
        }
    }
    return QV_CRYPT_OK;
}

qv_crypt_result CipherOperation::changeKey() {
    if (const auto error = keyChange_ == KeyChange::Acpkm ? cipher_.acpkmKey() : cipher_.meshKey())
        return error;
    // Must follow the key change, as the register is encrypted under the new key. Only its first
    // block is.
    if (keyChange_ == KeyChange::MeshKeyAndRegister) cipher_.encrypt(register_.data(), register_.data());
    sectionPosition_ = 0;
    return QV_CRYPT_OK;
}

void CipherOperation::runMode(const uint8_t* in, uint8_t* out, size_t length) {
    const bool encrypting = direction_ == Direction::Encrypt;
    switch (mode_) {
    case QV_CRYPT_MODE_ECB:
        if (encrypting) return cipher_.encrypt(in, out, length / cipher_.blockSize());
        return cipher_.decrypt(in, out, length / cipher_.blockSize());
    case QV_CRYPT_MODE_CBC:
        if (encrypting) return encryptCbc(in, out, length);
        // Decryption can go in batches because all the ciphertext is known, whereas encryption
        // needs each block before the next.
        for (size_t done = 0; done < length;)
            done += decryptFeedbackBatch(in + done, out + done, length - done);
        return;
    case QV_CRYPT_MODE_MGM:
        // The tag covers the ciphertext. When working in place, decryption overwrites it, so it is
        // added before; in encryption it exists only after.
        if (!encrypting) authenticator_.addCiphertext(cipher_, in, length);
        runStream(in, out, length);
        if (encrypting) authenticator_.addCiphertext(cipher_, out, length);
        return;
    default:
        return runStream(in, out, length);
    }
}

void CipherOperation::encryptCbc(const uint8_t* in, uint8_t* out, size_t length) {
    const size_t blockSize = cipher_.blockSize();
    for (size_t done = 0; done < length; done += blockSize) {
        xorBytes(in + done, register_.data(), out + done, blockSize);
        cipher_.encrypt(out + done, out + done);
        std::copy_n(out + done, blockSize, shiftRegister(blockSize));
    }
}

void CipherOperation::runStream(const uint8_t* in, uint8_t* out, size_t length) {
    const size_t blockSize = cipher_.blockSize();
    const bool decryptingCfb = mode_ == QV_CRYPT_MODE_CFB && direction_ == Direction::Decrypt;
    while (length > 0) {
        // Batches need full-block segments and no gamma left over. With 8-byte blocks and
        // segmentPosition_ at 5, a counting mode takes 20 bytes as 3 to finish the segment, a
        // batch of 16, and 1 that opens a new segment. OFB and CFB encryption go by segments
        // throughout, as each gamma depends on the one before.
        const bool wholeBlocks = segmentSize_ == blockSize && segmentPosition_ == 0 && length >= blockSize;
        size_t done;
        if (wholeBlocks && isCounting()) {
            done = runCounterBatch(in, out, length);
        } else if (wholeBlocks && decryptingCfb) {
            done = decryptFeedbackBatch(in, out, length);
        } else {
            done = runSegment(in, out, length);
        }
        in += done;
        out += done;
        length -= done;
    }
}

size_t CipherOperation::runSegment(const uint8_t* in, uint8_t* out, size_t length) {
    if (segmentPosition_ == 0) nextGamma();
    const size_t size = std::min(length, segmentSize_ - segmentPosition_);
    const uint8_t* gamma = &gamma_[segmentPosition_];
    // Saves the ciphertext in the register before `out` is written, because `out` may be `in`. The
    // place was freed at the register's end when the segment began.
    if (mode_ == QV_CRYPT_MODE_CFB) {
        uint8_t* feedback = &register_[registerSize_ - segmentSize_ + segmentPosition_];
        if (direction_ == Direction::Encrypt) {
            xorBytes(in, gamma, feedback, size);
        } else {
            std::copy_n(in, size, feedback);
        }
    }
    xorBytes(in, gamma, out, size);
    segmentPosition_ += size;
    if (segmentPosition_ == segmentSize_) segmentPosition_ = 0;
    return size;
}

size_t CipherOperation::runCounterBatch(const uint8_t* in, uint8_t* out, size_t length) {
    // Rounds down to whole blocks: 1000 bytes with 16-byte blocks give 62 blocks, or 992 bytes,
    // and the caller's loop handles the remaining 8.
    const size_t blocks = std::min(length, kBatchSize) / cipher_.blockSize();
    const size_t size = blocks * cipher_.blockSize();
    SecretBytes<kBatchSize> gamma;
    makeCounterGamma(gamma.data(), blocks);
    xorBytes(in, gamma.data(), out, size);
    return size;
}

// In CBC and CFB the register is a window that slides over the IV and the ciphertext, so whoever decrypts
// knows all its positions beforehand.
size_t CipherOperation::decryptFeedbackBatch(const uint8_t* in, uint8_t* out, size_t length) {
    const size_t blocks = std::min(length, kBatchSize) / cipher_.blockSize();
    const size_t size = blocks * cipher_.blockSize();
    // Holds the register followed by the ciphertext, so the block at offset n is chained to feed
    // at offset n. With a 16-byte register and 24 bytes of input, bytes 24 to 39 become the next
    // register. The input is copied before any output is written, which allows working in place.
    SecretBytes<QV_CRYPT_MAX_IV_SIZE + kBatchSize> feed;
    std::copy_n(register_.data(), registerSize_, feed.data());
    std::copy_n(in, size, &feed[registerSize_]);
    std::copy_n(&feed[size], registerSize_, register_.data());
    if (mode_ == QV_CRYPT_MODE_CBC) {
        cipher_.decrypt(in, out, blocks);
        xorBytes(out, feed.data(), out, size);
    } else {
        cipher_.encrypt(feed.data(), feed.data(), blocks);
        xorBytes(in, feed.data(), out, size);
    }
    return size;
}

bool CipherOperation::isCounting() const {
    return mode_ == QV_CRYPT_MODE_CNT || mode_ == QV_CRYPT_MODE_CTR || mode_ == QV_CRYPT_MODE_MGM;
}

// Writes the counters into the gamma buffer, encrypts them there and leaves the register advanced
// by `blocks`.
void CipherOperation::makeCounterGamma(uint8_t* gamma, size_t blocks) {
    if (mode_ == QV_CRYPT_MODE_CNT) {
        emitGost89Counters(register_.data(), gamma, blocks);
    } else {
        const auto part = mode_ == QV_CRYPT_MODE_CTR ? CountingPart::Whole : CountingPart::RightHalf;
        emitCounters(part, register_.data(), cipher_.blockSize(), gamma, blocks);
    }
    cipher_.encrypt(gamma, gamma, blocks);
}

void CipherOperation::nextGamma() {
    if (isCounting()) return makeCounterGamma(gamma_.data(), 1);
    cipher_.encrypt(register_.data(), gamma_.data());
    if (mode_ == QV_CRYPT_MODE_OFB) {
        // OFB feeds back the whole gamma block, even when the segment uses only part of it.
        std::copy_n(gamma_.data(), cipher_.blockSize(), shiftRegister(cipher_.blockSize()));
    } else {
        shiftRegister(segmentSize_);  // the ciphertext fills the place as it is produced
    }
}

// Copying forward is right here because the target lies before the source. `size` must not exceed
// registerSize_; when they are equal nothing moves and the start is returned.
uint8_t* CipherOperation::shiftRegister(size_t size) {
    return std::copy(register_.data() + size, register_.data() + registerSize_, register_.data());
}

}  // namespace qv_crypt
