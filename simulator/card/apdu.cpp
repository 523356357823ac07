/*
 * Splits a short command APDU into its fields, joins or splits an answer and its status word, and
 * ends a command by throwing a Refusal. What refuse() throws has an empty violation, while
 * reject() gives a reason, and that text alone tells Card::transmit() whether to record the
 * command.
 */
#include "simulator/card/apdu.h"

#include <stdexcept>

namespace quorlet::sim {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kStatusSize = 2;
constexpr std::uint8_t kChainingBit = 0x10;

// A short Le has one byte, so 00 stands for 256.
std::size_t decodeLe(std::uint8_t le) {
    return le == 0 ? kMaxAnswerSize : le;
}

}  // namespace

Command Command::parse(ByteView apdu) {
    if (apdu.size() < kHeaderSize) reject(sw::kWrongLength, "shorter than a header");
    Command command;
    command.cla = static_cast<std::uint8_t>(apdu[0] & ~kChainingBit);
    command.more = (apdu[0] & kChainingBit) != 0;
    command.ins = apdu[1];
    command.p1 = apdu[2];
    command.p2 = apdu[3];

    const ByteView body = apdu.subspan(kHeaderSize);
    if (body.size() == 1) command.le = decodeLe(body[0]);
    if (body.size() <= 1) return command;

    const std::size_t lc = body[0];
    const std::size_t rest = body.size() - 1;
    // One byte beyond Lc is Le. An extended APDU starts its body with 00, so Lc reads as 0 and the
    // longer rest is rejected here.
    if (rest != lc && rest != lc + 1) reject(sw::kWrongLength, "Lc does not fit the data");
    command.data = toBytes(body.subspan(1, lc));
    command.firstPieceSize = lc;
    if (rest > lc) command.le = decodeLe(body.back());
    return command;
}

Bytes Response::encode() const {
    return join({data, bigEndian(status, kStatusSize)});
}

Response Response::decode(ByteView bytes) {
    if (bytes.size() < kStatusSize) throw std::invalid_argument{"an answer without a status word"};
    return {toBytes(bytes.first(bytes.size() - kStatusSize)),
            static_cast<StatusWord>(fromBigEndian(bytes.last(kStatusSize)))};
}

void refuse(StatusWord status) {
    throw Refusal{status, {}};
}

void reject(StatusWord status, std::string why) {
    throw Refusal{status, std::move(why)};
}

ByteView dataOfSize(const Command& command, std::size_t size) {
    if (command.data.size() != size)
        reject(sw::kWrongLength, "expected " + std::to_string(size) + " data bytes");
    return command.data;
}

}  // namespace quorlet::sim
