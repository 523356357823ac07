/*
 * Sends a value as one chain of commands, each carrying a tagged piece with its own length.
 * writeReferenceData opens the chain with the total length, and sendTaggedPieces continues it with
 * what is left. The first failure ends the chain.
 */
#include "protocol/pins/reference_data.h"

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"

namespace quorlet {
namespace {

constexpr uint8_t kNewDataOnly = 0x01;
constexpr uint8_t kTotalLengthTag = 0x80;
// The tag and the plain length byte take the other two bytes.
constexpr size_t kMaxTaggedPiece = kMaxCommandData - 2;

// The length is one plain byte, not BER.
Bytes tagged(ValueTag tag, ByteView piece) {
    return ByteWriter{}.u8(static_cast<uint8_t>(tag)).u8(lowByte(piece.size())).bytes(piece).take();
}

}  // namespace

ApduStatus sendTaggedPieces(CardChannel& card, ApduHeader header, ValueTag tag, ByteView value) {
    while (!value.empty()) {
        // Taking the piece shortens `value`, so the chaining bit below is clear on the last piece
        // alone. An empty value sends nothing.
        const Bytes data = tagged(tag, takePiece(value, kMaxTaggedPiece));
        if (const auto failure = execute(card, {header.chained(!value.empty()), data})) return failure;
    }
    return status::kOk;
}

ApduStatus writeReferenceData(CardChannel& card, ValueTag tag, ByteView value, uint8_t reference) {
    if (value.size() > kMaxReferenceData) return status::kWrongData;
    const ApduHeader header = iso(IsoIns::ChangeReferenceData, kNewDataOnly, reference);

    ByteWriter first;
    // 600 bytes (0x0258) start with 80 02 02 58, then the tag, F9 and 249 bytes: 4 + 2 + 249 =
    // 255.
    first.tlv(kTotalLengthTag, {highByte(value.size()), lowByte(value.size())});
    first.bytes(tagged(tag, takePiece(value, kMaxUnchainedReferenceData)));
    if (const auto failure = execute(card, {header.chained(!value.empty()), first.view()})) return failure;
    return sendTaggedPieces(card, header, tag, value);
}

}  // namespace quorlet
