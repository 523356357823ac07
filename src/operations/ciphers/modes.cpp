#include "operations/ciphers/modes.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "operations/base/hold_back_buffer.h"

namespace quorlet {
namespace {

// A mode that knows the length of a call's output before it does the work.
class ModeEncryptor : public Encryptor {
public:
    explicit ModeEncryptor(BlockCipher cipher) : cipher_{std::move(cipher)} {}

    CK_RV process(ByteView input, bool last, CK_BYTE* out, CK_ULONG& outLength) final {
        const size_t needed = outputSize(input.size(), last);
        if (out == nullptr) {
            outLength = static_cast<CK_ULONG>(answerQuery(input.size(), last, needed));
            return CKR_OK;
        }
        checkInput(input.size(), last);
        if (const auto rv = answerWithoutOutput(needed, out, outLength)) return *rv;
        const MutableByteView room{out, outLength};
        outLength = static_cast<CK_ULONG>(transform(input, last, room.first(needed), room));
        return CKR_OK;
    }

protected:
    virtual void checkInput(size_t /*length*/, bool /*last*/) const {}
    virtual size_t outputSize(size_t length, bool /*last*/) const { return length; }
    // `output` has the length that outputSize gave, at the start of `room`, all of the caller's buffer.
    // Returns how much of `output` is the result.
    virtual size_t transform(ByteView input, bool last, MutableByteView output, MutableByteView /*room*/) {
        executor().process(input, output, last);
        return output.size();
    }

    bool isGost() const { return cipher_.family == CipherFamily::Gost; }
    bool encrypts() const { return cipher_.direction == CipherDirection::Encrypt; }
    size_t blockSize() const { return cipher_.blockSize; }
    Executor& executor() { return *cipher_.executor; }
    void requireLength(bool condition) const { require(condition, lengthError(cipher_.direction)); }

private:
    // A final call's query that is answered 0 ends the operation. So GOST never answers 0, and AES, whose
    // queries otherwise judge nothing, must not let held bytes be lost that way.
    size_t answerQuery(size_t length, bool last, size_t needed) const {
        if (isGost() || (last && length == 0 && needed == 0)) checkInput(length, last);
        return isGost() ? std::max<size_t>(needed, 1) : needed;
    }

    BlockCipher cipher_;
};

class EcbEncryptor final : public ModeEncryptor {
public:
    EcbEncryptor(BlockCipher cipher, EcbLimits limits) : ModeEncryptor{std::move(cipher)}, limits_{limits} {}

private:
    void checkInput(size_t length, bool /*last*/) const override {
        requireLength(length % blockSize() == 0 && length <= limits_.maxLength);
    }

    size_t transform(ByteView input, bool last, MutableByteView output, MutableByteView room) override {
        if (limits_.singleCallOnly) {
            require(last, CKR_ARGUMENTS_BAD);
            requireLength(input.size() == limits_.maxLength);
        }
        return ModeEncryptor::transform(input, last, output, room);
    }

    EcbLimits limits_;
};

class BlockEncryptor final : public ModeEncryptor {
public:
    BlockEncryptor(BlockCipher cipher, BlockPadding padding)
        : ModeEncryptor{std::move(cipher)},
          padding_{padding},
          buffer_{blockSize(), unpads() ? HoldBack::LastPiece : HoldBack::PartialPiece} {}

private:
    bool unpads() const { return padding_ == BlockPadding::Pkcs7 && !encrypts(); }

    // GOST judges the length only when it comes to do the work.
    void checkInput(size_t length, bool last) const override {
        if (last && !isGost()) checkEnd(buffer_.held().size() + length);
    }

    void checkEnd(size_t length) const {
        if (padding_ == BlockPadding::None || unpads()) requireLength(length % blockSize() == 0);
        if (unpads()) requireLength(length != 0);
    }

    size_t outputSize(size_t length, bool last) const override {
        if (!last || padding_ == BlockPadding::None) return buffer_.releasedBy(length);
        const size_t rest = buffer_.held().size() + length;
        if (padding_ == BlockPadding::Transparent) return rest;
        if (encrypts()) return buffer_.releasedBy(length) + blockSize();
        return isGost() || rest == 0 ? rest : rest - 1;
    }

    // The blocks are gathered first: with bytes held, output written in place would overtake the input.
    size_t transform(ByteView input, bool last, MutableByteView output, MutableByteView /*room*/) override {
        if (last) return finish(concat({buffer_.held(), input}), output);
        Bytes blocks;
        blocks.reserve(output.size());
        buffer_.feed(input, [&](ByteView run) { append(blocks, run); });
        if (!blocks.empty()) executor().process(blocks, output, /*last=*/false);
        return output.size();
    }

