/*
 * Enciphers and deciphers on the token, and makes or checks the tag, by sending a caller's pieces
 * down one PsoStream. Nearly everything goes through stream(), which acquires the environment and
 * only then opens the stream on first use. The two factories supply the setup that names the key
 * and IV to the card, so they fix what the environment holds. The MGM variant puts the additional
 * data into the same chain ahead of the first piece of data.
 */
#include <algorithm>
#include <optional>

#include "operations/base/environment_lease.h"
#include "operations/ciphers/executor.h"
#include "protocol/crypto/pso_stream.h"
#include "protocol/crypto/security_environment.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// The token may answer a piece short and make up for it later, so only a call's total is judged.
void copyAnswer(ByteView answer, MutableByteView output) {
    // This has to come before the copy, which would run past the end of output if the answer were
    // longer.
    require(answer.size() == output.size(), CKR_DEVICE_ERROR);
    std::ranges::copy(answer, output.begin());
}

class TokenExecutor : public Executor {
public:
    // `checkFailed` is the code for the token's refusal of the data itself.
    TokenExecutor(Slot& slot, CipherDirection direction, CK_RV checkFailed, EnvironmentLease::Setup setup)
        : mode_{direction == CipherDirection::Encrypt ? PsoMode::Encipher : PsoMode::Decipher},
          checkFailed_{checkFailed},
          environment_{slot, std::move(setup)} {}

    ~TokenExecutor() override {
        // The members outlive the destructor's body, so the lease can still be asked here. A
        // stream is abandoned only if one was opened and its environment is no longer held.
        if (stream_ && !environment_.isHeld()) stream_->abandon();
    }

    // Brings the environment forward to the moment of this call; without it, the first call that
    // needs the stream acquires it.
    void setEnvironment() { environment_.acquire(); }

    void process(ByteView input, MutableByteView output, bool last) override {
        PsoStream& chain = stream();
        // Comes after stream(), which has acquired the environment by then. An empty piece does
        // not mark the chain as open.
        if (!input.empty()) environment_.chainOpened();
        copyAnswer(accepted(last ? chain.updateWithOutput(input, output.size()) : chain.update(input)),
                   output);
        // Reached only when the token accepted the last piece and the answer had the right length;
        // an exception above leaves the chain marked as open.
        if (last) environment_.chainClosed();
    }

    void writeTag(MutableByteView tag) override { copyAnswer(accepted(stream().finish(tag.size())), tag); }

    bool checkTag(ByteView tag) override {
        const ApduStatus verdict = stream().finishWithoutResponse(tag);
        // A wrong tag is an ordinary result here and gives false, while the same status in
        // process() or writeTag() throws with checkFailed_. Other failures throw here too.
        if (verdict == status::kCheckFailed) return false;
        throwIfFailed(verdict);
        return true;
    }

protected:
    // The additional data carries no padding indicator, and what the token answers to it means nothing.
    void sendAdditionalData(ByteView data) {
        PsoStream& chain = stream();
        CardChannel& card = environment_.acquire();
        environment_.chainOpened();
        // The pieces bypass the stream and go straight to the card, marked neither first nor last,
        // so that the chain stays open for the data that follows. The loop ends because takePiece
        // shortens the view.
        while (!data.empty()) {
            const ByteView piece = takePiece(data, kPsoPieceSize);
            throwIfFailed(
                execute(card, buildPsoCommand(/*first=*/false, /*last=*/false, mode_, piece, piece.size())));
        }
        throwIfFailed(chain.sendEmptyChainedPiece());
    }

private:
    PsoStream& stream() {
        CardChannel& card = environment_.acquire();
        // The channel and mode matter only when the stream is made; later calls return the same
        // stream, though they still acquire the environment first.
        return stream_ ? *stream_ : stream_.emplace(card, mode_);
    }

    Bytes accepted(ApduResult<Bytes> answer) const {
        if (answer.status() == status::kCheckFailed) throw ApduException{answer.status(), checkFailed_};
        return std::move(answer).orThrow();
    }

    PsoMode mode_;
    CK_RV checkFailed_;
    EnvironmentLease environment_;
    std::optional<PsoStream> stream_;
};

class MgmTokenExecutor final : public TokenExecutor {
public:
    // The additional data is copied, because it is not sent before the first process() call, when
    // the caller's buffer may be gone.
    MgmTokenExecutor(Slot& slot, CipherDirection direction, EnvironmentLease::Setup setup,
                     ByteView additionalData)
        : TokenExecutor{slot, direction, CKR_ENCRYPTED_DATA_INVALID, std::move(setup)},
          unsent_{toBytes(additionalData)} {}

    void process(ByteView input, MutableByteView output, bool last) override {
        // The exchange empties unsent_ before anything is sent, so a failed attempt is not
        // repeated by a later call. Additional data of zero length still counts as unsent and
        // leads to the empty chained piece alone.
        if (unsent_) sendAdditionalData(*std::exchange(unsent_, std::nullopt));
        TokenExecutor::process(input, output, last);
    }

private:
    std::optional<Bytes> unsent_;
};

}  // namespace

ExecutorPtr createGostTokenExecutor(const KeyView& key, const qv_crypt_cipher_params& parameters,
                                    CipherDirection direction) {
    auto setup = [reference = lowByte(tokenKeyObjectId(key.object(), CKR_FUNCTION_FAILED)),
                  record = parameters,
                  iv = toBytes({parameters.iv, parameters.iv_length})](CardChannel& card) mutable {
        // The copied record still points to the caller's IV. It is redirected here and not at
        // capture, because moving the lambda may move its own copy of the IV.
        record.iv = iv.data();
        throwIfFailed(mseSetForKey(card, reference, record));
    };
    if (parameters.mode == QV_CRYPT_MODE_MGM) {
        return std::make_unique<MgmTokenExecutor>(key.slot(), direction, std::move(setup),
                                                  ByteView{parameters.aad, parameters.aad_length});
    }
    return std::make_unique<TokenExecutor>(key.slot(), direction, CKR_ENCRYPTED_DATA_INVALID,
                                           std::move(setup));
}

ExecutorPtr createAesTokenExecutor(const KeyView& key, const AesParameters& parameters,
                                   CipherDirection direction) {
    const uint8_t reference = lowByte(tokenKeyObjectId(key.object(), CKR_GENERAL_ERROR));
    require(parameters.mode != AesMode::Gcm, CKR_MECHANISM_INVALID);
    // Whatever is not Ecb becomes Cbc, so Gcm has to be refused before this line.
    const auto mode = parameters.mode == AesMode::Ecb ? TokenCipherMode::Ecb : TokenCipherMode::Cbc;
    auto executor = std::make_unique<TokenExecutor>(
        key.slot(), direction, statusWordToCkr(status::kCheckFailed),
        [reference, mode, iv = toBytes(parameters.iv)](CardChannel& card) {
            throwIfFailed(mseSetForCipher(card, reference, mode, TokenCipherUse::Cipher, iv));
        });
    // Of all the block modes, only this one meets the token as early as the init call.
    if (mode == TokenCipherMode::Cbc) executor->setEnvironment();
    return executor;
}

}  // namespace quorlet
