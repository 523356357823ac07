/*
 * Sends one command APDU through the caller's function and gathers the whole answer, however many
 * pieces the card gives it in. exchangeApdu first fits the command to T=0 where that protocol is
 * used, then lets each status word decide the next step: 61xx leads to a fetch, 6Cxx to a repeat
 * with the length the card named. Every step yields an Answer, and the last one gives the Response
 * its status.
 */
#include "transport/apdu_exchange.h"

#include <array>

namespace quorlet {
namespace {

namespace pcsc = platform::pcsc;

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kStatusSize = 2;
constexpr std::size_t kMaxShortData = 256;
constexpr std::size_t kMaxExtendedData = 65536;
// A megabyte of answer, far more than a token holds; a card that never finishes cannot hold the caller.
constexpr int kMaxFetches = 4096;

constexpr std::uint16_t kSuccessWord = 0x9000;
constexpr std::uint8_t kSw1Done = 0x90;
constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr std::uint8_t kSw1WrongLe = 0x6C;

constexpr std::uint8_t kChainedVendorClass = 0x90;
constexpr std::uint8_t kVendorStorageInstruction = 0x59;
constexpr std::uint8_t kGetResponse = 0xC0;

struct Answer {
    pcsc::Result result = pcsc::kSuccess;
    Bytes data;
    std::uint16_t statusWord = 0;
    std::size_t needed = 0;  // with kInsufficientBuffer

    bool arrived() const { return result == pcsc::kSuccess; }
    std::uint8_t sw1() const { return highByte(statusWord); }
    std::uint8_t sw2() const { return lowByte(statusWord); }
};

Answer sendOnce(const SendApdu& send, ApduRole role, ByteView apdu, std::size_t capacity) {
    Bytes buffer(capacity);
    std::size_t received = 0;
    const pcsc::Result result = send(role, apdu, buffer, received);
    if (result != pcsc::kSuccess) return {.result = result, .needed = received};
    // Fewer than two bytes hold no status word, and a count beyond the buffer would make the reads
    // below run past its end.
    if (received < kStatusSize || received > capacity) return {.result = pcsc::kUnexpected};

    const auto statusWord = static_cast<std::uint16_t>(buffer[received - 2] << 8 | buffer[received - 1]);
    buffer.resize(received - kStatusSize);
    return {.data = std::move(buffer), .statusWord = statusWord};
}

// The size test comes first so that the length byte exists, and so that five bytes ending in 0
// count as an Le, not as empty data.
bool hasDataOnly(ByteView apdu) {
    return apdu.size() > kHeaderSize + 1 && apdu.size() == kHeaderSize + 1 + apdu[kHeaderSize];
}

bool hasDataAndLe(ByteView apdu) {
    return apdu.size() > kHeaderSize + 1 && apdu.size() == kHeaderSize + 2 + apdu[kHeaderSize];
}

bool endsWithLe(ByteView apdu) {
    return apdu.size() == kHeaderSize + 1 || hasDataAndLe(apdu);
}

// The vendor's storage command is continued with its own header instead of GET RESPONSE.
std::array<std::uint8_t, kHeaderSize + 1> fetchCommand(ByteView command, std::uint8_t le) {
    // Setting the chaining bit before comparing lets class 80 match as well as 90, so the last
    // piece of a chain is continued like the earlier ones.
    if (command.size() >= kHeaderSize && (command[0] | kChainingBit) == kChainedVendorClass &&
        command[1] == kVendorStorageInstruction) {
        return {command[0], command[1], command[2], command[3], le};
    }
    return {0x00, kGetResponse, 0x00, 0x00, le};
}

Answer followUp(const SendApdu& send, ByteView command, const Answer& previous) {
    const std::uint8_t le = previous.sw2();
    // A length of 256 is written as 0: 6110 makes room for 16 + 2 bytes, 6100 for 256 + 2.
    const std::size_t capacity = (le == 0 ? kMaxShortData : le) + kStatusSize;
    if (previous.sw1() == kSw1MoreData)
        return sendOnce(send, ApduRole::Fetch, fetchCommand(command, le), capacity);
    Bytes corrected = toBytes(command);
    corrected.back() = le;
    return sendOnce(send, ApduRole::Command, corrected, capacity);
}

}  // namespace

Response exchangeApdu(pcsc::Protocol protocol, ByteView command, const SendApdu& send) {
    if (protocol == pcsc::Protocol::T0) {
        if (hasDataAndLe(command)) {
            // T=0 has no room for an Le after data: with 2 data bytes the command shrinks from 8
            // bytes to 7.
            command = command.first(command.size() - 1);
        } else if (command.size() != kHeaderSize && !endsWithLe(command) && !hasDataOnly(command)) {
            return {pcsc::kInvalidParameter};
        }
    }

    Answer answer = sendOnce(send, ApduRole::Command, command, kMaxShortData + kStatusSize);
    if (answer.result == pcsc::kInsufficientBuffer && answer.needed <= kMaxExtendedData + kStatusSize) {
        answer = sendOnce(send, ApduRole::Command, command, answer.needed);
    }
    if (!answer.arrived()) return {answer.result};

    Bytes data = std::move(answer.data);
    // Without an Le at the end, a repeat would overwrite the last byte of the data or header, so
    // 6Cxx is then final.
    bool more = answer.sw1() == kSw1MoreData || (answer.sw1() == kSw1WrongLe && endsWithLe(command));
    for (int fetches = 0; more; ++fetches) {
        if (fetches == kMaxFetches) return {pcsc::kUnexpected};
        answer = followUp(send, command, answer);
        if (!answer.arrived()) return {answer.result};
        // Only 61xx goes on from here; a second 6Cxx ends the loop and becomes the status.
        more = answer.sw1() == kSw1MoreData;
        if (more || answer.sw1() == kSw1Done) append(data, answer.data);
    }
    // No card may say 0000, and as a status it would read as success.
    if (answer.statusWord == 0) return {pcsc::kUnexpected};
    return {answer.statusWord == kSuccessWord ? 0u : answer.statusWord, std::move(data)};
}

}  // namespace quorlet
