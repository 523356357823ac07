// Commands, answers and status words as the card sees them, and the two ways in which it says no.
#pragma once

#include <optional>

#include "simulator/card/bytes.h"

namespace quorlet::sim {

using StatusWord = std::uint16_t;

namespace sw {
constexpr StatusWord kOk = 0x9000;
constexpr StatusWord kMoreData = 0x6100;  // with the length in the low byte
constexpr StatusWord kEndOfFile = 0x6282;
constexpr StatusWord kTriesLeft = 0x63C0;  // with the count in the low nibble
constexpr StatusWord kWrongLength = 0x6700;
constexpr StatusWord kChainingNotSupported = 0x6884;
constexpr StatusWord kWrongFileType = 0x6981;
constexpr StatusWord kAccessDenied = 0x6982;
constexpr StatusWord kBlocked = 0x6983;
constexpr StatusWord kWrongState = 0x6985;
constexpr StatusWord kNoCurrentFile = 0x6986;
constexpr StatusWord kMismatch = 0x6996;  // of a signature, a tag or a wrapped key
constexpr StatusWord kWrongData = 0x6A80;
constexpr StatusWord kNotSupported = 0x6A81;
constexpr StatusWord kFileNotFound = 0x6A82;
constexpr StatusWord kMemoryFull = 0x6A84;
constexpr StatusWord kWrongParameters = 0x6A86;
constexpr StatusWord kDataNotFound = 0x6A88;
constexpr StatusWord kFileExists = 0x6A89;
constexpr StatusWord kWrongOffset = 0x6B00;
constexpr StatusWord kWrongLe = 0x6C00;  // with the right one in the low byte
constexpr StatusWord kUnknownInstruction = 0x6D00;
constexpr StatusWord kInternalError = 0x6F00;
constexpr StatusWord kPinLength = 0x6F89;
constexpr StatusWord kRecordExists = 0x6FC1;
}  // namespace sw

constexpr std::size_t kMaxAnswerSize = 256;

struct Command {
    std::uint8_t cla = 0;  // without the chaining bit
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;
    // 1 to 256. T=0 cannot carry it beside data, so a handler must not size its answer to such a command by
    // it.
    std::optional<std::size_t> le;

    bool more = false;               // the chaining bit: another piece follows
    bool continued = false;          // the command before was a chained piece of the same instruction
    std::size_t firstPieceSize = 0;  // how much of gathered `data` came in the first piece

    // Reads a short APDU, or rejects it.
    static Command parse(ByteView apdu);
};

struct Response {
    Response() = default;
    Response(Bytes answer, StatusWord word = sw::kOk) : data{std::move(answer)}, status{word} {}

    // The data followed by the status word.
    Bytes encode() const;
    static Response decode(ByteView bytes);

    Bytes data;
    StatusWord status = sw::kOk;
};

// Thrown by the functions below and turned into the card's answer.
struct Refusal {
    StatusWord status;
    std::string violation;
};

// Ends a command that a correct module may well have sent: a missing file, right or free memory.
[[noreturn]] void refuse(StatusWord status);

// Ends a command that no correct module sends, and flags it, which fails the running test.
[[noreturn]] void reject(StatusWord status, std::string why);

// The command's data, rejected unless it has this size.
ByteView dataOfSize(const Command& command, std::size_t size);

}  // namespace quorlet::sim
