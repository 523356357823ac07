// One PERFORM SECURITY OPERATION over data of any length, sent as a chain of pieces. The security environment
// must have been set before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/noncopyable.h"
#include "protocol/apdu/command_apdu.h"

namespace quorlet {

enum class PsoMode : uint8_t {
    Encipher,
    Decipher,
    ComputeChecksum,
    VerifyChecksum,
    SignHash,
    VerifySignature,
    Hash,
    SignMessage,
};

inline constexpr size_t kPsoPieceSize = 248;

// The header of a piece with data; and that of the closing command, which asks for the result without any.
ApduHeader psoHeader(PsoMode mode);
ApduHeader psoClosingHeader(PsoMode mode);

// One piece. An `le` of 0 asks for no answer. A cryptogram starts with a padding indicator byte: the `first`
// piece sends one when deciphering and makes room for one when enciphering.
CommandApdu buildPsoCommand(bool first, bool last, PsoMode mode, ByteView data, size_t le);

// Marks a boundary inside a chain: the end of MGM's additional data, or of Ed25519's first pass.
CommandApdu makeChainedPsoHeader();

// Answers come back without the padding indicator and unchecked: the token may hold back part of a block,
// so only the caller can judge their total length.
class PsoStream : Noncopyable {
public:
    PsoStream(CardChannel& card, PsoMode mode) : card_(card), mode_(mode) {}

    // Closes a chain that is still open.
    ~PsoStream();

    // One piece. After the chain has been closed it starts a new one.
    ApduResult<Bytes> send(bool last, ByteView data, size_t le);
    ApduResult<Bytes> sendLast(ByteView data, size_t le) { return send(true, data, le); }

    // Sends all of the input and gives all answers. The chain stays open.
    ApduResult<Bytes> update(ByteView input);

    // The same, closing the chain. `expectedLength` is the output still due, that of this input included.
    ApduResult<Bytes> updateWithOutput(ByteView input, size_t expectedLength);

    // Closes the chain without data and gives the `le` bytes still due. It makes room for the padding
    // indicator itself when that has not come yet.
    ApduResult<Bytes> finish(size_t le);

    // Closes the chain with the tag that the token is to check.
    ApduStatus finishWithoutResponse(ByteView tag);

    ApduStatus sendEmptyChainedPiece();

    // Gives the chain up without a closing command, which would go to whoever has the environment now.
    void abandon() noexcept { finished_ = true; }

private:
    bool awaitsPaddingIndicator() const { return mode_ == PsoMode::Encipher && firstPiece_; }
    ApduResult<Bytes> takeAnswer(ApduResult<Bytes> answer) const;
    ApduStatus sendClosingFallback();

    CardChannel& card_;
    PsoMode mode_;
    bool firstPiece_ = true;
    bool finished_ = false;
};

}  // namespace quorlet