    size_t finish(Bytes rest, MutableByteView output) {
        checkEnd(rest.size());
        const size_t missing = blockSize() - rest.size() % blockSize();
        if (padding_ == BlockPadding::Pkcs7 && encrypts())
            rest.resize(rest.size() + missing, lowByte(missing));
        if (padding_ == BlockPadding::Transparent) rest.resize(rest.size() + missing % blockSize());

        executor().process(rest, rest, /*last=*/true);
        const size_t length = unpads() ? rest.size() - paddingLength(rest) : output.size();
        std::copy_n(rest.begin(), length, output.begin());
        return length;
    }

    // GOST peers fill the padding in more than one way; only its last byte counts.
    size_t paddingLength(ByteView plaintext) const {
        const uint8_t length = plaintext.back();
        require(length != 0 && length <= blockSize(), CKR_ENCRYPTED_DATA_INVALID);
        require(isGost() || equalInConstantTime(plaintext.last(length), Bytes(length, length)),
                CKR_ENCRYPTED_DATA_INVALID);
        return length;
    }

    BlockPadding padding_;
    HoldBackBuffer buffer_;
};

class AuthenticatedEncryptor final : public ModeEncryptor {
public:
    AuthenticatedEncryptor(BlockCipher cipher, size_t tagLength, bool hasAdditionalData)
        : ModeEncryptor{std::move(cipher)}, tagLength_{tagLength}, hasContent_{hasAdditionalData} {}

private:
    void checkInput(size_t length, bool last) const override {
        if (isGost()) {
            // MGM is not defined for no input at all, and counts lengths in half a block.
            requireLength(!last || hasContent_ || length != 0);
            requireLength(blockSize() > sizeof(uint64_t) || std::in_range<uint32_t>(length));
        }
        if (last && !encrypts()) requireLength(held_.size() + length >= tagLength_);
    }

    size_t outputSize(size_t length, bool last) const override {
        if (encrypts()) return last ? length + tagLength_ : length;
        if (!last) return 0;
        const size_t message = held_.size() + length;
        if (message > tagLength_) return message - tagLength_;
        // A query answered 0 would end the operation with the tag unchecked.
        return isGost() ? 0 : 1;
    }

    size_t transform(ByteView input, bool last, MutableByteView output, MutableByteView room) override {
        hasContent_ = hasContent_ || !input.empty();
        if (!encrypts()) {
            append(held_, input);
            return last ? open(output, room) : 0;
        }
        if (last || !input.empty()) executor().process(input, output.first(input.size()), /*last=*/false);
        if (last) executor().writeTag(output.last(tagLength_));
        return output.size();
    }

    // A message that fails its check leaves the caller's whole buffer zeroed, not only the part that the
    // plaintext would have filled.
    size_t open(MutableByteView output, MutableByteView room) {
        const MutableByteView text = MutableByteView{held_}.first(held_.size() - tagLength_);
        executor().process(text, text, /*last=*/false);
        if (!executor().checkTag(ByteView{held_}.last(tagLength_))) {
            std::ranges::fill(room, 0);
            throw Pkcs11Exception{CKR_ENCRYPTED_DATA_INVALID};
        }
        std::ranges::copy(text, output.begin());
        return text.size();
    }

    size_t tagLength_;
    bool hasContent_;
    Bytes held_;  // all of the message, when decrypting
};

}  // namespace

EncryptorPtr createStreamEncryptor(BlockCipher cipher) {
    return std::make_unique<ModeEncryptor>(std::move(cipher));
}

EncryptorPtr createEcbEncryptor(BlockCipher cipher, EcbLimits limits) {
    return std::make_unique<EcbEncryptor>(std::move(cipher), limits);
}

EncryptorPtr createBlockEncryptor(BlockCipher cipher, BlockPadding padding) {
    return std::make_unique<BlockEncryptor>(std::move(cipher), padding);
}

EncryptorPtr createAuthenticatedEncryptor(BlockCipher cipher, size_t tagLength, bool hasAdditionalData) {
    return std::make_unique<AuthenticatedEncryptor>(std::move(cipher), tagLength, hasAdditionalData);
}

AuthenticatedParameters readAuthenticatedParameters(const Pkcs11Mechanism& mechanism, size_t blockSize) {
    const auto gcm = mechanism.parameterAs<CK_GCM_PARAMS>();
    const size_t tagLength = gcm.ulTagBits / CHAR_BIT;
    requireValidParameter(gcm.ulTagBits % CHAR_BIT == 0 && tagLength != 0 && tagLength <= blockSize);
    return {parameterBytes(gcm.pIv, gcm.ulIvLen), parameterBytes(gcm.pAAD, gcm.ulAADLen), tagLength};
}

}  // namespace quorlet
