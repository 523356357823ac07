// One short command APDU, and the ways to send it.
//
// Every command function runs under the slot lock and inside a card transaction that its caller opened: a
// sequence relies on the token's current file and security environment staying its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/byte_reader.h"
#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "transport/card_channel.h"

namespace quorlet {

inline constexpr size_t kMaxCommandData = 255;
inline constexpr size_t kMaxAnswerData = 256;

struct ApduHeader {
    uint8_t cla;
    uint8_t ins;
    uint8_t p1;
    uint8_t p2;

    // The header of a piece that is not the last of its chain.
    constexpr ApduHeader chained(bool more = true) const {
        return {static_cast<uint8_t>(more ? cla | kChainingBit : cla), ins, p1, p2};
    }
};

class CommandApdu {
public:
    // Lc and the data are present only when there is data. Of `le` the low byte is sent: 00 asks for 256.
    CommandApdu(ApduHeader header, ByteView data = {}, std::optional<size_t> le = {});

    // For the few commands that the token knows with a length byte of 00 when there is no data.
    static CommandApdu withLengthByte(ApduHeader header, ByteView data, std::optional<size_t> le = {});

    // False when the data is too long for Lc. Such a command has no bytes and is never sent.
    bool fits() const { return !bytes_.empty(); }
    ByteView bytes() const { return bytes_; }

private:
    CommandApdu() = default;

    Bytes bytes_;
};

// Reading past the end of an answer throws CKR_DEVICE_ERROR.
inline ByteReader answerReader(ByteView answer) {
    return ByteReader{answer, throwing<Pkcs11Exception, CKR_DEVICE_ERROR>};
}

// Sends the command and drops the data of its answer. A command that does not fit gives kWrongData.
ApduStatus execute(CardChannel& card, const CommandApdu& command);

// Sends the command and gives the data of its answer.
ApduResult<Bytes> query(CardChannel& card, const CommandApdu& command);

// The same, with kUnexpectedLength for an answer of another size.
ApduResult<Bytes> queryExactly(CardChannel& card, const CommandApdu& command, size_t size);

// The first `size` bytes of the answer; kUnexpectedLength when it has fewer.
ApduResult<Bytes> queryPrefix(CardChannel& card, const CommandApdu& command, size_t size);

// An answer that is one big-endian number of exactly its type's size.
template <typename Number>
ApduResult<Number> queryNumber(CardChannel& card, ApduHeader header, ByteView data = {},
                               size_t le = sizeof(Number)) {
    const auto answer = queryExactly(card, {header, data, le}, sizeof(Number));
    if (!answer) return answer.status();
    return static_cast<Number>(answerReader(*answer).bigEndian(sizeof(Number)));
}

// Removes up to `size` bytes from the front of `rest` and gives them.
ByteView takePiece(ByteView& rest, size_t size);

// Sends all of `data` as chained pieces, up to the first failure. The chain stays open.
ApduStatus sendChainedPieces(CardChannel& card, ApduHeader header, ByteView data, size_t pieceSize);

// Sends all but the last piece of `data` chained, and gives that last piece for the closing command.
ApduResult<ByteView> sendLeadingPieces(CardChannel& card, ApduHeader header, ByteView data, size_t pieceSize);

}  // namespace quorlet
