/*
 * Builds short command APDUs as bytes, sends them, and splits long data into chained commands.
 * Every command goes out through query(), which refuses one that does not fit and turns any status
 * but success into a failed result; the other functions add length checks or chaining on top. Data
 * moves through the chain as views that shrink from the front, so the caller's bytes must outlive
 * them.
 */
#include "protocol/apdu/command_apdu.h"

#include <algorithm>

namespace quorlet {
namespace {

Bytes encode(ApduHeader header, bool withLc, ByteView data, std::optional<size_t> le) {
    // The empty result is what fits() recognises: a valid command has at least the four header
    // bytes.
    if (data.size() > kMaxCommandData) return {};
    constexpr size_t kFramingSize = 6;  // the header, Lc and Le
    Bytes bytes;
    bytes.reserve(kFramingSize + data.size());
    bytes.assign({header.cla, header.ins, header.p1, header.p2});
    if (withLc) bytes.push_back(lowByte(data.size()));
    append(bytes, data);
    // An expected length of 256 is sent as 00, and no Le byte at all goes out when none was asked
    // for.
    if (le) bytes.push_back(lowByte(*le));
    return bytes;
}

}  // namespace

CommandApdu::CommandApdu(ApduHeader header, ByteView data, std::optional<size_t> le)
    : bytes_{encode(header, !data.empty(), data, le)} {}

CommandApdu CommandApdu::withLengthByte(ApduHeader header, ByteView data, std::optional<size_t> le) {
    CommandApdu command;
    command.bytes_ = encode(header, true, data, le);
    return command;
}

ApduStatus execute(CardChannel& card, const CommandApdu& command) {
    return query(card, command).status();
}

ApduResult<Bytes> query(CardChannel& card, const CommandApdu& command) {
    if (!command.fits()) return status::kWrongData;
    Response response = card.transmit(command.bytes());
    if (const ApduStatus status{response.status}; status != status::kOk) return status;
    return std::move(response.data);
}

ApduResult<Bytes> queryExactly(CardChannel& card, const CommandApdu& command, size_t size) {
    auto answer = query(card, command);
    // Only a successful answer is measured, so a failure keeps the status that the token gave.
    if (answer && answer->size() != size) return status::kUnexpectedLength;
    return answer;
}

ApduResult<Bytes> queryPrefix(CardChannel& card, const CommandApdu& command, size_t size) {
    const auto answer = query(card, command);
    if (!answer) return answer.status();
    if (answer->size() < size) return status::kUnexpectedLength;
    return toBytes(ByteView{*answer}.first(size));
}

ByteView takePiece(ByteView& rest, size_t size) {
    // Clamping to what is left makes the last piece shorter instead of reading past the end.
    const ByteView piece = rest.first(std::min(size, rest.size()));
    rest = rest.subspan(piece.size());
    return piece;
}

// `pieceSize` must be from 1 to kMaxCommandData: a piece of 0 bytes would never shorten the data,
// and a longer one is refused with kWrongData. Empty data sends nothing and succeeds.
ApduStatus sendChainedPieces(CardChannel& card, ApduHeader header, ByteView data, size_t pieceSize) {
    while (!data.empty()) {
        if (const auto failure = execute(card, {header.chained(), takePiece(data, pieceSize)}))
            return failure;
    }
    return status::kOk;
}

ApduResult<ByteView> sendLeadingPieces(CardChannel& card, ApduHeader header, ByteView data,
                                       size_t pieceSize) {
    // Subtracting 1 keeps a full last piece back for the closing command. With pieces of 224, 500
    // bytes give 2 leading pieces and leave 52, while 448 bytes give 1 and leave 224.
    const size_t leadingPieces = data.empty() ? 0 : (data.size() - 1) / pieceSize;
    const ByteView leading = takePiece(data, leadingPieces * pieceSize);
    if (const auto failure = sendChainedPieces(card, header, leading, pieceSize)) return failure;
    // takePiece() has already moved `data` past the leading pieces, so this is the remainder,
    // empty only if there was no data at all.
    return data;
}

}  // namespace quorlet
